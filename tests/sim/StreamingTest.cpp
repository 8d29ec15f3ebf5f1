// Simulator run till abort and kinetic series: cycle, numbering, circular buffer, fetches,
// triggers, abort.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "SimTestSupport.h"

namespace {

constexpr uint32_t kOk = ATM_SUCCESS;

// Call this after the settings are made, as the answer follows from the exposure, speeds, transfer
// mode and cycle asked for at that moment.
float KineticCycle() {
  float exposure = 0, accumulate = 0, kinetic = 0;
  EXPECT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), kOk);
  return kinetic;
}

// The total starts at -1 so that a call that writes nothing is not mistaken for a run with zero
// images.
int32_t TotalImages() {
  int32_t total = -1;
  EXPECT_EQ(GetTotalNumberImagesAcquired(&total), kOk);
  return total;
}

// Waits (bounded) until the camera has completed at least `images` images.
void AwaitImages(int32_t images) {
  // The result of each wait is ignored because the count decides; a wait only keeps the loop from
  // spinning, for at most 100 ms a turn. The waits also use up completed images, which later waits
  // then no longer report. A failed ASSERT here leaves this helper, not the test that called it.
  const auto start = std::chrono::steady_clock::now();
  while (TotalImages() < images && SecondsSince(start) < 10) WaitForAcquisitionTimeOut(100);
  ASSERT_GE(TotalImages(), images);
}

// The fixture opens no camera in SetUp: each test calls OpenStreaming with its own clock speed and
// exposure, adjusts the trigger or buffer, and then starts the run itself.
class StreamingTest : public SimTest {
 protected:
  // A small region at the fastest speeds, so a cycle is the exposure (frame transfer) or a
  // little more; run till abort prepared.
  void OpenStreaming(double time_scale, float exposure, int frame_transfer = 1) {
    // Opening comes first because Initialize restores the model's defaults and would discard
    // settings made before it.
    Open("emccd512", time_scale);
    ASSERT_EQ(SetImage(1, 1, 1, 64, 1, 32), kOk);
    ASSERT_EQ(SetExposureTime(exposure), kOk);
    ASSERT_EQ(SetFrameTransferMode(frame_transfer), kOk);
    ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
    ASSERT_EQ(SetKineticCycleTime(0), kOk);
  }

  // This must equal the region set in OpenStreaming, columns 1-64 by rows 1-32, because a fetch
  // with another size is refused.
  static constexpr uint32_t kPixels = 64 * 32;
  std::vector<uint16_t> image_ = std::vector<uint16_t>(kPixels);
};

struct CycleCase {
  const char *what;
  int hs_index, vs_index;
  float exposure;
  int frame_transfer;
  float asked;  // SetKineticCycleTime
  int mode = ATM_ACQ_MODE_RUN_TILL_ABORT;
};

const CycleCase kCycleCases[] = {
    {"frame transfer, exposure longer", 0, 2, 0.1f, 1, 0},
    {"frame transfer, readout longer", 3, 4, 0.01f, 1, 0},
    {"no frame transfer: a clean, the exposure and the readout", 0, 2, 0.1f, 0, 0},
    {"a longer cycle asked for is kept", 0, 2, 0.01f, 1, 0.25f},
    {"a shorter cycle asked for gives the fastest", 0, 2, 0.1f, 1, 0.001f},
    {"kinetic series at 0: run till abort's fastest", 3, 4, 0.01f, 1, 0, ATM_ACQ_MODE_KINETICS},
    {"kinetic series: a longer cycle asked for is kept", 0, 2, 0.01f, 0, 0.25f,
     ATM_ACQ_MODE_KINETICS},
};

