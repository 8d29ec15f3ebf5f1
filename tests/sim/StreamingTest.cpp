// Simulator run till abort: cycle, numbering, circular buffer, fetches by number, triggers, abort.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "SimTestSupport.h"

namespace {

constexpr uint32_t kOk = ATM_SUCCESS;

float KineticCycle() {
  float exposure = 0, accumulate = 0, kinetic = 0;
  EXPECT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), kOk);
  return kinetic;
}

int32_t TotalImages() {
  int32_t total = -1;
  EXPECT_EQ(GetTotalNumberImagesAcquired(&total), kOk);
  return total;
}

// Waits (bounded) until the camera has completed at least `images` images.
void AwaitImages(int32_t images) {
  const auto start = std::chrono::steady_clock::now();
  while (TotalImages() < images && SecondsSince(start) < 10) WaitForAcquisitionTimeOut(100);
  ASSERT_GE(TotalImages(), images);
}

class StreamingTest : public SimTest {
 protected:
  // A small region at the fastest speeds, so a cycle is the exposure (frame transfer) or a
  // little more; run till abort prepared.
  void OpenStreaming(double time_scale, float exposure, int frame_transfer = 1) {
    Open("emccd512", time_scale);
    ASSERT_EQ(SetImage(1, 1, 1, 64, 1, 32), kOk);
    ASSERT_EQ(SetExposureTime(exposure), kOk);
    ASSERT_EQ(SetFrameTransferMode(frame_transfer), kOk);
    ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
    ASSERT_EQ(SetKineticCycleTime(0), kOk);
  }

  static constexpr uint32_t kPixels = 64 * 32;
  std::vector<uint16_t> image_ = std::vector<uint16_t>(kPixels);
};

struct CycleCase {
  const char *what;
  int hs_index, vs_index;
  float exposure;
  int frame_transfer;
  float asked;  // SetKineticCycleTime
};

const CycleCase kCycleCases[] = {
    {"frame transfer, exposure longer", 0, 2, 0.1f, 1, 0},
    {"frame transfer, readout longer", 3, 4, 0.01f, 1, 0},
    {"no frame transfer: their sum", 0, 2, 0.1f, 0, 0},
    {"a longer cycle asked for is kept", 0, 2, 0.01f, 1, 0.25f},
    {"a shorter cycle asked for gives the fastest", 0, 2, 0.1f, 1, 0.001f},
};

class StreamCycleTest : public SimTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(StreamCycleTest, KineticCycleOfRunTillAbort) {
  const CycleCase &c = GetParam();
  Open();
  ASSERT_EQ(SetHSSpeed(0, c.hs_index), kOk);
  ASSERT_EQ(SetVSSpeed(c.vs_index), kOk);
  ASSERT_EQ(SetExposureTime(c.exposure), kOk);
  ASSERT_EQ(SetFrameTransferMode(c.frame_transfer), kOk);
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
  ASSERT_EQ(SetKineticCycleTime(c.asked), kOk);
  const double readout = SimReadoutTime();
  double cycle = c.frame_transfer ? std::max<double>(c.exposure, readout) : c.exposure + readout;
  cycle = std::max<double>(cycle, c.asked);
  EXPECT_NEAR(KineticCycle(), cycle, cycle * 1e-6) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Settings, StreamCycleTest, ::testing::ValuesIn(kCycleCases));

