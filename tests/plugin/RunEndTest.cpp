// How runs end, in both modes: every frame of an ended run counted, fetches that look again,
// runs that stop by themselves, waits without limit, settling after an abort, and the exposure
// sent again after a change of mode.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "StreamingFixture.h"

namespace plugin_test {
namespace {

using ::testing::ElementsAre;

// Polls until done() holds, for at most 10 s; false when it never did.
template <typename Done>
bool Eventually(Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

std::string WithCode(const char *format, uint32_t code) {
  char text[160];
  std::snprintf(text, sizeof text, format, static_cast<int>(code));
  return text;
}

class RunEnds : public Streaming {
 public:
  // Run till abort on the instant clock, eight images held: the first grab takes image 1, then
  // the camera completes images 2 to 13, of which 2 to 5 are overwritten and 6 to 13 still held.
  void StreamThirteenImages() {
    SimSetCircularBufferSize(8);
    StartStreaming(0, 0.01);
    ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(WaitForAcquisitionTimeOut(0), ATM_SUCCESS);
    ASSERT_EQ(SimFramesAcquired(), 13);
  }
  // A single scan the camera has completed (on the instant clock) and no grab has taken.
  void PendSingleScan() { ASSERT_EQ(Handle().GrabStartAsync(kAnyAge), FG_OK); }

  int32_t ChangeExposure() { return Handle().SetReal("exposure", 0.02); }
  int32_t AbortGrab() { return Handle().SetInt("do_abort_grab", 1); }
  int32_t SwitchToSingleScan() { return Handle().SetString("acquisition_mode", "single_scan"); }
  int32_t SwitchToRunTillAbort() {
    return Handle().SetString("acquisition_mode", "run_till_abort");
  }
  int32_t CloseCamera() { return Handle().Close(); }
  int32_t SyncGrab() { return Grab(); }
  int32_t GrabAfterAFailedWait() {
    SimFail("WaitForAcquisitionTimeOut", ATM_ERROR, 0, 1);
    return Handle().IsOpen() && Slot().acquisition_mode == ATM_ACQ_MODE_RUN_TILL_ABORT
               ? Grab()
               : GrabAsync(kAnyAge);
  }
  int32_t GrabAfterAFailedFetch() {
    SimFail("GetMostRecentImage16", ATM_ERROR, 0, 1);
    return GrabAsync(kAnyAge);
  }
  // A synchronous grab waits for an image after the held ones; the camera gives none.
  int32_t GrabAfterTheRunStopped() {
    EXPECT_EQ(Handle().SetInt("grab_timeout", 20), FG_OK);
    SimStopRun(ATM_BUFFER_FULL);
    return Grab();
  }
};

struct RunEndCase {
  const char *name;
  bool streaming;
  int32_t (RunEnds::*end)();
  int32_t status;
  int64_t delivered, skipped, lost;
};

void PrintTo(const RunEndCase &c, std::ostream *os) { *os << c.name; }

const RunEndCase kRunEnds[] = {
    // Image 1 delivered, 2 to 5 overwritten, 6 to 13 still held when the run ends.
    {"StreamSetting", true, &RunEnds::ChangeExposure, FG_OK, 1, 8, 4},
    {"StreamAbortGrab", true, &RunEnds::AbortGrab, FG_OK, 1, 8, 4},
    {"StreamModeSwitch", true, &RunEnds::SwitchToSingleScan, FG_OK, 1, 8, 4},
    {"StreamClose", true, &RunEnds::CloseCamera, FG_OK, 1, 8, 4},
    {"StreamFailedWait", true, &RunEnds::GrabAfterAFailedWait, FG_ERR_TIMEOUT, 1, 8, 4},
    {"StreamStoppedRun", true, &RunEnds::GrabAfterTheRunStopped, FG_ERR_TIMEOUT, 1, 8, 4},
    // A completed single scan no grab took is skipped; one whose fetch failed is lost.
    {"ScanSetting", false, &RunEnds::ChangeExposure, FG_OK, 0, 1, 0},
    {"ScanAbortGrab", false, &RunEnds::AbortGrab, FG_OK, 0, 1, 0},
    {"ScanModeSwitch", false, &RunEnds::SwitchToRunTillAbort, FG_OK, 0, 1, 0},
    {"ScanClose", false, &RunEnds::CloseCamera, FG_OK, 0, 1, 0},
    {"ScanSyncGrab", false, &RunEnds::SyncGrab, FG_OK, 1, 1, 0},
    {"ScanFailedWait", false, &RunEnds::GrabAfterAFailedWait, FG_ERR_TIMEOUT, 0, 1, 0},
    {"ScanFailedFetch", false, &RunEnds::GrabAfterAFailedFetch, FG_ERR_ACQUISITION, 0, 0, 1},
};

class RunEndTest : public RunEnds, public ::testing::WithParamInterface<RunEndCase> {};

TEST_P(RunEndTest, EveryFrameOfTheRunIsCounted) {
  const RunEndCase &c = GetParam();
  if (c.streaming) {
    ASSERT_NO_FATAL_FAILURE(StreamThirteenImages());
  } else {
    ASSERT_NO_FATAL_FAILURE(PendSingleScan());
  }
  EXPECT_EQ((this->*c.end)(), c.status);
  EXPECT_FALSE(Slot().acquiring);
  const StreamInfo &f = Slot().frames;
  EXPECT_EQ(f.delivered, c.delivered);
  EXPECT_EQ(f.skipped, c.skipped);
  EXPECT_EQ(f.lost, c.lost);
  ExpectEveryFrameCounted(c.name);
}

INSTANTIATE_TEST_SUITE_P(Table, RunEndTest, ::testing::ValuesIn(kRunEnds),
                         [](const auto &info) { return std::string(info.param.name); });

// A frame the host could not make an image for never reached it.
TEST_F(RunEnds, FrameWithoutAHostImageIsLost) {
  StartStreaming(0, 0.01);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  VTestFail("VNewImage", 4321, 0, 1);
  EXPECT_EQ(GrabAsync(kAnyAge), 4321);
  EXPECT_EQ(Integer("frames_delivered"), 1);
  EXPECT_EQ(Integer("frames_lost"), 1);
  EXPECT_EQ(Integer("frame_index"), 1) << "the frame the last grab delivered";
  ASSERT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK);
  ExpectEveryFrameCounted("after the abort");
}

// ---- Fetches that look again --------------------------------------------------------------

struct RefetchCase {
  uint32_t code;
  int failures;  // fetches in a row answered with code
  bool async;
};

void PrintTo(const RefetchCase &c, std::ostream *os) {
  *os << c.code << " x" << c.failures << (c.async ? " async" : " sync");
}

class Refetch : public Streaming, public ::testing::WithParamInterface<RefetchCase> {};

// Overwritten (20049) or not yet readable (20024) right after the wait: the fetch looks again,
// at most four times. The grab never succeeds without the image's own pixels.
TEST_P(Refetch, LooksAgainAndNeverDeliversStalePixels) {
  const RefetchCase &c = GetParam();
  constexpr int kRetries = 4;
  StartStreaming(0, 0.01);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  ASSERT_NO_FATAL_FAILURE(ExpectFrame(0));
  SimClearLog();
  SimFail("GetImages16", c.code, 0, c.failures);
  const int32_t status = c.async ? GrabAsync(kAnyAge) : Grab();
  const bool delivered = c.failures <= kRetries;
  EXPECT_EQ(SimCallCountOf("GetImages16"), delivered ? c.failures + 1 : kRetries + 1);
  if (delivered) {
    ASSERT_EQ(status, FG_OK);
    EXPECT_EQ(Integer("frame_index"), 2);
    ASSERT_NO_FATAL_FAILURE(ExpectFrame(1));
    EXPECT_TRUE(Messages().empty());
  } else {
    EXPECT_EQ(status, FG_ERR_ACQUISITION);
    EXPECT_EQ(Integer("frame_index"), 1);
    const char *format = c.async
                             ? "Error during get the most recent asynchronous image. Error code: %d"
                             : "Error during get the most recent image. Error code: %d";
    EXPECT_THAT(Messages(), ElementsAre(WithCode(format, c.code)));
    // The run goes on and the image is still there for the next grab.
    SimFail("GetImages16", 0, 0, 0);
    ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
    EXPECT_EQ(Integer("frame_index"), 2);
    ASSERT_NO_FATAL_FAILURE(ExpectFrame(1));
  }
  EXPECT_EQ(Integer("frames_delivered"), 2);
  EXPECT_EQ(Integer("frames_lost") + Integer("frames_skipped"), 0);
}

const RefetchCase kRefetches[] = {
    {ATM_GENERAL_ERROR, 1, true}, {ATM_GENERAL_ERROR, 2, true}, {ATM_GENERAL_ERROR, 3, true},
    {ATM_GENERAL_ERROR, 4, true}, {ATM_GENERAL_ERROR, 5, true}, {ATM_NO_NEW_DATA, 1, true},
    {ATM_NO_NEW_DATA, 4, true},   {ATM_NO_NEW_DATA, 5, true},   {ATM_GENERAL_ERROR, 3, false},
    {ATM_NO_NEW_DATA, 5, false},
};

INSTANTIATE_TEST_SUITE_P(InARow, Refetch, ::testing::ValuesIn(kRefetches));

// Any other refusal of the fetch is no reason to look again.
TEST_F(Streaming, FetchFailingOtherwiseFailsTheGrabAtOnce) {
  StartStreaming(0, 0.01);
  SimFail("GetImages16", ATM_INVALID_FOURTH_ARGUMENT, 0, 1);
  EXPECT_EQ(GrabAsync(kAnyAge), FG_ERR_ACQUISITION);
  EXPECT_EQ(SimCallCountOf("GetImages16"), 1);
  EXPECT_THAT(Messages(), ElementsAre("Error during get the most recent asynchronous image. "
                                      "Error code: 20069"));
}

// ---- Runs that stop by themselves -----------------------------------------------------------

struct StoppedRunCase {
  int32_t status;
  const char *message;
};

void PrintTo(const StoppedRunCase &c, std::ostream *os) { *os << c.status; }

class StoppedRun : public Streaming, public ::testing::WithParamInterface<StoppedRunCase> {};

// The images taken before the stop are delivered, then the grab ends with the camera's reason;
// the counts add up and the next grab starts a new run.
TEST_P(StoppedRun, EndsTheGrabWithItsOwnMessageAndTheNextGrabStartsAgain) {
  const StoppedRunCase &c = GetParam();
  StartStreaming(0, 0.01);
  ASSERT_EQ(Handle().SetInt("grab_timeout", 20), FG_OK);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(WaitForAcquisitionTimeOut(0), ATM_SUCCESS);
  SimStopRun(c.status);
  for (int64_t k = 2; k <= 3; ++k) {
    ASSERT_EQ(GrabAsync(kAnyAge), FG_OK) << "image " << k << " is still held";
    ASSERT_NO_FATAL_FAILURE(ExpectFrame(k - 1));
  }
  EXPECT_EQ(GrabAsync(kAnyAge), FG_ERR_TIMEOUT);
  EXPECT_THAT(Messages(), ElementsAre(WithCode(c.message, static_cast<uint32_t>(c.status))));
  EXPECT_FALSE(Slot().acquiring);
  EXPECT_EQ(SimIsAcquiring(), 0);
  ExpectEveryFrameCounted("after the stop");
  SimClearLog();
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  EXPECT_EQ(SimCallCountOf("StartAcquisition"), 1);
  EXPECT_EQ(Integer("frame_index"), 4);
  ASSERT_NO_FATAL_FAILURE(ExpectFrame(3));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, StoppedRun,
    ::testing::Values(
        StoppedRunCase{
            ATM_BUFFER_FULL,
            "Acquisition stopped: the camera's internal buffer overflowed. Error code: %d"},
        StoppedRunCase{ATM_SPOOL_ERROR,
                       "Acquisition stopped: the images were not read in time. Error code: %d"},
        StoppedRunCase{ATM_ACQ_BUFFER,
                       "Acquisition stopped: acquisition buffer error. Error code: %d"},
        StoppedRunCase{ATM_ERROR_ACK,
                       "Acquisition stopped: the camera does not answer. Error code: %d"}));

// A synchronous grab waits for an image after the call: after a stop none comes.
TEST_F(Streaming, SynchronousGrabOnAStoppedRunEndsAfterItsWait) {
  StartStreaming(0, 0.01);
  ASSERT_EQ(Handle().SetInt("grab_timeout", 20), FG_OK);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  SimStopRun(ATM_SPOOL_ERROR);
  SimClearLog();
  EXPECT_EQ(Grab(), FG_ERR_TIMEOUT);
  EXPECT_THAT(SdkCalls(), ::testing::IsSupersetOf({"WaitForAcquisitionTimeOut(20)",
                                                   "GetStatus()", "AbortAcquisition()"}));
  EXPECT_THAT(Messages(), ElementsAre("Acquisition stopped: the images were not read in time. "
                                      "Error code: 20026"));
  ExpectEveryFrameCounted("after the stop");
}

// Without a time-out a grab waits in slices and asks the camera between them, so a run that
// stopped ends the grab instead of an endless sleep.
TEST_F(Streaming, UnlimitedGrabOnAStoppedRunEnds) {
  StartStreaming(0, 0.01);
  ASSERT_EQ(Handle().SetInt("grab_timeout", -1), FG_OK);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  SimStopRun(ATM_BUFFER_FULL);
  SimClearLog();
  auto grab = std::async(std::launch::async, [this] { return GrabAsync(kAnyAge); });
  if (grab.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the grab still waits on a stopped run";
    ASSERT_TRUE(Eventually([&] {
      CancelWait();
      return grab.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready;
    }));
  }
  EXPECT_EQ(grab.get(), FG_ERR_TIMEOUT);
  EXPECT_EQ(SimCallCountOf("WaitForAcquisition"), 0) << "never a wait without limit";
  EXPECT_GE(SimCallCountOf("WaitForAcquisitionTimeOut"), 1);
  EXPECT_THAT(Messages(), ElementsAre("Acquisition stopped: the camera's internal buffer "
                                      "overflowed. Error code: 20019"));
  ExpectEveryFrameCounted("after the stop");
}

// A trigger that never comes: the grab goes on waiting, slice after slice, while the camera says
// it acquires; CancelWait from another thread ends it as it ends an unlimited wait.
TEST_F(Streaming, UnlimitedGrabWaitsOnUntilCancelled) {
  ASSERT_EQ(Handle().SetString("trigger_source", "software"), FG_OK);
  StartStreaming(0, 0.01);
  ASSERT_EQ(Handle().SetInt("grab_timeout", -1), FG_OK);
  ASSERT_EQ(Handle().GrabStartAsync(kAnyAge), FG_OK);
  SimClearLog();
  auto grab = std::async(std::launch::async, [this] { return GrabAsync(kAnyAge); });
  ASSERT_TRUE(Eventually([] { return SimCallCountOf("GetStatus") >= 2; }))
      << "the grab asks the camera between its slices";
  EXPECT_EQ(grab.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_TRUE(Eventually([&] {
    CancelWait();
    return grab.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready;
  }));
  EXPECT_EQ(grab.get(), FG_ERR_TIMEOUT);
  EXPECT_EQ(SimCallCountOf("WaitForAcquisition"), 0);
  EXPECT_THAT(Messages(), ElementsAre("Error during asynchronous grab. Error code: 20024"));
  EXPECT_FALSE(Slot().acquiring);
  ExpectEveryFrameCounted("after the cancel");
}

// ---- Settling after an abort ----------------------------------------------------------------

// After an abort the camera reports acquiring for 20 ms: settings and starts are tried again
// until it is idle, in both modes.
TEST_F(Streaming, SettingsAndStartsAfterAnAbortWaitForTheCameraToSettle) {
  StartStreaming(1, 0.002);
  SimSetAbortSettle(20);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  SimClearLog();
  ASSERT_EQ(Handle().SetReal("exposure", 0.003), FG_OK) << "the setting ended the run";
  EXPECT_GT(SimCallCountOf("SetExposureTime"), 1) << "refused while the camera settled";
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  ASSERT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK) << "the start after the abort";
  ASSERT_EQ(Handle().SetString("acquisition_mode", "single_scan"), FG_OK);

  // Single scan: an exposure far longer than the test, ended by settings and grabs.
  ASSERT_EQ(Handle().SetReal("exposure", 100.0), FG_OK);
  ASSERT_EQ(Handle().GrabStartAsync(kAnyAge), FG_OK);
  ASSERT_EQ(Handle().SetInt("em_gain", 10), FG_OK);
  ASSERT_EQ(Handle().SetReal("exposure", 0.001), FG_OK);
  ASSERT_EQ(Handle().GrabStartAsync(kAnyAge), FG_OK);
  ASSERT_EQ(Grab(), FG_OK) << "the start after the synchronous grab's abort";
  EXPECT_TRUE(Messages().empty());
}

// The close aborts the run; the cooler mode sent right after must reach the settling camera, or
// the shut-down would switch the cooler off.
TEST_F(Streaming, CloseOfASettlingCameraKeepsTheCoolerRunning) {
  StartStreaming(1, 0.002);
  SimSetAbortSettle(20);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  ASSERT_EQ(SimCoolerOn(), 1);
  SimClearLog();
  ASSERT_EQ(Handle().Close(), FG_OK);
  const std::vector<std::string> calls = SdkCalls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "SetCoolerMode(1)");
  EXPECT_EQ(calls.back(), "ShutDown()");
  EXPECT_GT(SimCallCountOf("SetCoolerMode"), 1) << "refused while the camera settled";
  EXPECT_EQ(SimCoolerOn(), 1);
}

// ---- The exposure after a change of mode ------------------------------------------------------

size_t IndexOf(const std::vector<std::string> &calls, const std::string &call) {
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] == call) return i;
  }
  return calls.size();
}