// Built on SimTest rather than StreamingTest because the cases read the full sensor, where slow
// speeds make the readout longer than a 0.01 s exposure.
class StreamCycleTest : public SimTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(StreamCycleTest, KineticCycleOfTheStreamModes) {
  const CycleCase &c = GetParam();
  Open();
  ASSERT_EQ(SetHSSpeed(0, c.hs_index), kOk);
  ASSERT_EQ(SetVSSpeed(c.vs_index), kOk);
  ASSERT_EQ(SetExposureTime(c.exposure), kOk);
  ASSERT_EQ(SetFrameTransferMode(c.frame_transfer), kOk);
  ASSERT_EQ(SetAcquisitionMode(c.mode), kOk);
  ASSERT_EQ(SetKineticCycleTime(c.asked), kOk);
  const double readout = SimReadoutTime();
  float keep_clean = 0;
  ASSERT_EQ(GetKeepCleanTime(&keep_clean), kOk);
  double cycle = c.frame_transfer ? std::max<double>(c.exposure, readout)
                                  : keep_clean + c.exposure + readout;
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
  EXPECT_EQ(size, 32 * 1024 * 1024 / (2 * kPixels)) << "the model's circular_buffer_bytes";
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
  // Image numbers start at 1 and the pattern's acquisition numbers at 0, so image 3 carries 2.
  EXPECT_EQ(two[0], SimPatternPixel(0, 0, 1, 1, 2));
  // The second image starts at kPixels, and 64 more elements skip its first row, which makes this
  // column 5 of row 1 in image 4.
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
  ASSERT_EQ(SetDMAParameters(1, 0), kOk) << "each image reaches the computer as it completes";
  const double cycle = KineticCycle();
  ASSERT_NEAR(cycle, 0.005, 1e-4) << "frame transfer: the exposure, the readout being shorter";
  float keep_clean = 0;
  ASSERT_EQ(GetKeepCleanTime(&keep_clean), kOk);
  const double busy = keep_clean + cycle + SimReadoutTime();
  const auto before_start = std::chrono::steady_clock::now();
  ASSERT_EQ(StartAcquisition(), kOk);
  const double start_took = SecondsSince(before_start);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double at_least = SecondsSince(before_start) - start_took;
  const int32_t total = TotalImages();
  const double at_most = SecondsSince(before_start);
  // Image k completes at (k - 1) cycles plus a clean, exposure and readout after the start; the
  // clock readings bound the camera's own time, whatever the load on the machine.
  auto completed = [&](double t) { return std::floor((t - busy) / cycle) + 1; };
  EXPECT_GE(total, completed(at_least) - 1);
  EXPECT_LE(total, completed(at_most) + 1);
  EXPECT_EQ(SimFramesAcquired(), total);
}

TEST_F(StreamingTest, WithoutFrameTransferTheCycleIsCleanExposureAndReadout) {
  OpenStreaming(1, 0.005f, 0);
  float keep_clean = 0, readout = 0;
  ASSERT_EQ(GetKeepCleanTime(&keep_clean), kOk);
  ASSERT_EQ(GetReadOutTime(&readout), kOk);
  EXPECT_GT(keep_clean, 0) << "the model's keep_clean_ms";
  EXPECT_NEAR(KineticCycle(), keep_clean + 0.005 + readout, 1e-6);
}

// A host that stalls for hours costs no time: the images the buffer cannot hold are counted.
TEST_F(StreamingTest, ALongStallKeepsTheCountAndTheNewestImages) {
  OpenStreaming(1, 0.01f);
  SimSetCircularBufferSize(8);
  ASSERT_EQ(StartAcquisition(), kOk);
  // At a million times real speed, 5 ms of sleep is at least 5000 s for the camera, or some
  // 500,000 cycles of 0.01 s. The bound of 100,000 below stays well under that.
  SimSetTimeScale(1e6);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Back at real speed new images come 10 ms apart, so the newest one found below stays in the
  // buffer of eight long enough to be fetched.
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
  // Even on the instant clock no image completes by itself in this mode, so the wait has to run
  // into its time-out.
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
  // This trigger follows at once, while the 0.2 s exposure of the first one is still running, and
  // is refused rather than queued.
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
  // A wait longer than an image's exposure, readout and transfer that sees no event: every image
  // of the pulses before the stop has been delivered.
  while (WaitForAcquisitionTimeOut(100) == kOk) {
  }
  const int32_t stopped = TotalImages();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForAcquisitionTimeOut(100), static_cast<uint32_t>(ATM_NO_NEW_DATA));
  EXPECT_GE(SecondsSince(start), 0.099);
  EXPECT_EQ(TotalImages(), stopped);
  // Pulses 200 ms apart, far more than a transfer's 30 ms: one image per event, and a test
  // thread kept off its core for a while after the wait still reads the count before the next.
  SimSetExternalTriggerRate(5);
  EXPECT_EQ(WaitForAcquisitionTimeOut(1000), kOk);
  EXPECT_EQ(TotalImages(), stopped + 1);
}

