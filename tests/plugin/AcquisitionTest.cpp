// Acquisition: frame wait and fetch, the time-out, the grab callbacks and their failures.
#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "PluginFixture.h"

namespace plugin_test {
namespace {

using ::testing::ElementsAre;

// The time-out the first grab derives from the camera's kinetic cycle.
int32_t DerivedTimeout() {
  // Calls the camera library directly, so the call itself lands in the simulator's log; a test
  // that compares the whole log clears it after using this helper.
  float exposure = 0;
  float accumulate = 0;
  float kinetic = 0;
  EXPECT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), ATM_SUCCESS);
  // Seconds become milliseconds, 5000 ms of margin are added and the fraction is cut off: a
  // kinetic cycle of 0.25 s gives 5250. The product is taken in double, and the tests compare the
  // slot's time-out for equality with this result.
  return static_cast<int32_t>(static_cast<double>(kinetic) * 1000.0 + 5000.0);
}

// Builds a log entry in the form SdkCalls() returns: Call("WaitForAcquisitionTimeOut", 5100) gives
// "WaitForAcquisitionTimeOut(5100)".
std::string Call(const char *name, int64_t argument) {
  return std::string(name) + "(" + std::to_string(argument) + ")";
}

// The wall clock in milliseconds, as the plug-in reads it for the age of a pending acquisition.
int64_t WallMillis() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Seconds are widened to 64 bits before the multiplication, and the nanoseconds are cut down to
  // whole milliseconds, so two readings within the same millisecond are equal.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Together with ClockAt this lets a test shift a recorded start time: {1, 234} becomes 1234, and
// ClockAt(1234) gives {1, 234} back.
int64_t MillisOf(const ClockTimeInfo &time) { return time.seconds * 1000 + time.millis; }

// Expects a non-negative count, because the remainder goes into an unsigned 16-bit field.
ClockTimeInfo ClockAt(int64_t millis) {
  return ClockTimeInfo{millis / 1000, static_cast<uint16_t>(millis % 1000)};
}

// Fixture with the camera already open on a 100 by 50 image, binned 2 by 2, whose first pixel lies
// at sensor column 10, row 20. Fetch, Wait and ExpectFrame depend on these numbers, so a change in
// SetUp has to be carried into them.
class Grabbing : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    FGOpenParams params = Defaults();
    params.horizontal_resolution = 2;
    params.vertical_resolution = 2;
    params.image_width = 100;
    params.image_height = 50;
    params.start_column = 10;
    params.start_row = 20;
    ASSERT_EQ(Open(params), FG_OK);
    // Drops the calls made by the open, so that each test's log starts with its own calls.
    SimClearLog();
  }

  // The argument is the number of pixels in the image, 5000, not its size in bytes.
  std::string Fetch() { return Call("GetMostRecentImage16", 100 * 50); }
  // Reads the time-out at the moment it is called. Use it after the grab that derives the
  // time-out, as an earlier call would give the text for the old value.
  std::string Wait() { return Call("WaitForAcquisitionTimeOut", Slot().grab_timeout); }

  // The delivered image is frame number `frame` of the programmed region and binning.
  void ExpectFrame(int64_t frame) {
    // A failed ASSERT here leaves only this helper and not the calling test; it also keeps the
    // loops below from reading pixels of an image with the wrong type or size.
    ASSERT_EQ(image_.type, VIMAGE_UINT16);
    ASSERT_EQ(image_.width, 100);
    ASSERT_EQ(image_.height, 50);
    // Stops after five wrong pixels, since a frame with the wrong number would otherwise report up
    // to 5000 failures.
    int wrong = 0;
    for (int32_t row = 0; row < 50 && wrong < 5; ++row) {
      for (int32_t column = 0; column < 100 && wrong < 5; ++column) {
        // Maps an image pixel to its sensor position through the start and the binning: image
        // pixel (3, 4) is the 2 by 2 bin at column 16, row 28. The frame number is part of the
        // pattern, so a stale or skipped frame shows up as wrong pixels.
        const uint16_t expected = SimPatternPixel(10 + 2 * column, 20 + 2 * row, 2, 2, frame);
        if (ImagePixel(column, row) != expected) {
          ADD_FAILURE() << "pixel " << column << "," << row << ": " << ImagePixel(column, row)
                        << ", expected " << expected << " of frame " << frame;
          ++wrong;
        }
      }
    }
  }
};

TEST_F(Grabbing, FirstGrabDerivesTheTimeoutAndDeliversTheRegion) {
  const int32_t timeout = DerivedTimeout();
  // DerivedTimeout has just logged a GetAcquisitionTimings call of its own, which would break the
  // exact call list below.
  SimClearLog();
  // An arbitrary non-zero value: the grab sets the variable to 0 while it runs, so 0 here could
  // not show whether the old value came back.
  VTestSetGlobalVar64(77);
  ASSERT_EQ(Grab(), FG_OK);
  EXPECT_EQ(Slot().grab_timeout, timeout);
  EXPECT_TRUE(Slot().timeout_derived);
  EXPECT_THAT(SdkCalls(), ElementsAre("GetAcquisitionTimings()", "StartAcquisition()",
                                      Call("WaitForAcquisitionTimeOut", timeout), Fetch()));
  EXPECT_EQ(num_image_, 1);
  ExpectFrame(0);
  EXPECT_EQ(VTestGlobalVar64(), 77) << "variable 64 restored";
  // One read, one write of 0 and one restoring write.
  EXPECT_EQ(VTestGlVarCount(), 3);
  EXPECT_EQ(Record().async_grab, 0);
  EXPECT_FALSE(Slot().acquiring);

  SimClearLog();
  ASSERT_EQ(Grab(), FG_OK);
  EXPECT_THAT(SdkCalls(), ElementsAre("StartAcquisition()", Wait(), Fetch()))
      << "the derived time-out stays until a parameter changes";
  ExpectFrame(1);
}