// A camera that resets its exposure when the mode changes gets it again right after the mode,
// before the cycle is asked for; a preparation in the same mode sends no exposure.
TEST_F(Streaming, ExposureIsSentAgainAfterEveryChangeOfMode) {
  SimSetModeResetsExposure(1);
  ASSERT_EQ(Handle().SetReal("exposure", 0.25), FG_OK);
  for (const char *mode : {"run_till_abort", "single_scan"}) {
    SCOPED_TRACE(mode);
    SimClearLog();
    ASSERT_EQ(Handle().SetString("acquisition_mode", mode), FG_OK);
    const std::vector<std::string> calls = SdkCalls();
    const size_t set_mode = IndexOf(calls, std::string("SetAcquisitionMode(") +
                                               (mode[0] == 'r' ? "5)" : "1)"));
    const size_t exposure = IndexOf(calls, "SetExposureTime(0.25)");
    ASSERT_LT(set_mode, calls.size());
    ASSERT_LT(exposure, calls.size());
    EXPECT_LT(set_mode, exposure);
    EXPECT_LT(exposure, IndexOf(calls, "PrepareAcquisition()"));
    if (mode[0] == 'r') {
      EXPECT_LT(exposure, IndexOf(calls, "SetKineticCycleTime(0)"));
    }
    float used = 0, accumulate = 0, kinetic = 0;
    ASSERT_EQ(GetAcquisitionTimings(&used, &accumulate, &kinetic), ATM_SUCCESS);
    EXPECT_FLOAT_EQ(used, 0.25f) << "the camera exposes as the plug-in says";
  }
  for (const char *mode : {"single_scan", "Single_Scan"}) {
    SimClearLog();
    ASSERT_EQ(Handle().SetString("acquisition_mode", mode), FG_OK);
    ASSERT_EQ(Handle().SetInt("binning", 2), FG_OK);
    EXPECT_EQ(SimCallCountOf("SetExposureTime"), 0) << "no change of mode";
  }
}

