// Run till abort through the stand-in host: the mode, the frame counts, order and pixels, lost
// and skipped frames, switching, abort and close, triggers and time-outs.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "StreamingFixture.h"

namespace plugin_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

// Covers the mode as a host sets it: a bad word and a value of the wrong type get different error
// codes, letter case is ignored, and the answer comes back in the listed spelling.
TEST_F(Streaming, ModeIsAWordParameterWithItsValueList) {
  std::vector<Vcpar> values;
  ASSERT_EQ(Handle().GetParam("acquisition_mode", &values), FG_OK);
  EXPECT_STREQ(values[0].value.s, "single_scan") << "the default";
  ASSERT_EQ(Handle().GetParam("acquisition_mode_values", &values), FG_OK);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_STREQ(values[0].value.s, "single_scan");
  EXPECT_STREQ(values[1].value.s, "run_till_abort");
  EXPECT_STREQ(values[2].value.s, "kinetic_series");
  EXPECT_STREQ(values[3].value.s, "accumulate");

  EXPECT_EQ(Handle().SetString("acquisition_mode", "continuous"), FG_ERR_PARAM_VALUE);
  // 5 is the number that SetAcquisitionMode receives below for run_till_abort, yet the parameter
  // takes words only, so an integer is a type error and not a mode.
  EXPECT_EQ(Handle().SetInt("acquisition_mode", 5), FG_ERR_PARAM_TYPE);
  // Clearing the log here means the calls checked next can only come from this one change of mode.
  // The matcher ignores order and further calls.
  SimClearLog();
  ASSERT_EQ(Handle().SetString("acquisition_mode", "Run_Till_Abort"), FG_OK);
  EXPECT_THAT(SdkCalls(), IsSupersetOf({"SetAcquisitionMode(5)", "SetKineticCycleTime(0)",
                                        "PrepareAcquisition()"}));
  ASSERT_EQ(Handle().GetParam("acquisition_mode", &values), FG_OK);
  EXPECT_STREQ(values[0].value.s, "run_till_abort");
  EXPECT_EQ(SimIsAcquiring(), 0) << "the camera starts at the first grab";
}

TEST_F(Streaming, CountsAreReadOnlyAndAnsweredInSingleScan) {
  // A write to a count is answered with the parameter-name error, not with a type or value error.
  for (const char *name : {"frames_acquired", "frames_delivered", "frames_skipped",
                           "frames_lost", "frame_index", "kinetic_cycle"}) {
    EXPECT_EQ(Handle().SetInt(name, 1), FG_ERR_PARAM_NAME) << name;
  }
  // Each Grab in single scan is a complete run, so the counts must add up across three runs rather
  // than restart at each.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Grab(), FG_OK);
  const CountsInfo c = Counts();
  EXPECT_EQ(c.acquired, 3);
  EXPECT_EQ(c.delivered, 3);
  EXPECT_EQ(c.skipped, 0);
  EXPECT_EQ(c.lost, 0);
  EXPECT_EQ(c.index, 3) << "each single scan is a run of one image";

  float exposure = 0, accumulate = 0, kinetic = 0;
  ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), ATM_SUCCESS);
  std::vector<Vcpar> values;
  ASSERT_EQ(Handle().GetParam("kinetic_cycle", &values), FG_OK);
  EXPECT_EQ(values[0].type, VPAR_REAL);
  // Exact comparison works because widening a float to double loses nothing. A value rounded or
  // recomputed on the way to the host would fail here.
  EXPECT_EQ(values[0].value.d, static_cast<double>(kinetic));
}

TEST_F(Streaming, GrabsTakeFramesInOrderWithTheirPixels) {
  // Time scale 0 is the instant clock: the camera completes an image when it is waited for, so the
  // five grabs below meet exactly five frames.
  StartStreaming(0, 0.01);
  SimClearLog();
  for (int64_t k = 1; k <= 5; ++k) {
    ASSERT_EQ(GrabAsync(kAnyAge), FG_OK) << k;
    // frame_index counts from 1 and ExpectFrame from 0, so grab k must show the pixels of
    // acquisition k - 1.
    ASSERT_NO_FATAL_FAILURE(ExpectFrame(k - 1));
    EXPECT_EQ(Integer("frame_index"), k);
  }
  EXPECT_EQ(SimCallCountOf("StartAcquisition"), 1) << "the camera ran on between grabs";
  // Single scan reads its image with this call. In a run it could jump over older frames that are
  // still held, so it must not be used here.
  EXPECT_EQ(SimCallCountOf("GetMostRecentImage16"), 0);
  EXPECT_EQ(SimIsAcquiring(), 1);
  const CountsInfo c = Counts();
  EXPECT_EQ(c.acquired, 5);
  EXPECT_EQ(c.delivered, 5);
  EXPECT_EQ(c.skipped + c.lost, 0);
}

