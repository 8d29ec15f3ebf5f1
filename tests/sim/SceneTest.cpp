// Simulator scene frames: reproducible from the seed, and physics that moves the numbers the
// right way (EM gain, binning, dark current, saturation).
#include <algorithm>
#include <numeric>
#include <vector>

#include "SimTestSupport.h"

namespace {

constexpr uint32_t kOk = ATM_SUCCESS;

// Tests get scene frames from the 512 x 512 model on the instant clock. They take frames through
// Grab and mostly compare means or extremes, so a change to this setup moves every threshold
// below.
class SceneTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Open("emccd512", 0);
    SimSetFrameMode(1);
  }

  // The pixel count must match the image size the camera is set to, such as 256 * 256 after 2x2
  // binning of the full sensor. EXPECT is used because the fatal ASSERT macros cannot return from
  // a function with a result.
  std::vector<uint16_t> Grab(int pixels = 512 * 512) {
    std::vector<uint16_t> frame(pixels);
    EXPECT_EQ(StartAcquisition(), kOk);
    EXPECT_EQ(WaitForAcquisition(), kOk);
    EXPECT_EQ(GetMostRecentImage16(frame.data(), pixels), kOk);
    return frame;
  }

  // The initial value 0.0 makes the sum a double; an int sum could overflow, as 512 * 512 pixels
  // of 65535 add up to about 1.7e10.
  static double Mean(const std::vector<uint16_t> &frame) {
    return std::accumulate(frame.begin(), frame.end(), 0.0) / frame.size();
  }
};

TEST_F(SceneTest, FramesAreReproducibleFromTheSeed) {
  SimSetSeed(42);
  std::vector<uint16_t> first = Grab();
  std::vector<uint16_t> again(first.size());
  ASSERT_EQ(GetMostRecentImage16(again.data(), static_cast<uint32_t>(again.size())), kOk);
  EXPECT_EQ(first, again) << "fetching twice must give the same frame";
  std::vector<uint16_t> second = Grab();
  EXPECT_NE(first, second) << "noise differs from frame to frame";

  SimReset();
  Open("emccd512", 0);
  SimSetFrameMode(1);
  SimSetSeed(42);
  EXPECT_EQ(Grab(), first);
  SimSetSeed(43);
  // This is the second frame since the reset, like `second` in the first session, so the seed is
  // what differs between the two.
  EXPECT_NE(Grab(), second);
}

TEST_F(SceneTest, BiasNoiseAndSpotsLookLikeACamerasFrame) {
  ASSERT_EQ(SetExposureTime(0.1f), kOk);
  std::vector<uint16_t> frame = Grab();
  std::vector<uint16_t> sorted = frame;
  std::sort(sorted.begin(), sorted.end());
  // The median stands for the background because the few bright spot pixels hardly shift it, while
  // they would pull up a mean.
  uint16_t median = sorted[sorted.size() / 2];
  // The background sits near the bias of 100 counts; spots stand well above it.
  EXPECT_GE(median, 90);
  EXPECT_LE(median, 130);
  EXPECT_GT(sorted.back(), median + 100);
  EXPECT_LT(sorted.front(), median) << "read noise spreads the background";
}

TEST_F(SceneTest, EmGainAmplifiesTheSignal) {
  ASSERT_EQ(SetExposureTime(0.1f), kOk);
  // Subtracting the bias of 100 counts leaves the signal, the part the gain multiplies; comparing
  // raw means would hide most of the amplification.
  double plain = Mean(Grab()) - 100;
  ASSERT_EQ(SetEMGainMode(3), kOk);
  ASSERT_EQ(SetEMCCDGain(100), kOk);
  double amplified = Mean(Grab()) - 100;
  EXPECT_GT(amplified, 20 * plain);
}

TEST_F(SceneTest, BinningSumsCharge) {
  ASSERT_EQ(SetExposureTime(1.0f), kOk);
  double unbinned = Mean(Grab()) - 100;
  ASSERT_EQ(SetImage(2, 2, 1, 512, 1, 512), kOk);
  double binned = Mean(Grab(256 * 256)) - 100;
  // The bias is taken off once per output pixel in both means, so only charge scales by four: 30
  // counts unbinned should give 120, within 12.
  EXPECT_NEAR(binned, 4 * unbinned, 0.1 * 4 * unbinned);
}

TEST_F(SceneTest, CoolingCutsTheDarkSignal) {
  ASSERT_EQ(SetExposureTime(20.0f), kOk);
  double warm = Mean(Grab());
  ASSERT_EQ(SetTemperature(-80), kOk);
  ASSERT_EQ(CoolerON(), kOk);
  double cold = Mean(Grab());
  // 200 electrons per second at 20 degrees over 20 s, 12 electrons per count: about 330 counts.
  EXPECT_GT(warm - cold, 250);
}

TEST_F(SceneTest, ClosedShutterGivesADarkFrame) {
  ASSERT_EQ(SetExposureTime(1.0f), kOk);
  std::vector<uint16_t> open = Grab();
  ASSERT_EQ(SetShutter(1, 2, 0, 0), kOk);
  std::vector<uint16_t> dark = Grab();
  EXPECT_LT(Mean(dark), Mean(open));
  // No spots: nothing far above the bias and the dark signal.
  EXPECT_LT(*std::max_element(dark.begin(), dark.end()), 250);
  EXPECT_GT(*std::max_element(open.begin(), open.end()), 1000);
}

TEST_F(SceneTest, PixelsSaturateAtTheBitDepth) {
  SimSetBitDepth(8);
  ASSERT_EQ(SetExposureTime(10.0f), kOk);
  std::vector<uint16_t> frame = Grab();
  // Eight bits end at 2^8 - 1 = 255. Equality fails both when no pixel reaches the limit and when
  // one passes it.
  EXPECT_EQ(*std::max_element(frame.begin(), frame.end()), 255);
}

}  // namespace
