// Acquisition: waiting for and fetching frames, and the grab callbacks that deliver host images.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

#include "Acquisition.h"
#include "Callbacks.h"
#include "Geometry.h"
#include "Values.h"
#include "WrappedCalls.h"

namespace {

// What a derived grab time-out allows beyond one cycle, ms.
constexpr double kGrabMarginMs = 5000.0;

// How long a camera may go on reporting acquiring after its last frame or an abort.
constexpr std::chrono::milliseconds kIdleLag{50};
constexpr std::chrono::milliseconds kIdlePoll{1};

// The host's maximum delay in ms, rounded half up for non-negative values.
int32_t RoundMaxDelay(double max_delay) { return TruncateToInt32(max_delay + 0.5); }

bool IsUsableCycle(double seconds) { return std::isfinite(seconds) && seconds >= 0.0; }

}  // namespace

// A grab waits one cycle plus 5 s. When the camera's timings are unavailable or unusable, the
// exposure last sent stands in for the cycle. A camera running till abort refuses the question,
// so the cycle it reported before the run began stands in.
void DeriveTimeout(InstanceInfo *currInst) {
  float exposure = 0.0f;
  float accumulate = 0.0f;
  float kinetic = 0.0f;
  double cycle = 0.0;
  const bool streaming =
      currInst->acquiring && IsStreamMode(currInst->acquisition_mode);
  if (streaming && IsUsableCycle(currInst->frames.kinetic_cycle)) {
    cycle = currInst->frames.kinetic_cycle;
  } else if (!streaming &&
             WhenCameraIdle(currInst, [&] {
               return GetAcquisitionTimings(&exposure, &accumulate, &kinetic);
             }) == ATM_SUCCESS &&
             IsUsableCycle(kinetic)) {
    cycle = kinetic;
    currInst->frames.kinetic_cycle = kinetic;
  } else if (IsUsableCycle(currInst->exposure)) {
    cycle = currInst->exposure;
  }
  currInst->grab_timeout = TruncateToInt32(cycle * 1000.0 + kGrabMarginMs);
  currInst->timeout_derived = true;
}

int64_t MillisSince(const ClockTimeInfo &start) {
  const ClockTimeInfo now = ReadClock();
  return (now.seconds - start.seconds) * 1000 +
         (static_cast<int64_t>(now.millis) - static_cast<int64_t>(start.millis));
}