// Frames the camera completed before a synchronous grab began are passed, not delivered.
TEST_F(Streaming, SynchronousGrabDeliversTheFirstFrameAfterTheCall) {
  StartStreaming(0, 0.01);
  // This starts the camera without taking a frame, so that images can pile up before the
  // synchronous grab.
  ASSERT_EQ(Handle().GrabStartAsync(kAnyAge), FG_OK);
  // On the instant clock the camera completes an image per wait.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForAcquisitionTimeOut(0), ATM_SUCCESS);
  ASSERT_EQ(Grab(), FG_OK);
  // The three waits completed frames 0 to 2 before the call, so the grab must wait for frame 3. As
  // an index that is 4, made up of 3 skipped and 1 delivered.
  ASSERT_NO_FATAL_FAILURE(ExpectFrame(3));
  const CountsInfo c = Counts();
  EXPECT_EQ(c.index, 4);
  EXPECT_EQ(c.skipped, 3);
  EXPECT_EQ(c.delivered, 1);
  EXPECT_EQ(SimIsAcquiring(), 1) << "a synchronous grab leaves the camera running";
}

// max_delay counts in kinetic cycles behind the newest frame.
TEST_F(Streaming, AsynchronousGrabPassesFramesOlderThanTheMaximumDelay) {
  StartStreaming(0, 0.01);
  ASSERT_EQ(Handle().GrabStartAsync(kAnyAge), FG_OK);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(WaitForAcquisitionTimeOut(0), ATM_SUCCESS);
  std::vector<Vcpar> values;
  ASSERT_EQ(Handle().GetParam("kinetic_cycle", &values), FG_OK);
  // kinetic_cycle is answered in seconds, while the maximum delay is given in milliseconds.
  const double cycle_ms = values[0].value.d * 1000.0;
  // Images 1 to 6 are held. With a limit of 2.5 cycles image 3, three cycles behind, is too old
  // and image 4, two behind, still fits, so 1 to 3 are skipped. The half cycle keeps the limit
  // clear of a frame boundary.
  ASSERT_EQ(GrabAsync(2.5 * cycle_ms), FG_OK);
  EXPECT_EQ(Integer("frame_index"), 4) << "two cycles behind image 6";
  EXPECT_EQ(Integer("frames_skipped"), 3);
  // With no delay allowed only image 6 qualifies. Image 5 is passed, which raises the skipped
  // count from 3 to 4.
  ASSERT_EQ(GrabAsync(0), FG_OK);
  EXPECT_EQ(Integer("frame_index"), 6) << "the newest";
  EXPECT_EQ(Integer("frames_skipped"), 4);
}

struct HostWorkCase {
  const char *what;
  double cycles;  // host work between grabs, in kinetic cycles
  // The test picks its extra checks by comparing this with exactly kAnyAge or 0; a row with
  // another value gets only the common checks.
  double max_delay_ms;
};

const HostWorkCase kHostWork[] = {
    {"shorter than the cycle: every frame", 0.5, kAnyAge},
    {"longer than the cycle, any age: every frame, late", 2.5, kAnyAge},
    {"longer than the cycle, newest only: the rest skipped", 2.5, 0},
};

class HostWork : public Streaming, public ::testing::WithParamInterface<HostWorkCase> {};

