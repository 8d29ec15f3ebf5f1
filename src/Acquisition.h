// What the acquisition units share: ending a pending acquisition, waiting for an idle camera,
// the time-out, run till abort and the camera's frame times.
#ifndef EMCCDGRAB_ACQUISITION_H
#define EMCCDGRAB_ACQUISITION_H

#include <chrono>
#include <cstdint>

#include "ATMCD32D.h"
#include "SlotRecords.h"

// Ends the instance's pending acquisition: aborts it, clears acquiring and counts the images it
// took that no grab took. A camera that has nothing acquiring (its single scan already ended, its
// run stopped by itself) answers the abort with ATM_IDLE; that counts as a successful abort, and
// ATM_SUCCESS is returned for it.
uint32_t EndAcquisition(InstanceInfo *currInst);
// The pending acquisition is over, whatever the abort (answer abort_code) did: acquiring is
// cleared and the images no grab took are counted. A single scan the camera had completed
// (ATM_IDLE) held one image; a run's images are asked of the camera.
void AcquisitionEnded(InstanceInfo *currInst, uint32_t abort_code);
// Ends the instance's pending acquisition, if any, before the camera is given a setting; the
// abort's answer is not examined.
void EndPendingAcquisition(InstanceInfo *currInst);

// A camera may go on reporting acquiring for a while after its last frame or after an abort.
// With no acquisition of the plug-in pending, a start, preparation or setting refused with
// ATM_ACQUIRING is tried again every millisecond for at most 50 ms; while one is pending the
// answer stands.
class IdleRetryInfo {
 public:
  IdleRetryInfo();
  // Sleeps a millisecond; false, without sleeping, once the 50 ms have passed.
  bool Pause() const;

 private:
  std::chrono::steady_clock::time_point limit_;
};
template <typename Call>
uint32_t WhenCameraIdle(const InstanceInfo *currInst, Call call) {
  uint32_t code = call();
  if (code != ATM_ACQUIRING || currInst->acquiring) return code;
  const IdleRetryInfo retry;
  while (code == ATM_ACQUIRING && retry.Pause()) code = call();
  return code;
}

// Acquisition helpers shared with run till abort.
void DeriveTimeout(InstanceInfo *currInst);
int64_t MillisSince(const ClockTimeInfo &start);

// Run till abort (Streaming.cpp). GrabStreamImg is GrabImg in that mode; StartStream starts a
// run (an SDK code); CloseRun counts the images of a run that has ended, once the camera has
// stopped; FramesAcquired reads the camera's count since the open.
int32_t GrabStreamImg(FGInstance *fginst, int32_t *readBuffer);
uint32_t StartStream(InstanceInfo *currInst);
void CloseRun(InstanceInfo *currInst);
uint32_t FramesAcquired(const InstanceInfo *currInst, int64_t *count);
uint32_t ReadKineticCycle(const InstanceInfo *currInst, float *seconds);

// With camera_timestamps on, reads the camera's time of the frame just delivered: image
// `image` of its acquisition, counted from 1 (CameraFacts.cpp).
void RecordCameraTime(InstanceInfo *currInst, int64_t image);

#endif  // EMCCDGRAB_ACQUISITION_H