TEST_F(Grabbing, TimeoutIsDerivedAgainAfterAParameterCall) {
  ASSERT_EQ(Grab(), FG_OK);
  // The status is left unchecked on purpose of the test's point: even a call that names an unknown
  // parameter clears the derived flag, and the next grab asks for the timings again.
  Handle().SetInt("no_such_parameter", 1);
  EXPECT_FALSE(Slot().timeout_derived);
  SimClearLog();
  ASSERT_EQ(Grab(), FG_OK);
  EXPECT_EQ(SimCallCountOf("GetAcquisitionTimings"), 1);
}

TEST_F(Grabbing, WithoutTimingsTheTimeoutComesFromTheExposure) {
  // The arguments are the function to fail, the status it returns, how many calls to let through
  // first and how many to fail. Here just the next timings call fails, and the grab has to succeed
  // without it.
  SimFail("GetAcquisitionTimings", ATM_ERROR_ACK, 0, 1);
  ASSERT_EQ(Grab(), FG_OK);
  EXPECT_EQ(Slot().grab_timeout, 5100);
  EXPECT_THAT(SdkCalls(), ::testing::Contains("WaitForAcquisitionTimeOut(5100)"));
}

// A cycle of a million seconds gives more milliseconds than an int32_t holds.
TEST_F(PluginTest, DerivedTimeoutSaturates) {
  // The camera model is a text file written for this test. It raises the exposure limit above the
  // 3e6 s set below, and it has to be selected before the open.
  const std::string model = ::testing::TempDir() + "/long-exposure.model";
  FILE *file = std::fopen(model.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("base = emccd512\nwidth = 1024\nheight = 1024\nmax_exposure = 10000000\n", file);
  std::fclose(file);
  ASSERT_EQ(SimSelectModel(model.c_str()), 0);
  // With the time scale at 0 the simulated camera finishes at once, so an exposure of weeks costs
  // the test no time.
  SimSetTimeScale(0);
  ASSERT_EQ(Open(), FG_OK);
  // 3e6 s are 3e9 ms, beyond the int32_t limit of 2147483647 even before the 5000 ms margin is
  // added. The expected result is the limit itself, not a wrapped negative number.
  ASSERT_EQ(SetExposureTime(3e6f), ATM_SUCCESS);
  ASSERT_EQ(Grab(), FG_OK);
  EXPECT_EQ(Slot().grab_timeout, std::numeric_limits<int32_t>::max());
  std::remove(model.c_str());
}

TEST_F(Grabbing, UnlimitedTimeoutWaitsWithoutLimitAndIsNeverDerived) {
  // Sets the slot directly, as if the user had chosen the time-out: -1 selects the wait without a
  // limit, and the user flag keeps the grab from deriving a value over it.
  Slot().grab_timeout = -1;
  Slot().timeout_user_set = true;
  ASSERT_EQ(Grab(), FG_OK);
  ASSERT_EQ(Grab(), FG_OK);
  EXPECT_EQ(SimCallCountOf("GetAcquisitionTimings"), 0);
  EXPECT_EQ(SimCallCountOf("WaitForAcquisitionTimeOut"), 0);
  EXPECT_EQ(SimCallCountOf("WaitForAcquisition"), 2);
  EXPECT_EQ(Slot().grab_timeout, -1);
}

TEST_F(Grabbing, BuffersAlternateAndTheImageComesFromTheFilledOne) {
  // The value after each grab. The slot starts at buffer 0, so the first grab fills 0 and leaves 1
  // as the next.
  const int32_t expected_next[] = {1, 0, 1, 0};
  for (int64_t frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE("grab " + std::to_string(frame));
    // Has to be read before the grab, which moves next_buffer on to the other buffer.
    const int32_t filled = Slot().next_buffer;
    ASSERT_EQ(Grab(), FG_OK);
    EXPECT_EQ(Slot().next_buffer, expected_next[frame]);
    // Two bytes for each of the 5000 pixels. Comparing with the buffer just filled catches an
    // image copied from the wrong one, which the alternating index alone would not show.
    EXPECT_EQ(std::memcmp(image_.pixels, Slot().InstFrameBuffer[filled], 100 * 50 * 2), 0);
    ExpectFrame(frame);
  }
}

TEST_F(Grabbing, NoHostMemoryIsTakenPerGrab) {
  // The first grab stays outside the count, since the host image that later grabs reuse may be
  // created here. The forty grabs after it, of both kinds, must leave both counters unchanged.
  ASSERT_EQ(Grab(), FG_OK);
  const int64_t allocations = VTestAllocCount();
  const int64_t images = VTestImageAllocs();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Grab(), FG_OK);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(GrabAsync(1e9), FG_OK);
  EXPECT_EQ(VTestAllocCount(), allocations);
  EXPECT_EQ(VTestImageAllocs(), images) << "the host's recycled image is reused";
}

// The time-out is derived before the pending acquisition is aborted. The aborted acquisition uses
// up frame 0, so the image that arrives is frame 1.
TEST_F(Grabbing, SynchronousGrabAbortsAPendingAcquisition) {
  ASSERT_EQ(Handle().GrabStartAsync(1000), FG_OK);
  ASSERT_EQ(Grab(), FG_OK);
  EXPECT_THAT(SdkCalls(), ElementsAre("StartAcquisition()", "GetAcquisitionTimings()",
                                      "AbortAcquisition()", "StartAcquisition()", Wait(),
                                      Fetch()));
  EXPECT_FALSE(Slot().acquiring);
  ExpectFrame(1);
}

TEST_F(Grabbing, StartAsyncTwiceAbortsTheFirst) {
  ASSERT_EQ(Handle().GrabStartAsync(10), FG_OK);
  // The first start, as if made a second ago.
  Slot().start_time = ClockAt(MillisOf(Slot().start_time) - 1000);
  // Taken after the first start was moved back a second, so the check below fails if the second
  // start leaves the old stamp in place.
  const int64_t before = WallMillis();
  ASSERT_EQ(Handle().GrabStartAsync(20), FG_OK);
  EXPECT_THAT(SdkCalls(),
              ElementsAre("StartAcquisition()", "AbortAcquisition()", "StartAcquisition()"));
  EXPECT_TRUE(Slot().acquiring);
  EXPECT_EQ(Slot().max_delay, 20);
  EXPECT_GE(MillisOf(Slot().start_time), before) << "the second start's time";
}