// On the real clock every frame the camera took is delivered, skipped or still in the buffer
// when the run ends: the counts match the camera's own.
TEST_P(HostWork, CountsMatchTheCamerasOwn) {
  const HostWorkCase &c = GetParam();
  StartStreaming(1, 0.005);
  // Room for the backlog of the slow host plus a second of scheduling delays.
  SimSetCircularBufferSize(256);
  std::vector<Vcpar> values;
  ASSERT_EQ(Handle().GetParam("kinetic_cycle", &values), FG_OK);
  // The work is scaled from the cycle the camera reports and not from the exposure, since the two
  // need not be equal.
  const auto work = std::chrono::duration<double>(values[0].value.d * c.cycles);
  constexpr int kGrabs = 16;
  int32_t previous = 0;
  for (int i = 0; i < kGrabs; ++i) {
    ASSERT_EQ(GrabAsync(c.max_delay_ms), FG_OK) << i;
    const int32_t index = Integer("frame_index");
    ASSERT_GT(index, previous) << "in order";
    ASSERT_NO_FATAL_FAILURE(ExpectFrame(index - 1));
    // Only without an age limit must the indexes be consecutive. With a limit they may jump, but
    // the check above still demands that they rise.
    if (c.max_delay_ms == kAnyAge) {
      EXPECT_EQ(index, previous + 1) << c.what;
    }
    previous = index;
    std::this_thread::sleep_for(work);
  }
  // The run is ended before counting because frames go on arriving on the real clock, and frames
  // still held belong to no count until then.
  ASSERT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK);
  const CountsInfo counts = Counts();
  EXPECT_EQ(counts.acquired, SimFramesAcquired()) << c.what;
  EXPECT_EQ(counts.delivered, kGrabs);
  EXPECT_EQ(counts.lost, 0);
  // The frames taken after the last grab were still held when the abort ended the run.
  EXPECT_EQ(counts.delivered + counts.skipped + counts.lost, counts.acquired) << c.what;
  if (c.max_delay_ms == 0) {
    // At 2.5 cycles of work per grab, one or two frames are passed each time, over 20 in 16 grabs.
    // Asking for more than 8 leaves room for uneven scheduling.
    EXPECT_GT(counts.skipped, kGrabs / 2) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostWork, ::testing::ValuesIn(kHostWork));

// A host that stalls longer than the circular buffer holds loses the overwritten frames; it is
// told so and never gets them as fresh ones.
TEST_F(Streaming, FramesOverwrittenDuringAStallAreCountedLost) {
  StartStreaming(1, 0.005);
  // A buffer of 8 fixes the numbers below: after the stall only the newest eight images can still
  // be read.
  SimSetCircularBufferSize(8);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  SimSetTimeScale(1e4);  // a long stall, briefly
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int32_t taken = 0;
  // The loop also ends when the call fails or ten seconds pass, so a camera that stands still
  // cannot hang the test; the check for more than 100 frames then reports it.
  while (GetTotalNumberImagesAcquired(&taken) == ATM_SUCCESS && taken <= 100 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  SimSetTimeScale(0);  // the clock stops: counts hold still for the checks
  // Read again after the clock has stopped, because frames may have arrived since the loop last
  // read its own count.
  const int32_t taken_before = Integer("frames_acquired");
  ASSERT_GT(taken_before, 100);

  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  CountsInfo c = Counts();
  // With 120 frames taken, images 113 to 120 are held, so the grab gets 113. Image 1 was delivered
  // before the stall, which leaves 2 to 112 as lost: 111, or 120 - 9.
  EXPECT_EQ(c.index, taken_before - 7) << "the oldest frame still held";
  ASSERT_NO_FATAL_FAILURE(ExpectFrame(c.index - 1));
  EXPECT_EQ(c.lost, taken_before - 9);
  EXPECT_EQ(c.skipped, 0);

  // Continuing with 120, the synchronous grab passes images 114 to 120, seven skipped, and
  // delivers 121. The sum is then 3 delivered, 7 skipped and 111 lost.
  ASSERT_EQ(Grab(), FG_OK);
  c = Counts();
  EXPECT_EQ(c.index, taken_before + 1);
  ASSERT_NO_FATAL_FAILURE(ExpectFrame(c.index - 1));
  EXPECT_EQ(c.skipped, 7) << "held, but older than the synchronous grab";
  EXPECT_EQ(c.delivered + c.skipped + c.lost, c.index);
}

TEST_F(Streaming, SwitchingModesEndsTheRunAndCountsGoOn) {
  StartStreaming(0, 0.01);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  ASSERT_EQ(Handle().SetString("acquisition_mode", "single_scan"), FG_OK);
  EXPECT_EQ(SimIsAcquiring(), 0);
  SimClearLog();
  ASSERT_EQ(Grab(), FG_OK);
  // 2048 is the pixel count of the 64 by 32 region. These two calls show that the grab went the
  // single-scan way, with a start of its own.
  EXPECT_THAT(SdkCalls(), IsSupersetOf({"StartAcquisition()", "GetMostRecentImage16(2048)"}));
  ASSERT_NO_FATAL_FAILURE(ExpectFrame(3));
  EXPECT_EQ(Integer("frame_index"), 4);
  EXPECT_EQ(Integer("frames_acquired"), 4);

  ASSERT_EQ(Handle().SetString("acquisition_mode", "run_till_abort"), FG_OK);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  ASSERT_NO_FATAL_FAILURE(ExpectFrame(4));
  const CountsInfo c = Counts();
  // The camera numbers images afresh in each run, so the index must add the four frames of the
  // earlier runs to image 1.
  EXPECT_EQ(c.index, 5) << "image 1 of the new run, after four frames";
  EXPECT_EQ(c.acquired, 5);
  EXPECT_EQ(c.delivered, 5);
}

TEST_F(Streaming, AbortEndsTheRunAndTheNextGrabStartsANewOne) {
  StartStreaming(0, 0.01);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  ASSERT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK);
  EXPECT_EQ(SimIsAcquiring(), 0);
  // The plugin's own flag is checked beside the camera's state; were it left set, the next grab
  // could take the run for still open and not start the camera.
  EXPECT_FALSE(Slot().acquiring);
  SimClearLog();
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  EXPECT_EQ(SimCallCountOf("StartAcquisition"), 1);
  ASSERT_NO_FATAL_FAILURE(ExpectFrame(2));
  EXPECT_EQ(Integer("frame_index"), 3);
}