TEST_F(StreamingTest, AbortStopsTheRunAndAStartNumbersFromOneAgain) {
  OpenStreaming(0, 0.01f);
  ASSERT_EQ(StartAcquisition(), kOk);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForAcquisition(), kOk);
  ASSERT_EQ(AbortAcquisition(), kOk);
  EXPECT_EQ(SimIsAcquiring(), 0);
  // The same call is refused with ATM_ACQUIRING during a run, so success confirms that the abort
  // really ended it.
  ASSERT_EQ(SetExposureTime(0.02f), kOk) << "idle again: settings are taken";
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_EQ(WaitForAcquisition(), kOk);
  int32_t first = 0, last = 0;
  ASSERT_EQ(GetNumberNewImages(&first, &last), kOk);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 1);
  ASSERT_EQ(GetOldestImage16(image_.data(), kPixels), kOk);
  // The first run took acquisitions 0 to 2, so image 1 of the second run is acquisition 3. Image
  // numbers restart with each run, while the acquisition number and the total of four frames carry
  // on across the abort.
  EXPECT_EQ(image_[0], SimPatternPixel(0, 0, 1, 1, 3)) << "acquisition numbers go on";
  EXPECT_EQ(SimFramesAcquired(), 4);
}

struct BufferCase {
  const char *what;
  const char *model;
  int bin, width, height;  // region from the sensor's first pixel, in sensor pixels
  int override_images;     // SimSetCircularBufferSize; 0: none
  int32_t images;
};

const BufferCase kBufferCases[] = {
    {"full sensor: the model's 32 MiB", "emccd512", 1, 512, 512, 0, 64},
    {"a quarter of the pixels: four times the images", "emccd512", 1, 256, 256, 0, 256},
    {"binned 2 x 2: the binned image's size", "emccd512", 2, 512, 512, 0, 256},
    {"a small region", "emccd512", 1, 64, 32, 0, 8192},
    {"one pixel: the buffer's bound", "emccd512", 1, 1, 1, 0, 65536},
    {"a test's fixed number, whatever the size", "emccd512", 1, 64, 32, 5, 5},
    {"emccd1024 full sensor: 64 MiB", "emccd1024", 1, 1024, 1024, 0, 32},
    {"ccd2048 full sensor: 64 MiB", "ccd2048", 1, 2048, 2048, 0, 8},
};

class CircularBufferTest : public SimTest, public ::testing::WithParamInterface<BufferCase> {};

// The SDK's memory is fixed: the images it holds follow the image size, read before the run and
// kept by it.
TEST_P(CircularBufferTest, HoldsAFixedAmountOfMemory) {
  const BufferCase &c = GetParam();
  Open(c.model);
  ASSERT_EQ(SetImage(c.bin, c.bin, 1, c.width, 1, c.height), kOk);
  if (c.override_images > 0) SimSetCircularBufferSize(c.override_images);
  int32_t size = 0;
  ASSERT_EQ(GetSizeOfCircularBuffer(&size), kOk);
  EXPECT_EQ(size, c.images) << c.what;
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_EQ(GetSizeOfCircularBuffer(&size), kOk);
  EXPECT_EQ(size, c.images) << c.what << ", while the run goes";
}

INSTANTIATE_TEST_SUITE_P(Regions, CircularBufferTest, ::testing::ValuesIn(kBufferCases));

struct BatchCase {
  const char *what;
  int max_images;
  float seconds;
  float exposure;
  int32_t per_transfer;  // images each transfer delivers
};

const BatchCase kBatchCases[] = {
    {"a transfer per four images", 4, 10.0f, 0.005f, 4},
    {"a transfer 50 ms after its first image: three images of 20 ms", 100, 0.05f, 0.02f, 3},
    {"every image at once", 1, 0.0f, 0.005f, 1},
};

class BatchTest : public StreamingTest, public ::testing::WithParamInterface<BatchCase> {};