TEST_F(Grabbing, FailureStatusDoesNotDependOnTheMessageFlag) {
  // Switches the message output off. Both failing calls, the asynchronous start and the grab, must
  // still return their error status while nothing is printed.
  VDoLowError = 0;
  SimFail("StartAcquisition", ATM_ERROR_ACK, 0, 2);
  EXPECT_EQ(Handle().GrabStartAsync(1), FG_ERR_ACQUISITION);
  EXPECT_EQ(Grab(), FG_ERR_ACQUISITION);
  EXPECT_TRUE(Messages().empty());
}

// The rounded delay is stored even when the start fails: 33.2 becomes 33, although nothing is
// acquiring afterwards.
TEST_F(Grabbing, StartAsyncFailureReports5306) {
  SimFail("StartAcquisition", ATM_ERROR_ACK, 0, 1);
  EXPECT_EQ(Handle().GrabStartAsync(33.2), FG_ERR_ACQUISITION);
  EXPECT_THAT(Messages(), ElementsAre("StartAcquisition: FGGrabStartAsync"));
  EXPECT_FALSE(Slot().acquiring);
  EXPECT_EQ(Slot().max_delay, 33);
}

// Start, collect and restart: each asynchronous grab takes the acquisition the previous call
// started and leaves the next one running.
TEST_F(Grabbing, AsynchronousGrabsPipelineTheAcquisitions) {
  // A limit of 1e9 ms is more than eleven days and still fits an int32_t, so no frame in this test
  // is discarded for its age.
  ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  ASSERT_EQ(GrabAsync(1e9), FG_OK);
  EXPECT_THAT(SdkCalls(), ElementsAre("StartAcquisition()", "GetAcquisitionTimings()", Wait(),
                                      Fetch(), "StartAcquisition()"));
  ExpectFrame(0);
  EXPECT_TRUE(Slot().acquiring);
  EXPECT_EQ(Record().async_grab, 0) << "cleared by the successful grab";
  for (int64_t frame = 1; frame < 5; ++frame) {
    SimClearLog();
    ASSERT_EQ(GrabAsync(1e9), FG_OK);
    // The timings call is gone from the second grab on, as the first one already derived the
    // time-out.
    EXPECT_THAT(SdkCalls(), ElementsAre(Wait(), Fetch(), "StartAcquisition()"));
    ExpectFrame(frame);
    // Each delivered frame flips the buffer once: after frame 1 the index is (1 + 1) % 2 = 0.
    EXPECT_EQ(Slot().next_buffer, static_cast<int32_t>((frame + 1) % 2));
  }
  EXPECT_TRUE(Slot().acquiring);
}

TEST_F(Grabbing, TooOldFrameIsDiscardedAndReplacedInTheSameBuffer) {
  ASSERT_EQ(Handle().GrabStartAsync(5), FG_OK);
  // Comes after the start, which stamps its own time. The pending frame is now at least 30 ms old,
  // against a limit of 5 ms.
  Slot().start_time = ClockAt(WallMillis() - 30);
  ASSERT_EQ(GrabAsync(5), FG_OK);
  // The old frame is waited for and fetched before it is thrown away; then a new acquisition is
  // started, collected and delivered. The last start is the usual restart for the next grab.
  EXPECT_THAT(SdkCalls(),
              ElementsAre("StartAcquisition()", "GetAcquisitionTimings()", Wait(), Fetch(),
                          "StartAcquisition()", Wait(), Fetch(), "StartAcquisition()"));
  ExpectFrame(1);
  EXPECT_EQ(Slot().next_buffer, 1) << "the discarded frame did not advance the buffers";
}

// The limit given to the grab replaces the one given to the start: under the 0 ms of the start
// this 30 ms old frame would be discarded, under 10000 ms it is delivered.
TEST_F(Grabbing, YoungEnoughFrameIsDelivered) {
  ASSERT_EQ(Handle().GrabStartAsync(0), FG_OK);
  Slot().start_time = ClockAt(WallMillis() - 30);
  ASSERT_EQ(GrabAsync(10000), FG_OK);
  EXPECT_EQ(SimCallCountOf("StartAcquisition"), 2) << "collected, then restarted";
  ExpectFrame(0);
}

// An age of exactly max_delay is still young enough; one millisecond more is too old. The age
// is exact only when the grab ran within one millisecond of the clock, so a grab that straddled
// a tick is tried again.
TEST_F(Grabbing, AgeEqualToTheMaximumDelayIsYoungEnough) {
  constexpr int64_t kAge = 50;
  constexpr int kAttempts = 200;
  // With the age fixed at 50 ms, the limit 50 delivers the pending frame and the limit 49 discards
  // it.
  for (const int32_t max_delay : {50, 49}) {
    SCOPED_TRACE(Call("max_delay", max_delay));
    const bool delivered = max_delay >= kAge;
    bool exact = false;
    for (int attempt = 0; attempt < kAttempts && !exact; ++attempt) {
      // From the second attempt on this also aborts the acquisition that the previous grab
      // restarted.
      ASSERT_EQ(Handle().GrabStartAsync(max_delay), FG_OK);
      const int64_t now = WallMillis();
      Slot().start_time = ClockAt(now - kAge);
      // Drops the start made above, so the count below holds only the grab's own starts: one
      // restart, or a replacement and a restart.
      SimClearLog();
      ASSERT_EQ(GrabAsync(max_delay), FG_OK);
      // If the clock still shows the same millisecond after the grab, any reading inside the grab
      // showed it too, and the age was exactly 50.
      exact = WallMillis() == now;
      if (!exact) continue;
      EXPECT_EQ(SimCallCountOf("StartAcquisition"), delivered ? 1 : 2)
          << (delivered ? "collected, then restarted" : "discarded, acquired anew, restarted");
      // Every attempt delivers one frame, including those whose timing was not exact, so the
      // parity of the attempt number gives the buffer: 1 after attempt 0, 0 after attempt 1.
      EXPECT_EQ(Slot().next_buffer, attempt % 2 == 0 ? 1 : 0) << "one frame delivered";
    }
    EXPECT_TRUE(exact) << "no grab finished within one millisecond in " << kAttempts;
    // The number of attempts varies from run to run. Ending the pending acquisition and setting
    // the buffer back to 0 gives the next limit the starting state that the parity check assumes.
    ASSERT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK);
    Slot().next_buffer = 0;
  }
}