// A setting the camera must be idle for ends the run; the next grab starts one with it.
TEST_F(Streaming, SettingChangeWhileStreamingRestartsAtTheNextGrab) {
  StartStreaming(0, 0.01);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  // Frames 0 and 1 belong to the run that this ends, so the first frame of the next run is number
  // 2.
  ASSERT_EQ(Handle().SetReal("exposure", 0.25), FG_OK);
  EXPECT_EQ(SimIsAcquiring(), 0);
  ASSERT_EQ(Handle().SetInt("grab_timeout", 3000), FG_OK);
  SimClearLog();
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  EXPECT_EQ(SimCallCountOf("StartAcquisition"), 1);
  ASSERT_NO_FATAL_FAILURE(ExpectFrame(2));
  std::vector<Vcpar> values;
  ASSERT_EQ(Handle().GetParam("kinetic_cycle", &values), FG_OK);
  EXPECT_NEAR(values[0].value.d, 0.25, 1e-6) << "the new run's cycle";
  // The same write as before, but now with the camera running, which is what shows that it leaves
  // the run alone.
  ASSERT_EQ(Handle().SetInt("grab_timeout", 3000), FG_OK);
  EXPECT_EQ(SimIsAcquiring(), 1) << "a setting that never reaches the camera keeps the run";
  const CountsInfo c = Counts();
  EXPECT_EQ(c.index, 3);
  EXPECT_EQ(c.acquired, 3);
}

TEST_F(Streaming, CloseWhileStreamingShutsDownAndTheNextOpenIsSingleScan) {
  StartStreaming(0, 0.01);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  SimClearLog();
  ASSERT_EQ(Handle().Close(), FG_OK);
  const std::vector<std::string> calls = SdkCalls();
  const auto abort = std::find(calls.begin(), calls.end(), "AbortAcquisition()");
  const auto cooler = std::find(calls.begin(), calls.end(), "SetCoolerMode(1)");
  // find gives end() for a missing call, so this condition also requires both calls to be present:
  // a missing abort could not come before the cooler call.
  EXPECT_TRUE(abort < cooler && cooler != calls.end()) << "the run ends before the shut-down";
  EXPECT_EQ(SimIsInitialized(), 0);
  EXPECT_EQ(SimIsAcquiring(), 0);
  ASSERT_EQ(Open(), FG_OK);
  std::vector<Vcpar> values;
  ASSERT_EQ(Handle().GetParam("acquisition_mode", &values), FG_OK);
  EXPECT_STREQ(values[0].value.s, "single_scan");
  EXPECT_EQ(Integer("frames_delivered"), 0) << "counts start again at the open";
}