namespace {

uint32_t WaitForFrame(const InstanceInfo *currInst) {
  if (currInst->grab_timeout == -1) return WaitForAcquisition();
  return WaitForAcquisitionTimeOut(currInst->grab_timeout);
}

uint32_t FetchFrame(const InstanceInfo *currInst, const FGInstance *fginst) {
  return GetMostRecentImage16(currInst->InstFrameBuffer[currInst->next_buffer],
                              static_cast<uint32_t>(ImagePixels(fginst->params)));
}

// A close that failed at the board release has already returned the frame buffers; the
// instance stays open, but nothing can be grabbed into it.
bool HasFrameBuffers(const InstanceInfo *currInst) {
  return currInst->InstFrameBuffer[0] != nullptr && currInst->InstFrameBuffer[1] != nullptr;
}

// A single scan is a run of one image; one that completed counts once, by what became of it.
void CountScan(InstanceInfo *currInst, int64_t StreamInfo::*outcome) {
  ++currInst->frames.run_base;
  ++(currInst->frames.*outcome);
}

// Collects the pending acquisition of an asynchronous grab. *fresh_enough: the frame is no
// older than max_delay; otherwise the caller acquires a new one into the same buffer.
int32_t CollectPending(InstanceInfo *currInst, const FGInstance *fginst, bool *fresh_enough) {
  uint32_t code = WaitForFrame(currInst);
  if (code != ATM_SUCCESS) {
    // The abort ended the acquisition: a later grab must not wait on it again.
    EndAcquisition(currInst);
    PrintLowLevelCode("Error during asynchronous grab. Error code: %d", code);
    return FG_ERR_TIMEOUT;
  }
  // Whether or not the fetch succeeds, the acquisition is over: the next grab starts afresh.
  currInst->acquiring = false;
  code = FetchFrame(currInst, fginst);
  if (code != ATM_SUCCESS) {
    CountScan(currInst, &StreamInfo::lost);
    PrintLowLevelCode("Error during get the most recent asynchronous image. Error code: %d",
                      code);
    return FG_ERR_ACQUISITION;
  }
  *fresh_enough = MillisSince(currInst->start_time) <= currInst->max_delay;
  if (!*fresh_enough) CountScan(currInst, &StreamInfo::skipped);
  return FG_OK;
}

// On success the frame is in buffer next_buffer, counted once it is delivered.
int32_t AcquireNew(InstanceInfo *currInst, const FGInstance *fginst) {
  uint32_t code = WhenCameraIdle(currInst, StartAcquisition);
  if (code != ATM_SUCCESS) {
    PrintLowLevelCode("Error during start a new acquisition. Error code: %d", code);
    return FG_ERR_ACQUISITION;
  }
  code = WaitForFrame(currInst);
  if (code != ATM_SUCCESS) {
    EndAcquisition(currInst);
    PrintLowLevelCode("Error while waiting for the new grab. Error code: %d", code);
    return FG_ERR_TIMEOUT;
  }
  code = FetchFrame(currInst, fginst);
  if (code != ATM_SUCCESS) {
    CountScan(currInst, &StreamInfo::lost);
    PrintLowLevelCode("Error during get the most recent image. Error code: %d", code);
    return FG_ERR_ACQUISITION;
  }
  return FG_OK;
}

// Produces one frame in one of the two frame buffers and sets *readBuffer to its index; after an
// asynchronous grab the next acquisition is started before returning. proc_id is not used.
int32_t GrabImg(Vproc, FGInstance *fginst, int32_t *readBuffer) {
  InstanceInfo *currInst = SlotOf(fginst);
  if (IsStreamMode(currInst->acquisition_mode)) {
    return GrabStreamImg(fginst, readBuffer);
  }
  if (!currInst->timeout_derived && !currInst->timeout_user_set) DeriveTimeout(currInst);

  bool have_frame = false;
  if (currInst->acquiring && !fginst->async_grab) {
    const uint32_t code = EndAcquisition(currInst);
    if (code != ATM_SUCCESS) {
      PrintLowLevelCode("Error aborting the active acquisition. Error code: %d", code);
      return FG_ERR_SET_PARAM;
    }
  } else if (currInst->acquiring) {
    const int32_t status = CollectPending(currInst, fginst, &have_frame);
    if (status != FG_OK) return status;
  }
  if (!have_frame) {
    const int32_t status = AcquireNew(currInst, fginst);
    if (status != FG_OK) return status;
  }

  *readBuffer = currInst->next_buffer;
  currInst->next_buffer = currInst->next_buffer == 0 ? 1 : 0;
  // Each single scan is a run of one image; its time is read before the next scan starts.
  CountScan(currInst, &StreamInfo::delivered);
  currInst->frames.frame_index = currInst->frames.run_base;
  RecordCameraTime(currInst, 1);

  if (fginst->async_grab && currInst->start_async_after_grab_async) {
    const uint32_t code = WhenCameraIdle(currInst, StartAcquisition);
    if (code != ATM_SUCCESS) {
      // The frame is already in its buffer: it is delivered, and the next asynchronous grab
      // acquires anew.
      PrintLowLevelCode("Error during start a new asynchronous acquisition. Error code: %d",
                        code);
      return FG_OK;
    }
    currInst->start_time = ReadClock();
    currInst->acquiring = true;
  }
  return FG_OK;
}

}  // namespace

void AcquisitionEnded(InstanceInfo *currInst, uint32_t abort_code) {
  currInst->acquiring = false;
  if (currInst->frames.run_open) {
    CloseRun(currInst);
  } else if (abort_code == ATM_IDLE) {
    CountScan(currInst, &StreamInfo::skipped);
  }
}

uint32_t EndAcquisition(InstanceInfo *currInst) {
  const uint32_t code = AbortAcquisition();
  AcquisitionEnded(currInst, code);
  return code == ATM_IDLE ? ATM_SUCCESS : code;
}

void EndPendingAcquisition(InstanceInfo *currInst) {
  if (currInst->acquiring) EndAcquisition(currInst);
}

