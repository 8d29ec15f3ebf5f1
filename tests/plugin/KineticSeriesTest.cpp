// The kinetic series through the stand-in host: its preparation, its frames through successive
// grabs in order, its end by itself, the next series, and the counts.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "StreamingFixture.h"

namespace plugin_test {
namespace {

using ::testing::IsSupersetOf;

class KineticSeries : public Streaming {
 protected:
  void StartSeries(double time_scale, int32_t images) {
    SimSetTimeScale(time_scale);
    ASSERT_EQ(Handle().SetReal("exposure", 0.01), FG_OK);
    ASSERT_EQ(Handle().SetString("frame_transfer", "on"), FG_OK);
    ASSERT_EQ(Handle().SetInt("number_kinetics", images), FG_OK);
    SimClearLog();
    ASSERT_EQ(Handle().SetString("acquisition_mode", "kinetic_series"), FG_OK);
  }
};

TEST_F(KineticSeries, NumberIsAnIntegerOfAtLeastOneSentWithTheSeries) {
  EXPECT_EQ(Integer("number_kinetics"), 1) << "the default";
  EXPECT_EQ(Handle().SetInt("number_kinetics", 0), FG_ERR_PARAM_VALUE);
  EXPECT_EQ(Handle().SetReal("number_kinetics", 2.0), FG_ERR_PARAM_TYPE);
  ASSERT_NO_FATAL_FAILURE(StartSeries(0, 7));
  EXPECT_THAT(SdkCalls(), IsSupersetOf({"SetAcquisitionMode(3)", "SetNumberKinetics(7)",
                                        "SetKineticCycleTime(0)", "PrepareAcquisition()"}));
  EXPECT_EQ(Integer("number_kinetics"), 7);
  SimClearLog();
  ASSERT_EQ(Handle().SetString("acquisition_mode", "run_till_abort"), FG_OK);
  EXPECT_EQ(SimCallCountOf("SetNumberKinetics"), 0) << "only a series sends its number";
}

// Synchronous and asynchronous grabs alike take the series' frames in turn; the last ends it
// and the next grab starts a new series.
TEST_F(KineticSeries, GrabsDeliverTheSeriesInOrderThenANewSeriesStarts) {
  ASSERT_NO_FATAL_FAILURE(StartSeries(0, 4));
  for (int64_t k = 1; k <= 4; ++k) {
    ASSERT_EQ(k % 2 == 0 ? GrabAsync(kAnyAge) : Grab(), FG_OK) << k;
    ASSERT_NO_FATAL_FAILURE(ExpectFrame(k - 1));
    EXPECT_EQ(Integer("frame_index"), k);
  }
  EXPECT_EQ(SimCallCountOf("StartAcquisition"), 1);
  EXPECT_FALSE(Slot().acquiring) << "the series ended with its last frame";
  EXPECT_EQ(SimIsAcquiring(), 0);
  ExpectEveryFrameCounted("after the series");
  const CountsInfo c = Counts();
  EXPECT_EQ(c.acquired, 4);
  EXPECT_EQ(c.delivered, 4);

  ASSERT_EQ(Grab(), FG_OK);
  EXPECT_EQ(SimCallCountOf("StartAcquisition"), 2);
  ASSERT_NO_FATAL_FAILURE(ExpectFrame(4));
  EXPECT_EQ(Integer("frame_index"), 5);
}

// The camera finished the series before the host grabbed: every frame is still delivered.
TEST_F(KineticSeries, ASeriesThatEndedByItselfDeliversTheFramesItHolds) {
  ASSERT_NO_FATAL_FAILURE(StartSeries(1000, 6));
  ASSERT_EQ(Handle().GrabStartAsync(kAnyAge), FG_OK);
  const auto start = std::chrono::steady_clock::now();
  while (SimIsAcquiring() != 0 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    WaitForAcquisitionTimeOut(100);
  }
  ASSERT_EQ(SimIsAcquiring(), 0);
  for (int64_t k = 1; k <= 6; ++k) {
    ASSERT_EQ(k % 2 == 0 ? GrabAsync(kAnyAge) : Grab(), FG_OK) << k;
    ASSERT_NO_FATAL_FAILURE(ExpectFrame(k - 1));
  }
  ExpectEveryFrameCounted("after the series");
  const CountsInfo c = Counts();
  EXPECT_EQ(c.acquired, 6);
  EXPECT_EQ(c.delivered, 6);
  EXPECT_EQ(c.skipped + c.lost, 0);
}

}  // namespace
}  // namespace plugin_test