// Each row: the state, the call, the documented answer.
TEST_F(StreamingTest, DocumentedAnswers) {
  OpenStreaming(0, 0.01f);
  int status = 0;
  int32_t first = 0, last = 0, size = 0, valid_first = 0, valid_last = 0;
  EXPECT_EQ(SetKineticCycleTime(-1), static_cast<uint32_t>(ATM_INVALID_ARGUMENT));
  EXPECT_EQ(GetStatus(&status), kOk);
  EXPECT_EQ(status, ATM_IDLE) << "idle";
  EXPECT_EQ(GetSizeOfCircularBuffer(&size), kOk);
  EXPECT_EQ(size, 64) << "the model's circular_buffer";
  EXPECT_EQ(GetNumberNewImages(&first, &last), static_cast<uint32_t>(ATM_NO_NEW_DATA))
      << "nothing acquired";
  EXPECT_EQ(TotalImages(), 0);

  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(GetStatus(&status), kOk);
  EXPECT_EQ(status, ATM_ACQUIRING) << "running";
  EXPECT_EQ(SetKineticCycleTime(0), static_cast<uint32_t>(ATM_ACQUIRING));
  EXPECT_EQ(SetExposureTime(0.02f), static_cast<uint32_t>(ATM_ACQUIRING));
  EXPECT_EQ(StartAcquisition(), static_cast<uint32_t>(ATM_ACQUIRING));
  EXPECT_EQ(GetOldestImage16(image_.data(), kPixels), static_cast<uint32_t>(ATM_NO_NEW_DATA));
  ASSERT_EQ(WaitForAcquisition(), kOk);
  ASSERT_EQ(WaitForAcquisition(), kOk);
  EXPECT_EQ(GetNumberNewImages(&first, &last), kOk);
  EXPECT_EQ(first, 1) << "numbered from 1";
  EXPECT_EQ(last, 2);
  EXPECT_EQ(GetOldestImage16(image_.data(), kPixels - 1),
            static_cast<uint32_t>(ATM_INVALID_SIZE));
  EXPECT_EQ(GetImages16(3, 3, image_.data(), kPixels, &valid_first, &valid_last),
            static_cast<uint32_t>(ATM_GENERAL_ERROR))
      << "not yet acquired";
  EXPECT_EQ(GetImages16(2, 3, image_.data(), 2 * kPixels, &valid_first, &valid_last),
            static_cast<uint32_t>(ATM_GENERAL_ERROR))
      << "the last not yet acquired";
  EXPECT_EQ(GetImages16(2, 1, image_.data(), kPixels, &valid_first, &valid_last),
            static_cast<uint32_t>(ATM_GENERAL_ERROR));
  EXPECT_EQ(GetImages16(1, 2, image_.data(), kPixels, &valid_first, &valid_last),
            static_cast<uint32_t>(ATM_INVALID_FOURTH_ARGUMENT))
      << "size of one image for two";

  ASSERT_EQ(AbortAcquisition(), kOk);
  EXPECT_EQ(GetStatus(&status), kOk);
  EXPECT_EQ(status, ATM_IDLE) << "after the abort";
  EXPECT_EQ(AbortAcquisition(), static_cast<uint32_t>(ATM_IDLE));
  EXPECT_EQ(TotalImages(), 2) << "the last acquisition's count when idle";
  EXPECT_EQ(WaitForAcquisitionTimeOut(0), static_cast<uint32_t>(ATM_NO_NEW_DATA));
}

// The pattern carries the acquisition number, so each image shows which one it is.
TEST_F(StreamingTest, ImagesAreFetchedByNumberAndRetrievalMovesTheNewRange) {
  OpenStreaming(0, 0.01f);
  ASSERT_EQ(StartAcquisition(), kOk);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(WaitForAcquisition(), kOk);
  EXPECT_EQ(TotalImages(), 5);
  EXPECT_EQ(SimFramesAcquired(), 5);

  int32_t first = 0, last = 0, valid_first = 0, valid_last = 0;
  ASSERT_EQ(GetOldestImage16(image_.data(), kPixels), kOk);
  EXPECT_EQ(image_[0], SimPatternPixel(0, 0, 1, 1, 0)) << "image 1 is acquisition 0";
  ASSERT_EQ(GetNumberNewImages(&first, &last), kOk);
  EXPECT_EQ(first, 2);

  std::vector<uint16_t> two(2 * kPixels);
  ASSERT_EQ(GetImages16(3, 4, two.data(), 2 * kPixels, &valid_first, &valid_last), kOk);
  EXPECT_EQ(valid_first, 3);
  EXPECT_EQ(valid_last, 4);
  EXPECT_EQ(two[0], SimPatternPixel(0, 0, 1, 1, 2));
  EXPECT_EQ(two[kPixels + 5 + 64], SimPatternPixel(5, 1, 1, 1, 3));
  ASSERT_EQ(GetNumberNewImages(&first, &last), kOk);
  EXPECT_EQ(first, 5) << "image 2 passed counts as retrieved";
  EXPECT_EQ(last, 5);

  ASSERT_EQ(GetMostRecentImage16(image_.data(), kPixels), kOk);
  EXPECT_EQ(image_[0], SimPatternPixel(0, 0, 1, 1, 4));
  ASSERT_EQ(GetNumberNewImages(&first, &last), kOk);
  EXPECT_EQ(first, 5) << "the most recent image is copied, not retrieved";
  EXPECT_EQ(SimLastFrameIndex(), 4);
}