// A switch of mode the camera did not take leaves the plug-in in the mode the camera runs in:
// the next grab streams, and the close ends the run before it touches the cooler.
TEST_F(Streaming, SwitchOfModeTheCameraRefusedKeepsTheModeItRuns) {
  StartStreaming(0, 0.01);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  SimFail("SetAcquisitionMode", ATM_ERROR, 0, 1);
  EXPECT_EQ(Handle().SetString("acquisition_mode", "single_scan"), FG_ERR_SET_PARAM);
  EXPECT_EQ(Slot().acquisition_mode, ATM_ACQ_MODE_RUN_TILL_ABORT);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  EXPECT_TRUE(Slot().acquiring) << "a run till abort goes on after its grab";
  SimClearLog();
  ASSERT_EQ(Handle().Close(), FG_OK);
  const std::vector<std::string> calls = SdkCalls();
  EXPECT_LT(IndexOf(calls, "AbortAcquisition()"), IndexOf(calls, "SetCoolerMode(1)"));
  ExpectEveryFrameCounted("after the close");
}

// An exposure the camera refused after the change is sent again at the next preparation.
TEST_F(Streaming, RefusedExposureAfterAChangeOfModeIsSentAgain) {
  SimSetModeResetsExposure(1);
  ASSERT_EQ(Handle().SetReal("exposure", 0.25), FG_OK);
  SimFail("SetExposureTime", ATM_ERROR, 0, 1);
  EXPECT_EQ(Handle().SetString("acquisition_mode", "run_till_abort"), FG_ERR_SET_PARAM);
  EXPECT_THAT(Messages(), ElementsAre("Set the exposure time failed.",
                                      "Error in preparing the andor acquisition parameters. "
                                      "Error code: 20001"));
  SimClearLog();
  ASSERT_EQ(Handle().SetInt("do_prepare_acquisition", 1), FG_OK);
  EXPECT_THAT(SdkCalls(), ::testing::Contains("SetExposureTime(0.25)"));
  ASSERT_EQ(Handle().SetInt("do_prepare_acquisition", 1), FG_OK);
  float used = 0, accumulate = 0, kinetic = 0;
  ASSERT_EQ(GetAcquisitionTimings(&used, &accumulate, &kinetic), ATM_SUCCESS);
  EXPECT_FLOAT_EQ(used, 0.25f);
}

