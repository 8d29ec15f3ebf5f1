// The grab command in-process on the simulated camera, whose fault rules make grabs fail: a row
// of failed grabs backs off, and the summary says how long grabs failed.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ATMCD32D.h"
#include "Commands.h"
#include "ExitCodes.h"
#include "Options.h"
#include "Session.h"
#include "atmcd_sim.h"
#include "support/PluginUnderTest.h"
#include "support/ScratchDirTest.h"

namespace {

using nlohmann::json;

class GrabRunTest : public test_support::ScratchDirTest {
 protected:
  GrabRunTest() : ScratchDirTest("/tmp/emccd-grab-run-XXXXXX") {}

  void SetUp() override {
    ScratchDirTest::SetUp();
    SimReset();
    acq::GlobalOptions global;
    global.plugin = test_support::kPluginName;
    global.time_scale = 0;
    ASSERT_EQ(session_.Start(global), acq::kExitOk);
  }

  // The run's summary as JSON; frames are counted, not written.
  json Grab(acq::GrabOptions options, int expected_code) {
    options.tiff = acq::TiffLayout::kNone;
    options.preview = false;
    options.pattern = true;
    options.summary_json = (dir_ / "summary.json").string();
    EXPECT_EQ(acq::RunGrab(session_, options), expected_code);
    std::ifstream file(options.summary_json);
    return json::parse(file, nullptr, false);
  }

  acq::Session session_;
};

// The camera stops answering for six starts in a row: the first failed grab is retried at once,
// the others after 10, 20, 40, 80 and 160 ms; the run goes on and takes every other frame.
// Pipelined, the first refused start is the one a delivered grab makes for the next frame,
// which the next grab makes anew: five grabs fail.
struct OutageCase {
  const char *name;
  bool async;
  int64_t failed;
  double least_seconds;  // the back-off's waits
};

TEST_F(GrabRunTest, FailedGrabsInARowBackOffAndTheRunGoesOn) {
  for (const OutageCase &c : {OutageCase{"sync", false, 6, 0.31},
                              OutageCase{"async", true, 5, 0.15}}) {
    SCOPED_TRACE(c.name);
    SimReset();
    SimSetTimeScale(0);
    SimFail("StartAcquisition", ATM_ERROR_ACK, 3, 6);
    acq::GrabOptions options;
    options.count = 20;
    options.max_failures = 0;
    options.async = c.async;
    const json summary = Grab(options, acq::kExitGrab);
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary["attempted"], 20);
    EXPECT_EQ(summary["failed"], c.failed);
    EXPECT_EQ(summary["grabbed"], 20 - c.failed);
    EXPECT_GE(summary["failing_seconds"].get<double>(), c.least_seconds);
    EXPECT_LE(summary["failing_seconds"].get<double>(), summary["seconds"].get<double>());
    EXPECT_EQ(SimFaultsInjected(), 6);
  }
}

TEST_F(GrabRunTest, GrabsThatNeverFailCountNoFailingTime) {
  acq::GrabOptions options;
  options.count = 5;
  const json summary = Grab(options, acq::kExitOk);
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(summary["grabbed"], 5);
  EXPECT_EQ(summary["failing_seconds"], 0.0);
}

}  // namespace
