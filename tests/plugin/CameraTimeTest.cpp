// The camera's own time of each delivered frame, in single scan and run till abort, and the
// temperature read during an acquisition where the camera allows it.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "PluginFixture.h"

namespace plugin_test {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

constexpr double kAnyAge = 1e9;  // a maximum delay no frame exceeds

class CameraTime : public PluginTest {
 protected:
  // A small region at the top left of the sensor, camera time on.
  void SetUp() override {
    PluginTest::SetUp();
    FGOpenParams params = Defaults();
    params.image_width = 64;
    params.image_height = 32;
    ASSERT_EQ(Open(params), FG_OK);
    ASSERT_EQ(Handle().SetString("camera_timestamps", "on"), FG_OK);
  }

  double Real(const char *name) {
    std::vector<Vcpar> values;
    EXPECT_EQ(Handle().GetParam(name, &values), FG_OK) << name;
    return values.empty() || values[0].type != VPAR_REAL ? NAN : values[0].value.d;
  }
  std::string Text(const char *name) {
    std::vector<Vcpar> values;
    EXPECT_EQ(Handle().GetParam(name, &values), FG_OK) << name;
    return values.empty() || values[0].type != VPAR_STRING ? "" : values[0].value.s;
  }
  int32_t Integer(const char *name) {
    std::vector<Vcpar> values;
    EXPECT_EQ(Handle().GetParam(name, &values), FG_OK) << name;
    return values.empty() ? -1 : values[0].value.i;
  }
  int32_t Status(const char *name) {
    std::vector<Vcpar> values;
    return Handle().GetParam(name, &values);
  }
};

// The last n SDK calls logged.
std::vector<std::string> LastCalls(size_t n) {
  const std::vector<std::string> calls = SdkCalls();
  return {calls.end() - static_cast<std::ptrdiff_t>(std::min(n, calls.size())), calls.end()};
}

// The SDK's own answer for image `index` of the current or last acquisition, as the plug-in
// spells the start.
std::string SdkStart(uint32_t index, float *ms) {
  SYSTEMTIME t{};
  EXPECT_EQ(GetMetaDataInfo(&t, ms, index), static_cast<uint32_t>(ATM_SUCCESS));
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned{t.wYear},
                unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute},
                unsigned{t.wSecond}, unsigned{t.wMilliseconds});
  return text;
}

// The sensor's clean before an internally timed exposure, in seconds.
double KeepClean() {
  float seconds = -1;
  EXPECT_EQ(GetKeepCleanTime(&seconds), static_cast<uint32_t>(ATM_SUCCESS));
  return static_cast<double>(seconds);
}

// Seconds since 1970 of the plug-in's start text.
double UtcSeconds(const std::string &text) {
  tm parts{};
  int millis = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis) != 7) {
    return NAN;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<double>(timegm(&parts)) + millis / 1000.0;
}

// A single scan is an acquisition of one image; its time is read right after the fetch.
TEST_F(CameraTime, SingleScanAnswersItsImagesTimeAndStart) {
  SimClearLog();
  ASSERT_EQ(Grab(), FG_OK);
  EXPECT_THAT(LastCalls(2), ElementsAre("GetMostRecentImage16(2048)", "GetMetaDataInfo(1)"));
  const std::string start = Text("acquisition_start");
  EXPECT_THAT(start, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                  "\\.[0-9]{3}Z"));
  float ms = -1;
  EXPECT_EQ(start, SdkStart(1, &ms));
  EXPECT_EQ(Real("frame_time"), static_cast<double>(ms) / 1000.0);
  EXPECT_NEAR(Real("frame_time"), KeepClean(), 1e-6)
      << "exposed after the sensor's clean under the internal trigger";
}

// A pipelined grab reads its frame's time before it starts the next acquisition, whose start
// would otherwise be answered.
TEST_F(CameraTime, PipelinedGrabAnswersTheFrameItDelivers) {
  SimSetTimeScale(1);
  ASSERT_EQ(Handle().SetReal("exposure", 0.01), FG_OK);
  ASSERT_EQ(Handle().GrabStartAsync(kAnyAge), FG_OK);
  std::vector<double> starts;
  for (int i = 0; i < 3; ++i) {
    SimClearLog();
    ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
    EXPECT_THAT(LastCalls(3), ElementsAre("GetMostRecentImage16(2048)", "GetMetaDataInfo(1)",
                                          "StartAcquisition()"));
    starts.push_back(UtcSeconds(Text("acquisition_start")));
    EXPECT_NEAR(Real("frame_time"), KeepClean(), 1e-6);
  }
  EXPECT_GE(starts[1] - starts[0], 0.01) << "one exposure apart at least";
  EXPECT_GE(starts[2] - starts[1], 0.01);
  ASSERT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK);
}