TEST_F(StreamingTest, OverwrittenImagesAreGoneAndCountAsRetrieved) {
  OpenStreaming(0, 0.01f);
  SimSetCircularBufferSize(4);
  ASSERT_EQ(StartAcquisition(), kOk);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(WaitForAcquisition(), kOk);
  int32_t first = 0, last = 0, valid_first = 0, valid_last = 0;
  ASSERT_EQ(GetNumberNewImages(&first, &last), kOk);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(last, 10);
  ASSERT_EQ(GetNumberAvailableImages(&first, &last), kOk);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(GetImages16(6, 6, image_.data(), kPixels, &valid_first, &valid_last),
            static_cast<uint32_t>(ATM_GENERAL_ERROR))
      << "overwritten";
  EXPECT_EQ(GetImages16(6, 7, image_.data(), 2 * kPixels, &valid_first, &valid_last),
            static_cast<uint32_t>(ATM_GENERAL_ERROR))
      << "the first overwritten";
  ASSERT_EQ(GetImages16(7, 7, image_.data(), kPixels, &valid_first, &valid_last), kOk);
  EXPECT_EQ(image_[0], SimPatternPixel(0, 0, 1, 1, 6));
}

// On the scaled clock images complete one cycle apart from the start, whatever the host does.
TEST_F(StreamingTest, ImagesCompleteOneCycleApartOnTheClock) {
  OpenStreaming(1, 0.005f);
  const double cycle = KineticCycle();
  ASSERT_NEAR(cycle, 0.005, 1e-4) << "frame transfer: the exposure, the readout being shorter";
  const double busy = cycle + SimReadoutTime();
  const auto before_start = std::chrono::steady_clock::now();
  ASSERT_EQ(StartAcquisition(), kOk);
  const double start_took = SecondsSince(before_start);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double at_least = SecondsSince(before_start) - start_took;
  const int32_t total = TotalImages();
  const double at_most = SecondsSince(before_start);
  // Image k completes at (k - 1) cycles plus exposure and readout after the start; the clock
  // readings bound the camera's own time, whatever the load on the machine.
  auto completed = [&](double t) { return std::floor((t - busy) / cycle) + 1; };
  EXPECT_GE(total, completed(at_least) - 1);
  EXPECT_LE(total, completed(at_most) + 1);
  EXPECT_EQ(SimFramesAcquired(), total);
}

TEST_F(StreamingTest, WithoutFrameTransferTheCycleIsExposurePlusReadout) {
  OpenStreaming(1, 0.005f, 0);
  const double cycle = KineticCycle();
  EXPECT_NEAR(cycle, 0.005 + SimReadoutTime(), 1e-6);
}

// A host that stalls for hours costs no time: the images the buffer cannot hold are counted.
TEST_F(StreamingTest, ALongStallKeepsTheCountAndTheNewestImages) {
  OpenStreaming(1, 0.01f);
  SimSetCircularBufferSize(8);
  ASSERT_EQ(StartAcquisition(), kOk);
  SimSetTimeScale(1e6);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  SimSetTimeScale(1);
  const int32_t total = TotalImages();
  EXPECT_GT(total, 100000);
  EXPECT_EQ(SimFramesAcquired(), total);
  int32_t first = 0, last = 0, valid_first = 0, valid_last = 0;
  ASSERT_EQ(GetNumberNewImages(&first, &last), kOk);
  EXPECT_EQ(last - first + 1, 8);
  ASSERT_EQ(GetImages16(last, last, image_.data(), kPixels, &valid_first, &valid_last), kOk);
  EXPECT_EQ(image_[0], SimPatternPixel(0, 0, 1, 1, last - 1));
}

