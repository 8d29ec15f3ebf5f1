// The grab command in-process on the simulated camera: its fault rules make grabs fail (a row
// of failed grabs backs off, and the summary says how long grabs failed); its call log and the
// plug-in's callbacks, counted, give what recording a frame costs.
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

// The plug-in's FGGetParam and grab callbacks replaced in its class record by counting ones:
// FGGetParam calls, and SDK calls made outside the grabs. Restored when it goes.
class CallCounter {
 public:
  explicit CallCounter(FGClass &record) : record_(record), saved_(record) {
    self_ = this;
    record.get_param = CountedGetParam;
    record.grab = CountedGrab;
    record.grab_async = CountedGrabAsync;
    record.grab_start_async = CountedGrabStartAsync;
  }
  ~CallCounter() {
    record_.get_param = saved_.get_param;
    record_.grab = saved_.grab;
    record_.grab_async = saved_.grab_async;
    record_.grab_start_async = saved_.grab_start_async;
    self_ = nullptr;
  }
  void Clear() {
    get_params_ = 0;
    grab_sdk_calls_ = 0;
    SimClearLog();
  }
  int64_t GetParams() const { return get_params_; }
  int64_t SdkCallsBesidesGrabs() const { return SimCallCount() - grab_sdk_calls_; }

 private:
  template <typename Call>
  static int32_t InGrab(Call call) {
    const int64_t before = SimCallCount();
    const int32_t status = call();
    self_->grab_sdk_calls_ += SimCallCount() - before;
    return status;
  }
  static int32_t CountedGetParam(Vproc p, FGInstance *i, const char *name, Vcpar *v, int32_t *n) {
    ++self_->get_params_;
    return self_->saved_.get_param(p, i, name, v, n);
  }
  static int32_t CountedGrab(Vproc p, FGInstance *i, Vimage *image, int32_t *n) {
    return InGrab([&] { return self_->saved_.grab(p, i, image, n); });
  }
  static int32_t CountedGrabAsync(Vproc p, FGInstance *i, double delay, Vimage *image,
                                  int32_t *n) {
    return InGrab([&] { return self_->saved_.grab_async(p, i, delay, image, n); });
  }
  static int32_t CountedGrabStartAsync(Vproc p, FGInstance *i, double delay) {
    return InGrab([&] { return self_->saved_.grab_start_async(p, i, delay); });
  }

  static inline CallCounter *self_ = nullptr;
  FGClass &record_;
  const FGClass saved_;
  int64_t get_params_ = 0;
  int64_t grab_sdk_calls_ = 0;
};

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

// What recording a frame adds, as the difference of a long and a short run (the set-up and the
// end cost the same): at most 8 FGGetParam and 1 SDK call besides the grab.
TEST_F(GrabRunTest, AFrameCostsOnlyWhatItChanges) {
  struct Case {
    const char *name;
    const char *mode;
  };
  for (const Case c : {Case{"sync", "sync"}, Case{"async", "async"}, Case{"stream", "stream"}}) {
    SCOPED_TRACE(c.name);
    struct Cost {
      int64_t get_params, sdk_calls;
    };
    auto run = [&](int64_t frames) {
      SimReset();
      SimSetTimeScale(0);
      acq::GrabOptions options;
      options.count = frames;
      options.async = std::string(c.mode) != "sync";
      options.stream = std::string(c.mode) == "stream";
      options.open.image_width = options.open.image_height = 32;
      options.tiff = acq::TiffLayout::kMultiPage;
      options.preview = false;
      options.pattern = true;
      options.overwrite = true;
      options.out = (dir_ / c.name).string();
      CallCounter counter(session_.Plugin().Record());
      counter.Clear();
      EXPECT_EQ(acq::RunGrab(session_, options), acq::kExitOk);
      return Cost{counter.GetParams(), counter.SdkCallsBesidesGrabs()};
    };
    constexpr int64_t kShort = 5, kLong = 45;
    const Cost short_run = run(kShort), long_run = run(kLong);
    const double get_params = double(long_run.get_params - short_run.get_params) / (kLong - kShort);
    const double sdk_calls = double(long_run.sdk_calls - short_run.sdk_calls) / (kLong - kShort);
    EXPECT_LE(get_params, 8.0) << "FGGetParam a frame";
    EXPECT_LE(sdk_calls, 1.0) << "SDK calls a frame besides the grab";
    EXPECT_GT(get_params, 0.0) << "the counts are read with each frame";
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
