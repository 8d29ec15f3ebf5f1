// The simulated camera's single scan (and accumulate, a single scan of n exposures): the frame
// being taken, its start under each trigger, its completion, the wait for it and its fetch.
#ifndef ATMCD_SIM_SINGLE_SCAN_H
#define ATMCD_SIM_SINGLE_SCAN_H

#include <cstdint>
#include <mutex>

#include "FrameGenerator.h"
#include "SimClock.h"

namespace atmcd_sim {

class SimCamera;

// A scan's state is its own; the camera is its context: settings, clock, trigger line, cooling,
// renderer, acquisition phase and the counts every acquisition shares. Calls hold the
// simulator's lock.
class SingleScan {
 public:
  using Clock = SimClock::Clock;
  using Lock = std::unique_lock<std::mutex>;

  explicit SingleScan(SimCamera &camera) : camera_(camera) {}

  // Starts a scan with the camera's present settings: at once, after the sensor's clean, or
  // armed for a trigger.
  uint32_t Start();
  // Completes the scan whose last readout ended by `now`.
  void Advance(double now);
  // The trigger line's rate changed.
  void Reschedule();
  uint32_t SendTrigger();
  // timeout_ms < 0: no limit. The limit covers the clock; a frame the clock completed is waited
  // for until rendered.
  uint32_t Wait(Lock &lock, int timeout_ms);
  // Waits (releasing the lock) for the rendering of a scene frame the clock completed.
  uint32_t GetMostRecentImage16(Lock &lock, uint16_t *buffer, uint32_t pixels);

  // The last frame and its event are gone.
  void Forget() { frame_ready_ = event_set_ = false; }
  // The event of the last frame is taken by no wait; the frame stays.
  void DropEvent() { event_set_ = false; }
  // The memory of the last frame is freed; its event stays.
  void FreeFrame();
  // A fresh acquisition has summed no exposures yet.
  void ClearSummed() { summed_ = 1; }
  // The last completed frame; null when none is held.
  const FrameInfo *Frame() const { return frame_ready_ ? &frame_ : nullptr; }
  // Exposures the last completed scan summed.
  int Summed() const { return summed_; }
  // The exposures of the scan under way whose readout has ended.
  int32_t ExposuresDone() const;

 private:
  void BeginExposure(double start);
  void Complete();
  bool FrameDeliverable() const;

  SimCamera &camera_;
  double deadline_ = 0.0;     // simulated time the exposing scan completes
  FrameInfo pending_{};       // the frame being taken
  bool frame_ready_ = false;  // frame_ holds the last completed scan's frame
  bool event_set_ = false;    // frame_ completed and no wait has taken its event yet
  double armed_at_ = 0.0;     // simulated time of the last start, for the trigger's arming
  FrameInfo frame_{};
  bool pending_scene_ = false;  // the scan takes a scene frame (frame mode at its start)
  uint64_t pending_job_ = 0;    // render job of the pending scan's frame; 0: pattern
  uint64_t frame_job_ = 0;      // render job of frame_; 0: a pattern frame, made at fetch
  int summed_ = 1;              // exposures the last completed scan summed
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_SINGLE_SCAN_H
