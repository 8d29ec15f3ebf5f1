// Scene frames drawn by the camera while it exposes: the fetch delivers the acquisition's own
// frame at every clock speed, and abort, ShutDown, SimReset and exit during the drawing are clean.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "SimTestSupport.h"

namespace {

constexpr uint32_t kOk = ATM_SUCCESS;
constexpr uint32_t kNoNewData = ATM_NO_NEW_DATA;

// FNV-1a over the pixels' bytes, low byte first.
uint64_t Digest(const std::vector<uint16_t> &frame) {
  uint64_t hash = 1469598103934665603ull;
  for (uint16_t pixel : frame) {
    for (int byte : {pixel & 0xFF, pixel >> 8}) {
      hash ^= static_cast<uint64_t>(byte);
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

// Frames of this sequence as the camera draws them, on the instant clock: seed 42, 0.1 s, full
// sensor of emccd512; then EM gain 100 (real mode), 2x2 binning of columns 11-210 and rows
// 21-120.
struct ExpectedFrameInfo {
  bool binned;
  uint64_t digest;
};
constexpr ExpectedFrameInfo kSequence[] = {
    {false, 0x794c55e08775dd29ull}, {false, 0x79ea50881d0a28deull},
    {false, 0x7fe3c7fdf621fe8bull}, {true, 0x8ac95f353b713874ull},
    {true, 0x2f7e1393ecacc276ull},
};

enum class Collect { kWaitThenFetch, kFetchAtOnce, kZeroTimeOutWait };

struct DeliveryCase {
  const char *what;
  double time_scale;
  Collect collect;
};

const DeliveryCase kDeliveryCases[] = {
    {"instant clock, wait then fetch", 0, Collect::kWaitThenFetch},
    {"instant clock, fetch without a wait", 0, Collect::kFetchAtOnce},
    {"instant clock, wait with time-out 0", 0, Collect::kZeroTimeOutWait},
    {"clock at 20x, wait then fetch", 20, Collect::kWaitThenFetch},
};

class DeliveryTest : public SimTest, public ::testing::WithParamInterface<DeliveryCase> {};

// The answers are the clock's: on the instant clock the frame is complete at the start, so
// neither a fetch without a wait nor a zero time-out sees the drawing still running.
TEST_P(DeliveryTest, FetchDeliversTheAcquisitionsFrameAsBefore) {
  const DeliveryCase &c = GetParam();
  Open("emccd512", c.time_scale);
  SimSetFrameMode(1);
  SimSetSeed(42);
  ASSERT_EQ(SetExposureTime(0.1f), kOk);
  for (size_t i = 0; i < std::size(kSequence); ++i) {
    const ExpectedFrameInfo &expected = kSequence[i];
    if (expected.binned && !kSequence[i - 1].binned) {
      ASSERT_EQ(SetEMGainMode(3), kOk);
      ASSERT_EQ(SetEMCCDGain(100), kOk);
      ASSERT_EQ(SetImage(2, 2, 11, 210, 21, 120), kOk);
    }
    std::vector<uint16_t> frame(expected.binned ? 100 * 50 : 512 * 512);
    const uint32_t pixels = static_cast<uint32_t>(frame.size());
    ASSERT_EQ(StartAcquisition(), kOk) << c.what << ", frame " << i;
    if (c.collect == Collect::kWaitThenFetch) {
      ASSERT_EQ(WaitForAcquisitionTimeOut(10000), kOk) << c.what << ", frame " << i;
    } else if (c.collect == Collect::kZeroTimeOutWait) {
      ASSERT_EQ(WaitForAcquisitionTimeOut(0), kOk) << c.what << ", frame " << i;
    }
    ASSERT_EQ(GetMostRecentImage16(frame.data(), pixels), kOk) << c.what << ", frame " << i;
    EXPECT_EQ(Digest(frame), expected.digest) << c.what << ", frame " << i;
    EXPECT_EQ(SimLastFrameIndex(), static_cast<int64_t>(i)) << c.what;
    // The frame stays as it was for a second fetch.
    std::vector<uint16_t> again(frame.size());
    ASSERT_EQ(GetMostRecentImage16(again.data(), pixels), kOk) << c.what << ", frame " << i;
    EXPECT_EQ(again, frame) << c.what << ", frame " << i;
  }
  EXPECT_EQ(SimFramesAcquired(), static_cast<int64_t>(std::size(kSequence))) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Clocks, DeliveryTest, ::testing::ValuesIn(kDeliveryCases));

// A camera whose scene frames take a while to draw (1024 x 1024), for interrupting the drawing.
class RenderInterruptTest : public SimTest {
 protected:
  static constexpr uint32_t kPixels = 1024 * 1024;

  void OpenScene(double time_scale) {
    Open("emccd1024", time_scale);
    SimSetFrameMode(1);
    SimSetSeed(5);
  }

  // Starts an acquisition of 100 s whose frame the drawing thread has taken and is held on.
  void StartLongAcquisition() {
    SimHoldRendering(1);
    ASSERT_EQ(SetExposureTime(100.0f), kOk);
    ASSERT_EQ(StartAcquisition(), kOk);
    ASSERT_TRUE(AwaitParkedRendering());
  }

  // The next acquisition (0.01 s) on the instant clock, fetched without a wait.
  std::vector<uint16_t> GrabShort() {
    std::vector<uint16_t> frame(kPixels);
    SimSetTimeScale(0);
    EXPECT_EQ(SetExposureTime(0.01f), kOk);
    EXPECT_EQ(StartAcquisition(), kOk);
    EXPECT_EQ(GetMostRecentImage16(frame.data(), kPixels), kOk);
    return frame;
  }

  // Frame 1 after a 100 s acquisition 0 that was started and dropped, drawn undisturbed.
  std::vector<uint16_t> ReferenceAfterDroppedFrame() {
    SimReset();
    OpenScene(0);
    EXPECT_EQ(SetExposureTime(100.0f), kOk);
    EXPECT_EQ(StartAcquisition(), kOk);
    std::vector<uint16_t> frame(kPixels);
    EXPECT_EQ(GetMostRecentImage16(frame.data(), kPixels), kOk);
    return GrabShort();
  }
};

TEST_F(RenderInterruptTest, AbortWhileDrawingLeavesNoFrameAndSpoilsNoLaterOne) {
  const std::vector<uint16_t> reference = ReferenceAfterDroppedFrame();
  SimReset();
  OpenScene(1);
  StartLongAcquisition();
  EXPECT_EQ(AbortAcquisition(), kOk);
  SimHoldRendering(0);
  EXPECT_EQ(WaitForAcquisitionTimeOut(0), kNoNewData);
  std::vector<uint16_t> frame(kPixels);
  EXPECT_EQ(GetMostRecentImage16(frame.data(), kPixels), kNoNewData);
  EXPECT_EQ(SimLastFrameIndex(), -1);
  EXPECT_EQ(SimFramesAcquired(), 0);
  // The next frame is drawn in the same store the dropped one was being drawn into.
  EXPECT_EQ(GrabShort(), reference);
  EXPECT_EQ(SimLastFrameIndex(), 1);
}

using SceneFrameTest = SimTest;

// On the instant clock the frame is complete at the start: an abort only makes it old news, as
// for pattern frames, and the fetch still delivers it once drawn.
// The camera has nothing acquiring to abort once the clock completed the frame.
TEST_F(SceneFrameTest, AbortAfterTheClockCompletedKeepsTheFrame) {
  Open("emccd512", 0);
  SimSetFrameMode(1);
  SimSetSeed(42);
  ASSERT_EQ(SetExposureTime(0.1f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(AbortAcquisition(), static_cast<uint32_t>(ATM_IDLE));
  EXPECT_EQ(WaitForAcquisition(), kOk);
  std::vector<uint16_t> frame(512 * 512);
  ASSERT_EQ(GetMostRecentImage16(frame.data(), 512 * 512), kOk);
  EXPECT_EQ(Digest(frame), kSequence[0].digest);
}

// A camera's frame is what it took: switching the frame mode later changes the next frame only.
TEST_F(SceneFrameTest, FrameModeIsTakenAtTheStart) {
  Open("emccd512", 0);
  SimSetFrameMode(1);
  SimSetSeed(42);
  ASSERT_EQ(SetExposureTime(0.1f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  SimSetFrameMode(0);
  std::vector<uint16_t> frame(512 * 512);
  ASSERT_EQ(GetMostRecentImage16(frame.data(), 512 * 512), kOk);
  EXPECT_EQ(Digest(frame), kSequence[0].digest);
  ASSERT_EQ(StartAcquisition(), kOk);
  SimSetFrameMode(1);
  ASSERT_EQ(GetMostRecentImage16(frame.data(), 512 * 512), kOk);
  EXPECT_EQ(frame[3], SimPatternPixel(3, 0, 1, 1, 1));
  EXPECT_EQ(frame[512 + 7], SimPatternPixel(7, 1, 1, 1, 1));
}

TEST_F(RenderInterruptTest, ShutDownWhileDrawingThenANewSessionGetsItsOwnFrame) {
  const std::vector<uint16_t> reference = ReferenceAfterDroppedFrame();
  SimReset();
  OpenScene(1);
  StartLongAcquisition();
  EXPECT_EQ(ShutDown(), kOk);
  SimHoldRendering(0);
  EXPECT_EQ(SimIsAcquiring(), 0);
  ASSERT_EQ(Initialize(const_cast<char *>("")), kOk);
  std::vector<uint16_t> frame(kPixels);
  EXPECT_EQ(GetMostRecentImage16(frame.data(), kPixels), kNoNewData);
  EXPECT_EQ(GrabShort(), reference);
}

// A call blocked on the drawing of a frame the instant clock completed, ended by a session end.
struct BlockedCallCase {
  const char *what;
  bool fetch;      // GetMostRecentImage16, else WaitForAcquisition
  bool reset;      // SimReset, else ShutDown
  uint32_t answer;
};

const BlockedCallCase kBlockedCalls[] = {
    {"wait, ShutDown", false, false, ATM_NO_NEW_DATA},
    {"fetch, ShutDown", true, false, ATM_NO_NEW_DATA},
    {"wait, SimReset", false, true, ATM_NO_NEW_DATA},
    // Power-on brings back the 512 x 512 sensor, which the checks see before the missing frame.
    {"fetch, SimReset", true, true, ATM_INVALID_SIZE},
};

class BlockedCallTest : public SimTest, public ::testing::WithParamInterface<BlockedCallCase> {};

TEST_P(BlockedCallTest, SessionEndWakesACallWaitingForTheDrawing) {
  const BlockedCallCase &c = GetParam();
  // The drawing thread holds on to the frame until the session has ended.
  Open("ccd2048", 0);
  SimSetFrameMode(1);
  SimHoldRendering(1);
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_TRUE(AwaitParkedRendering());
  const char *name = c.fetch ? "GetMostRecentImage16" : "WaitForAcquisition";
  auto blocked = std::async(std::launch::async, [&c] {
    std::vector<uint16_t> frame(2048 * 2048);
    return c.fetch ? GetMostRecentImage16(frame.data(), 2048 * 2048) : WaitForAcquisition();
  });
  const auto start = std::chrono::steady_clock::now();
  while (SimCallCountOf(name) == 0 && SecondsSince(start) < 10) std::this_thread::yield();
  ASSERT_EQ(SimCallCountOf(name), 1) << c.what;
  if (c.reset) {
    SimReset();
  } else {
    EXPECT_EQ(ShutDown(), kOk) << c.what;
  }
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.what;
  SimHoldRendering(0);
  EXPECT_EQ(blocked.get(), c.answer) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Calls, BlockedCallTest, ::testing::ValuesIn(kBlockedCalls));

// Run till abort with scene images: each drawn once by the camera, from the start of its
// exposure, and the same whichever fetch takes it.
class StreamSceneTest : public SimTest {
 protected:
  static constexpr uint32_t kPixels = 512 * 512;

  void OpenStream(double time_scale) {
    Open("emccd512", time_scale);
    SimSetFrameMode(1);
    SimSetSeed(42);
    ASSERT_EQ(SetExposureTime(0.1f), kOk);
    ASSERT_EQ(SetFrameTransferMode(1), kOk);
    ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
  }

  std::vector<uint16_t> Images(int32_t first, int32_t last) {
    std::vector<uint16_t> images(kPixels * static_cast<size_t>(last - first + 1));
    int32_t valid_first = 0, valid_last = 0;
    EXPECT_EQ(GetImages16(first, last, images.data(), static_cast<uint32_t>(images.size()),
                          &valid_first, &valid_last),
              kOk);
    return images;
  }

  // The background near the bias of 100 counts, spots well above it: a camera's frame.
  static void ExpectScene(const uint16_t *image, const std::string &what) {
    std::vector<uint16_t> sorted(image, image + kPixels);
    std::sort(sorted.begin(), sorted.end());
    const uint16_t median = sorted[sorted.size() / 2];
    EXPECT_GE(median, 90) << what;
    EXPECT_LE(median, 130) << what;
    EXPECT_GT(sorted.back(), median + 100) << what;
  }
};

TEST_F(StreamSceneTest, EachImageIsDrawnOnceAndEveryFetchGivesIt) {
  OpenStream(0);
  ASSERT_EQ(StartAcquisition(), kOk);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForAcquisition(), kOk);
  std::vector<uint16_t> oldest(kPixels), newest(kPixels);
  ASSERT_EQ(GetOldestImage16(oldest.data(), kPixels), kOk);
  const std::vector<uint16_t> all = Images(1, 3);
  ASSERT_EQ(GetMostRecentImage16(newest.data(), kPixels), kOk);
  EXPECT_TRUE(std::equal(oldest.begin(), oldest.end(), all.begin())) << "image 1";
  EXPECT_TRUE(std::equal(newest.begin(), newest.end(), all.begin() + 2 * kPixels)) << "image 3";
  for (int image = 0; image < 3; ++image) {
    ExpectScene(all.data() + image * kPixels, "image " + std::to_string(image + 1));
  }
  EXPECT_FALSE(std::equal(all.begin(), all.begin() + kPixels, all.begin() + kPixels))
      << "noise differs from image to image";
  EXPECT_EQ(SimCheapFrames(), 0);

  // The same run again gives the same images.
  SimReset();
  OpenStream(0);
  ASSERT_EQ(StartAcquisition(), kOk);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForAcquisition(), kOk);
  EXPECT_EQ(Images(1, 3), all);
}

// The camera never waits for its drawing: with the drawing held it goes on taking images on its
// clock, and once the drawing goes on, the images it fell behind on are cheaper frames of the
// same scene, counted.
TEST_F(StreamSceneTest, TheCameraKeepsItsClockWhileTheDrawingFallsBehind) {
  OpenStream(1);
  SimHoldRendering(1);
  ASSERT_EQ(StartAcquisition(), kOk);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(WaitForAcquisitionTimeOut(5000), kOk) << i;
  int32_t first = 0, last = 0;
  ASSERT_EQ(GetNumberNewImages(&first, &last), kOk);
  ASSERT_GE(last, 4);
  SimHoldRendering(0);
  const std::vector<uint16_t> images = Images(1, 4);
  // Images 1 and 2 completed a cycle or more before image 4 was delivered.
  EXPECT_GE(SimCheapFrames(), 2);
  EXPECT_LE(SimCheapFrames(), SimFramesAcquired());
  for (int image = 0; image < 4; ++image) {
    ExpectScene(images.data() + image * kPixels, "image " + std::to_string(image + 1));
  }
  ASSERT_EQ(AbortAcquisition(), kOk);
}

using RenderExitDeathTest = SimTest;

// The drawing thread runs the library's code, so it must be over before the process ends.
TEST_F(RenderExitDeathTest, ExitWhileDrawingIsClean) {
  // A fresh process: a forked copy of this one would lack the drawing thread it had started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(60);  // a hang ends the child with SIGALRM instead of blocking the test
        SimReset();
        SimSelectModel("ccd2048");
        SimSetTimeScale(1);
        Initialize(const_cast<char *>(""));
        SimSetFrameMode(1);
        StartAcquisition();
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