TEST_F(StreamingTest, SoftwareTriggerTakesOneImagePerTrigger) {
  OpenStreaming(0, 0.01f);
  ASSERT_EQ(SendSoftwareTrigger(), static_cast<uint32_t>(ATM_INVALID_MODE))
      << "not in software trigger mode";
  ASSERT_EQ(SetTriggerMode(ATM_TRIGGER_SOFTWARE), kOk);
  EXPECT_EQ(SendSoftwareTrigger(), static_cast<uint32_t>(ATM_IDLE)) << "not acquiring";
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(WaitForAcquisitionTimeOut(20), static_cast<uint32_t>(ATM_NO_NEW_DATA))
      << "no image without a trigger";
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(SendSoftwareTrigger(), kOk) << i;
    ASSERT_EQ(WaitForAcquisitionTimeOut(1000), kOk) << i;
    EXPECT_EQ(TotalImages(), i);
  }
}

TEST_F(StreamingTest, SoftwareTriggerWithinACycleOfTheLastIsRefused) {
  OpenStreaming(1, 0.2f);
  ASSERT_EQ(SetTriggerMode(ATM_TRIGGER_SOFTWARE), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_EQ(SendSoftwareTrigger(), kOk);
  EXPECT_EQ(SendSoftwareTrigger(), static_cast<uint32_t>(ATM_ERROR_ACK));
  ASSERT_EQ(WaitForAcquisitionTimeOut(2000), kOk);
  EXPECT_EQ(SendSoftwareTrigger(), kOk) << "the exposure is over";
}

// A trigger line that stops: the run stays armed, waits time out, and the next pulse after the
// line starts again takes the next image.
TEST_F(StreamingTest, ExternalTriggerThatStopsLeavesTheRunWaiting) {
  OpenStreaming(1, 0.002f);
  ASSERT_EQ(SetTriggerMode(ATM_TRIGGER_EXTERNAL), kOk);
  SimSetExternalTriggerRate(200);
  ASSERT_EQ(StartAcquisition(), kOk);
  AwaitImages(3);
  SimSetExternalTriggerRate(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  while (WaitForAcquisitionTimeOut(0) == kOk) {
  }
  const int32_t stopped = TotalImages();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForAcquisitionTimeOut(100), static_cast<uint32_t>(ATM_NO_NEW_DATA));
  EXPECT_GE(SecondsSince(start), 0.09);
  EXPECT_EQ(TotalImages(), stopped);
  // Pulses 20 ms apart: a test thread kept off its core for a few milliseconds after the wait
  // still reads the count before the next image.
  SimSetExternalTriggerRate(50);
  EXPECT_EQ(WaitForAcquisitionTimeOut(1000), kOk);
  EXPECT_EQ(TotalImages(), stopped + 1);
}

TEST_F(StreamingTest, AbortStopsTheRunAndAStartNumbersFromOneAgain) {
  OpenStreaming(0, 0.01f);
  ASSERT_EQ(StartAcquisition(), kOk);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForAcquisition(), kOk);
  ASSERT_EQ(AbortAcquisition(), kOk);
  EXPECT_EQ(SimIsAcquiring(), 0);
  ASSERT_EQ(SetExposureTime(0.02f), kOk) << "idle again: settings are taken";
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_EQ(WaitForAcquisition(), kOk);
  int32_t first = 0, last = 0;
  ASSERT_EQ(GetNumberNewImages(&first, &last), kOk);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 1);
  ASSERT_EQ(GetOldestImage16(image_.data(), kPixels), kOk);
  EXPECT_EQ(image_[0], SimPatternPixel(0, 0, 1, 1, 3)) << "acquisition numbers go on";
  EXPECT_EQ(SimFramesAcquired(), 4);
}

}  // namespace
