// Simulator cooling: the temperature moving on the scaled clock and its status codes.
#include <string>
#include <thread>
#include <vector>

#include "SimTestSupport.h"

namespace {

// Checks how the simulated sensor's temperature and its status codes change as the cooler is
// switched, disturbed, blocked by a scan or carried through a restart. Tests pick the clock with
// the second argument of Open or with SimSetTimeScale: 0 jumps straight to the settled state,
// while 100 makes the way there short enough to watch. Some start at 0 to get a stable sensor and
// then change the scale to observe what follows. Read takes one sample, and FollowUntil polls it
// to collect the order of statuses.
constexpr uint32_t kOk = ATM_SUCCESS;

struct Reading {
  uint32_t code;
  int temperature;
};

Reading Read() {
  // -1000 lies far outside the sensor's range, so a reading that was never written can be
  // recognised; the acquisition test below relies on it.
  Reading r{0, -1000};
  r.code = GetTemperature(&r.temperature);
  return r;
}

// Polls until the status is `until` or ten real seconds passed; returns every distinct status
// in the order seen and checks that the temperature only ever moves toward `goal`.
std::vector<uint32_t> FollowUntil(uint32_t until, int goal) {
  std::vector<uint32_t> seen;
  Reading last = Read();
  seen.push_back(last.code);
  auto start = std::chrono::steady_clock::now();
  while (last.code != until && SecondsSince(start) < 10) {
    // At scale 100 a poll every 2 ms is 0.2 simulated seconds, or 0.6 degrees at 3 degrees per
    // second, fine enough not to skip a phase that lasts seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Reading now = Read();
    // Equal distances pass because whole-degree readings often repeat between polls.
    EXPECT_LE(std::abs(now.temperature - goal), std::abs(last.temperature - goal))
        << "moved away from " << goal;
    // Only repeats in a row are dropped: a status that comes back later is listed again, so
    // flickering breaks the callers' exact comparison.
    if (now.code != seen.back()) seen.push_back(now.code);
    last = now;
  }
  return seen;
}

using CoolingTest = SimTest;

TEST_F(CoolingTest, CoolerOffReportsTempOffAtAmbient) {
  Open("emccd512", 1);
  Reading r = Read();
  EXPECT_EQ(r.code, static_cast<uint32_t>(ATM_TEMP_OFF));
  EXPECT_EQ(r.temperature, 20);
  EXPECT_EQ(SimCoolerOn(), 0);
}

TEST_F(CoolingTest, CoolingPassesNotReachedAndNotStabilisedBeforeStabilised) {
  // emccd512: 3 degrees per simulated second, stable after 10 s at the target.
  Open("emccd512", 100);
  ASSERT_EQ(SetTemperature(-30), kOk);
  ASSERT_EQ(CoolerON(), kOk);
  EXPECT_EQ(SimCoolerOn(), 1);
  // From 20 to -30 is 50 degrees, about 17 simulated seconds, plus 10 s of settling: roughly 0.27
  // s of real time at scale 100.
  std::vector<uint32_t> seen = FollowUntil(ATM_TEMP_STABILIZED, -30);
  std::vector<uint32_t> expected = {ATM_TEMP_NOT_REACHED, ATM_TEMP_NOT_STABILIZED,
                                    ATM_TEMP_STABILIZED};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Read().temperature, -30);
  EXPECT_EQ(SimTemperature(), -30);
}

TEST_F(CoolingTest, DisturbedAfterStableReportsDriftUntilItSettlesAgain) {
  Open("emccd512", 0);
  ASSERT_EQ(SetTemperature(-40), kOk);
  ASSERT_EQ(CoolerON(), kOk);
  ASSERT_EQ(Read().code, static_cast<uint32_t>(ATM_TEMP_STABILIZED));
  // The clock changes only after the sensor is stable, since drift is the status of a sensor that
  // has been stable before.
  SimSetTimeScale(100);
  SimPerturbTemperature(6);
  Reading r = Read();
  EXPECT_EQ(r.code, static_cast<uint32_t>(ATM_TEMP_DRIFT));
  // The push leaves the sensor at -34; the bound of -35 allows for a little cooling before the
  // read.
  EXPECT_GE(r.temperature, -35);
  std::vector<uint32_t> seen = FollowUntil(ATM_TEMP_STABILIZED, -40);
  std::vector<uint32_t> expected = {ATM_TEMP_DRIFT, ATM_TEMP_NOT_STABILIZED, ATM_TEMP_STABILIZED};
  EXPECT_EQ(seen, expected);
}