// The time-out follows the cycle the camera runs at: with frame transfer the exposure here.
TEST_F(Streaming, DerivedTimeoutFollowsTheRunsCycle) {
  StartStreaming(0, 0.5);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  std::vector<Vcpar> values;
  ASSERT_EQ(Handle().GetParam("kinetic_cycle", &values), FG_OK);
  EXPECT_NEAR(values[0].value.d, 0.5, 1e-6) << "answered while the camera runs";
  // No grab_timeout was set in this test, so the answer is derived from the cycle: 5500 ms for one
  // of 500 ms.
  EXPECT_EQ(Integer("grab_timeout"), 5500);
}

// A trigger line that stops: the grab times out, the run ends, and once the line pulses again
// the next grab starts a new run.
TEST_F(Streaming, ExternalTriggerThatStopsTimesTheGrabOut) {
  ASSERT_EQ(Handle().SetString("trigger_source", "hardware"), FG_OK);
  StartStreaming(1, 0.002);
  SimSetExternalTriggerRate(200);
  ASSERT_EQ(Handle().SetInt("grab_timeout", 100), FG_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  SimSetExternalTriggerRate(0);
  // Frames of pulses before the stop may still be in the buffer.
  int32_t status = FG_OK;
  // Frames still held are taken first, so several grabs may succeed before one times out. The
  // limit of 20 ends the loop if the time-out never comes.
  for (int i = 0; i < 20 && status == FG_OK; ++i) status = GrabAsync(kAnyAge);
  EXPECT_EQ(status, FG_ERR_TIMEOUT);
  // Exactly one message is expected, so the grabs that succeeded must have reported nothing.
  EXPECT_THAT(Messages(), ElementsAre("Error during asynchronous grab. Error code: 20024"));
  EXPECT_FALSE(Slot().acquiring);
  EXPECT_EQ(SimIsAcquiring(), 0);
  SimSetExternalTriggerRate(200);
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  // Compared with frame_index and not frames_acquired, since the line is pulsing again and newer
  // frames may already be waiting. The equation holds only if no frame was lost.
  EXPECT_EQ(Integer("frames_delivered"), Integer("frame_index") - Integer("frames_skipped"));
}

TEST_F(Streaming, SoftwareTriggerTakesOneFramePerForcedTrigger) {
  ASSERT_EQ(Handle().SetString("trigger_source", "software"), FG_OK);
  StartStreaming(0, 0.01);
  ASSERT_EQ(Handle().SetInt("grab_timeout", 50), FG_OK);
  // The run is started before the first trigger is forced, so that the camera is already waiting
  // for it.
  ASSERT_EQ(Handle().GrabStartAsync(kAnyAge), FG_OK);
  for (int64_t k = 1; k <= 3; ++k) {
    ASSERT_EQ(Handle().SetInt("do_force_trigger", 1), FG_OK) << k;
    ASSERT_EQ(GrabAsync(kAnyAge), FG_OK) << k;
    ASSERT_NO_FATAL_FAILURE(ExpectFrame(k - 1));
  }
  // The fourth grab has no trigger behind it. It must time out, and the count below must stay at
  // 3.
  EXPECT_EQ(GrabAsync(kAnyAge), FG_ERR_TIMEOUT) << "no trigger, no frame";
  EXPECT_EQ(Integer("frames_acquired"), 3);
}

TEST_F(Streaming, GrabsAllocateNothing) {
  StartStreaming(0, 0.01);
  // The first grab starts the run and is kept out of the measurement; only grabs from a running
  // camera must not allocate.
  ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  const int64_t allocations = VTestAllocCount();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(GrabAsync(kAnyAge), FG_OK);
  ASSERT_EQ(Grab(), FG_OK);
  // This counts allocations made, not blocks still live, so a block allocated and released within
  // a grab would fail too.
  EXPECT_EQ(VTestAllocCount(), allocations);
}

}  // namespace
}  // namespace plugin_test