// Images reach the computer a transfer at a time, and one event stands for a whole transfer:
// whatever the load on the machine, the counts the computer sees step by whole transfers.
TEST_P(BatchTest, ImagesArriveATransferAtATimeWithOneEventEach) {
  const BatchCase &c = GetParam();
  OpenStreaming(1, c.exposure);
  ASSERT_EQ(SetDMAParameters(c.max_images, c.seconds), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  int32_t seen = 0;
  for (int transfer = 0; transfer < 5; ++transfer) {
    ASSERT_EQ(WaitForAcquisitionTimeOut(5000), kOk) << c.what;
    int32_t first = 0, last = 0;
    ASSERT_EQ(GetNumberNewImages(&first, &last), kOk);
    EXPECT_GT(last, seen) << c.what << ": an event for images already announced";
    EXPECT_EQ(last % c.per_transfer, 0) << c.what << ": " << last;
    EXPECT_EQ(TotalImages() % c.per_transfer, 0) << c.what;
    seen = last;
  }
  int32_t valid_first = 0, valid_last = 0;
  const int32_t total = TotalImages();
  EXPECT_EQ(GetImages16(total + 1, total + 1, image_.data(), kPixels, &valid_first, &valid_last),
            static_cast<uint32_t>(ATM_GENERAL_ERROR))
      << "completed or not, an image not yet delivered is out of range";
}

INSTANTIATE_TEST_SUITE_P(Transfers, BatchTest, ::testing::ValuesIn(kBatchCases));

// Images still waiting for their transfer at an abort never reach the computer: they are not
// counted, and the next run's images take their acquisition numbers.
TEST_F(StreamingTest, AbortDropsImagesNotYetTransferred) {
  OpenStreaming(1, 0.001f);
  ASSERT_EQ(SetDMAParameters(1000, 100.0f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(WaitForAcquisitionTimeOut(50), static_cast<uint32_t>(ATM_NO_NEW_DATA));
  EXPECT_EQ(TotalImages(), 0);
  ASSERT_EQ(AbortAcquisition(), kOk);
  EXPECT_EQ(TotalImages(), 0);
  EXPECT_EQ(SimFramesAcquired(), 0);
  SimSetTimeScale(0);
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_EQ(WaitForAcquisition(), kOk);
  ASSERT_EQ(GetOldestImage16(image_.data(), kPixels), kOk);
  EXPECT_EQ(image_[0], SimPatternPixel(0, 0, 1, 1, 0));
}

// A kinetic series of N: images one cycle apart into the buffer, then the camera is idle by
// itself; the next start begins a new series.
TEST_F(StreamingTest, KineticSeriesStopsAfterItsImages) {
  OpenStreaming(0, 0.01f);
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_KINETICS), kOk);
  ASSERT_EQ(SetNumberKinetics(5), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  int waits = 0;
  // After the last, no event comes: a wait runs to its time-out.
  while (WaitForAcquisitionTimeOut(50) == kOk && waits < 100) ++waits;
  EXPECT_EQ(waits, 5) << "one image a wait on the instant clock, none after the last";
  int status = 0;
  ASSERT_EQ(GetStatus(&status), kOk);
  EXPECT_EQ(status, ATM_IDLE);
  EXPECT_EQ(AbortAcquisition(), static_cast<uint32_t>(ATM_IDLE));
  EXPECT_EQ(TotalImages(), 5);
  EXPECT_EQ(SimFramesAcquired(), 5);
  int32_t first = 0, last = 0, valid_first = 0, valid_last = 0;
  ASSERT_EQ(GetNumberNewImages(&first, &last), kOk) << "the images stay for the fetches";
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 5);
  ASSERT_EQ(GetImages16(5, 5, image_.data(), kPixels, &valid_first, &valid_last), kOk);
  EXPECT_EQ(image_[0], SimPatternPixel(0, 0, 1, 1, 4));
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_EQ(WaitForAcquisitionTimeOut(1000), kOk);
  ASSERT_EQ(GetNumberNewImages(&first, &last), kOk);
  EXPECT_EQ(first, 1) << "a new series numbers from one";
  ASSERT_EQ(AbortAcquisition(), kOk);
}

// However long the host stalls, a series takes N images and no more, each counted.
TEST_F(StreamingTest, KineticSeriesOnTheClockTakesExactlyItsImages) {
  OpenStreaming(1, 0.01f);
  SimSetCircularBufferSize(8);
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_KINETICS), kOk);
  ASSERT_EQ(SetNumberKinetics(20), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  SimSetTimeScale(1e6);
  int status = ATM_ACQUIRING;
  const auto start = std::chrono::steady_clock::now();
  while (status == ATM_ACQUIRING && SecondsSince(start) < 10) {
    WaitForAcquisitionTimeOut(100);
    ASSERT_EQ(GetStatus(&status), kOk);
  }
  EXPECT_EQ(status, ATM_IDLE);
  EXPECT_EQ(TotalImages(), 20);
  EXPECT_EQ(SimFramesAcquired(), 20);
  int32_t first = 0, last = 0;
  ASSERT_EQ(GetNumberNewImages(&first, &last), kOk);
  EXPECT_EQ(last, 20);
  EXPECT_EQ(last - first + 1, 8) << "the buffer holds the newest";
}

TEST_F(StreamingTest, KineticSeriesIsRefusedWhereTheCameraLacksIt) {
  Open("ccd2048");
  EXPECT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_KINETICS), static_cast<uint32_t>(ATM_INVALID_ARGUMENT));
}

}  // namespace
