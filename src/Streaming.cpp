// Run till abort and the kinetic series: grabs take the camera's images from its circular buffer
// in order, and every image the camera took is counted as delivered, skipped or lost.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include "Acquisition.h"
#include "Geometry.h"
#include "SlotRecords.h"
#include "WrappedCalls.h"

namespace {

// A fetch answered that its image is overwritten or not yet readable looks again, at most this
// many times: the next query counts the overwritten images lost and finds the oldest one still
// held; data not yet readable (the event came before the transfer ended) gets a millisecond.
constexpr int kFetchRetries = 4;
constexpr std::chrono::milliseconds kReadablePause{1};

// What a fetch's answer means for the grab.
enum FetchAnswerInfo { kFetchFailed, kLookAgain, kLookAgainLater };

struct FetchCodeInfo {
  uint32_t code;
  FetchAnswerInfo answer;
};

constexpr FetchCodeInfo kFetchCodes[] = {
    {ATM_GENERAL_ERROR, kLookAgain},     // out of range: overwritten since the query
    {ATM_NO_NEW_DATA, kLookAgainLater},  // not yet readable
};

FetchAnswerInfo FetchAnswer(uint32_t code) {
  for (const FetchCodeInfo &row : kFetchCodes) {
    if (row.code == code) return row.answer;
  }
  return kFetchFailed;
}

// A grab waits in slices of at most this many ms, and between them asks whether the run still
// goes on: a run that stopped by itself never ends a wait.
constexpr int64_t kWaitSliceMs = 100;
// A slice that ends this much before its time was cancelled (CancelWait), not run out.
constexpr int64_t kCancelMarginMs = 10;

// A run the camera ended by itself, by the status it reports.
struct StoppedRunInfo {
  int32_t status;
  const char *text;
};

constexpr StoppedRunInfo kStoppedRuns[] = {
    {ATM_BUFFER_FULL,
     "Acquisition stopped: the camera's internal buffer overflowed. Error code: %d"},
    {ATM_SPOOL_ERROR, "Acquisition stopped: the images were not read in time. Error code: %d"},
    {ATM_ACQ_BUFFER, "Acquisition stopped: acquisition buffer error. Error code: %d"},
    {ATM_KINETIC_TIME_NOT_MET, "Acquisition stopped: kinetic cycle time not met. Error code: %d"},
    {ATM_ERROR_ACK, "Acquisition stopped: the camera does not answer. Error code: %d"},
    {ATM_TEMP_CYCLE, "Acquisition stopped: the camera is in a temperature cycle. Error code: %d"},
    {ATM_IDLE, "Acquisition stopped: the camera is idle. Error code: %d"},
};
constexpr const char kStoppedOtherwise[] = "Acquisition stopped by the camera. Error code: %d";

const char *StoppedRunText(int32_t status) {
  for (const StoppedRunInfo &row : kStoppedRuns) {
    if (row.status == status) return row.text;
  }
  return kStoppedOtherwise;
}

struct GrabTextsInfo {
  const char *wait_failed;
  const char *fetch_failed;
};
constexpr GrabTextsInfo kSyncTexts{"Error while waiting for the new grab. Error code: %d",
                                   "Error during get the most recent image. Error code: %d"};
constexpr GrabTextsInfo kAsyncTexts{
    "Error during asynchronous grab. Error code: %d",
    "Error during get the most recent asynchronous image. Error code: %d"};

using SteadyClock = std::chrono::steady_clock;

int64_t MillisSince(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start)
      .count();
}

// Images overwritten before any grab reached them: lost, never delivered as fresh.
void CountLost(InstanceInfo *currInst, int32_t first_new) {
  StreamInfo &frames = currInst->frames;
  if (first_new > frames.taken + 1) {
    frames.lost += first_new - frames.taken - 1;
    frames.taken = first_new - 1;
  }
}

// How many cycles old an image may be for an asynchronous grab: the newest image is taken as
// just completed and each older one a kinetic cycle before the next.
int64_t CyclesWithinMaxDelay(const InstanceInfo *currInst) {
  if (currInst->max_delay < 0) return 0;
  const double cycle_ms = static_cast<double>(currInst->frames.kinetic_cycle) * 1000.0;
  if (!(cycle_ms > 0.0)) return INT32_MAX;
  return static_cast<int64_t>(std::floor(currInst->max_delay / cycle_ms));
}

