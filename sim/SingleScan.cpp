// The simulated camera in single scan and accumulate: one frame on the simulated clock, its
// start under each trigger, the wait for its event and its fetch.
#include "SingleScan.h"

#include <algorithm>
#include <cmath>

#include "ATMCD32D.h"
#include "SimCamera.h"

namespace atmcd_sim {

void SingleScan::FreeFrame() {
  frame_ready_ = false;
  frame_job_ = 0;
}

int32_t SingleScan::ExposuresDone() const {
  const double first_read = pending_.exposure_start + pending_.exposure + camera_.ReadoutSeconds();
  const double since = camera_.clock_.Now() - first_read;
  if (since < 0) return 0;
  const double cycles = pending_.accumulation_cycle > 0 ? since / pending_.accumulation_cycle : 0;
  return static_cast<int32_t>(std::min<double>(pending_.accumulations - 1, 1 + std::floor(cycles)));
}

bool SingleScan::FrameDeliverable() const {
  return frame_job_ == 0 || camera_.renderer_.Holds(frame_job_);
}

void SingleScan::BeginExposure(double start) {
  pending_.exposure_start = start;
  deadline_ = start + (pending_.accumulations - 1) * pending_.accumulation_cycle +
              pending_.exposure + camera_.ReadoutSeconds();
  camera_.phase_ = AcquisitionPhase::kExposing;
  // The frame is drawn while the camera exposes, with the temperature it will have at the end.
  pending_.temperature = camera_.cooling_.At(deadline_);
  // Dark current halves every 6 degrees of cooling.
  pending_.dark_current =
      camera_.model_.dark_current_20c * std::exp2((pending_.temperature - 20.0) / 6.0);
  // Tracked scene frames are drawn at the fetch, track by track.
  if (pending_scene_ && camera_.frame_tracks_.empty()) {
    pending_job_ = camera_.renderer_.Request(pending_);
  }
}

uint32_t SingleScan::Start() {
  camera_.stream_.Buffer().Clear();
  camera_.last_run_total_ = 0;
  const double now = camera_.clock_.Now();
  camera_.NoteAcquisitionStart(now);
  pending_ = camera_.DescribeFrame();
  pending_scene_ = camera_.frame_mode_ == 1;
  pending_job_ = 0;
  ++camera_.next_index_;
  camera_.scene_time_ += camera_.ScanSeconds();
  // The new acquisition's event replaces one no wait took.
  Forget();
  camera_.renderer_.Discard();
  armed_at_ = now;
  switch (camera_.settings_.trigger_mode) {
    case ATM_TRIGGER_EXTERNAL:
    case ATM_TRIGGER_EXTERNAL_START:
    case ATM_TRIGGER_EXTERNAL_EXPOSURE:
      // Pulses before the camera has armed are missed.
      if (camera_.clock_.Instant()) {
        BeginExposure(now);
      } else if (camera_.line_.Pulses()) {
        BeginExposure(camera_.line_.PulseAtOrAfter(now + camera_.ArmSeconds()));
      } else {
        camera_.phase_ = AcquisitionPhase::kArmed;
      }
      break;
    case ATM_TRIGGER_SOFTWARE:
      camera_.phase_ = AcquisitionPhase::kArmed;
      break;
    default:
      BeginExposure(now + camera_.KeepCleanSeconds());
      break;
  }
  camera_.Advance();
  return ATM_SUCCESS;
}

void SingleScan::Advance(double now) {
  if (camera_.phase_ == AcquisitionPhase::kExposing &&
      (camera_.clock_.Instant() || now >= deadline_)) {
    Complete();
  }
}

void SingleScan::Complete() {
  frame_ = pending_;
  frame_job_ = pending_job_;
  camera_.phase_ = AcquisitionPhase::kIdle;
  frame_ready_ = event_set_ = true;
  // The instant clock completes at once, before the deadline.
  camera_.completed_at_ = std::min(deadline_, camera_.clock_.Now());
  ++camera_.frames_acquired_;
  camera_.last_run_total_ = 1;
  summed_ = std::max(1, pending_.accumulations);
  camera_.changed_.notify_all();
}

// A scan armed for a line that never pulsed gets its start from the new rate.
void SingleScan::Reschedule() {
  if (camera_.phase_ != AcquisitionPhase::kArmed || !camera_.PulseStartsExposure(true) ||
      !camera_.line_.Pulses()) {
    return;
  }
  const double earliest = std::max(camera_.clock_.Now(), armed_at_ + camera_.ArmSeconds());
  BeginExposure(camera_.line_.PulseAtOrAfter(earliest));
  camera_.Advance();
}

uint32_t SingleScan::SendTrigger() {
  if (camera_.settings_.trigger_mode != ATM_TRIGGER_SOFTWARE) return ATM_INVALID_MODE;
  if (camera_.phase_ == AcquisitionPhase::kIdle) return ATM_IDLE;
  if (camera_.phase_ == AcquisitionPhase::kExposing) return ATM_ERROR_ACK;
  // Only run till abort takes software triggers.
  if (camera_.settings_.acquisition_mode != ATM_ACQ_MODE_RUN_TILL_ABORT) return ATM_INVALID_MODE;
  BeginExposure(camera_.clock_.Now());
  camera_.Advance();
  camera_.changed_.notify_all();
  return ATM_SUCCESS;
}

uint32_t SingleScan::Wait(Lock &lock, int timeout_ms) {
  const WaitLimit limit(timeout_ms);
  const uint64_t interruptions = camera_.interruptions_;
  for (;;) {
    camera_.Advance();
    if (camera_.interruptions_ != interruptions || !camera_.initialized_) return ATM_NO_NEW_DATA;
    if (event_set_) {
      if (!FrameDeliverable()) {
        // Rendering takes a bounded time and decides no answer, so a time-out never cuts it.
        camera_.changed_.wait(lock);
        continue;
      }
      event_set_ = false;
      return ATM_SUCCESS;
    }
    const bool timed = camera_.phase_ == AcquisitionPhase::kExposing && !camera_.clock_.Instant();
    const Clock::time_point wake =
        timed ? camera_.clock_.RealTimeAt(deadline_) : Clock::time_point::max();
    if (!limit.Sleep(camera_.changed_, lock, wake, Wake::kOnTime)) return ATM_NO_NEW_DATA;
  }
}

uint32_t SingleScan::GetMostRecentImage16(Lock &lock, uint16_t *buffer, uint32_t pixels) {
  for (;;) {
    const FrameInfo &geometry = frame_ready_ ? frame_ : camera_.DescribeFrame();
    uint64_t expected =
        static_cast<uint64_t>(geometry.width) * static_cast<uint64_t>(geometry.height);
    if (pixels != expected) return ATM_INVALID_SIZE;
    if (!frame_ready_) return ATM_NO_NEW_DATA;
    if (buffer == nullptr && pixels > 0) return ATM_INVALID_FIRST_ARGUMENT;
    if (FrameDeliverable()) break;
    // Only a fetch that did not wait gets here; whatever happens meanwhile is checked anew.
    camera_.changed_.wait(lock);
    camera_.Advance();
  }
  if (frame_job_ != 0) {
    camera_.renderer_.CopyTo(buffer, pixels);
  } else if (pending_scene_) {
    camera_.GenerateFrame(frame_, camera_.stream_generator_, buffer);
  } else {
    camera_.GenerateFrame(frame_, camera_.pattern_, buffer);
  }
  return ATM_SUCCESS;
}

}  // namespace atmcd_sim