// In run till abort the frame's time counts the sensor's clean and kinetic cycles from the
// start of its run; a new run has a start of its own.
TEST_F(CameraTime, RunTillAbortAnswersEachFramesTimeInItsRun) {
  SimSetTimeScale(1);
  ASSERT_EQ(Handle().SetReal("exposure", 0.005), FG_OK);
  ASSERT_EQ(Handle().SetString("frame_transfer", "on"), FG_OK);
  ASSERT_EQ(Handle().SetString("acquisition_mode", "run_till_abort"), FG_OK);
  SimSetCircularBufferSize(256);
  const double cycle = Real("kinetic_cycle");
  std::vector<double> run_starts;
  int32_t run_base = 0;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::string start;
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
      const int32_t image = Integer("frame_index") - run_base;
      EXPECT_EQ(image, i + 1);
      EXPECT_NEAR(Real("frame_time"), KeepClean() + (image - 1) * cycle, 1e-6);
      if (i == 0) start = Text("acquisition_start");
      EXPECT_EQ(Text("acquisition_start"), start) << "one start for the run";
    }
    run_starts.push_back(UtcSeconds(start));
    ASSERT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK);
    run_base = Integer("frames_acquired");
  }
  EXPECT_GE(run_starts[1] - run_starts[0], 3 * cycle);
}

TEST_F(CameraTime, OffAsksNoTime) {
  ASSERT_EQ(Handle().SetString("camera_timestamps", "off"), FG_OK);
  ASSERT_EQ(Grab(), FG_OK);
  EXPECT_EQ(SimCallCountOf("GetMetaDataInfo"), 0);
  EXPECT_EQ(Status("frame_time"), FG_ERR_NOT_AVAILABLE);
  EXPECT_EQ(Status("acquisition_start"), FG_ERR_NOT_AVAILABLE);
}

// The frame is delivered whatever its time; the time read's refusal is the answer for it.
TEST_F(CameraTime, RefusedTimeLeavesTheFrameDelivered) {
  SimFail("GetMetaDataInfo", ATM_ERROR_ACK, 0, 1);
  ASSERT_EQ(Grab(), FG_OK);
  VTestReset();
  VDoLowError = 1;
  EXPECT_EQ(Status("frame_time"), FG_ERR_GET_PARAM);
  EXPECT_EQ(Status("acquisition_start"), FG_ERR_GET_PARAM);
  EXPECT_THAT(Messages(), ElementsAre("Error in reading the frame's camera time. Error code: 20013",
                                      "Error in reading the frame's camera time. Error code: 20013"));
  ASSERT_EQ(Grab(), FG_OK);
  EXPECT_NEAR(Real("frame_time"), KeepClean(), 1e-6) << "the next frame has its time";
}

// The camera takes the setting at a start: a pending acquisition ends first, and the next one
// is timed.
TEST_F(CameraTime, SwitchingOnEndsThePendingAcquisition) {
  ASSERT_EQ(Handle().SetString("camera_timestamps", "off"), FG_OK);
  SimSetTimeScale(1);
  ASSERT_EQ(Handle().SetReal("exposure", 100.0), FG_OK);
  ASSERT_EQ(Handle().GrabStartAsync(kAnyAge), FG_OK);
  SimClearLog();
  ASSERT_EQ(Handle().SetString("camera_timestamps", "on"), FG_OK);
  EXPECT_THAT(SdkCalls(), ElementsAre("AbortAcquisition()", "SetMetaData(1)"));
  ASSERT_EQ(Handle().SetReal("exposure", 0.001), FG_OK);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  EXPECT_NEAR(Real("frame_time"), KeepClean(), 1e-6);
  ASSERT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK);
}

// A camera whose capabilities list the temperature read during acquisition answers it then:
// the plug-in reports that live value, not the one from before the acquisition.
TEST_F(PluginTest, TemperatureDuringAcquisitionWhereTheCameraReadsIt) {
  ASSERT_EQ(SimSelectModel("emccd1024"), 0);
  ASSERT_EQ(Open(), FG_OK);
  std::vector<Vcpar> values;
  ASSERT_EQ(Handle().GetParam("temperature", &values), FG_OK);
  const int32_t before = values[0].value.i;
  SimSetTimeScale(1);
  ASSERT_EQ(Handle().SetReal("exposure", 100.0), FG_OK);
  ASSERT_EQ(Handle().GrabStartAsync(kAnyAge), FG_OK);
  ASSERT_EQ(SimIsAcquiring(), 1);
  SimPerturbTemperature(10.0);
  ASSERT_EQ(Handle().GetParam("temperature", &values), FG_OK);
  EXPECT_EQ(values[0].value.i, SimTemperature());
  EXPECT_GE(values[0].value.i, before + 9);
  ASSERT_EQ(Handle().GetParam("temperature_status", &values), FG_OK);
  EXPECT_STRNE(values[0].value.s, "Unable to get temperature. Acquisition in progress.");
  EXPECT_EQ(SimIsAcquiring(), 1) << "reading it left the acquisition running";
  ASSERT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK);
}

}  // namespace
}  // namespace plugin_test
