// Run till abort: grabs take the camera's images from its circular buffer in order, and every
// image the camera took is counted as delivered, skipped or lost.
#include <cmath>
#include <cstdint>

#include "Geometry.h"
#include "HostBinding.h"

namespace {

// A fetch that finds its image overwritten since the query looks again; the camera needs more
// than a cycle per pass to overwrite the next one, so a few passes always suffice.
constexpr int kFetchAttempts = 4;

struct GrabTextsInfo {
  const char *wait_failed;
  const char *fetch_failed;
};
constexpr GrabTextsInfo kSyncTexts{"Error while waiting for the new grab. Error code: %d",
                                   "Error during get the most recent image. Error code: %d"};
constexpr GrabTextsInfo kAsyncTexts{
    "Error during asynchronous grab. Error code: %d",
    "Error during get the most recent asynchronous image. Error code: %d"};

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

// The remaining time of the grab's wait; -1 waits without limit.
uint32_t WaitForImage(const InstanceInfo *currInst, const ClockTimeInfo &began) {
  if (currInst->grab_timeout == -1) return WaitForAcquisition();
  const int64_t left = currInst->grab_timeout - MillisSince(began);
  return WaitForAcquisitionTimeOut(left > 0 ? static_cast<int>(left) : 0);
}

// Ends a run whose wait failed, as every failed wait ends its acquisition; the next grab starts
// a new run.
int32_t FailWait(InstanceInfo *currInst, const char *text, uint32_t code) {
  AbortAcquisition();
  currInst->acquiring = false;
  PrintLowLevelCode(text, static_cast<int32_t>(code));
  return FG_ERR_TIMEOUT;
}

uint32_t FetchImage(InstanceInfo *currInst, const FGInstance *fginst, int32_t image) {
  int32_t valid_first = 0;
  int32_t valid_last = 0;
  const uint32_t pixels = static_cast<uint32_t>(ImagePixels(fginst->params));
  return GetImages16(image, image, currInst->InstFrameBuffer[currInst->next_buffer], pixels,
                     &valid_first, &valid_last);
}

}  // namespace

uint32_t EndRunCount(InstanceInfo *currInst) {
  StreamInfo &frames = currInst->frames;
  if (!frames.run_open) return ATM_SUCCESS;
  int32_t total = 0;
  const uint32_t code = GetTotalNumberImagesAcquired(&total);
  if (code != ATM_SUCCESS) return code;
  frames.run_base += total;
  frames.run_open = false;
  return ATM_SUCCESS;
}

// The run's count is the camera's own; the runs before it were folded in when the next began.
uint32_t StartStream(InstanceInfo *currInst) {
  EndRunCount(currInst);
  float exposure = 0.0f;
  float accumulate = 0.0f;
  float kinetic = 0.0f;
  if (GetAcquisitionTimings(&exposure, &accumulate, &kinetic) == ATM_SUCCESS) {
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

// While the camera acquires it does not answer; the cycle it gave before the run stands.
uint32_t ReadKineticCycle(const InstanceInfo *currInst, float *seconds) {
  if (!currInst->acquiring) {
    float exposure = 0.0f;
    float accumulate = 0.0f;
    const uint32_t code = GetAcquisitionTimings(&exposure, &accumulate, seconds);
    if (code == ATM_SUCCESS || currInst->frames.kinetic_cycle == 0.0f) return code;
  }
  *seconds = currInst->frames.kinetic_cycle;
  return ATM_SUCCESS;
}

// An asynchronous grab takes the oldest image not yet taken that is within max_delay; a
// synchronous one the first image completing after the call began. The images passed are
// skipped; the camera keeps running after either.
int32_t GrabStreamImg(FGInstance *fginst, int32_t *readBuffer) {
  InstanceInfo *currInst = SlotOf(fginst);
  StreamInfo &frames = currInst->frames;
  if (!currInst->timeout_derived && !currInst->timeout_user_set) DeriveTimeout(currInst);
  const bool async = fginst->async_grab != 0;
  const GrabTextsInfo &texts = async ? kAsyncTexts : kSyncTexts;
  const ClockTimeInfo began = ReadClock();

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

  int attempts = 0;
  for (;;) {
    int32_t first = 0;
    int32_t last = 0;
    uint32_t code = GetNumberNewImages(&first, &last);
    if (code == ATM_SUCCESS) {
      CountLost(currInst, first);
      const int64_t oldest = int64_t{frames.taken} + 1;
      int64_t image = 0;
      if (async) {
        image = last - CyclesWithinMaxDelay(currInst);
        if (image < oldest) image = oldest;
      } else if (last >= wanted) {
        image = wanted > oldest ? wanted : oldest;
      }
      if (image != 0 && image <= last) {
        code = FetchImage(currInst, fginst, static_cast<int32_t>(image));
        if (code == ATM_SUCCESS) {
          frames.skipped += image - oldest;
          frames.taken = static_cast<int32_t>(image);
          ++frames.delivered;
          frames.frame_index = frames.run_base + image;
          *readBuffer = currInst->next_buffer;
          currInst->next_buffer = currInst->next_buffer == 0 ? 1 : 0;
          return FG_OK;
        }
        // Overwritten since the query: the next pass counts it lost.
        if (code != ATM_GENERAL_ERROR || ++attempts >= kFetchAttempts) {
          PrintLowLevelCode(texts.fetch_failed, static_cast<int32_t>(code));
          return FG_ERR_ACQUISITION;
        }
        continue;
      }
    } else if (code != ATM_NO_NEW_DATA) {
      PrintLowLevelCode(texts.fetch_failed, static_cast<int32_t>(code));
      return FG_ERR_ACQUISITION;
    }
    code = WaitForImage(currInst, began);
    if (code != ATM_SUCCESS) return FailWait(currInst, texts.wait_failed, code);
  }
}