// The restart after an asynchronous grab stamps its own start, whichever path gave the frame.
TEST_F(Grabbing, RestartSetsTheStartTime) {
  for (const bool pending : {true, false}) {
    SCOPED_TRACE(pending ? "collected a pending acquisition" : "nothing pending");
    if (pending) {
      ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
      // An old stamp, still far within the limit. If the restart kept it, the check against the
      // time before the grab would fail.
      Slot().start_time = ClockAt(WallMillis() - 10000);
    } else {
      // The grab of the first round left a restarted acquisition running, which has to be ended
      // before the case with nothing pending can be tested.
      ASSERT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK);
      Slot().start_time = ClockAt(0);
    }
    const int64_t before = WallMillis();
    ASSERT_EQ(GrabAsync(1e9), FG_OK);
    const int64_t after = WallMillis();
    EXPECT_TRUE(Slot().acquiring);
    EXPECT_GE(MillisOf(Slot().start_time), before);
    EXPECT_LE(MillisOf(Slot().start_time), after);
  }
}

// With nothing pending there is nothing to abort or collect: the grab runs a whole acquisition of
// its own, and the second start is the restart.
TEST_F(Grabbing, AsynchronousGrabWithoutPendingAcquisitionAcquiresThenRestarts) {
  ASSERT_EQ(GrabAsync(100), FG_OK);
  EXPECT_THAT(SdkCalls(), ElementsAre("GetAcquisitionTimings()", "StartAcquisition()", Wait(),
                                      Fetch(), "StartAcquisition()"));
  EXPECT_TRUE(Slot().acquiring);
  ExpectFrame(0);
}

TEST_F(Grabbing, NoRestartWhenSwitchedOff) {
  Slot().start_async_after_grab_async = false;
  ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  ASSERT_EQ(GrabAsync(1e9), FG_OK);
  // The single start is the one made by GrabStartAsync; the grab only collected it.
  EXPECT_EQ(SimCallCountOf("StartAcquisition"), 1);
  EXPECT_FALSE(Slot().acquiring);
}

// The extended call reports that it is not supported, yet it leaves a mark in the record. The
// following ordinary grab then takes the asynchronous path, and its success clears the mark.
TEST_F(Grabbing, ExtendedAsyncMarksTheNextGrabAsynchronous) {
  ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  EXPECT_EQ(Class().grab_extended_async(Plugin().Proc(), &Record(), 1e9, nullptr, nullptr,
                                        nullptr, nullptr, nullptr),
            FG_ERR_NOT_SUPPORTED);
  EXPECT_EQ(Record().async_grab, 1);
  SimClearLog();
  ASSERT_EQ(Grab(), FG_OK);
  EXPECT_THAT(SdkCalls(),
              ElementsAre("GetAcquisitionTimings()", Wait(), Fetch(), "StartAcquisition()"))
      << "collected instead of aborted, then restarted";
  EXPECT_EQ(Record().async_grab, 0);
}

struct DelayCase {
  double max_delay;
  int32_t rounded;
};

TEST_F(Grabbing, MaximumDelayIsRoundedHalfUpAndSaturates) {
  // The expected values are those of adding 0.5 and cutting toward zero: 99.4 gives 99.9 and then
  // 99, while -1 gives -0.5 and then 0, and -1.5 gives -1. Not-a-number becomes 0, and values
  // outside the int32_t range take the nearest limit.
  const DelayCase cases[] = {{99.5, 100},
                             {99.4, 99},
                             {-1, 0},
                             {-1.5, -1},
                             {0, 0},
                             {std::nan(""), 0},
                             {1e300, std::numeric_limits<int32_t>::max()},
                             {-1e300, std::numeric_limits<int32_t>::min()},
                             {std::numeric_limits<double>::infinity(),
                              std::numeric_limits<int32_t>::max()},
                             {2147483646.7, std::numeric_limits<int32_t>::max()}};
  for (const DelayCase &c : cases) {
    ASSERT_EQ(Handle().GrabStartAsync(c.max_delay), FG_OK);
    EXPECT_EQ(Slot().max_delay, c.rounded) << "start, max delay " << c.max_delay;
    // A value that no case expects, so each of the three entry points has to store the delay
    // itself instead of passing on what the previous one left.
    Slot().max_delay = 12345;
    ASSERT_EQ(GrabAsync(c.max_delay), FG_OK);
    EXPECT_EQ(Slot().max_delay, c.rounded) << "grab, max delay " << c.max_delay;
    Slot().max_delay = 12345;
    Class().grab_extended_async(Plugin().Proc(), &Record(), c.max_delay, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    EXPECT_EQ(Slot().max_delay, c.rounded) << "extended, max delay " << c.max_delay;
    // Removes the mark set by the extended call, so that it does not carry over into the next
    // case.
    Record().async_grab = 0;
  }
}

// Failures inside GrabImg: each returns its status through the wrapped call, prints its text,
// aborts after every failed wait, and leaves variable 64 at 0 and the count unwritten.
struct GrabFailureCase {
  // Also becomes the end of the test's name, so it has to be unique in the table and made of
  // letters and digits.
  const char *name;
  bool pending;  // an acquisition was started by FGGrabStartAsync first
  bool async;
  const char *function;
  // How many calls of the function succeed before the failing one; 0 makes the first call after
  // the set-up fail.
  int32_t skip;
  int32_t status;
  // A printf format whose %d is filled with the camera's error code.
  const char *message;
  bool acquiring_after;
  int32_t next_buffer_after;
};

// GoogleTest finds this by its name and prints the case's name in failure output instead of the
// raw bytes of the struct.
void PrintTo(const GrabFailureCase &c, std::ostream *os) { *os << c.name; }

class GrabFailure : public Grabbing, public ::testing::WithParamInterface<GrabFailureCase> {};

// Each row runs one grab with a single injected camera failure and checks what the host sees, what
// the slot holds and what the camera was told. The failure is set up after the optional
// asynchronous start, so that a failing StartAcquisition hits the grab and not the preparation.
TEST_P(GrabFailure, ReportsAndLeavesTheDocumentedState) {
  const GrabFailureCase &c = GetParam();
  if (c.pending) {
    ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  }
  SimClearLog();
  VTestSetGlobalVar64(55);
  SimFail(c.function, ATM_ERROR_ACK, c.skip, 1);
  const int32_t status = c.async ? GrabAsync(1e9) : Grab();
  EXPECT_EQ(status, c.status);
  char message[128];
  std::snprintf(message, sizeof message, c.message, ATM_ERROR_ACK);
  EXPECT_THAT(Messages(), ElementsAre(message));
  EXPECT_EQ(Slot().acquiring, c.acquiring_after);
  // Each row expects 0 here: a grab that fails does not move on to the other buffer, so the next
  // grab fills the same one.
  EXPECT_EQ(Slot().next_buffer, c.next_buffer_after);
  EXPECT_EQ(VTestGlobalVar64(), 0) << "variable 64 stays 0 after a failed frame";
  EXPECT_EQ(num_image_, -7) << "count not written";
  EXPECT_EQ(Record().async_grab, c.async ? 1 : 0) << "unchanged by a failed grab";
  // The wrapped GrabImg, and for an asynchronous grab the wrapped FGGrab, reach the processor.
  ASSERT_EQ(ProcessErrors().count(), c.async ? 2 : 1);
  // The inner call fails first and is therefore reported first; the outer FGGrab follows with the
  // status passed up to it.
  EXPECT_EQ(ProcessErrors()[0].text, "GrabImg (proc_id, fginst, &readBuffer)");
  EXPECT_EQ(ProcessErrors()[0].status, c.status);
  if (c.async) {
    EXPECT_EQ(ProcessErrors()[1].text, "FGGrab(proc_id, fginst, image, num_image)");
  }
  const std::vector<std::string> calls = SdkCalls();
  const std::string function = c.function;
  // Tests for the prefix, so it covers the wait with a time-out as well as the one without.
  if (function.rfind("WaitFor", 0) == 0) {
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "AbortAcquisition()") << "every failed wait is followed by an abort";
  }
  // A failed grab leaves both of these changed, as checked above; they are put back by hand.
  Record().async_grab = 0;
  VTestSetGlobalVar64(0);
}

