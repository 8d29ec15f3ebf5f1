// The simulated camera's session: model and settings, geometry and modes, readout options and
// acquisition on the simulated clock.
#include "SimCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ATMCD32D.h"

namespace atmcd_sim {

namespace {

constexpr const char *kDefaultModel = "emccd512";

bool IsSwitch(int value) { return value == 0 || value == 1; }

template <typename T>
bool InList(int index, const std::vector<T> &list) {
  return index >= 0 && static_cast<size_t>(index) < list.size();
}

}  // namespace

SimCamera &Camera() {
  static SimCamera *camera = new SimCamera();
  return *camera;
}

namespace {

// The renderer thread runs this library's code, so it ends before the library is unloaded (or
// the process exits); the camera itself stays.
struct RendererStop {
  ~RendererStop() { Camera().StopRenderer(); }
} renderer_stop;

}  // namespace

SimCamera::SimCamera() {
  renderer_.SetStreamSource(this);
  Reset();
}

bool SimCamera::AnswerEarly(SdkFunction function, uint32_t *code) {
  if (recorder_.TakeFault(function, code)) return true;
  Advance();
  const SdkFunctionInfo &info = FunctionInfo(function);
  if (info.needs_init && !initialized_) {
    *code = ATM_NOT_INITIALIZED;
    return true;
  }
  if (info.refused_while_acquiring && (phase_ != AcquisitionPhase::kIdle || InAbortSettle()) &&
      !AnswersWhileAcquiring(function)) {
    *code = ATM_ACQUIRING;
    return true;
  }
  return false;
}

// ---- Clock -----------------------------------------------------------------------------------

void SimCamera::Advance() {
  double now = clock_.Now();
  cooling_.Update(now);
  if (phase_ == AcquisitionPhase::kExposing && (clock_.Instant() || now >= deadline_)) {
    CompleteAcquisition();
  }
  if (phase_ == AcquisitionPhase::kStreaming) AdvanceStream(now);
}

void SimCamera::SetTimeScale(double scale) {
  if (!std::isfinite(scale) || scale < 0) return;
  Advance();
  clock_.Rescale(scale);
  Advance();
  changed_.notify_all();
}

// ---- Model and settings ----------------------------------------------------------------------

void SimCamera::Reset() {
  EndAcquisition();
  renderer_.Hold(false);
  recorder_.Reset();
  const char *wanted = std::getenv("ATMCD_SIM_CAMERA");
  std::string error;
  if (wanted == nullptr || *wanted == '\0' || !SelectModel(wanted, &error)) {
    if (wanted != nullptr && *wanted != '\0') {
      std::fprintf(stderr, "atmcd-sim: ATMCD_SIM_CAMERA=%s: %s; using %s\n", wanted,
                   error.c_str(), kDefaultModel);
    }
    SelectModel(kDefaultModel, &error);
  }
  clock_.Restart(EnvTimeScale());
  line_.Reset();
  initialized_ = false;
  current_camera_ = 0;
  frame_ready_ = event_set_ = false;
  completed_at_ = -1e300;
  InterruptWaits();
  next_index_ = 0;
  scene_time_ = 0.0;
  frames_acquired_ = 0;
  cheap_frames_ = 0;
  last_run_total_ = 0;
  ring_.Clear();
  frame_mode_ = 0;
  seed_ = 1;
  cooling_.PowerOn();
  changed_.notify_all();
}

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

void SimCamera::ApplyModel(const CameraModelInfo &model) {
  EndAcquisition();
  model_ = model;
  em_gain_.ClearOverride();
  ResetSettings();
  cooling_.ResetTarget();
  frame_ready_ = event_set_ = false;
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

void SimCamera::SetSensor(int width, int height) {
  EndAcquisition();
  model_.width = width;
  model_.height = height;
  settings_.hbin = settings_.vbin = 1;
  settings_.hstart = settings_.vstart = 1;
  settings_.hend = std::max(1, width);
  settings_.vend = std::max(1, height);
  settings_.tracks = DefaultTracks(height);
  frame_ready_ = event_set_ = false;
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
  if (std::isfinite(milliseconds) && milliseconds >= 0) model_.idle_lag_ms = milliseconds;
}

void SimCamera::SetAbortSettle(double milliseconds) {
  if (std::isfinite(milliseconds) && milliseconds >= 0) model_.abort_settle_ms = milliseconds;
}

void SimCamera::SetTriggerArming(double milliseconds) {
  if (std::isfinite(milliseconds) && milliseconds >= 0) model_.external_arm_ms = milliseconds;
}

void SimCamera::SetEMGainRange(int low, int high) { em_gain_.OverrideRange(low, high); }

uint16_t SimCamera::PatternPixel(int x, int y, int hbin, int vbin, int64_t frame) const {
  int bits = readout_.BitDepth();
  uint32_t max_value = bits >= 16 ? 65535u : bits <= 0 ? 0u : (1u << bits) - 1u;
  return PatternGenerator::Pixel(x, y, hbin, vbin, frame, max_value);
}

// ---- Session ---------------------------------------------------------------------------------

uint32_t SimCamera::Initialize(char *) {
  if (model_.camera_count <= 0) return ATM_ERROR;  // no camera to talk to
  EndAcquisition();
  ResetSettings();
  cooling_.BeginSession();
  frame_ready_ = event_set_ = false;
  last_run_total_ = 0;
  ring_.Clear();
  acquisition_timed_ = false;
  initialized_ = true;
  return ATM_SUCCESS;
}

uint32_t SimCamera::ShutDown() {
  EndAcquisition();
  // Cooler mode 1 keeps the sensor at its target after the session ends.
  cooling_.EndSession(settings_.cooler_mode == 1);
  frame_ready_ = event_set_ = false;
  initialized_ = false;
  InterruptWaits();
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetAvailableCameras(int32_t *number) {
  if (number == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *number = model_.camera_count;
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetDetector(int *width, int *height) {
  if (width == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (height == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  *width = model_.width;
  *height = model_.height;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetCoolerMode(int mode) {
  if (!IsSwitch(mode)) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.cooler_mode = mode;
  return ATM_SUCCESS;
}

// ---- Geometry and modes ---------------------------------------------------------------------

uint32_t SimCamera::SetReadMode(int mode) {
  if (!HasReadMode(mode)) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.read_mode = mode;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetAcquisitionMode(int mode) {
  if (!HasAcquisitionMode(mode)) return ATM_INVALID_FIRST_ARGUMENT;
  if (model_.mode_resets_exposure && mode != settings_.acquisition_mode) {
    settings_.exposure = model_.default_exposure;
  }
  settings_.acquisition_mode = mode;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetImage(int hbin, int vbin, int hstart, int hend, int vstart, int vend) {
  // Each argument in its order; a range that is not whole bins is its binning's fault.
  if (hbin < 1 || hbin > model_.max_bin) return ATM_INVALID_FIRST_ARGUMENT;
  if (vbin < 1 || vbin > model_.max_bin) return ATM_INVALID_SECOND_ARGUMENT;
  if (hstart < 1 || hstart > model_.width) return ATM_INVALID_THIRD_ARGUMENT;
  if (hend < hstart || hend > model_.width) return ATM_INVALID_FOURTH_ARGUMENT;
  if (vstart < 1 || vstart > model_.height) return ATM_INVALID_FIFTH_ARGUMENT;
  if (vend < vstart || vend > model_.height) return ATM_INVALID_SIXTH_ARGUMENT;
  if ((int64_t{hend} - hstart + 1) % hbin != 0) return ATM_INVALID_FIRST_ARGUMENT;
  if ((int64_t{vend} - vstart + 1) % vbin != 0) return ATM_INVALID_SECOND_ARGUMENT;
  settings_.hbin = hbin;
  settings_.vbin = vbin;
  settings_.hstart = hstart;
  settings_.hend = hend;
  settings_.vstart = vstart;
  settings_.vend = vend;
  return ATM_SUCCESS;
}

uint32_t SimCamera::PrepareAcquisition() {
  if (InIdleLag()) return ATM_ACQUIRING;
  return ATM_SUCCESS;
}

bool SimCamera::InIdleLag() const {
  // On the instant clock every lag has already passed.
  return !clock_.Instant() && model_.idle_lag_ms > 0 &&
         clock_.Now() < completed_at_ + model_.idle_lag_ms / 1000.0;
}

bool SimCamera::InAbortSettle() const {
  return !clock_.Instant() && clock_.Now() < settle_until_;
}

uint32_t SimCamera::SetExposureTime(float seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds > model_.max_exposure) {
    return ATM_INVALID_FIRST_ARGUMENT;
  }
  settings_.exposure = seconds;
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetMaximumExposure(float *seconds) {
  if (seconds == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *seconds = static_cast<float>(model_.max_exposure);
  return ATM_SUCCESS;
}

// Under external exposure triggering the pulse's width is the exposure.
double SimCamera::UsedExposure() const {
  const bool by_pulse = settings_.trigger_mode == ATM_TRIGGER_EXTERNAL_EXPOSURE;
  return std::max(by_pulse ? line_.Width() : settings_.exposure, model_.min_exposure);
}

// Every sensor row is shifted at the vertical speed; every binned pixel of the region is
// digitised at the horizontal speed. An isolated crop shifts only its own rows and digitises
// only its own binned pixels.
double SimCamera::ReadoutSeconds() const {
  const bool crop = CropReadsOut();
  double rows = crop ? settings_.crop_height : std::max(0, model_.height);
  double vs_us = readout_.VsSpeedMicroseconds(0.0);
  double hs_mhz = readout_.HsSpeedMHz(0.0);
  int width, height;
  OutputSize(&width, &height);
  const double columns = crop ? settings_.crop_width / settings_.crop_hbin : width;
  const double binned_rows = crop ? settings_.crop_height / settings_.crop_vbin : height;
  double pixels = columns * binned_rows;
  double digitise = hs_mhz > 0 ? pixels / (hs_mhz * 1e6) : 0.0;
  return rows * std::max(0.0, vs_us) * 1e-6 + digitise;
}

uint32_t SimCamera::GetAcquisitionTimings(float *exposure, float *accumulate, float *kinetic) {
  if (exposure == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (accumulate == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  if (kinetic == nullptr) return ATM_INVALID_THIRD_ARGUMENT;
  const double cycle = IsStreamMode() ? StreamCycle() : ScanCycle();
  *exposure = static_cast<float>(UsedExposure());
  // A longer accumulation cycle asked for is kept, as the kinetic cycle is.
  *accumulate = static_cast<float>(std::max(cycle, settings_.accumulation_cycle));
  // An accumulated image takes the whole scan: the clean, its exposures and the last readout.
  const bool summing = settings_.acquisition_mode == ATM_ACQ_MODE_ACCUMULATE;
  *kinetic = static_cast<float>(summing ? CleanBeforeExposure() + ScanSeconds() : cycle);
  return ATM_SUCCESS;
}

// ---- Acquisition ------------------------------------------------------------------------------

FrameInfo SimCamera::DescribeFrame() const {
  FrameInfo frame{};
  frame.index = next_index_;
  // Tracks span the sensor's width unbinned; each track sets its own rows when drawn.
  const bool tracked = Tracked();
  frame.first_column = tracked ? 0 : settings_.hstart - 1;
  frame.first_row = tracked ? 0 : settings_.vstart - 1;
  frame.hbin = tracked ? 1 : settings_.hbin;
  frame.vbin = tracked ? 1 : settings_.vbin;
  OutputSize(&frame.width, &frame.height);
  if (model_.width <= 0 || model_.height <= 0) frame.width = frame.height = 0;
  int bits = readout_.BitDepth();
  frame.max_value = bits >= 16 ? 65535u : bits <= 0 ? 0u : (1u << bits) - 1u;
  frame.exposure = UsedExposure();
  frame.scene_time = scene_time_;
  // The conventional output of an EMCCD bypasses the multiplication register.
  frame.em_gain = readout_.OutputAmplifier() == 0
                      ? em_gain_.Factor(settings_.em_gain_mode, settings_.em_gain)
                      : 1.0;
  double gain = readout_.PreAmpGain(1.0);
  frame.electrons_per_count = model_.electrons_per_count / (gain > 0 ? gain : 1.0);
  double hs_mhz = readout_.HsSpeedMHz(1.0);
  frame.read_noise = model_.read_noise_base + model_.read_noise_per_mhz * hs_mhz;
  // Without the baseline clamp the offset wanders a few counts over minutes.
  frame.bias =
      model_.bias + (settings_.baseline_clamp ? 0.0 : 4.0 * std::sin(scene_time_ / 20.0));
  frame.light = settings_.shutter_mode != 2;
  frame.sensor_width = model_.width;
  frame.sensor_height = model_.height;
  frame.seed = seed_;
  frame.accumulations = ScanExposures();
  frame.accumulation_cycle = AccumulateCycle();
  return frame;
}

void SimCamera::BeginExposure(double start) {
  pending_.exposure_start = start;
  deadline_ = start + (pending_.accumulations - 1) * pending_.accumulation_cycle +
              pending_.exposure + ReadoutSeconds();
  phase_ = AcquisitionPhase::kExposing;
  // The frame is drawn while the camera exposes, with the temperature it will have at the end.
  pending_.temperature = cooling_.At(deadline_);
  // Dark current halves every 6 degrees of cooling.
  pending_.dark_current =
      model_.dark_current_20c * std::exp2((pending_.temperature - 20.0) / 6.0);
  // Tracked scene frames are drawn at the fetch, track by track.
  if (pending_scene_ && frame_tracks_.empty()) pending_job_ = renderer_.Request(pending_);
}

uint32_t SimCamera::StartAcquisition() {
  if (phase_ != AcquisitionPhase::kIdle || InIdleLag() || InAbortSettle()) return ATM_ACQUIRING;
  stopped_status_ = 0;
  last_scan_exposures_ = 1;
  TracksOf(settings_.read_mode, settings_.tracks, model_.height, &frame_tracks_);
  if (IsStreamMode()) return StartStream();
  ring_.Clear();
  last_run_total_ = 0;
  double now = clock_.Now();
  NoteAcquisitionStart(now);
  pending_ = DescribeFrame();
  pending_scene_ = frame_mode_ == 1;
  pending_job_ = 0;
  ++next_index_;
  scene_time_ += ScanSeconds();
  // The new acquisition's event replaces one no wait took.
  frame_ready_ = event_set_ = false;
  renderer_.Discard();
  armed_at_ = now;
  switch (settings_.trigger_mode) {
    case ATM_TRIGGER_EXTERNAL:
    case ATM_TRIGGER_EXTERNAL_START:
    case ATM_TRIGGER_EXTERNAL_EXPOSURE:
      // Pulses before the camera has armed are missed.
      if (clock_.Instant()) {
        BeginExposure(now);
      } else if (line_.Pulses()) {
        BeginExposure(line_.PulseAtOrAfter(now + ArmSeconds()));
      } else {
        phase_ = AcquisitionPhase::kArmed;
      }
      break;
    case ATM_TRIGGER_SOFTWARE:
      phase_ = AcquisitionPhase::kArmed;
      break;
    default:
      BeginExposure(now + KeepCleanSeconds());
      break;
  }
  Advance();
  return ATM_SUCCESS;
}

void SimCamera::CompleteAcquisition() {
  frame_ = pending_;
  frame_job_ = pending_job_;
  phase_ = AcquisitionPhase::kIdle;
  frame_ready_ = event_set_ = true;
  // The instant clock completes at once, before the deadline.
  completed_at_ = std::min(deadline_, clock_.Now());
  ++frames_acquired_;
  last_run_total_ = 1;
  last_scan_exposures_ = std::max(1, pending_.accumulations);
  changed_.notify_all();
}

// Every caller but the abort of a completed frame also forgets the last frame, so the rendering
// of either ends here.
void SimCamera::EndAcquisition() {
  EndStream();
  phase_ = AcquisitionPhase::kIdle;
  stopped_status_ = 0;
  settle_until_ = -1e300;
  renderer_.Discard();
  changed_.notify_all();
}

void SimCamera::InterruptWaits() {
  ++interruptions_;
  changed_.notify_all();
}

// A single scan whose frame the clock completed is no longer acquiring, fetched or not: on
// the instant clock that is every acquisition but one armed for a trigger.
// A run that stopped by itself is not acquiring either; the abort clears its status.
uint32_t SimCamera::AbortAcquisition() {
  if (phase_ == AcquisitionPhase::kIdle) {
    stopped_status_ = 0;
    return ATM_IDLE;
  }
  EndAcquisition();
  settle_until_ = clock_.Now() + model_.abort_settle_ms / 1000.0;
  InterruptWaits();
  return ATM_SUCCESS;
}

// The frame or images in flight never complete; waits in progress run on to their ends, as
// every later wait does until the next start.
void SimCamera::StopRun(int status) {
  Advance();
  if (phase_ == AcquisitionPhase::kIdle) return;
  EndAcquisition();
  event_set_ = false;
  stopped_status_ = status;
  changed_.notify_all();
}

uint32_t SimCamera::CancelWait() {
  InterruptWaits();
  return ATM_SUCCESS;
}

bool SimCamera::IsAcquiring() {
  Advance();
  return phase_ != AcquisitionPhase::kIdle;
}

uint32_t SimCamera::WaitForAcquisition(Lock &lock) { return WaitForFrame(lock, -1); }

uint32_t SimCamera::WaitForAcquisitionTimeOut(Lock &lock, int timeout_ms) {
  return WaitForFrame(lock, timeout_ms < 0 ? 0 : timeout_ms);
}

uint32_t SimCamera::WaitForFrame(Lock &lock, int timeout_ms) {
  // Counted while the lock is held, so a thread that reads the count sees the wait in progress.
  struct Counted {
    int &count;
    explicit Counted(int &c) : count(c) { ++count; }
    ~Counted() { --count; }
  } counted(waits_in_progress_);
  if (phase_ == AcquisitionPhase::kStreaming) return WaitForStream(lock, timeout_ms);
  const WaitLimit limit(timeout_ms);
  const uint64_t interruptions = interruptions_;
  for (;;) {
    Advance();
    if (interruptions_ != interruptions || !initialized_) return ATM_NO_NEW_DATA;
    if (event_set_) {
      if (!FrameDeliverable()) {
        // Rendering takes a bounded time and decides no answer, so a time-out never cuts it.
        changed_.wait(lock);
        continue;
      }
      event_set_ = false;
      return ATM_SUCCESS;
    }
    bool timed = phase_ == AcquisitionPhase::kExposing && !clock_.Instant();
    Clock::time_point wake = timed ? clock_.RealTimeAt(deadline_) : Clock::time_point::max();
    if (!limit.Sleep(changed_, lock, wake, Wake::kOnTime)) return ATM_NO_NEW_DATA;
  }
}

uint32_t SimCamera::GetMostRecentImage16(Lock &lock, uint16_t *buffer, uint32_t pixels) {
  if (IsStreamMode() && ring_.Total() > 0) return GetNewestStreamImage(lock, buffer, pixels);
  for (;;) {
    const FrameInfo &geometry = frame_ready_ ? frame_ : DescribeFrame();
    uint64_t expected =
        static_cast<uint64_t>(geometry.width) * static_cast<uint64_t>(geometry.height);
    if (pixels != expected) return ATM_INVALID_SIZE;
    if (!frame_ready_) return ATM_NO_NEW_DATA;
    if (buffer == nullptr && pixels > 0) return ATM_INVALID_FIRST_ARGUMENT;
    if (FrameDeliverable()) break;
    // Only a fetch that did not wait gets here; whatever happens meanwhile is checked anew.
    changed_.wait(lock);
    Advance();
  }
  if (frame_job_ != 0) {
    renderer_.CopyTo(buffer, pixels);
  } else if (pending_scene_) {
    GenerateFrame(frame_, stream_generator_, buffer);
  } else {
    GenerateFrame(frame_, pattern_, buffer);
  }
  return ATM_SUCCESS;
}

// ---- Shutter and readout options ---------------------------------------------------------------

uint32_t SimCamera::SetShutter(int ttl, int mode, int closing_ms, int opening_ms) {
  if (!model_.has_shutter) return ATM_NOT_SUPPORTED;
  if (!IsSwitch(ttl)) return ATM_INVALID_FIRST_ARGUMENT;
  if (mode < 0 || mode > 2) return ATM_INVALID_SECOND_ARGUMENT;
  if (closing_ms < 0) return ATM_INVALID_THIRD_ARGUMENT;
  if (opening_ms < 0) return ATM_INVALID_FOURTH_ARGUMENT;
  settings_.shutter_ttl = ttl;
  settings_.shutter_mode = mode;
  settings_.shutter_closing_ms = closing_ms;
  settings_.shutter_opening_ms = opening_ms;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetFrameTransferMode(int mode) {
  if (!IsSwitch(mode)) return ATM_INVALID_FIRST_ARGUMENT;
  if (mode == 1 && !model_.has_frame_transfer) return ATM_NOT_SUPPORTED;
  settings_.frame_transfer = mode;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetEMAdvanced(int state) {
  // Cameras without it and drivers without it answer alike.
  if (model_.em_advanced != EmAdvancedSupport::kAvailable) return ATM_NOT_AVAILABLE;
  if (!IsSwitch(state)) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.em_advanced = state;
  int low, high;
  if (EmRange(&low, &high)) settings_.em_gain = std::clamp(settings_.em_gain, low, high);
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetBaselineClamp(int state) {
  if (!model_.has_baseline_clamp) return ATM_NOT_SUPPORTED;
  if (!IsSwitch(state)) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.baseline_clamp = state;
  return ATM_SUCCESS;
}

// ---- EM gain ---------------------------------------------------------------------------------

bool SimCamera::EmRange(int *low, int *high) const {
  return em_gain_.Range(settings_.em_gain_mode, settings_.em_advanced != 0, low, high);
}

uint32_t SimCamera::GetEMGainRange(int *low, int *high) {
  if (low == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (high == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  int range_low, range_high;
  if (!EmRange(&range_low, &range_high)) return ATM_NOT_SUPPORTED;
  *low = range_low;
  *high = range_high;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetEMCCDGain(int gain) {
  int low, high;
  if (!EmRange(&low, &high)) return ATM_NOT_SUPPORTED;
  if (gain < low || gain > high) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.em_gain = gain;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetEMGainMode(int mode) {
  if (!model_.has_em) return ATM_NOT_SUPPORTED;
  if (mode < 0 || mode > 3) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.em_gain_mode = mode;
  int low, high;
  if (EmRange(&low, &high)) settings_.em_gain = std::clamp(settings_.em_gain, low, high);
  return ATM_SUCCESS;
}

// ---- Cooling ---------------------------------------------------------------------------------

void SimCamera::PerturbTemperature(double degrees) {
  if (!std::isfinite(degrees)) return;
  Advance();
  cooling_.Perturb(degrees);
}

int SimCamera::CurrentTemperature() {
  Advance();
  return static_cast<int>(std::lround(cooling_.Temperature()));
}

uint32_t SimCamera::CoolerON() {
  cooling_.TurnOn();
  Advance();
  return ATM_SUCCESS;
}

uint32_t SimCamera::CoolerOFF() {
  cooling_.TurnOff();
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetTemperatureRange(int *min_temp, int *max_temp) {
  if (min_temp == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (max_temp == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  *min_temp = model_.temperature_min;
  *max_temp = model_.temperature_max;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetTemperature(int temperature) {
  if (temperature < model_.temperature_min || temperature > model_.temperature_max) {
    return ATM_INVALID_FIRST_ARGUMENT;
  }
  cooling_.SetTarget(temperature);
  Advance();
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetTemperature(int *temperature) {
  if (temperature == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *temperature = static_cast<int>(std::lround(cooling_.Temperature()));
  return cooling_.Status();
}

}  // namespace atmcd_sim
