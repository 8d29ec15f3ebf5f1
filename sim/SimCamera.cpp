// The simulated camera's behaviour: settings, acquisition on the simulated clock, scene frames
// rendered while the camera exposes, cooling.
#include "SimCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <sys/prctl.h>

#include "ATMCD32D.h"

namespace atmcd_sim {

namespace {

constexpr const char *kDefaultModel = "emccd512";

// EM gain range per EM gain mode: DAC 0-255, DAC 0-4095, linear, real; the last two reach
// further with advanced EM gain.
struct EmModeInfo {
  int low;
  int high;
  int high_advanced;
};
constexpr EmModeInfo kEmModes[] = {{0, 255, 255}, {0, 4095, 4095}, {2, 300, 1000}, {2, 300, 1000}};

bool IsSwitch(int value) { return value == 0 || value == 1; }

template <typename T>
bool InList(int index, const std::vector<T> &list) {
  return index >= 0 && static_cast<size_t>(index) < list.size();
}

// A timed wait sleeps until this long before its time and spins the rest with the lock free:
// the wake-up of a sleeping thread comes tens of microseconds late, and every simulated frame
// and time-out would be late by as much.
constexpr std::chrono::microseconds kSpinLead{100};

// Waits until when (or a notification) and ends on time. The kernel's timer slack (50 us by
// default) is lowered to the least for the sleep and given back after it: it is the calling
// thread's, not the simulator's.
void WaitUntilOnTime(std::condition_variable &changed, std::unique_lock<std::mutex> &lock,
                     SimCamera::Clock::time_point when) {
  const SimCamera::Clock::time_point early = when - kSpinLead;
  if (SimCamera::Clock::now() < early) {
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    const std::cv_status woken = changed.wait_until(lock, early);
    if (slack > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
    if (woken == std::cv_status::no_timeout) return;
  }
  lock.unlock();
  while (SimCamera::Clock::now() < when) {
  }
  lock.lock();
}

double EnvTimeScale() {
  const char *text = std::getenv("ATMCD_SIM_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char *end = nullptr;
  double scale = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(scale) || scale < 0) {
    std::fprintf(stderr, "atmcd-sim: ignoring ATMCD_SIM_TIME_SCALE=%s, using 1\n", text);
    return 1.0;
  }
  return scale;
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
  real_base_ = Clock::now();
  Reset();
}

bool SimCamera::Enter(SdkFunction function, uint32_t *code, const char *format, ...) {
  size_t room;
  char *arguments = recorder_.BeginEntry(function, &room);
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(arguments, room, format, args);
  va_end(args);
  size_t used = std::min(static_cast<size_t>(written < 0 ? 0 : written), room - 1);
  recorder_.FinishEntry(arguments + used, room - used);

  if (recorder_.TakeFault(function, code)) return true;
  Advance();
  const SdkFunctionInfo &info = FunctionInfo(function);
  if (info.needs_init && !initialized_) {
    *code = ATM_NOT_INITIALIZED;
    return true;
  }
  if (info.refused_while_acquiring && phase_ != AcquisitionPhase::kIdle) {
    *code = ATM_ACQUIRING;
    return true;
  }
  return false;
}

// ---- Clock ---------------------------------------------------------------------------------

double SimCamera::SimNow() const {
  std::chrono::duration<double> real = Clock::now() - real_base_;
  return sim_base_ + scale_ * real.count();
}

SimCamera::Clock::time_point SimCamera::RealTimeAt(double sim_time) const {
  double real_seconds = (sim_time - sim_base_) / scale_;
  // Far deadlines are capped; the waiter recomputes after waking.
  real_seconds = std::min(real_seconds, 1e6);
  return real_base_ + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(real_seconds));
}

void SimCamera::Advance() {
  double now = SimNow();
  UpdateTemperature(now);
  if (phase_ == AcquisitionPhase::kExposing && (scale_ == 0 || now >= deadline_)) {
    CompleteAcquisition();
  }
}

void SimCamera::SetTimeScale(double scale) {
  if (!std::isfinite(scale) || scale < 0) return;
  Advance();
  sim_base_ = SimNow();
  real_base_ = Clock::now();
  scale_ = scale;
  Advance();
  changed_.notify_all();
}

// ---- Model and settings ----------------------------------------------------------------------

void SimCamera::Reset() {
  EndAcquisition();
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
  sim_base_ = 0.0;
  real_base_ = Clock::now();
  scale_ = EnvTimeScale();
  external_rate_ = 20.0;
  initialized_ = false;
  frame_ready_ = event_set_ = false;
  completed_at_ = -1e300;
  InterruptWaits();
  next_index_ = 0;
  scene_time_ = 0.0;
  frames_acquired_ = 0;
  frame_mode_ = 0;
  seed_ = 1;
  temperature_ = model_.ambient;
  temperature_time_ = 0.0;
  cooler_on_ = cooler_kept_ = false;
  target_ = model_.default_target;
  at_target_ = was_stable_ = false;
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
  em_range_override_ = false;
  ResetSettings();
  target_ = std::clamp(model_.default_target, model_.temperature_min, model_.temperature_max);
  frame_ready_ = event_set_ = false;
}

void SimCamera::ResetSettings() {
  settings_ = SettingsInfo();
  settings_.hend = std::max(1, model_.width);
  settings_.vend = std::max(1, model_.height);
  settings_.exposure = model_.default_exposure;
  settings_.vs_index = model_.default_vs_index;
}

void SimCamera::SetSensor(int width, int height) {
  EndAcquisition();
  model_.width = width;
  model_.height = height;
  settings_.hbin = settings_.vbin = 1;
  settings_.hstart = settings_.vstart = 1;
  settings_.hend = std::max(1, width);
  settings_.vend = std::max(1, height);
  frame_ready_ = event_set_ = false;
}

void SimCamera::SetBitDepth(int bits) {
  for (AdChannelInfo &channel : model_.channels) channel.bit_depth = bits;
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

void SimCamera::SetEMGainRange(int low, int high) {
  em_range_override_ = true;
  em_low_override_ = low;
  em_high_override_ = high;
}

void SimCamera::SetExternalTriggerRate(double hertz) {
  if (!std::isfinite(hertz) || hertz < 0) return;
  Advance();
  external_rate_ = hertz;
  // An acquisition armed for a line that never pulsed gets its start from the new rate.
  if (phase_ == AcquisitionPhase::kArmed && settings_.trigger_mode == ATM_TRIGGER_EXTERNAL &&
      hertz > 0) {
    double now = SimNow();
    BeginExposure(std::ceil(now * hertz) / hertz);
    Advance();
  }
  changed_.notify_all();
}

void SimCamera::SetHSSpeeds(int channel, const float *speeds, int count) {
  if (channel < 0 || channel > 63 || count < 0 || (count > 0 && speeds == nullptr)) return;
  if (static_cast<size_t>(channel) >= model_.channels.size()) {
    model_.channels.resize(channel + 1, AdChannelInfo{BitDepth(), {}});
  }
  model_.channels[channel].hs_speeds_mhz.assign(speeds, speeds + count);
  if (settings_.ad_channel == channel && settings_.hs_index >= count) settings_.hs_index = 0;
}

void SimCamera::SetVSSpeeds(const float *speeds, int count) {
  if (count < 0 || (count > 0 && speeds == nullptr)) return;
  model_.vs_speeds_us.assign(speeds, speeds + count);
  if (settings_.vs_index >= count) settings_.vs_index = 0;
}

void SimCamera::SetPreAmpGains(const float *gains, int count) {
  if (count < 0 || (count > 0 && gains == nullptr)) return;
  model_.preamp_gains.assign(gains, gains + count);
  if (settings_.preamp_index >= count) settings_.preamp_index = 0;
}

int SimCamera::BitDepth() const {
  if (!InList(settings_.ad_channel, model_.channels)) return 16;
  return model_.channels[settings_.ad_channel].bit_depth;
}

uint16_t SimCamera::PatternPixel(int x, int y, int hbin, int vbin, int64_t frame) const {
  int bits = BitDepth();
  uint32_t max_value = bits >= 16 ? 65535u : bits <= 0 ? 0u : (1u << bits) - 1u;
  return PatternGenerator::Pixel(x, y, hbin, vbin, frame, max_value);
}

// ---- Session ---------------------------------------------------------------------------------

uint32_t SimCamera::Initialize() {
  if (model_.camera_count <= 0) return ATM_ERROR;  // no camera to talk to
  EndAcquisition();
  ResetSettings();
  if (!cooler_kept_) {
    cooler_on_ = false;
    at_target_ = was_stable_ = false;
    target_ = std::clamp(model_.default_target, model_.temperature_min, model_.temperature_max);
  }
  cooler_kept_ = false;
  frame_ready_ = event_set_ = false;
  initialized_ = true;
  return ATM_SUCCESS;
}

uint32_t SimCamera::ShutDown() {
  EndAcquisition();
  // Cooler mode 1 keeps the sensor at its target after the session ends.
  cooler_kept_ = cooler_on_ && settings_.cooler_mode == 1;
  if (!cooler_kept_) {
    cooler_on_ = false;
    at_target_ = was_stable_ = false;
  }
  frame_ready_ = event_set_ = false;
  initialized_ = false;
  InterruptWaits();
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetAvailableCameras(int32_t *number) {
  if (number == nullptr) return ATM_INVALID_ARGUMENT;
  *number = model_.camera_count;
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetBitDepth(int channel, int *depth) {
  if (depth == nullptr || !InList(channel, model_.channels)) return ATM_INVALID_ARGUMENT;
  *depth = model_.channels[channel].bit_depth;
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetDetector(int *width, int *height) {
  if (width == nullptr || height == nullptr) return ATM_INVALID_ARGUMENT;
  *width = model_.width;
  *height = model_.height;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetCoolerMode(int mode) {
  if (!IsSwitch(mode)) return ATM_INVALID_ARGUMENT;
  settings_.cooler_mode = mode;
  return ATM_SUCCESS;
}

// ---- Geometry and modes ---------------------------------------------------------------------

uint32_t SimCamera::SetReadMode(int mode) {
  if (mode < 0 || mode > 4) return ATM_INVALID_ARGUMENT;
  settings_.read_mode = mode;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetAcquisitionMode(int mode) {
  if (mode < 1 || mode > 5) return ATM_INVALID_ARGUMENT;
  settings_.acquisition_mode = mode;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetImage(int hbin, int vbin, int hstart, int hend, int vstart, int vend) {
  auto fits = [this](int bin, int start, int end, int size) {
    if (bin < 1 || bin > model_.max_bin) return false;
    if (start < 1 || end < start || end > size) return false;
    return (int64_t{end} - start + 1) % bin == 0;
  };
  if (!fits(hbin, hstart, hend, model_.width) || !fits(vbin, vstart, vend, model_.height)) {
    return ATM_INVALID_ARGUMENT;
  }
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
  return scale_ > 0 && model_.idle_lag_ms > 0 &&
         SimNow() < completed_at_ + model_.idle_lag_ms / 1000.0;
}

uint32_t SimCamera::SetExposureTime(float seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds > model_.max_exposure) {
    return ATM_INVALID_ARGUMENT;
  }
  settings_.exposure = seconds;
  return ATM_SUCCESS;
}

double SimCamera::UsedExposure() const {
  return std::max(settings_.exposure, model_.min_exposure);
}

// Every sensor row is shifted at the vertical speed; every binned pixel of the region is
// digitised at the horizontal speed.
double SimCamera::ReadoutSeconds() const {
  double rows = std::max(0, model_.height);
  double vs_us = InList(settings_.vs_index, model_.vs_speeds_us)
                     ? model_.vs_speeds_us[settings_.vs_index]
                     : 0.0;
  double hs_mhz = 0.0;
  if (InList(settings_.ad_channel, model_.channels)) {
    const std::vector<float> &speeds = model_.channels[settings_.ad_channel].hs_speeds_mhz;
    if (InList(settings_.hs_index, speeds)) hs_mhz = speeds[settings_.hs_index];
  }
  double pixels = static_cast<double>((settings_.hend - settings_.hstart + 1) / settings_.hbin) *
                  static_cast<double>((settings_.vend - settings_.vstart + 1) / settings_.vbin);
  double digitise = hs_mhz > 0 ? pixels / (hs_mhz * 1e6) : 0.0;
  return rows * std::max(0.0, vs_us) * 1e-6 + digitise;
}

uint32_t SimCamera::GetAcquisitionTimings(float *exposure, float *accumulate, float *kinetic) {
  if (exposure == nullptr || accumulate == nullptr || kinetic == nullptr) {
    return ATM_INVALID_ARGUMENT;
  }
  double used = UsedExposure();
  double readout = ReadoutSeconds();
  // Frame transfer reads one frame out while the next exposes; a single scan has no next.
  bool overlapped =
      settings_.frame_transfer && settings_.acquisition_mode != ATM_ACQ_MODE_SINGLE_SCAN;
  double cycle = overlapped ? std::max(used, readout) : used + readout;
  *exposure = static_cast<float>(used);
  *accumulate = static_cast<float>(cycle);
  *kinetic = static_cast<float>(cycle);
  return ATM_SUCCESS;
}

// ---- Acquisition ------------------------------------------------------------------------------

FrameInfo SimCamera::DescribeFrame() const {
  FrameInfo frame{};
  frame.index = next_index_;
  frame.first_column = settings_.hstart - 1;
  frame.first_row = settings_.vstart - 1;
  frame.hbin = settings_.hbin;
  frame.vbin = settings_.vbin;
  frame.width = (settings_.hend - settings_.hstart + 1) / settings_.hbin;
  frame.height = (settings_.vend - settings_.vstart + 1) / settings_.vbin;
  if (model_.width <= 0 || model_.height <= 0) frame.width = frame.height = 0;
  int bits = BitDepth();
  frame.max_value = bits >= 16 ? 65535u : bits <= 0 ? 0u : (1u << bits) - 1u;
  frame.exposure = UsedExposure();
  frame.scene_time = scene_time_;
  frame.em_gain = EmFactor();
  double gain = InList(settings_.preamp_index, model_.preamp_gains)
                    ? model_.preamp_gains[settings_.preamp_index]
                    : 1.0;
  frame.electrons_per_count = model_.electrons_per_count / (gain > 0 ? gain : 1.0);
  double hs_mhz = 1.0;
  if (InList(settings_.ad_channel, model_.channels)) {
    const std::vector<float> &speeds = model_.channels[settings_.ad_channel].hs_speeds_mhz;
    if (InList(settings_.hs_index, speeds)) hs_mhz = speeds[settings_.hs_index];
  }
  frame.read_noise = model_.read_noise_base + model_.read_noise_per_mhz * hs_mhz;
  // Without the baseline clamp the offset wanders a few counts over minutes.
  frame.bias =
      model_.bias + (settings_.baseline_clamp ? 0.0 : 4.0 * std::sin(scene_time_ / 20.0));
  frame.light = settings_.shutter_mode != 2;
  frame.sensor_width = model_.width;
  frame.sensor_height = model_.height;
  frame.seed = seed_;
  return frame;
}

void SimCamera::BeginExposure(double start) {
  deadline_ = start + pending_.exposure + ReadoutSeconds();
  phase_ = AcquisitionPhase::kExposing;
  // The frame is drawn while the camera exposes, with the temperature it will have at the end.
  pending_.temperature = TemperatureAt(deadline_);
  // Dark current halves every 6 degrees of cooling.
  pending_.dark_current =
      model_.dark_current_20c * std::exp2((pending_.temperature - 20.0) / 6.0);
  if (pending_scene_) pending_job_ = RequestRender(pending_);
}

uint32_t SimCamera::StartAcquisition() {
  if (phase_ != AcquisitionPhase::kIdle || InIdleLag()) return ATM_ACQUIRING;
  // Only single-scan image acquisition is simulated.
  if (settings_.read_mode != ATM_READ_MODE_IMAGE ||
      settings_.acquisition_mode != ATM_ACQ_MODE_SINGLE_SCAN) {
    return ATM_NOT_SUPPORTED;
  }
  double now = SimNow();
  pending_ = DescribeFrame();
  pending_scene_ = frame_mode_ == 1;
  pending_job_ = 0;
  ++next_index_;
  scene_time_ += pending_.exposure + ReadoutSeconds();
  // The new acquisition's event replaces one no wait took.
  frame_ready_ = event_set_ = false;
  DiscardRender();
  switch (settings_.trigger_mode) {
    case ATM_TRIGGER_EXTERNAL:
      if (scale_ == 0) {
        BeginExposure(now);
      } else if (external_rate_ > 0) {
        BeginExposure(std::ceil(now * external_rate_) / external_rate_);
      } else {
        phase_ = AcquisitionPhase::kArmed;
      }
      break;
    case ATM_TRIGGER_SOFTWARE:
      phase_ = AcquisitionPhase::kArmed;
      break;
    default:
      BeginExposure(now);
      break;
  }
  Advance();
  return ATM_SUCCESS;
}

uint32_t SimCamera::SendSoftwareTrigger() {
  if (settings_.trigger_mode != ATM_TRIGGER_SOFTWARE) return ATM_INVALID_MODE;
  if (phase_ == AcquisitionPhase::kIdle) return ATM_IDLE;
  if (phase_ == AcquisitionPhase::kExposing) return ATM_ERROR_ACK;
  // Only run till abort takes software triggers.
  if (settings_.acquisition_mode != ATM_ACQ_MODE_RUN_TILL_ABORT) return ATM_INVALID_MODE;
  BeginExposure(SimNow());
  Advance();
  changed_.notify_all();
  return ATM_SUCCESS;
}

void SimCamera::CompleteAcquisition() {
  frame_ = pending_;
  frame_job_ = pending_job_;
  phase_ = AcquisitionPhase::kIdle;
  frame_ready_ = event_set_ = true;
  // The instant clock completes at once, before the deadline.
  completed_at_ = std::min(deadline_, SimNow());
  ++frames_acquired_;
  changed_.notify_all();
}

// Every caller but the abort of a completed frame also forgets the last frame, so the rendering
// of either ends here.
void SimCamera::EndAcquisition() {
  phase_ = AcquisitionPhase::kIdle;
  DiscardRender();
  changed_.notify_all();
}

void SimCamera::InterruptWaits() {
  ++interruptions_;
  changed_.notify_all();
}

// A single scan whose frame the clock completed is no longer acquiring, fetched or not: on
// the instant clock that is every acquisition but one armed for a trigger.
uint32_t SimCamera::AbortAcquisition() {
  if (phase_ == AcquisitionPhase::kIdle) return ATM_IDLE;
  EndAcquisition();
  InterruptWaits();
  return ATM_SUCCESS;
}

uint32_t SimCamera::CancelWait() {
  InterruptWaits();
  return ATM_SUCCESS;
}

bool SimCamera::IsAcquiring() {
  Advance();
  return phase_ != AcquisitionPhase::kIdle;
}

uint32_t SimCamera::WaitForAcquisition(std::unique_lock<std::mutex> &lock, int timeout_ms) {
  bool limited = timeout_ms >= 0;
  Clock::time_point limit = Clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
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
    bool timed = phase_ == AcquisitionPhase::kExposing && scale_ > 0;
    Clock::time_point wake = timed ? RealTimeAt(deadline_) : Clock::time_point::max();
    if (limited) {
      if (Clock::now() >= limit) return ATM_NO_NEW_DATA;
      wake = std::min(wake, limit);
    }
    if (wake == Clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      WaitUntilOnTime(changed_, lock, wake);
    }
  }
}

uint32_t SimCamera::GetMostRecentImage16(std::unique_lock<std::mutex> &lock, uint16_t *buffer,
                                         uint32_t pixels) {
  for (;;) {
    const FrameInfo &geometry = frame_ready_ ? frame_ : DescribeFrame();
    uint64_t expected =
        static_cast<uint64_t>(geometry.width) * static_cast<uint64_t>(geometry.height);
    if (pixels != expected) return ATM_INVALID_SIZE;
    if (!frame_ready_) return ATM_NO_NEW_DATA;
    if (buffer == nullptr && pixels > 0) return ATM_INVALID_ARGUMENT;
    if (FrameDeliverable()) break;
    // Only a fetch that did not wait gets here; whatever happens meanwhile is checked anew.
    changed_.wait(lock);
    Advance();
  }
  if (frame_job_ == 0) {
    pattern_.Generate(frame_, buffer);
  } else {
    std::copy_n(store_.data(), pixels, buffer);
  }
  return ATM_SUCCESS;
}

// ---- Scene rendering ---------------------------------------------------------------------------

uint64_t SimCamera::RequestRender(const FrameInfo &frame) {
  wanted_job_ = ++last_job_;
  wanted_frame_ = frame;
  cancel_render_.store(true, std::memory_order_relaxed);  // a dropped frame still drawn
  if (StartRenderer()) {
    render_wanted_.notify_one();
  } else {
    // No thread for it (the library is unloading, or none could be made): draw it now.
    const std::atomic<bool> never(false);
    RenderIntoStore(frame, never);
    store_job_ = wanted_job_;
  }
  return wanted_job_;
}

void SimCamera::DiscardRender() {
  wanted_job_ = 0;
  cancel_render_.store(true, std::memory_order_relaxed);
}

bool SimCamera::StartRenderer() {
  if (renderer_running_) return true;
  if (renderer_stopped_) return false;
  try {
    renderer_ = std::thread(&SimCamera::RenderFrames, this);
  } catch (const std::system_error &) {
    return false;
  }
  renderer_running_ = true;
  return true;
}

bool SimCamera::RenderIntoStore(const FrameInfo &frame, const std::atomic<bool> &cancel) {
  size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  if (store_.size() != pixels) store_.resize(pixels);
  return scene_.Render(frame, store_.data(), cancel);
}

void SimCamera::RenderFrames() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    render_wanted_.wait(lock, [this] {
      return (wanted_job_ != 0 && wanted_job_ != taken_job_) || renderer_stopped_;
    });
    if (wanted_job_ == 0 || wanted_job_ == taken_job_) {
      // Stopped with nothing left to draw; a later request renders inline.
      renderer_running_ = false;
      return;
    }
    uint64_t job = taken_job_ = wanted_job_;
    FrameInfo frame = wanted_frame_;
    store_job_ = 0;  // store_ is overwritten from here on
    cancel_render_.store(false, std::memory_order_relaxed);
    lock.unlock();
    bool finished = RenderIntoStore(frame, cancel_render_);
    lock.lock();
    if (finished && job == wanted_job_) {
      store_job_ = job;
      changed_.notify_all();
    }
  }
}

void SimCamera::StopRenderer() {
  std::thread renderer;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    renderer_stopped_ = true;
    renderer = std::move(renderer_);
    render_wanted_.notify_all();
  }
  if (renderer.joinable()) renderer.join();
}

// ---- Triggers, shutter, readout options --------------------------------------------------------

uint32_t SimCamera::IsTriggerModeAvailable(int mode) {
  const std::vector<int> &modes = model_.trigger_modes;
  return std::find(modes.begin(), modes.end(), mode) != modes.end() ? ATM_SUCCESS
                                                                      : ATM_INVALID_ARGUMENT;
}

uint32_t SimCamera::SetTriggerMode(int mode) {
  uint32_t code = IsTriggerModeAvailable(mode);
  if (code == ATM_SUCCESS) settings_.trigger_mode = mode;
  return code;
}

uint32_t SimCamera::SetShutter(int ttl, int mode, int closing_ms, int opening_ms) {
  if (!model_.has_shutter) return ATM_NOT_SUPPORTED;
  if (!IsSwitch(ttl) || mode < 0 || mode > 2 || closing_ms < 0 || opening_ms < 0) {
    return ATM_INVALID_ARGUMENT;
  }
  settings_.shutter_ttl = ttl;
  settings_.shutter_mode = mode;
  settings_.shutter_closing_ms = closing_ms;
  settings_.shutter_opening_ms = opening_ms;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetFrameTransferMode(int mode) {
  if (!IsSwitch(mode)) return ATM_INVALID_ARGUMENT;
  if (mode == 1 && !model_.has_frame_transfer) return ATM_NOT_SUPPORTED;
  settings_.frame_transfer = mode;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetEMAdvanced(int state) {
  // Cameras without it and drivers without it answer alike.
  if (model_.em_advanced != EmAdvancedSupport::kAvailable) return ATM_NOT_AVAILABLE;
  if (!IsSwitch(state)) return ATM_INVALID_ARGUMENT;
  settings_.em_advanced = state;
  int low, high;
  if (EmRange(&low, &high)) settings_.em_gain = std::clamp(settings_.em_gain, low, high);
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetBaselineClamp(int state) {
  if (!model_.has_baseline_clamp) return ATM_NOT_SUPPORTED;
  if (!IsSwitch(state)) return ATM_INVALID_ARGUMENT;
  settings_.baseline_clamp = state;
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetNumberADChannels(int *channels) {
  if (channels == nullptr) return ATM_INVALID_ARGUMENT;
  *channels = static_cast<int>(model_.channels.size());
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetADChannel(int channel) {
  if (!InList(channel, model_.channels)) return ATM_INVALID_ARGUMENT;
  settings_.ad_channel = channel;
  // Each channel has its own speed list; an index the new one lacks falls back to the fastest.
  if (!InList(settings_.hs_index, model_.channels[channel].hs_speeds_mhz)) settings_.hs_index = 0;
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetNumberHSSpeeds(int channel, int type, int *speeds) {
  if (speeds == nullptr || type != 0 || !InList(channel, model_.channels)) {
    return ATM_INVALID_ARGUMENT;
  }
  *speeds = static_cast<int>(model_.channels[channel].hs_speeds_mhz.size());
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetHSSpeed(int channel, int type, int index, float *speed) {
  if (speed == nullptr || type != 0 || !InList(channel, model_.channels) ||
      !InList(index, model_.channels[channel].hs_speeds_mhz)) {
    return ATM_INVALID_ARGUMENT;
  }
  *speed = model_.channels[channel].hs_speeds_mhz[index];
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetHSSpeed(int type, int index) {
  if (type != 0 || !InList(settings_.ad_channel, model_.channels) ||
      !InList(index, model_.channels[settings_.ad_channel].hs_speeds_mhz)) {
    return ATM_INVALID_ARGUMENT;
  }
  settings_.hs_index = index;
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetNumberVSSpeeds(int *speeds) {
  if (speeds == nullptr) return ATM_INVALID_ARGUMENT;
  *speeds = static_cast<int>(model_.vs_speeds_us.size());
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetVSSpeed(int index, float *speed) {
  if (speed == nullptr || !InList(index, model_.vs_speeds_us)) return ATM_INVALID_ARGUMENT;
  *speed = model_.vs_speeds_us[index];
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetVSSpeed(int index) {
  if (!InList(index, model_.vs_speeds_us)) return ATM_INVALID_ARGUMENT;
  settings_.vs_index = index;
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetNumberPreAmpGains(int *gains) {
  if (gains == nullptr) return ATM_INVALID_ARGUMENT;
  *gains = static_cast<int>(model_.preamp_gains.size());
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetPreAmpGain(int index, float *gain) {
  if (gain == nullptr || !InList(index, model_.preamp_gains)) return ATM_INVALID_ARGUMENT;
  *gain = model_.preamp_gains[index];
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetPreAmpGain(int index) {
  if (!InList(index, model_.preamp_gains)) return ATM_INVALID_ARGUMENT;
  settings_.preamp_index = index;
  return ATM_SUCCESS;
}

// ---- EM gain ---------------------------------------------------------------------------------

bool SimCamera::EmRange(int *low, int *high) const {
  if (!model_.has_em) return false;
  if (em_range_override_) {
    *low = em_low_override_;
    *high = em_high_override_;
    return true;
  }
  const EmModeInfo &mode = kEmModes[settings_.em_gain_mode];
  *low = mode.low;
  *high = settings_.em_advanced ? mode.high_advanced : mode.high;
  return true;
}

// Multiplication factor of the current setting: the DAC modes span 1 to the model's maximum
// exponentially, the linear and real modes give the factor itself.
double SimCamera::EmFactor() const {
  if (!model_.has_em) return 1.0;
  double gain = settings_.em_gain;
  double top = std::max(1.0, model_.max_em_gain);
  switch (settings_.em_gain_mode) {
    case 0:
      return std::exp(std::log(top) * std::clamp(gain, 0.0, 255.0) / 255.0);
    case 1:
      return std::exp(std::log(top) * std::clamp(gain, 0.0, 4095.0) / 4095.0);
    default:
      return std::max(1.0, gain);
  }
}

uint32_t SimCamera::GetEMGainRange(int *low, int *high) {
  if (low == nullptr || high == nullptr) return ATM_INVALID_ARGUMENT;
  int range_low, range_high;
  if (!EmRange(&range_low, &range_high)) return ATM_NOT_SUPPORTED;
  *low = range_low;
  *high = range_high;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetEMCCDGain(int gain) {
  int low, high;
  if (!EmRange(&low, &high)) return ATM_NOT_SUPPORTED;
  if (gain < low || gain > high) return ATM_INVALID_ARGUMENT;
  settings_.em_gain = gain;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetEMGainMode(int mode) {
  if (!model_.has_em) return ATM_NOT_SUPPORTED;
  if (mode < 0 || mode > 3) return ATM_INVALID_ARGUMENT;
  settings_.em_gain_mode = mode;
  int low, high;
  if (EmRange(&low, &high)) settings_.em_gain = std::clamp(settings_.em_gain, low, high);
  return ATM_SUCCESS;
}

// ---- Cooling ---------------------------------------------------------------------------------

// The sensor moves linearly toward the target (cooler on) or the ambient (cooler off); it counts
// as at the target within half a degree, and as stable after stabilise_seconds there.
double SimCamera::TemperatureAt(double when) const {
  double goal = cooler_on_ ? target_ : model_.ambient;
  if (scale_ == 0) return goal;
  if (when <= temperature_time_) return temperature_;
  double rate = cooler_on_ ? model_.cooling_rate : model_.warming_rate;
  double distance = goal - temperature_;
  double step = rate * (when - temperature_time_);
  return std::fabs(distance) <= step ? goal : temperature_ + std::copysign(step, distance);
}

void SimCamera::UpdateTemperature(double now) {
  double entered = now;  // when the sensor came within half a degree of the target
  if (scale_ != 0 && now > temperature_time_) {
    double goal = cooler_on_ ? target_ : model_.ambient;
    double rate = cooler_on_ ? model_.cooling_rate : model_.warming_rate;
    entered = std::min(now, temperature_time_ +
                                std::max(0.0, (std::fabs(goal - temperature_) - 0.5) / rate));
  }
  temperature_ = TemperatureAt(now);
  temperature_time_ = now;
  bool at = cooler_on_ && std::fabs(temperature_ - target_) < 0.5;
  if (at && !at_target_) at_target_since_ = entered;
  // On the instant clock the sensor has always been at its target for long enough, also for a
  // clock that runs again later.
  if (at && scale_ == 0) {
    at_target_since_ = std::min(at_target_since_, now - model_.stabilise_seconds);
  }
  at_target_ = at;
  bool settled = scale_ == 0 || now - at_target_since_ >= model_.stabilise_seconds;
  if (at_target_ && settled) was_stable_ = true;
}

uint32_t SimCamera::TemperatureStatus() const {
  if (!cooler_on_) return ATM_TEMP_OFF;
  if (!at_target_) return was_stable_ ? ATM_TEMP_DRIFT : ATM_TEMP_NOT_REACHED;
  bool settled = scale_ == 0 || temperature_time_ - at_target_since_ >= model_.stabilise_seconds;
  return settled ? ATM_TEMP_STABILIZED : ATM_TEMP_NOT_STABILIZED;
}

void SimCamera::PerturbTemperature(double degrees) {
  if (!std::isfinite(degrees)) return;
  Advance();
  temperature_ += degrees;
  UpdateTemperature(temperature_time_);
}

int SimCamera::CurrentTemperature() {
  Advance();
  return static_cast<int>(std::lround(temperature_));
}

uint32_t SimCamera::CoolerON() {
  if (!cooler_on_) was_stable_ = at_target_ = false;
  cooler_on_ = true;
  Advance();
  return ATM_SUCCESS;
}

uint32_t SimCamera::CoolerOFF() {
  cooler_on_ = false;
  was_stable_ = at_target_ = false;
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetTemperatureRange(int *min_temp, int *max_temp) {
  if (min_temp == nullptr || max_temp == nullptr) return ATM_INVALID_ARGUMENT;
  *min_temp = model_.temperature_min;
  *max_temp = model_.temperature_max;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetTemperature(int temperature) {
  if (temperature < model_.temperature_min || temperature > model_.temperature_max) {
    return ATM_INVALID_ARGUMENT;
  }
  if (temperature != target_) was_stable_ = at_target_ = false;
  target_ = temperature;
  Advance();
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetTemperature(int *temperature) {
  if (temperature == nullptr) return ATM_INVALID_ARGUMENT;
  *temperature = static_cast<int>(std::lround(temperature_));
  return TemperatureStatus();
}

}  // namespace atmcd_sim