// Read a row in the order of the struct's fields. AsyncWaitFails, for example, starts an
// acquisition first, grabs asynchronously, fails the first timed wait, and expects a time-out
// status, its message, nothing acquiring and buffer 0 still next.
INSTANTIATE_TEST_SUITE_P(
    Table, GrabFailure,
    ::testing::Values(
        GrabFailureCase{"AbortFails", true, false, "AbortAcquisition", 0, FG_ERR_SET_PARAM,
                        "Error aborting the active acquisition. Error code: %d", false, 0},
        GrabFailureCase{"StartFails", false, false, "StartAcquisition", 0, FG_ERR_ACQUISITION,
                        "Error during start a new acquisition. Error code: %d", false, 0},
        GrabFailureCase{"WaitFails", false, false, "WaitForAcquisitionTimeOut", 0,
                        FG_ERR_TIMEOUT, "Error while waiting for the new grab. Error code: %d",
                        false, 0},
        GrabFailureCase{"FetchFails", false, false, "GetMostRecentImage16", 0,
                        FG_ERR_ACQUISITION, "Error during get the most recent image. Error code: %d",
                        false, 0},
        GrabFailureCase{"AsyncWaitFails", true, true, "WaitForAcquisitionTimeOut", 0,
                        FG_ERR_TIMEOUT, "Error during asynchronous grab. Error code: %d", false,
                        0},
        // The failed fetch ends the acquisition: the next grab starts afresh.
        GrabFailureCase{"AsyncFetchFails", true, true, "GetMostRecentImage16", 0,
                        FG_ERR_ACQUISITION,
                        "Error during get the most recent asynchronous image. Error code: %d",
                        false, 0},
        GrabFailureCase{"FreshAsyncStartFails", false, true, "StartAcquisition", 0,
                        FG_ERR_ACQUISITION, "Error during start a new acquisition. Error code: %d",
                        false, 0}),
    [](const ::testing::TestParamInfo<GrabFailureCase> &info) {
      return std::string(info.param.name);
    });

// After a failed asynchronous wait the acquisition is gone: the next asynchronous grab
// acquires afresh instead of waiting on it again.
TEST_F(Grabbing, AsynchronousGrabRecoversAfterAFailedWait) {
  ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  // The abort that follows the failed wait costs frame 0, which is why the second grab delivers
  // frame 1. The time-out was already derived by the failed grab, so no timings call appears in
  // the list.
  SimFail("WaitForAcquisitionTimeOut", ATM_NO_NEW_DATA, 0, 1);
  ASSERT_EQ(GrabAsync(1e9), FG_ERR_TIMEOUT);
  EXPECT_FALSE(Slot().acquiring);
  SimClearLog();
  ASSERT_EQ(GrabAsync(1e9), FG_OK);
  EXPECT_THAT(SdkCalls(), ElementsAre("StartAcquisition()", Wait(), Fetch(), "StartAcquisition()"));
  ExpectFrame(1);
}

// A real wait on the camera's clock: an exposure far longer than the time-out.
TEST_F(Grabbing, WaitTimesOutOnTheCameraClock) {
  // The camera now runs in real time, so the wait really has to expire.
  SimSetTimeScale(1);
  ASSERT_EQ(SetExposureTime(5.0f), ATM_SUCCESS);
  // A derived time-out would be over 5000 ms plus the 5 s exposure, and the wait would succeed.
  // The user flag keeps the 30 ms in force.
  Slot().grab_timeout = 30;
  Slot().timeout_user_set = true;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Grab(), FG_ERR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
  EXPECT_THAT(SdkCalls(), ElementsAre("SetExposureTime(5)", "StartAcquisition()",
                                      "WaitForAcquisitionTimeOut(30)", "AbortAcquisition()"));
  EXPECT_EQ(SimIsAcquiring(), 0);
}

