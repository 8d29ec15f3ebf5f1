// Accumulation through the stand-in host: an accumulated grab's calls, synchronous and
// asynchronous, its summed frame and its saturation, the time-out of the whole scan, the counts.
#include <gmock/gmock.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "StreamingFixture.h"

namespace plugin_test {
namespace {

using ::testing::ElementsAre;

std::string Call(const char *name, int64_t argument) {
  return std::string(name) + "(" + std::to_string(argument) + ")";
}

class Accumulating : public Streaming {
 protected:
  void StartAccumulating(int32_t accumulations) {
    ASSERT_EQ(Handle().SetInt("number_accumulations", accumulations), FG_OK);
    ASSERT_EQ(Handle().SetString("acquisition_mode", "accumulate"), FG_OK);
    SimClearLog();
  }

  std::string Fetch() { return Call("GetMostRecentImage16", kWidth * kHeight); }
  std::string Wait() { return Call("WaitForAcquisitionTimeOut", Slot().grab_timeout); }

  // The delivered image is acquisition `frame` of the region, each pixel summed `times`.
  void ExpectSummedFrame(int64_t frame, int32_t times) {
    ASSERT_EQ(image_.width, kWidth);
    ASSERT_EQ(image_.height, kHeight);
    const int32_t probes[][2] = {{1, 0}, {kWidth - 1, 0}, {5, 7}, {kWidth - 1, kHeight - 1}};
    for (const auto &p : probes) {
      ASSERT_EQ(ImagePixel(p[0], p[1]), times * SimPatternPixel(p[0], p[1], 1, 1, frame))
          << "pixel " << p[0] << "," << p[1] << " of frame " << frame;
    }
  }

  double ImageMean() const {
    double sum = 0;
    for (int32_t row = 0; row < kHeight; ++row) {
      for (int32_t column = 0; column < kWidth; ++column) sum += ImagePixel(column, row);
    }
    return sum / (kWidth * kHeight);
  }
};

// One start, one wait and one fetch of one summed frame, as a single scan takes its frame; the
// time-out covers the whole scan the camera reports.
TEST_F(Accumulating, SynchronousGrabTakesOneSummedFrameAsASingleScanDoes) {
  ASSERT_EQ(Handle().SetReal("exposure", 0.5), FG_OK);
  ASSERT_NO_FATAL_FAILURE(StartAccumulating(4));
  float exposure = 0, accumulate = 0, kinetic = 0;
  ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), ATM_SUCCESS);
  ASSERT_GE(kinetic, 4 * 0.5f) << "the whole scan";
  SimClearLog();
  ASSERT_EQ(Grab(), FG_OK);
  const int32_t timeout = static_cast<int32_t>(static_cast<double>(kinetic) * 1000.0 + 5000.0);
  EXPECT_EQ(Slot().grab_timeout, timeout);
  EXPECT_THAT(SdkCalls(), ElementsAre("GetAcquisitionTimings()", "StartAcquisition()",
                                      Call("WaitForAcquisitionTimeOut", timeout), Fetch()));
  ASSERT_NO_FATAL_FAILURE(ExpectSummedFrame(0, 4));
  EXPECT_EQ(Integer("frame_index"), 1);
  SimClearLog();
  ASSERT_EQ(Grab(), FG_OK);
  EXPECT_THAT(SdkCalls(), ElementsAre("StartAcquisition()", Wait(), Fetch()));
  ASSERT_NO_FATAL_FAILURE(ExpectSummedFrame(1, 4));
  ExpectEveryFrameCounted("after two grabs");
  const CountsInfo c = Counts();
  EXPECT_EQ(c.acquired, 2) << "one frame a scan, whatever its accumulations";
  EXPECT_EQ(c.delivered, 2);
}

// The asynchronous grab collects the pending scan and starts the next before it returns.
TEST_F(Accumulating, AsynchronousGrabsPipelineTheScans) {
  ASSERT_NO_FATAL_FAILURE(StartAccumulating(3));
  ASSERT_EQ(Handle().GrabStartAsync(kAnyAge), FG_OK);
  for (int64_t k = 0; k < 3; ++k) {
    SimClearLog();
    ASSERT_EQ(GrabAsync(kAnyAge), FG_OK) << k;
    const std::vector<std::string> calls = SdkCalls();
    const std::vector<std::string> collected(calls.end() - 3, calls.end());
    EXPECT_THAT(collected, ElementsAre(Wait(), Fetch(), "StartAcquisition()")) << k;
    ASSERT_NO_FATAL_FAILURE(ExpectSummedFrame(k, 3));
    EXPECT_TRUE(Slot().acquiring) << "the next scan runs while the host works";
  }
  ASSERT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK);
  ExpectEveryFrameCounted("after the abort");
  EXPECT_EQ(Counts().delivered, 3);
}

// The frame of n exposures is n times a single frame above the offset, the offset once an
// exposure; the offset is a closed-shutter frame of the shortest exposure.
TEST_F(Accumulating, MeanIsTheAccumulationsTimesASingleFramesAboveTheOffset) {
  SimSetFrameMode(1);
  ASSERT_EQ(Handle().SetString("baseline_clamp", "enable"), FG_OK) << "a steady offset";
  ASSERT_EQ(Handle().SetString("shutter_mode", "close"), FG_OK);
  ASSERT_EQ(Handle().SetReal("exposure", 0.0), FG_OK);
  ASSERT_EQ(Grab(), FG_OK);
  const double offset = ImageMean();
  ASSERT_EQ(Handle().SetString("shutter_mode", "open"), FG_OK);
  ASSERT_EQ(Handle().SetReal("exposure", 5.0), FG_OK);
  ASSERT_EQ(Grab(), FG_OK);
  const double single = ImageMean() - offset;
  ASSERT_GT(single, 5.0) << "light above the offset";
  ASSERT_NO_FATAL_FAILURE(StartAccumulating(4));
  ASSERT_EQ(Grab(), FG_OK);
  const double four = ImageMean() - 4 * offset;
  EXPECT_NEAR(four, 4 * single, 0.03 * 4 * single) << "offset " << offset;
}

struct SaturatedPixelInfo {
  int32_t column, row;  // of acquisition 0, whose pattern value is column + 2 row
  uint16_t expected;    // summed 1000 times
};

TEST_F(Accumulating, SumSaturatesAt65535) {
  ASSERT_NO_FATAL_FAILURE(StartAccumulating(1000));
  ASSERT_EQ(Grab(), FG_OK);
  const SaturatedPixelInfo pixels[] = {
      {0, 0, 0}, {5, 7, 19000}, {45, 10, 65000}, {46, 10, 65535}, {63, 31, 65535}};
  for (const SaturatedPixelInfo &p : pixels) {
    EXPECT_EQ(ImagePixel(p.column, p.row), p.expected) << p.column << "," << p.row;
  }
}

}  // namespace
}  // namespace plugin_test