// The image a grab takes of the new ones up to last; 0: none yet. A kinetic series delivers
// each of its images in turn.
int64_t ImageToTake(const InstanceInfo *currInst, bool async, int64_t wanted, int32_t last) {
  const int64_t oldest = int64_t{currInst->frames.taken} + 1;
  int64_t image = 0;
  if (currInst->acquisition_mode == ATM_ACQ_MODE_KINETICS) {
    image = oldest;
  } else if (async) {
    image = std::max(last - CyclesWithinMaxDelay(currInst), oldest);
  } else if (last >= wanted) {
    image = std::max(wanted, oldest);
  }
  return image <= last ? image : 0;
}

uint32_t FetchImage(InstanceInfo *currInst, const FGInstance *fginst, int64_t image) {
  int32_t valid_first = 0;
  int32_t valid_last = 0;
  const uint32_t pixels = static_cast<uint32_t>(ImagePixels(fginst->params));
  const int32_t number = static_cast<int32_t>(image);
  return GetImages16(number, number, currInst->InstFrameBuffer[currInst->next_buffer], pixels,
                     &valid_first, &valid_last);
}

int32_t Deliver(InstanceInfo *currInst, int64_t image, int32_t *readBuffer) {
  StreamInfo &frames = currInst->frames;
  frames.skipped += image - (int64_t{frames.taken} + 1);
  frames.taken = static_cast<int32_t>(image);
  ++frames.delivered;
  frames.frame_index = frames.run_base + image;
  RecordCameraTime(currInst, image);
  *readBuffer = currInst->next_buffer;
  currInst->next_buffer = currInst->next_buffer == 0 ? 1 : 0;
  // The series' last image ends it (the camera already stopped): the next grab starts anew.
  if (currInst->acquisition_mode == ATM_ACQ_MODE_KINETICS &&
      image >= currInst->number_kinetics) {
    EndAcquisition(currInst);
  }
  return FG_OK;
}

// Ends a run whose wait failed, as every failed wait ends its acquisition; the next grab starts
// a new run.
int32_t FailWait(InstanceInfo *currInst, const char *text, uint32_t code) {
  EndAcquisition(currInst);
  PrintLowLevelCode(text, static_cast<int32_t>(code));
  return FG_ERR_TIMEOUT;
}

// Whether the run still goes on, by the camera's status.
enum RunStateInfo { kRunGoesOn, kRunStopped, kRunUnknown };

// *status: what the camera reports when the run no longer goes on.
RunStateInfo AskRunState(int32_t *status) {
  int reported = 0;
  if (GetStatus(&reported) != ATM_SUCCESS) return kRunUnknown;
  if (reported == ATM_ACQUIRING) return kRunGoesOn;
  *status = reported;
  return kRunStopped;
}

// The camera is told to stop all the same (it answers that nothing acquires), and the images it
// took are counted; the next grab starts a new run.
int32_t EndStoppedRun(InstanceInfo *currInst, int32_t status) {
  EndAcquisition(currInst);
  PrintLowLevelCode(StoppedRunText(status), status);
  return FG_ERR_TIMEOUT;
}

}  // namespace

void CloseRun(InstanceInfo *currInst) {
  StreamInfo &frames = currInst->frames;
  if (!frames.run_open) return;
  frames.run_open = false;
  // A camera that cannot tell its count leaves the run at the images accounted for.
  int32_t total = 0;
  if (GetTotalNumberImagesAcquired(&total) != ATM_SUCCESS || total < frames.taken) {
    total = frames.taken;
  }
  if (total > frames.taken) {
    int32_t first = 0;
    int32_t last = 0;
    if (GetNumberNewImages(&first, &last) == ATM_SUCCESS) {
      CountLost(currInst, std::min(first, total + 1));
      const int32_t held = std::min(last, total) - frames.taken;
      if (held > 0) {
        frames.skipped += held;
        frames.taken += held;
      }
    }
    // Neither held nor known to be held: never to be delivered.
    frames.lost += total - frames.taken;
  }
  frames.run_base += total;
  frames.taken = 0;
}

// The run's count is the camera's own.
uint32_t StartStream(InstanceInfo *currInst) {
  float exposure = 0.0f;
  float accumulate = 0.0f;
  float kinetic = 0.0f;
  if (WhenCameraIdle(currInst, [&] {
        return GetAcquisitionTimings(&exposure, &accumulate, &kinetic);
      }) == ATM_SUCCESS) {
    currInst->frames.kinetic_cycle = kinetic;
  }
  const uint32_t code = WhenCameraIdle(currInst, StartAcquisition);
  if (code != ATM_SUCCESS) return code;
  currInst->frames.taken = 0;
  currInst->frames.run_open = true;
  currInst->start_time = ReadClock();
  currInst->acquiring = true;
  return ATM_SUCCESS;
}