TEST_F(CoolingTest, CoolerOffDriftsUpTowardAmbient) {
  Open("emccd512", 0);
  ASSERT_EQ(CoolerON(), kOk);
  ASSERT_EQ(Read().temperature, -60);  // the model's default target
  // Set before the cooler goes off: on the instant clock the sensor would be at ambient at once,
  // as the end of this test shows.
  SimSetTimeScale(100);
  ASSERT_EQ(CoolerOFF(), kOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Reading r = Read();
  EXPECT_EQ(r.code, static_cast<uint32_t>(ATM_TEMP_OFF));
  // Only bounds are checked, since a sleep may last longer than the 50 ms, or 5 simulated seconds,
  // asked for.
  EXPECT_GT(r.temperature, -60);
  EXPECT_LE(r.temperature, 20);
  SimSetTimeScale(0);
  EXPECT_EQ(Read().temperature, 20);
}

TEST_F(CoolingTest, InstantClockReachesAndHoldsTheTargetAtOnce) {
  Open("emccd512", 0);
  ASSERT_EQ(SetTemperature(-75), kOk);
  ASSERT_EQ(CoolerON(), kOk);
  Reading r = Read();
  EXPECT_EQ(r.code, static_cast<uint32_t>(ATM_TEMP_STABILIZED));
  EXPECT_EQ(r.temperature, -75);
}

TEST_F(CoolingTest, TemperatureAndCoolingWaitUntilTheAcquisitionEnds) {
  Open("emccd512", 1);
  ASSERT_EQ(SetExposureTime(100.0f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  Reading r = Read();
  EXPECT_EQ(r.code, static_cast<uint32_t>(ATM_ACQUIRING));
  EXPECT_EQ(r.temperature, -1000) << "no temperature written";
  EXPECT_EQ(SetTemperature(-20), static_cast<uint32_t>(ATM_ACQUIRING));
  EXPECT_EQ(CoolerON(), static_cast<uint32_t>(ATM_ACQUIRING));
  ASSERT_EQ(AbortAcquisition(), kOk);
  r = Read();
  // Cooler still off at ambient: the CoolerON refused during the scan was not kept for later.
  EXPECT_EQ(r.code, static_cast<uint32_t>(ATM_TEMP_OFF));
  EXPECT_EQ(r.temperature, 20);
}

TEST_F(CoolingTest, SensorKeptCoolThroughARestartStaysStable) {
  Open("emccd512", 0);
  ASSERT_EQ(CoolerON(), kOk);
  ASSERT_EQ(Read().code, static_cast<uint32_t>(ATM_TEMP_STABILIZED));
  // On the real clock a fresh stabilisation would take ten seconds.
  SimSetTimeScale(1);
  // Mode 1 must be set before ShutDown, which is when it decides whether the cooler keeps running.
  ASSERT_EQ(SetCoolerMode(1), kOk);
  ASSERT_EQ(ShutDown(), kOk);
  ASSERT_EQ(Initialize(const_cast<char *>("")), kOk);
  Reading r = Read();
  EXPECT_EQ(r.code, static_cast<uint32_t>(ATM_TEMP_STABILIZED));
  EXPECT_EQ(r.temperature, -60);
}

TEST_F(CoolingTest, TargetIsRangeChecked) {
  Open("emccd512", 0);
  int low = 0, high = 0;
  ASSERT_EQ(GetTemperatureRange(&low, &high), kOk);
  EXPECT_EQ(low, -80);
  EXPECT_EQ(high, 20);
  const int accepted[] = {-80, -20, 0, 20};
  for (int t : accepted) EXPECT_EQ(SetTemperature(t), kOk) << t;
  // The extreme int values guard against overflow in the check. The smallest is written as a
  // subtraction because 2147483648 does not fit an int.
  const int refused[] = {-81, 21, -2147483647 - 1, 2147483647};
  for (int t : refused) {
    EXPECT_EQ(SetTemperature(t), static_cast<uint32_t>(ATM_INVALID_ARGUMENT)) << t;
  }
  SimSetTemperatureRange(-10, 5);
  ASSERT_EQ(GetTemperatureRange(&low, &high), kOk);
  EXPECT_EQ(low, -10);
  EXPECT_EQ(high, 5);
  // -20 was accepted under the old range, so the check follows the current limits; both ends of a
  // range are allowed.
  EXPECT_EQ(SetTemperature(-20), static_cast<uint32_t>(ATM_INVALID_ARGUMENT));
  EXPECT_EQ(SetTemperature(5), kOk);
}

TEST_F(CoolingTest, CoolerModeDecidesWhetherCoolingOutlivesShutDown) {
  struct ModeCase {
    int cooler_mode;
    int cooler_after;
  };
  const ModeCase cases[] = {{0, 0}, {1, 1}};
  for (const ModeCase &c : cases) {
    // Each case starts from a reset, so a cooler left running by one cannot decide the result of
    // the next.
    SimReset();
    Open("emccd512", 0);
    ASSERT_EQ(CoolerON(), kOk);
    ASSERT_EQ(SetCoolerMode(c.cooler_mode), kOk);
    ASSERT_EQ(ShutDown(), kOk);
    // Checked after ShutDown and again after Initialize, so a cooler that only comes back on with
    // the restart would fail here.
    EXPECT_EQ(SimCoolerOn(), c.cooler_after) << "mode " << c.cooler_mode;
    ASSERT_EQ(Initialize(const_cast<char *>("")), kOk);
    EXPECT_EQ(SimCoolerOn(), c.cooler_after) << "mode " << c.cooler_mode;
    Reading r = Read();
    EXPECT_EQ(r.temperature, c.cooler_after ? -60 : 20) << "mode " << c.cooler_mode;
    // A sensor held at its target through the restart is still stable.
    EXPECT_EQ(r.code, static_cast<uint32_t>(c.cooler_after ? ATM_TEMP_STABILIZED : ATM_TEMP_OFF))
        << "mode " << c.cooler_mode;
  }
  EXPECT_EQ(SetCoolerMode(2), static_cast<uint32_t>(ATM_INVALID_ARGUMENT));
}

}  // namespace
