// The simulated camera's session: clock, Initialize and ShutDown, geometry and modes, timings,
// and the start, abort and waits of an acquisition, handed to the single scan or the run.
#include "SimCamera.h"

#include <algorithm>
#include <cmath>

#include "ATMCD32D.h"

namespace atmcd_sim {

namespace {

bool IsSwitch(int value) { return value == 0 || value == 1; }

}  // namespace

// Built at the first call and not deleted, so the reference still holds during static destruction,
// when renderer_stop's destructor calls it.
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
  renderer_.SetStreamSource(stream_.Source());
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
  scan_.Advance(now);
  if (phase_ == AcquisitionPhase::kStreaming) stream_.Advance(now);
}

// NaN, infinite and negative scales are ignored. The first Advance settles what was due under the
// old scale, the second what is due under the new one. The notification makes sleeping waits work
// out their wake time again, since the old one was computed with the old scale.
void SimCamera::SetTimeScale(double scale) {
  if (!std::isfinite(scale) || scale < 0) return;
  Advance();
  clock_.Rescale(scale);
  Advance();
  changed_.notify_all();
}

// ---- Session ---------------------------------------------------------------------------------

uint32_t SimCamera::Initialize(char *) {
  if (model_.camera_count <= 0) return ATM_ERROR;  // no camera to talk to
  EndAcquisition();
  ResetSettings();
  cooling_.BeginSession();
  scan_.Forget();
  last_run_total_ = 0;
  stream_.Buffer().Clear();
  acquisition_timed_ = false;
  initialized_ = true;
  return ATM_SUCCESS;
}

uint32_t SimCamera::ShutDown() {
  EndAcquisition();
  // Cooler mode 1 keeps the sensor at its target after the session ends.
  cooling_.EndSession(settings_.cooler_mode == 1);
  scan_.Forget();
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

// Times are in simulated seconds, the lag in milliseconds. With a lag of 50 and a frame completed
// at 10.0, the camera is busy until 10.05.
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

uint32_t SimCamera::StartAcquisition() {
  if (phase_ != AcquisitionPhase::kIdle || InIdleLag() || InAbortSettle()) return ATM_ACQUIRING;
  stopped_status_ = 0;
  scan_.ClearSummed();
  TracksOf(settings_.read_mode, settings_.tracks, model_.height, &frame_tracks_);
  if (IsStreamMode()) return stream_.Start();
  return scan_.Start();
}

// Every caller but the abort of a completed frame also forgets the last frame, so the rendering
// of either ends here.
void SimCamera::EndAcquisition() {
  stream_.End();
  phase_ = AcquisitionPhase::kIdle;
  stopped_status_ = 0;
  settle_until_ = -1e300;
  renderer_.Discard();
  changed_.notify_all();
}

void SimCamera::InterruptWaits() {
  // A counter rather than a flag: each wait compares it with the value at its own start, so the
  // waits in progress end, a later one is not affected, and nothing has to be cleared.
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
  scan_.DropEvent();
  stopped_status_ = status;
  changed_.notify_all();
}

uint32_t SimCamera::CancelWait() {
  InterruptWaits();
  return ATM_SUCCESS;
}

bool SimCamera::IsAcquiring() {
  // An exposure that is due completes first, so it is not reported as still running.
  Advance();
  return phase_ != AcquisitionPhase::kIdle;
}

uint32_t SimCamera::WaitForAcquisition(Lock &lock) { return WaitForFrame(lock, -1); }

uint32_t SimCamera::WaitForAcquisitionTimeOut(Lock &lock, int timeout_ms) {
  // WaitForFrame takes a negative time-out as no limit, so a caller's negative value becomes 0 and
  // does not block forever.
  return WaitForFrame(lock, timeout_ms < 0 ? 0 : timeout_ms);
}

uint32_t SimCamera::WaitForFrame(Lock &lock, int timeout_ms) {
  // Counted while the lock is held, so a thread that reads the count sees the wait in progress.
  struct Counted {
    int &count;
    explicit Counted(int &c) : count(c) { ++count; }
    ~Counted() { --count; }
  } counted(waits_in_progress_);
  if (phase_ == AcquisitionPhase::kStreaming) return stream_.Wait(lock, timeout_ms);
  return scan_.Wait(lock, timeout_ms);
}

uint32_t SimCamera::GetMostRecentImage16(Lock &lock, uint16_t *buffer, uint32_t pixels) {
  if (IsStreamMode() && stream_.Buffer().Total() > 0) {
    return stream_.GetNewestImage16(lock, buffer, pixels);
  }
  return scan_.GetMostRecentImage16(lock, buffer, pixels);
}

}  // namespace atmcd_sim