// The failure comes after the frame was taken, so the grab's own results stand: the count is 1,
// the buffer has moved on and variable 64 is back at 91. Only the delivery is missing, and the
// frame is counted as lost.
TEST_F(Grabbing, FailedNewImageRestoresVariable64AndReportsItsStatus) {
  VTestSetGlobalVar64(91);
  VTestFail("VNewImage", 4321, 0, 1);
  EXPECT_EQ(Grab(), 4321);
  EXPECT_EQ(VTestGlobalVar64(), 91);
  EXPECT_EQ(num_image_, 1);
  EXPECT_EQ(Slot().next_buffer, 1);
  EXPECT_EQ(ProcessErrors().count(), 0) << "VNewImage is a plain call";
  EXPECT_EQ(Slot().frames.delivered, 0) << "the host got no image of the frame";
  EXPECT_EQ(Slot().frames.lost, 1);
  EXPECT_EQ(Slot().frames.frame_index, 0);
}

struct GlVarFailureCase {
  const char *name;
  // Counted from 1; the test subtracts 1 to get the number of calls to let through.
  int64_t failing_call;  // 1 read, 2 set to 0, 3 restore
  // A failed read or a failed write of 0 leaves the original 44 in place. A failed restore leaves
  // the 0 that the grab wrote.
  int32_t var64_after;
  // Whether the sequence got as far as the acquisition, which lies between the second and the
  // third access.
  bool grabbed;
};

void PrintTo(const GlVarFailureCase &c, std::ostream *os) { *os << c.name; }

class GlVarFailure : public Grabbing, public ::testing::WithParamInterface<GlVarFailureCase> {};

TEST_P(GlVarFailure, EndsTheGrabByTheWrappedCallRule) {
  const GlVarFailureCase &c = GetParam();
  VTestSetGlobalVar64(44);
  VTestFail("VAccessGlVar", 4444, c.failing_call - 1, 1);
  // The host's error handler returns a status different from the failing call's. The grab has to
  // return the handler's 4445, while the handler itself is given 4444.
  VTestSetProcessErrResult(4445);
  EXPECT_EQ(Grab(), 4445);
  EXPECT_EQ(ProcessErrors()[0].status, 4444);
  EXPECT_EQ(VTestGlobalVar64(), c.var64_after);
  EXPECT_EQ(SimCallCountOf("StartAcquisition"), c.grabbed ? 1 : 0);
  // When only the restore fails the count has already been written, so it is 1 although the grab
  // returns an error.
  EXPECT_EQ(num_image_, c.grabbed ? 1 : -7);
  VTestSetGlobalVar64(0);
}

INSTANTIATE_TEST_SUITE_P(Table, GlVarFailure,
                         ::testing::Values(GlVarFailureCase{"Read", 1, 44, false},
                                           GlVarFailureCase{"SetToZero", 2, 44, false},
                                           GlVarFailureCase{"Restore", 3, 0, true}),
                         [](const ::testing::TestParamInfo<GlVarFailureCase> &info) {
                           return std::string(info.param.name);
                         });

// The wrapped calls of a grab, as the host's tracer receives them, on the lines of the calls.
struct GrabTraceInfo {
  // The call as written in the source. It is used to find the line, and in an FG_PARALLEL build it
  // is also the traced text.
  const char *source;
  // The same call after macro expansion, which is the traced text in the other build: GV_READ_INFO
  // turns into 1, GV_WRITE_INFO into 0 and NULL into ((void *)0). Spaces count, as the texts are
  // compared exactly.
  const char *expanded;
  int occurrence;  // which source line of that text, for the restore written twice
};

const GrabTraceInfo kReadVar = {
    "VAccessGlVar(proc_id,64,GV_READ_INFO,&save,(double)0,(char *)NULL,(Vkey)NULL,0)",
    "VAccessGlVar(proc_id,64,1,&save,(double)0,(char *)((void *)0),(Vkey)((void *)0),0)", 0};
const GrabTraceInfo kClearVar = {
    "VAccessGlVar(proc_id,64,GV_WRITE_INFO,NULL,(double)0,(char *)NULL,(Vkey)NULL,0)",
    "VAccessGlVar(proc_id,64,0,((void *)0),(double)0,(char *)((void *)0),(Vkey)((void *)0),0)",
    0};
const GrabTraceInfo kGrabImg = {"GrabImg (proc_id, fginst, &readBuffer)",
                                "GrabImg (proc_id, fginst, &readBuffer)", 0};
// A successful grab restores the variable on the second source line with this text; after a failed
// VNewImage it is the first one, as the next constant but one says.
const GrabTraceInfo kRestoreVar = {
    "VAccessGlVar(proc_id,64,GV_WRITE_INFO,NULL,(double)save,(char *)NULL,(Vkey)NULL,0)",
    "VAccessGlVar(proc_id,64,0,((void *)0),(double)save,(char *)((void *)0),(Vkey)((void *)0),0)",
    1};
const GrabTraceInfo kRestoreAfterNewImage = {kRestoreVar.source, kRestoreVar.expanded, 0};
const GrabTraceInfo kGrab = {"FGGrab(proc_id, fginst, image, num_image)",
                             "FGGrab(proc_id, fginst, image, num_image)", 0};

// Looks the line number up in the source at run time, so moving code in Acquisition.cpp does not
// break the tests. Changing the text of a wrapped call, or the order of the two restores, does.
void ExpectTraced(int32_t spy, const GrabTraceInfo &trace) {
  const std::vector<int32_t> lines = SourceLinesOf("Acquisition.cpp", trace.source);
  // Guards the index used below, which would otherwise run past the end when the text is not found
  // often enough.
  ASSERT_GT(lines.size(), static_cast<size_t>(trace.occurrence)) << trace.source;
#ifdef FG_PARALLEL
  EXPECT_EQ(Spies()[spy].text, trace.source);
#else
  EXPECT_EQ(Spies()[spy].text, trace.expanded);
#endif
  EXPECT_EQ(Spies()[spy].line, lines[trace.occurrence]) << trace.source;
  // The tracer receives this fixed name, not the name of the source file that is searched for the
  // line.
  EXPECT_EQ(Spies()[spy].file, ".\\CIOAndor");
}