// Slot 5. Starts an acquisition for a later asynchronous grab and returns at once; max_delay is
// the oldest age in ms at which that grab still takes its frame.
int32_t FGGrabStartAsync(Vproc, FGInstance *fginst, double max_delay) {
  InstanceInfo *currInst = SlotOf(fginst);
  currInst->max_delay = RoundMaxDelay(max_delay);
  if (!HasFrameBuffers(currInst)) return FG_ERR_ACQUISITION;
  if (IsStreamMode(currInst->acquisition_mode)) {
    // A running camera keeps running: restarting it would drop the images it holds.
    if (currInst->acquiring) return FG_OK;
    if (StartStream(currInst) != ATM_SUCCESS) {
      PrintLowLevelMessage("StartAcquisition: FGGrabStartAsync");
      return FG_ERR_ACQUISITION;
    }
    return FG_OK;
  }
  EndPendingAcquisition(currInst);
  if (WhenCameraIdle(currInst, StartAcquisition) != ATM_SUCCESS) {
    PrintLowLevelMessage("StartAcquisition: FGGrabStartAsync");
    return FG_ERR_ACQUISITION;
  }
  currInst->start_time = ReadClock();
  currInst->acquiring = true;
  return FG_OK;
}

// The host's call texts spell a null pointer as its C headers do; the spelling holds for the
// grab's wrapped calls only, after every header, so no include order depends on it.
#pragma push_macro("NULL")
#undef NULL
#define NULL ((void *)0)

// Slot 4. Delivers one unsigned 16-bit image into image[0] and sets *num_image to 1. Host
// variable 64 is 0 while the frame is acquired and the image created, then restored.
int32_t FGGrab(Vproc proc_id, FGInstance *fginst, Vimage *image, int32_t *num_image) {
  InstanceInfo *currInst = SlotOf(fginst);
  if (!HasFrameBuffers(currInst)) return FG_ERR_ACQUISITION;
  int32_t save = 0;
  int32_t readBuffer = 0;
  FG_WRAPPED(VAccessGlVar(proc_id,64,GV_READ_INFO,&save,(double)0,(char *)NULL,(Vkey)NULL,0));
  FG_WRAPPED(VAccessGlVar(proc_id,64,GV_WRITE_INFO,NULL,(double)0,(char *)NULL,(Vkey)NULL,0));
  const int64_t index_before = currInst->frames.frame_index;
  FG_WRAPPED(GrabImg (proc_id, fginst, &readBuffer));
  *num_image = 1;
  const int32_t width = fginst->params.image_width;
  const int32_t height = fginst->params.image_height;
  const int32_t status = VNewImage(proc_id, &image[0], VIMAGE_UINT16, width, height);
  if (status != FG_OK) {
    // The frame never reached the host.
    --currInst->frames.delivered;
    ++currInst->frames.lost;
    currInst->frames.frame_index = index_before;
    FG_WRAPPED(VAccessGlVar(proc_id,64,GV_WRITE_INFO,NULL,(double)save,(char *)NULL,(Vkey)NULL,0));
    return status;
  }
  memcpy(image[0].pixels, currInst->InstFrameBuffer[readBuffer],
         static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(uint16_t));
  FG_WRAPPED(VAccessGlVar(proc_id,64,GV_WRITE_INFO,NULL,(double)save,(char *)NULL,(Vkey)NULL,0));
  fginst->async_grab = 0;
  return FG_OK;
}

#pragma pop_macro("NULL")

// Slot 6. An FGGrab that collects the acquisition FGGrabStartAsync or the previous
// asynchronous grab started, if it is at most max_delay ms old.
int32_t FGGrabAsync(Vproc proc_id, FGInstance *fginst, double max_delay, Vimage *image,
                    int32_t *num_image) {
  SlotOf(fginst)->max_delay = RoundMaxDelay(max_delay);
  fginst->async_grab = 1;
  FG_WRAPPED(FGGrab(proc_id, fginst, image, num_image));
  return FG_OK;
}

// Slot 7.
int32_t FGGrabExtended(Vproc, FGInstance *, void *, void *, void *, void *, int32_t *) {
  return FG_ERR_NOT_SUPPORTED;
}

// Slot 8. Not supported, but it marks the instance's next grab as asynchronous.
int32_t FGGrabExtendedAsync(Vproc, FGInstance *fginst, double max_delay, void *, void *, void *,
                            void *, int32_t *) {
  SlotOf(fginst)->max_delay = RoundMaxDelay(max_delay);
  fginst->async_grab = 1;
  return FG_ERR_NOT_SUPPORTED;
}

IdleRetryInfo::IdleRetryInfo() : limit_(std::chrono::steady_clock::now() + kIdleLag) {}

bool IdleRetryInfo::Pause() const {
  if (std::chrono::steady_clock::now() >= limit_) return false;
  std::this_thread::sleep_for(kIdlePoll);
  return true;
}
