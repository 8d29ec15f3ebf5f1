// The simulated camera's model: its choice, the reset to power-on, and the controls that
// change the current model's values for tests.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "SimCamera.h"

namespace atmcd_sim {

namespace {

constexpr const char *kDefaultModel = "emccd512";

}  // namespace

// Brings the camera back to power-on. SelectModel comes before the rest because it ends in
// ApplyModel, which refills the settings from the chosen model; what no model choice touches, such
// as the clock, the counts, the frame mode and the seed, is reset here.
void SimCamera::Reset() {
  EndAcquisition();
  renderer_.Hold(false);
  recorder_.Reset();
  const char *wanted = std::getenv("ATMCD_SIM_CAMERA");
  std::string error;
  // The condition does the choosing: a usable name is already applied when it is tested. The null
  // test must come first, since wanted is turned into a std::string. An unset or empty variable
  // takes the default silently, a refused name with a message.
  if (wanted == nullptr || *wanted == '\0' || !SelectModel(wanted, &error)) {
    if (wanted != nullptr && *wanted != '\0') {
      std::fprintf(stderr, "atmcd-sim: ATMCD_SIM_CAMERA=%s: %s; using %s\n", wanted,
                   error.c_str(), kDefaultModel);
    }
    SelectModel(kDefaultModel, &error);
  }
  // The scale is read from the environment again, so one set by Rescale does not outlast a reset.
  clock_.Restart(EnvTimeScale());
  line_.Reset();
  initialized_ = false;
  current_camera_ = 0;
  scan_.Forget();
  // Far before simulated time 0, so no completion from before the clock's restart can seem recent.
  completed_at_ = -1e300;
  InterruptWaits();
  next_index_ = 0;
  scene_time_ = 0.0;
  frames_acquired_ = 0;
  stream_.ClearCheapFrames();
  last_run_total_ = 0;
  stream_.Buffer().Clear();
  frame_mode_ = 0;
  seed_ = 1;
  cooling_.PowerOn();
  changed_.notify_all();
}

// A slash marks a path: "emccd512" is looked up among the built-in models, "./emccd512" is loaded
// as a file. A failed choice returns before ApplyModel, so the present model, its settings and a
// running acquisition stay as they were.
bool SimCamera::SelectModel(const std::string &name_or_path, std::string *error) {
  CameraModelInfo model;
  if (name_or_path.find('/') != std::string::npos) {
    if (!LoadModelFile(name_or_path, &model, error)) return false;
  } else {
    const CameraModelInfo *found = FindBuiltInModel(name_or_path);
    if (found == nullptr) {
      *error = "unknown camera model";
      return false;
    }
    model = *found;
  }
  ApplyModel(model);
  return true;
}

// The acquisition ends while the model it ran with is still in place, and model_ is replaced
// before ResetSettings, which reads it.
void SimCamera::ApplyModel(const CameraModelInfo &model) {
  EndAcquisition();
  model_ = model;
  em_gain_.ClearOverride();
  ResetSettings();
  cooling_.ResetTarget();
  scan_.Forget();
}

void SimCamera::ResetSettings() {
  settings_ = SettingsInfo();
  settings_.hend = std::max(1, model_.width);
  settings_.vend = std::max(1, model_.height);
  settings_.exposure = model_.default_exposure;
  readout_.Reset();
  settings_.dma_images = model_.max_images_per_dma;
  settings_.dma_seconds = model_.seconds_per_dma;
  settings_.tracks = DefaultTracks(model_.height);
}

// Changes only the camera's own copy of the model, so the next model choice undoes it. Window,
// binning and tracks return to the whole new sensor, because the old ones may not fit it; exposure
// and gain are kept.
void SimCamera::SetSensor(int width, int height) {
  EndAcquisition();
  model_.width = width;
  model_.height = height;
  settings_.hbin = settings_.vbin = 1;
  settings_.hstart = settings_.vstart = 1;
  // A width of 0 still gives hend 1, so OutputSize finds (1 - 1 + 1) / 1 = 1 pixel, not an empty
  // window.
  settings_.hend = std::max(1, width);
  settings_.vend = std::max(1, height);
  settings_.tracks = DefaultTracks(height);
  scan_.Forget();
}

void SimCamera::SetCameraCount(int32_t count) { model_.camera_count = count; }

void SimCamera::SetFrameMode(int mode) {
  if (mode == 0 || mode == 1) frame_mode_ = mode;
}

void SimCamera::SetTemperatureRange(int min_temp, int max_temp) {
  model_.temperature_min = min_temp;
  model_.temperature_max = max_temp;
}

void SimCamera::SetIdleLag(double milliseconds) {
  // A negative, infinite or NaN value is ignored and the earlier lag stays.
  if (std::isfinite(milliseconds) && milliseconds >= 0) model_.idle_lag_ms = milliseconds;
}

void SimCamera::SetAbortSettle(double milliseconds) {
  if (std::isfinite(milliseconds) && milliseconds >= 0) model_.abort_settle_ms = milliseconds;
}

void SimCamera::SetTriggerArming(double milliseconds) {
  if (std::isfinite(milliseconds) && milliseconds >= 0) model_.external_arm_ms = milliseconds;
}

// The override lasts until ApplyModel clears it at the next model choice or reset.
void SimCamera::SetEMGainRange(int low, int high) { em_gain_.OverrideRange(low, high); }

uint16_t SimCamera::PatternPixel(int x, int y, int hbin, int vbin, int64_t frame) const {
  int bits = readout_.BitDepth();
  // The brightest value the bit depth can hold: 14 bits give 16383. Depths of 16 and more are
  // capped at what a uint16_t holds, and 0 or less gives 0, so the shift only sees 1 to 15.
  uint32_t max_value = bits >= 16 ? 65535u : bits <= 0 ? 0u : (1u << bits) - 1u;
  return PatternGenerator::Pixel(x, y, hbin, vbin, frame, max_value);
}

}  // namespace atmcd_sim