TEST_F(Grabbing, GrabsTraceTheirWrappedCalls) {
  VROInfo.spy_on = 1;
  VROInfo.spy_proc = 1;
  ASSERT_EQ(Grab(), FG_OK);
  ASSERT_EQ(Spies().count(), 4);
  ExpectTraced(0, kReadVar);
  ExpectTraced(1, kClearVar);
  ExpectTraced(2, kGrabImg);
  ExpectTraced(3, kRestoreVar);

  // Starts an empty list of traces for the next grab; the spy switches are set again after it.
  VTestReset();
  VROInfo.spy_on = 1;
  VROInfo.spy_proc = 1;
  ASSERT_EQ(GrabAsync(10), FG_OK);
  // The asynchronous grab adds its own wrapped FGGrab in front, which shifts the four calls by one
  // and puts the restore at index 4.
  ASSERT_EQ(Spies().count(), 5);
  ExpectTraced(0, kGrab);
  ExpectTraced(1, kReadVar);
  ExpectTraced(4, kRestoreVar);

  VTestReset();
  VROInfo.spy_on = 1;
  VROInfo.spy_proc = 1;
  VTestFail("VNewImage", 4321, 0, 1);
  EXPECT_EQ(Grab(), 4321);
  ASSERT_EQ(Spies().count(), 4);
  // Same text and same position in the trace as after a successful grab; only the line number
  // tells the two restores apart.
  ExpectTraced(3, kRestoreAfterNewImage);
  VROInfo.spy_on = 0;
}

// ---- The camera's documented answers: what has ended, what is still acquiring ----------------

int32_t ReadInteger(velmora::FgHandle &handle, const char *name, int32_t *value) {
  std::vector<Vcpar> values;
  const int32_t status = handle.GetParam(name, &values);
  // Writes the value only on success, so a caller that preset its variable can tell that nothing
  // was delivered.
  if (status == FG_OK && !values.empty()) *value = values[0].value.i;
  return status;
}

// On the instant clock every acquisition has ended by the time the plug-in aborts it; the
// camera says so with "not acquiring", which ends nothing more.
TEST_F(Grabbing, SynchronousGrabAfterAsynchronousOnesAndLaterAbortsSucceed) {
  ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  ASSERT_EQ(GrabAsync(1e9), FG_OK);
  ASSERT_EQ(GrabAsync(1e9), FG_OK);
  // The asynchronous grabs took frames 0 and 1 and left frame 2 running. This grab aborts that one
  // and takes frame 3.
  ASSERT_EQ(Grab(), FG_OK);
  ExpectFrame(3);
  EXPECT_FALSE(Slot().acquiring);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
    // Counted before the call, so the check shows that the abort reaches the camera each time even
    // though the acquisition has already ended there.
    const int64_t aborts = SimCallCountOf("AbortAcquisition");
    EXPECT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK) << i;
    EXPECT_EQ(SimCallCountOf("AbortAcquisition"), aborts + 1);
    EXPECT_FALSE(Slot().acquiring) << i;
  }
  EXPECT_TRUE(Messages().empty());
}

// The failed fetch ended the acquisition, so the next grab does not collect it again.
TEST_F(Grabbing, AsynchronousGrabAfterAFailedFetchStartsAfresh) {
  ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  SimFail("GetMostRecentImage16", ATM_ERROR_ACK, 0, 1);
  ASSERT_EQ(GrabAsync(1e9), FG_ERR_ACQUISITION);
  SimClearLog();
  ASSERT_EQ(GrabAsync(1e9), FG_OK);
  EXPECT_THAT(SdkCalls(), ElementsAre("StartAcquisition()", Wait(), Fetch(), "StartAcquisition()"));
  ExpectFrame(1);
}

// The frame is fetched before the restart: a refused restart still delivers it.
TEST_F(Grabbing, FailedRestartDeliversTheFrameAndTheNextGrabAcquiresAnew) {
  ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  // Set up after the first start, so the first StartAcquisition call it meets is the restart
  // inside the grab.
  SimFail("StartAcquisition", ATM_ERROR_ACK, 0, 1);
  ASSERT_EQ(GrabAsync(1e9), FG_OK);
  EXPECT_EQ(num_image_, 1);
  ExpectFrame(0);
  EXPECT_THAT(Messages(),
              ElementsAre("Error during start a new asynchronous acquisition. Error code: 20013"));
  // With the flag down the next grab does not wait for an acquisition that was never started; it
  // acquires frame 1 itself.
  EXPECT_FALSE(Slot().acquiring);
  EXPECT_EQ(Slot().next_buffer, 1);
  SimClearLog();
  ASSERT_EQ(GrabAsync(1e9), FG_OK);
  EXPECT_THAT(SdkCalls(), ElementsAre("StartAcquisition()", Wait(), Fetch(), "StartAcquisition()"));
  ExpectFrame(1);
  EXPECT_TRUE(Slot().acquiring);
}

// A USB camera that reports acquiring for 20 ms after each frame: restarts, fresh starts and
// preparations are tried again until it is idle.
TEST_F(Grabbing, CameraStillFinishingItsLastFrameIsWaitedFor) {
  SimSetTimeScale(1);
  SimSetIdleLag(20);
  ASSERT_EQ(Handle().SetReal("exposure", 0.001), FG_OK);
  ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(GrabAsync(1e9), FG_OK) << "asynchronous grab " << i;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Grab(), FG_OK) << "synchronous grab " << i;
  ASSERT_EQ(Handle().SetInt("do_prepare_acquisition", 1), FG_OK);
  EXPECT_TRUE(Messages().empty());
  // Without the lag there would be exactly 8 starts: one asynchronous start, four restarts and
  // three synchronous ones. More than 8 proves that some were refused and repeated.
  EXPECT_GT(SimCallCountOf("StartAcquisition"), 8) << "some starts met the lag";
}