uint32_t FramesAcquired(const InstanceInfo *currInst, int64_t *count) {
  *count = currInst->frames.run_base;
  if (!currInst->frames.run_open) return ATM_SUCCESS;
  int32_t total = 0;
  const uint32_t code = GetTotalNumberImagesAcquired(&total);
  if (code == ATM_SUCCESS) *count += total;
  return code;
}

// While the camera acquires it does not answer; the cycle it gave at the start stands.
uint32_t ReadKineticCycle(const InstanceInfo *currInst, float *seconds) {
  if (currInst->acquiring && currInst->frames.kinetic_cycle != 0.0f) {
    *seconds = currInst->frames.kinetic_cycle;
    return ATM_SUCCESS;
  }
  float exposure = 0.0f;
  float accumulate = 0.0f;
  return WhenCameraIdle(currInst,
                        [&] { return GetAcquisitionTimings(&exposure, &accumulate, seconds); });
}

// An asynchronous grab takes the oldest image not yet taken that is within max_delay; a
// synchronous one the first image completing after the call began. The images passed are
// skipped; the camera keeps running after either. Every wait that fails, times out or is
// followed by nothing new asks whether the run still goes on.
int32_t GrabStreamImg(FGInstance *fginst, int32_t *readBuffer) {
  InstanceInfo *currInst = SlotOf(fginst);
  if (!currInst->timeout_derived && !currInst->timeout_user_set) DeriveTimeout(currInst);
  const bool async = fginst->async_grab != 0;
  const GrabTextsInfo &texts = async ? kAsyncTexts : kSyncTexts;
  const SteadyClock::time_point began = SteadyClock::now();
  const bool unlimited = currInst->grab_timeout == -1;

  int64_t wanted = 1;  // a synchronous grab's image
  if (!currInst->acquiring) {
    const uint32_t code = StartStream(currInst);
    if (code != ATM_SUCCESS) {
      PrintLowLevelCode("Error during start a new acquisition. Error code: %d",
                        static_cast<int32_t>(code));
      return FG_ERR_ACQUISITION;
    }
  } else if (!async) {
    int32_t total = 0;
    const uint32_t code = GetTotalNumberImagesAcquired(&total);
    if (code != ATM_SUCCESS) {
      PrintLowLevelCode(texts.fetch_failed, static_cast<int32_t>(code));
      return FG_ERR_ACQUISITION;
    }
    wanted = int64_t{total} + 1;
  }

  int retries = 0;
  bool waited = false;
  for (;;) {
    int32_t first = 0;
    int32_t last = 0;
    uint32_t code = GetNumberNewImages(&first, &last);
    if (code == ATM_SUCCESS) {
      CountLost(currInst, first);
      const int64_t image = ImageToTake(currInst, async, wanted, last);
      if (image != 0) {
        code = FetchImage(currInst, fginst, image);
        if (code == ATM_SUCCESS) return Deliver(currInst, image, readBuffer);
        const FetchAnswerInfo answer = FetchAnswer(code);
        if (answer == kFetchFailed || ++retries > kFetchRetries) {
          PrintLowLevelCode(texts.fetch_failed, static_cast<int32_t>(code));
          return FG_ERR_ACQUISITION;
        }
        if (answer == kLookAgainLater) std::this_thread::sleep_for(kReadablePause);
        continue;
      }
    } else if (code != ATM_NO_NEW_DATA) {
      PrintLowLevelCode(texts.fetch_failed, static_cast<int32_t>(code));
      return FG_ERR_ACQUISITION;
    } else if (waited) {
      int32_t status = 0;
      if (AskRunState(&status) == kRunStopped) return EndStoppedRun(currInst, status);
    }

    const int64_t left = unlimited ? kWaitSliceMs : currInst->grab_timeout - MillisSince(began);
    const int64_t slice = std::clamp<int64_t>(left, 0, kWaitSliceMs);
    const SteadyClock::time_point slice_began = SteadyClock::now();
    code = WaitForAcquisitionTimeOut(static_cast<int>(slice));
    if (code == ATM_SUCCESS) {
      waited = true;
      continue;
    }
    int32_t status = 0;
    const RunStateInfo run = AskRunState(&status);
    if (run == kRunStopped) return EndStoppedRun(currInst, status);
    // Only a slice that ran out, with time left and the run going on, is waited again.
    const bool time_left = unlimited || MillisSince(began) < currInst->grab_timeout;
    const bool ran_out =
        code == ATM_NO_NEW_DATA && MillisSince(slice_began) >= slice - kCancelMarginMs;
    if (run != kRunGoesOn || !time_left || !ran_out) {
      return FailWait(currInst, texts.wait_failed, code);
    }
  }
}
