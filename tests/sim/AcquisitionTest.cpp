// Simulator acquisition: timings, waits and time-outs, abort, time scale, triggers.
#include <algorithm>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "SimTestSupport.h"

namespace {

// Checks the simulated camera's acquisition life cycle through its SDK calls: settings are made, a
// start begins the scan, a wait takes the completion event, and the test then compares status,
// frame counts, timings or pixels. What a start leaves behind depends on the time scale passed to
// Open: at 0 a single scan is over when the start returns, at 1 it runs in real time, and at 20 it
// runs twenty times faster. Tests of a pending exposure therefore pair a running clock with
// exposures far longer than their waits.
constexpr uint32_t kOk = ATM_SUCCESS;

// Unnamed fields: the camera's defaults after Initialize, the full sensor unbinned.
struct TimingCase {
  const char *what;
  // Indexes into the model's lists, not physical values; the test asks the camera for the MHz and
  // microseconds behind them.
  int channel = 0, hs_index = 0, vs_index = 2;
  // Ranges count from 1 and include both ends, so 1 to 512 is 512 pixels.
  int hbin = 1, vbin = 1, hstart = 1, hend = 512, vstart = 1, vend = 512;
  float exposure = 0.1f;
  int frame_transfer = 0;
};

// Designated initialisers must follow the order of the fields' declaration, and a field left out
// keeps its default. The second channel row thus has 512 / 4 = 128 bins each way, or 16,384
// pixels.
const TimingCase kTimingCases[] = {
    {.what = "defaults, full sensor"},
    {.what = "slowest speeds", .hs_index = 3, .vs_index = 4},
    {.what = "binned region", .hs_index = 1, .vs_index = 0, .hbin = 2, .vbin = 2, .hstart = 11,
     .hend = 210, .vstart = 21, .vend = 120, .exposure = 0.02f},
    {.what = "second channel", .channel = 1, .hs_index = 1, .vs_index = 1, .hbin = 4, .vbin = 4,
     .exposure = 0.5f},
    // A single scan has no next exposure to overlap: frame transfer changes nothing.
    {.what = "frame transfer, exposure longer", .frame_transfer = 1},
    {.what = "frame transfer, readout longer", .hs_index = 3, .vs_index = 4, .exposure = 0.01f,
     .frame_transfer = 1},
};

class TimingTest : public SimTest, public ::testing::WithParamInterface<TimingCase> {};

// Readout = every sensor row at the vertical shift time + every binned pixel at the horizontal
// speed; kinetic = keep-clean + exposure + readout, with or without frame transfer in single
// scan.
TEST_P(TimingTest, KineticCycleFollowsExposureSpeedsAndRegion) {
  const TimingCase &c = GetParam();
  Open();
  ASSERT_EQ(SetADChannel(c.channel), kOk);
  ASSERT_EQ(SetHSSpeed(0, c.hs_index), kOk);
  ASSERT_EQ(SetVSSpeed(c.vs_index), kOk);
  ASSERT_EQ(SetImage(c.hbin, c.vbin, c.hstart, c.hend, c.vstart, c.vend), kOk);
  ASSERT_EQ(SetExposureTime(c.exposure), kOk);
  ASSERT_EQ(SetFrameTransferMode(c.frame_transfer), kOk);
  float hs_mhz = 0, vs_us = 0;
  ASSERT_EQ(GetHSSpeed(c.channel, 0, c.hs_index, &hs_mhz), kOk);
  ASSERT_EQ(GetVSSpeed(c.vs_index, &vs_us), kOk);
  // Integer division counts whole bins. The binned region spans columns 11 to 210 and rows 21 to
  // 120: 200 / 2 = 100 by 100 / 2 = 50, so 5,000 pixels.
  double pixels = static_cast<double>((c.hend - c.hstart + 1) / c.hbin) *
                  ((c.vend - c.vstart + 1) / c.vbin);
  // All 512 rows are shifted even for a smaller or binned region, so only the second term shrinks
  // with the image.
  double readout = 512 * vs_us * 1e-6 + pixels / (hs_mhz * 1e6);
  // No valid time is -1, so a call that reports success without writing its result fails the
  // comparisons below.
  float keep_clean = -1, readout_time = -1;
  ASSERT_EQ(GetKeepCleanTime(&keep_clean), kOk);
  ASSERT_EQ(GetReadOutTime(&readout_time), kOk);
  EXPECT_FLOAT_EQ(keep_clean, 0.002f) << "the model's keep_clean_ms";
  EXPECT_FLOAT_EQ(readout_time, static_cast<float>(readout)) << c.what;
  double kinetic = keep_clean + c.exposure + readout;

  Timings t = ReadTimings();
  EXPECT_FLOAT_EQ(t.exposure, c.exposure) << c.what;
  EXPECT_NEAR(t.kinetic, kinetic, kinetic * 1e-6) << c.what;
  // A single scan has one exposure per image, so the accumulation cycle is as long as the kinetic
  // one.
  EXPECT_NEAR(t.accumulate, kinetic, kinetic * 1e-6) << c.what;
  EXPECT_NEAR(SimReadoutTime(), readout, readout * 1e-9) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Settings, TimingTest, ::testing::ValuesIn(kTimingCases));

using AcquisitionTest = SimTest;

TEST_F(AcquisitionTest, ExposureIsRangeCheckedAndNeverBelowTheCameraMinimum) {
  Open();
  // NAN needs its own entry because every ordered comparison with it is false: a check for values
  // below zero or above the maximum would let it through.
  const float refused[] = {-0.001f, NAN, INFINITY, 3601.0f};
  for (float seconds : refused) {
    EXPECT_EQ(SetExposureTime(seconds), static_cast<uint32_t>(ATM_INVALID_ARGUMENT)) << seconds;
  }
  // Zero is accepted and raised to the camera's minimum of 10 microseconds, which the timings then
  // report.
  ASSERT_EQ(SetExposureTime(0.0f), kOk);
  EXPECT_FLOAT_EQ(ReadTimings().exposure, 1e-5f);
  ASSERT_EQ(SetExposureTime(3600.0f), kOk);
  EXPECT_FLOAT_EQ(ReadTimings().exposure, 3600.0f);
}

// Each mode the camera accepts runs: a mode whose simulation does not exist is refused when it is
// set, as for a camera that lacks it, never accepted and then refused at the start.
TEST_F(AcquisitionTest, OnlyTheModesTheCameraHasAreAcceptedAndEachOneStarts) {
  // ccd2048 lacks read modes 1 and 2, so the same loop expects refusals there that emccd512 does
  // not give.
  const struct {
    const char *model;
    std::vector<int> read_modes;
  } cameras[] = {{"emccd512", {0, 1, 2, 3, 4}}, {"ccd2048", {0, 3, 4}}};
  for (const auto &camera : cameras) {
    SCOPED_TRACE(camera.model);
    Open(camera.model);
    // The loop goes one past each end of the known modes, 0 to 4.
    for (int mode = -1; mode <= 5; ++mode) {
      const bool has = std::count(camera.read_modes.begin(), camera.read_modes.end(), mode) > 0;
      EXPECT_EQ(SetReadMode(mode), has ? kOk : static_cast<uint32_t>(ATM_INVALID_ARGUMENT))
          << mode;
    }
    for (int mode : {0, 4, 6}) {
      EXPECT_EQ(SetAcquisitionMode(mode), static_cast<uint32_t>(ATM_INVALID_ARGUMENT)) << mode;
    }
    // Every pairing is run: 5 x 3 = 15 on emccd512 and 3 x 3 = 9 on ccd2048.
    for (int read_mode : camera.read_modes) {
      for (int acquisition_mode : {1, 2, 5}) {
        ASSERT_EQ(SetReadMode(read_mode), kOk);
        ASSERT_EQ(SetAcquisitionMode(acquisition_mode), kOk);
        EXPECT_EQ(PrepareAcquisition(), kOk);
        EXPECT_EQ(StartAcquisition(), kOk) << read_mode << " " << acquisition_mode;
        EXPECT_EQ(WaitForAcquisitionTimeOut(1000), kOk);
        // Modes 1 and 2 end by themselves, and an abort would then answer ATM_IDLE. Mode 5 runs on
        // until stopped, which has to happen before the next pass sets the modes again.
        if (acquisition_mode == 5) {
          EXPECT_EQ(AbortAcquisition(), kOk);
        }
      }
    }
    // A refused mode leaves the one in force: run till abort still runs.
    ASSERT_EQ(SetAcquisitionMode(5), kOk);
    EXPECT_EQ(SetAcquisitionMode(4), static_cast<uint32_t>(ATM_INVALID_ARGUMENT));
    ASSERT_EQ(StartAcquisition(), kOk);
    EXPECT_EQ(SimIsAcquiring(), 1);
    EXPECT_EQ(AbortAcquisition(), kOk);
    ASSERT_EQ(ShutDown(), kOk);
  }
}

TEST_F(AcquisitionTest, WaitTimesOutWithNoNewData) {
  Open("emccd512", 1);
  ASSERT_EQ(SetExposureTime(100.0f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForAcquisitionTimeOut(30), static_cast<uint32_t>(ATM_NO_NEW_DATA));
  double waited = SecondsSince(start);
  // The lower bound allows 1 ms for clock rounding; the upper one is loose so that a busy machine
  // does not fail the test.
  EXPECT_GE(waited, 0.029);
  EXPECT_LT(waited, 10.0);
  EXPECT_EQ(SimIsAcquiring(), 1);
  // A time-out ends only the wait. The exposure goes on, so a second start is refused and there is
  // still no image to fetch.
  EXPECT_EQ(StartAcquisition(), static_cast<uint32_t>(ATM_ACQUIRING));
  std::vector<uint16_t> frame(512 * 512);
  EXPECT_EQ(GetMostRecentImage16(frame.data(), 512 * 512),
            static_cast<uint32_t>(ATM_NO_NEW_DATA));
}

TEST_F(AcquisitionTest, FrameCompletesAfterExposurePlusReadoutOnTheScaledClock) {
  Open("emccd512", 20);
  ASSERT_EQ(SetExposureTime(1.0f), kOk);
  double cycle = ReadTimings().kinetic;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_EQ(WaitForAcquisitionTimeOut(10000), kOk);
  // Never early: 1 s of exposure plus readout at 20 simulated seconds per second.
  EXPECT_GE(SecondsSince(start), cycle / 20 - 0.001);
  EXPECT_EQ(SimIsAcquiring(), 0);
  EXPECT_EQ(SimFramesAcquired(), 1);
}

TEST_F(AcquisitionTest, AbortEndsAPendingAcquisition) {
  Open("emccd512", 1);
  // Aborting an idle camera answers ATM_IDLE rather than success. The same answer after the real
  // abort below shows that the first one ended the acquisition.
  EXPECT_EQ(AbortAcquisition(), static_cast<uint32_t>(ATM_IDLE));
  ASSERT_EQ(SetExposureTime(100.0f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(AbortAcquisition(), kOk);
  EXPECT_EQ(SimIsAcquiring(), 0);
  EXPECT_EQ(AbortAcquisition(), static_cast<uint32_t>(ATM_IDLE));
  EXPECT_EQ(WaitForAcquisitionTimeOut(10), static_cast<uint32_t>(ATM_NO_NEW_DATA));
  std::vector<uint16_t> frame(512 * 512);
  EXPECT_EQ(GetMostRecentImage16(frame.data(), 512 * 512),
            static_cast<uint32_t>(ATM_NO_NEW_DATA));
  EXPECT_EQ(SimFramesAcquired(), 0);
  // The camera is free again.
  EXPECT_EQ(SetExposureTime(0.01f), kOk);
  EXPECT_EQ(StartAcquisition(), kOk);
}

TEST_F(AcquisitionTest, AbortFromAnotherThreadWakesAnUnlimitedWait) {
  Open("emccd512", 1);
  ASSERT_EQ(SetExposureTime(100.0f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  auto waiter = std::async(std::launch::async, [] { return WaitForAcquisition(); });
  // The abort must find the other thread already blocked; without this step it could come before
  // the wait begins, and no wake-up would be tested.
  ASSERT_TRUE(AwaitWaitInProgress());
  EXPECT_EQ(AbortAcquisition(), kOk);
  // The bounded wait comes first so that get() is reached only with a result ready and cannot
  // block.
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), static_cast<uint32_t>(ATM_NO_NEW_DATA));
}

// On the instant clock a single scan has ended when StartAcquisition returns: nothing is left
// to abort, and its event waits for the next wait.
TEST_F(AcquisitionTest, InstantModeCompletesAtStartSoNothingIsLeftToAbort) {
  Open("emccd512", 0);
  ASSERT_EQ(SetExposureTime(100.0f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(SimIsAcquiring(), 0);
  EXPECT_EQ(SimFramesAcquired(), 1);
  EXPECT_EQ(AbortAcquisition(), static_cast<uint32_t>(ATM_IDLE));
  EXPECT_EQ(WaitForAcquisition(), kOk);
  EXPECT_EQ(AbortAcquisition(), static_cast<uint32_t>(ATM_IDLE));
}

// A new acquisition's event replaces one that no wait took.
TEST_F(AcquisitionTest, StartDiscardsAnEventNoWaitTook) {
  Open("emccd512", 1);
  ASSERT_EQ(SetExposureTime(0.001f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_EQ(WaitForAcquisitionTimeOut(5000), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_EQ(WaitForAcquisitionTimeOut(5000), kOk);
  ASSERT_EQ(SimFramesAcquired(), 2);
  ASSERT_EQ(SetExposureTime(100.0f), kOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(WaitForAcquisitionTimeOut(20), static_cast<uint32_t>(ATM_NO_NEW_DATA));
  EXPECT_EQ(AbortAcquisition(), kOk);
}

TEST_F(AcquisitionTest, ChangingTheTimeScaleWakesAWaiter) {
  Open("emccd512", 1);
  ASSERT_EQ(SetExposureTime(1000.0f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  auto waiter = std::async(std::launch::async, [] { return WaitForAcquisitionTimeOut(20000); });
  ASSERT_TRUE(AwaitWaitInProgress());
  SimSetTimeScale(0);
  // The limit of 10 s is shorter than the waiter's own 20 s time-out, so a ready result means that
  // the scale change woke it.
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), kOk);
}

TEST_F(AcquisitionTest, FramesAreNumberedByAcquisition) {
  Open();
  std::vector<uint16_t> frame(512 * 512);
  for (int64_t f = 0; f < 4; ++f) {
    ASSERT_EQ(StartAcquisition(), kOk);
    ASSERT_EQ(WaitForAcquisition(), kOk);
    ASSERT_EQ(GetMostRecentImage16(frame.data(), 512 * 512), kOk);
    EXPECT_EQ(SimLastFrameIndex(), f);
    // Index 1 is column 1 of row 0. The expected value depends on f, so a stale image from an
    // earlier start would show.
    EXPECT_EQ(frame[1], SimPatternPixel(1, 0, 1, 1, f));
  }
  // An acquisition never fetched used its number too.
  ASSERT_EQ(StartAcquisition(), kOk);
  // ATM_IDLE confirms that frame 4 was complete before the abort. It is counted though never
  // fetched, so the next start gives index 5, the sixth frame.
  ASSERT_EQ(AbortAcquisition(), static_cast<uint32_t>(ATM_IDLE));
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_EQ(GetMostRecentImage16(frame.data(), 512 * 512), kOk);
  EXPECT_EQ(SimLastFrameIndex(), 5);
  EXPECT_EQ(SimFramesAcquired(), 6);
}

TEST_F(AcquisitionTest, ExternalTriggerWaitsForThePulseOfTheStandInLine) {
  Open("emccd512", 100);
  ASSERT_EQ(SetTriggerMode(ATM_TRIGGER_EXTERNAL), kOk);
  SimSetExternalTriggerRate(0);
  ASSERT_EQ(StartAcquisition(), kOk);
  // At scale 100 these 30 ms are 3 simulated seconds, in which a line at rate 0 gives no pulse.
  EXPECT_EQ(WaitForAcquisitionTimeOut(30), static_cast<uint32_t>(ATM_NO_NEW_DATA));
  EXPECT_EQ(SimIsAcquiring(), 1);
  // The line starts pulsing at 5 Hz: the next pulse is at most 0.2 simulated seconds away.
  SimSetExternalTriggerRate(5);
  EXPECT_EQ(WaitForAcquisitionTimeOut(5000), kOk);
  EXPECT_EQ(SimFramesAcquired(), 1);
}

}  // namespace