// ---- frame_period -----------------------------------------------------------------------------

double Real(velmora::FgHandle &handle, const char *name) {
  std::vector<Vcpar> values;
  EXPECT_EQ(handle.GetParam(name, &values), FG_OK) << name;
  EXPECT_EQ(values.size(), 1u) << name;
  return values.empty() || values[0].type != VPAR_REAL ? -1 : values[0].value.d;
}

// 0, the default, is the fastest cycle; a longer period is the run's cycle, read back as the
// camera took it, and the time-out follows it.
TEST_F(Streaming, FramePeriodIsTheCycleOfTheRun) {
  StartStreaming(0, 0.01);
  const double fastest = Real(Handle(), "frame_period");
  EXPECT_NEAR(fastest, 0.01, 1e-6) << "frame transfer: the exposure";
  EXPECT_EQ(fastest, Real(Handle(), "kinetic_cycle"));

  SimClearLog();
  ASSERT_EQ(Handle().SetReal("frame_period", 0.05), FG_OK);
  EXPECT_THAT(SdkCalls(), ElementsAre("SetKineticCycleTime(0.05)"));
  EXPECT_NEAR(Real(Handle(), "frame_period"), 0.05, 1e-6);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  EXPECT_EQ(Integer("grab_timeout"), 5050);
  SimClearLog();
  EXPECT_NEAR(Real(Handle(), "frame_period"), 0.05, 1e-6) << "while the run goes on";
  EXPECT_EQ(SimCallCountOf("GetAcquisitionTimings"), 0) << "the value taken at the start";

  // Kept across the modes: a switch back to run till abort asks for it again.
  ASSERT_EQ(Handle().SetString("acquisition_mode", "single_scan"), FG_OK);
  SimClearLog();
  ASSERT_EQ(Handle().SetString("acquisition_mode", "run_till_abort"), FG_OK);
  EXPECT_THAT(SdkCalls(), ::testing::Contains("SetKineticCycleTime(0.05)"));
  ASSERT_EQ(Handle().SetInt("frame_period", 0), FG_OK);
  EXPECT_NEAR(Real(Handle(), "frame_period"), 0.01, 1e-6);
}

// A setting given while the run goes on ends it, as every setting the camera must be idle for.
TEST_F(Streaming, FramePeriodRefusedByTheCameraKeepsTheOldOne) {
  StartStreaming(0, 0.01);
  ASSERT_EQ(Handle().SetReal("frame_period", 0.04), FG_OK);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  SimFail("SetKineticCycleTime", ATM_NOT_SUPPORTED, 0, 1);
  EXPECT_EQ(Handle().SetReal("frame_period", 0.08), FG_ERR_NOT_AVAILABLE);
  EXPECT_FALSE(Slot().acquiring);
  EXPECT_NEAR(Real(Handle(), "frame_period"), 0.04, 1e-6);
  SimClearLog();
  ASSERT_EQ(Handle().SetInt("do_prepare_acquisition", 1), FG_OK);
  EXPECT_THAT(SdkCalls(), ::testing::Contains("SetKineticCycleTime(0.04)"));
}

}  // namespace
}  // namespace plugin_test