TEST_F(Grabbing, CameraThatStaysAcquiringFailsTheStartAfter50ms) {
  // A count of -1 makes every start fail until the setting is withdrawn at the end of the test.
  SimFail("StartAcquisition", ATM_ACQUIRING, 0, -1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Grab(), FG_ERR_ACQUISITION);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
  EXPECT_GT(SimCallCountOf("StartAcquisition"), 2);
  // The upper bound shows that the retries pause between calls: at most 52 starts in a wait of at
  // least 50 ms, not a busy loop.
  EXPECT_LE(SimCallCountOf("StartAcquisition"), 52);
  EXPECT_THAT(Messages(), ElementsAre("Error during start a new acquisition. Error code: 20072"));
  SimFail("StartAcquisition", 0, 0, 0);
}

// Live view on a running clock: while the camera acquires, it gives no temperature.
TEST_F(Grabbing, TemperatureDuringLiveViewIsTheLastOneTheCameraReported) {
  SimSetTimeScale(1);
  // An exposure of 100 s on the running clock keeps the camera acquiring until the test aborts it.
  ASSERT_EQ(Handle().SetReal("exposure", 100.0), FG_OK);
  ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  int32_t temperature = 12345;
  EXPECT_EQ(ReadInteger(Handle(), "temperature", &temperature), FG_ERR_GET_PARAM)
      << "nothing reported since the open";
  EXPECT_TRUE(Messages().empty());
  ASSERT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK);
  // Now that the camera is idle it gives a real reading, which the plug-in keeps for the reads
  // made during the next acquisition.
  ASSERT_EQ(ReadInteger(Handle(), "temperature", &temperature), FG_OK);
  const int32_t reported = temperature;
  EXPECT_EQ(reported, SimTemperature());
  ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  temperature = 12345;
  EXPECT_EQ(ReadInteger(Handle(), "temperature", &temperature), FG_OK);
  EXPECT_EQ(temperature, reported);
  std::vector<Vcpar> status;
  ASSERT_EQ(Handle().GetParam("temperature_status", &status), FG_OK);
  EXPECT_STREQ(status[0].value.s, "Unable to get temperature. Acquisition in progress.");
  // Unplugged: the camera answers nothing the plug-in can report.
  SimFail("GetTemperature", ATM_ERROR_ACK, 0, 1);
  EXPECT_EQ(ReadInteger(Handle(), "temperature", &temperature), FG_ERR_GET_PARAM);
  EXPECT_THAT(Messages(), ElementsAre("Error in get the temperature status. Error code: 20013"));
}

// A setting given while the pipelined acquisition exposes ends it first; the next asynchronous
// grab acquires with the setting in force.
struct PendingSettingCase {
  const char *name;
  Vcpar value;
};

TEST_F(Grabbing, SettingsWhileAnAcquisitionIsPendingTakeEffectAtTheNextGrab) {
  SimSetTimeScale(1);
  // Long enough for the exposure to be still running when the setting arrives, short enough for
  // the two grabs of each case to finish quickly.
  ASSERT_EQ(Handle().SetReal("exposure", 0.02), FG_OK);
  // The settings are not taken back between the cases, so each row runs on top of the earlier
  // ones: the binning of 4 is in force when horizontal_binning is set to 1.
  const PendingSettingCase cases[] = {
      {"target_temperature", velmora::IntPar(-20)}, {"em_gain", velmora::IntPar(10)},
      {"cooler", velmora::StringPar("on")},         {"shutter_mode", velmora::StringPar("open")},
      {"hs_speed", velmora::RealPar(10.0)},         {"preamp_gain", velmora::RealPar(2.4)},
      {"frame_transfer", velmora::StringPar("on")}, {"exposure", velmora::RealPar(0.03)},
      {"image_width", velmora::IntPar(80)},         {"binning", velmora::IntPar(4)},
      {"horizontal_binning", velmora::IntPar(1)},   {"start_row", velmora::IntPar(0)},
  };
  for (const PendingSettingCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
    // Without a running acquisition the checks below would pass even if the setting aborted
    // nothing.
    ASSERT_EQ(SimIsAcquiring(), 1);
    EXPECT_EQ(Handle().SetParam(c.name, c.value), FG_OK);
    // The plug-in's flag and the camera's own state are checked separately, as either could be
    // left behind.
    EXPECT_FALSE(Slot().acquiring);
    EXPECT_EQ(SimIsAcquiring(), 0);
    // The first grab acquires afresh with the new setting; the second collects the acquisition
    // that the first one restarted.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(GrabAsync(1e9), FG_OK);
    EXPECT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK);
  }
  EXPECT_TRUE(Messages().empty());
}

// Refusals that need no camera call, and the acquisition controls, leave it pending.
TEST_F(Grabbing, SettingsThatNeverReachTheCameraKeepTheAcquisitionPending) {
  SimSetTimeScale(1);
  ASSERT_EQ(Handle().SetReal("exposure", 100.0), FG_OK);
  ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  // The first three calls are refused for a wrong word, a wrong type and a value out of range,
  // each before the camera is touched. The next two are accepted, but concern only the plug-in's
  // own state.
  EXPECT_EQ(Handle().SetString("cooler", "maybe"), FG_ERR_PARAM_VALUE);
  EXPECT_EQ(Handle().SetInt("em_gain_mode", 1), FG_ERR_PARAM_TYPE);
  EXPECT_EQ(Handle().SetInt("image_width", 0), FG_ERR_PARAM_VALUE);
  EXPECT_EQ(Handle().SetInt("grab_timeout", 9000), FG_OK);
  EXPECT_EQ(Handle().SetString("start_async_after_grab_async", "enable"), FG_OK);
  // Fails with the status of a refused setting, and still must not end the acquisition.
  EXPECT_EQ(Handle().SetInt("do_force_trigger", 1), FG_ERR_SET_PARAM);
  EXPECT_TRUE(Slot().acquiring);
  EXPECT_EQ(SimIsAcquiring(), 1);
  // SetUp cleared the log, so this covers the whole test up to here; the abort below is the first
  // one.
  EXPECT_EQ(SimCallCountOf("AbortAcquisition"), 0);
  EXPECT_EQ(Handle().SetInt("do_abort_grab", 1), FG_OK);
  EXPECT_EQ(SimIsAcquiring(), 0);
}

}  // namespace
}  // namespace plugin_test
