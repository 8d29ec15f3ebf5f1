// Simulator fault injection and call log: deterministic, counted, without side effects.
#include <string>
#include <thread>
#include <vector>

#include "SimTestSupport.h"

namespace {

// Injects faults into simulated SDK calls and reads back the simulator's call log and counters. A
// fault is armed either for a function name, with a number of calls to skip and to fail, or for
// the nth call of whatever function comes next. The tests then check that a faulted call returns
// the chosen code and leaves out values and camera state alone. The log tests cover the text of
// the entries, their indexing once old ones are dropped, and counting from several threads.
constexpr uint32_t kOk = ATM_SUCCESS;
constexpr uint32_t kFault = 20099;  // a code no simulated function returns by itself

// With skip 2 and count 1, two calls pass, the third fails and the rest pass. A count of -1 fails
// every call after the skipped ones, and 0 fails none.
struct ScheduleCase {
  int32_t skip;
  int32_t count;
  const char *pattern;  // for six calls: 'F' failed, '.' behaved normally
};

const ScheduleCase kSchedules[] = {
    {0, 1, "F....."}, {2, 1, "..F..."}, {1, 3, ".FFF.."},
    {0, -1, "FFFFFF"}, {4, -1, "....FF"}, {0, 0, "......"},
};

class FailScheduleTest : public SimTest, public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(FailScheduleTest, SkipsThenFailsCountCalls) {
  const ScheduleCase &c = GetParam();
  Open();
  // Armed after Open, so that calls made while opening cannot use up the schedule.
  SimFail("GetDetector", kFault, c.skip, c.count);
  std::string seen;
  int64_t faults = 0;
  for (int i = 0; i < 6; ++i) {
    // Calls of other functions do not move the schedule.
    int32_t cameras = 0;
    ASSERT_EQ(GetAvailableCameras(&cameras), kOk);
    // -1 is no sensor size, so an out value written by a faulted call shows.
    int width = -1, height = -1;
    uint32_t code = GetDetector(&width, &height);
    if (code == kFault) {
      seen += 'F';
      ++faults;
      EXPECT_EQ(width, -1) << "a faulted call wrote its out value";
    } else {
      EXPECT_EQ(code, kOk);
      EXPECT_EQ(width, 512);
      seen += '.';
    }
  }
  EXPECT_EQ(seen, c.pattern) << "skip " << c.skip << " count " << c.count;
  // The simulator's own counter must agree with the failures seen here, so the normal calls in
  // between may not raise it.
  EXPECT_EQ(SimFaultsInjected(), faults);
}

INSTANTIATE_TEST_SUITE_P(Schedules, FailScheduleTest, ::testing::ValuesIn(kSchedules));

using FaultLogTest = SimTest;

TEST_F(FaultLogTest, AFaultedCallChangesNothing) {
  Open();
  // The small region and the 0.5 s exposure differ from what the faulted calls ask for, so a
  // setting that slipped through would show below.
  ASSERT_EQ(SetImage(1, 1, 1, 10, 1, 10), kOk);
  ASSERT_EQ(SetExposureTime(0.5f), kOk);
  SimFail("SetImage", kFault, 0, 1);
  SimFail("SetExposureTime", kFault, 0, 1);
  SimFail("StartAcquisition", kFault, 0, 1);
  SimFail("CoolerON", kFault, 0, 1);
  EXPECT_EQ(SetImage(2, 2, 1, 512, 1, 512), kFault);
  EXPECT_EQ(SetExposureTime(2.0f), kFault);
  EXPECT_EQ(StartAcquisition(), kFault);
  EXPECT_EQ(SimIsAcquiring(), 0);
  EXPECT_EQ(SimFramesAcquired(), 0);
  EXPECT_EQ(CoolerON(), kFault);
  EXPECT_EQ(SimCoolerOn(), 0);
  float exposure = 0, accumulate = 0, kinetic = 0;
  ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), kOk);
  EXPECT_FLOAT_EQ(exposure, 0.5f);
  // The single fault armed for this function is used up, so the same call now goes through.
  ASSERT_EQ(StartAcquisition(), kOk);
  std::vector<uint16_t> frame(100);
  // A count of 100 pixels fits the 10 x 10 region; the faulted 2 x 2 binning of the full sensor
  // would have made it 256 x 256.
  EXPECT_EQ(GetMostRecentImage16(frame.data(), 100), kOk);
  EXPECT_EQ(SimFaultsInjected(), 4);
}

TEST_F(FaultLogTest, FaultsComeBeforeTheNotInitialisedAnswer) {
  // No Open here: the fault has to strike while the camera is still uninitialised.
  SimFail("Initialize", kFault, 0, 1);
  EXPECT_EQ(Initialize(const_cast<char *>("")), kFault);
  EXPECT_EQ(SimIsInitialized(), 0);
  EXPECT_EQ(Initialize(const_cast<char *>("")), kOk);
  SimFail("GetAvailableCameras", kFault, 0, 1);
  int32_t cameras = -7;
  EXPECT_EQ(GetAvailableCameras(&cameras), kFault);
  EXPECT_EQ(cameras, -7);
}

TEST_F(FaultLogTest, NthCallOfAnyFunctionFailsOnce) {
  Open();
  SimFail(SIM_ANY_FUNCTION, kFault, 2, 1);
  int32_t cameras = 0;
  int value = 0;
  float speed = 0;
  EXPECT_EQ(GetAvailableCameras(&cameras), kOk);
  EXPECT_EQ(GetNumberADChannels(&value), kOk);
  EXPECT_EQ(GetHSSpeed(0, 0, 1, &speed), kFault);
  EXPECT_EQ(GetHSSpeed(0, 0, 1, &speed), kOk);
  EXPECT_EQ(SimFaultsInjected(), 1);
  SimFail(SIM_ANY_FUNCTION, kFault, 0, 1);
  SimFail(SIM_ANY_FUNCTION, kFault, 0, 0);  // off again
  EXPECT_EQ(GetNumberADChannels(&value), kOk);
  EXPECT_EQ(SimFaultsInjected(), 1);
}

TEST_F(FaultLogTest, AnyFunctionRuleCountsEveryCallBesideTheFunctionsOwn) {
  Open();
  constexpr uint32_t kOther = 20098;
  SimFail("GetNumberADChannels", kOther, 1, -1);
  SimFail(SIM_ANY_FUNCTION, kFault, 1, 2);
  int value = 0;
  EXPECT_EQ(GetNumberADChannels(&value), kOk);      // both rules skip it
  EXPECT_EQ(GetNumberADChannels(&value), kFault);   // both fail it: any function's code
  EXPECT_EQ(GetDetector(&value, &value), kFault);
  EXPECT_EQ(GetDetector(&value, &value), kOk);
  EXPECT_EQ(GetNumberADChannels(&value), kOther);
  EXPECT_EQ(SimFaultsInjected(), 3);
}

TEST_F(FaultLogTest, UnknownFunctionNamesMatchNothing) {
  Open();
  // One letter too many and a fault without end: a match by prefix would hit GetDetector below.
  SimFail("GetDetectors", kFault, 0, -1);
  int width = 0, height = 0;
  EXPECT_EQ(GetDetector(&width, &height), kOk);
  EXPECT_EQ(SimCallCountOf("GetDetectors"), 0);
  EXPECT_EQ(SimFaultsInjected(), 0);
}

TEST_F(FaultLogTest, LogHoldsEveryCallWithItsInArguments) {
  int32_t cameras = 0;
  int width = 0, height = 0;
  float value = 0;
  std::vector<uint16_t> frame(100 * 50);
  // Open is left out because the log must hold nothing but the calls below. Their return codes are
  // ignored: a call is logged whatever it answers.
  GetAvailableCameras(&cameras);
  Initialize(const_cast<char *>(""));
  Initialize(const_cast<char *>("/opt/camera"));
  Initialize(nullptr);
  GetDetector(&width, &height);
  SetImage(2, 2, 11, 210, 21, 120);
  SetExposureTime(0.1f);
  SetExposureTime(2.5e-5f);
  GetHSSpeed(0, 0, 1, &value);
  WaitForAcquisitionTimeOut(250);
  GetMostRecentImage16(frame.data(), 5000);
  SetShutter(0, 0, 1, 1);
  SetTemperature(-20);
  GetBitDepth(0, &width);
  // Out pointers and buffers are left out of an entry. A null and an empty directory both give
  // empty brackets, and floats appear in short form, 0.1 and not the digits of the nearest single.
  const std::vector<std::string> expected = {
      "GetAvailableCameras()",
      "Initialize()",
      "Initialize(\"/opt/camera\")",
      "Initialize()",
      "GetDetector()",
      "SetImage(2,2,11,210,21,120)",
      "SetExposureTime(0.1)",
      "SetExposureTime(2.5e-05)",
      "GetHSSpeed(0,0,1)",
      "WaitForAcquisitionTimeOut(250)",
      "GetMostRecentImage16(5000)",
      "SetShutter(0,0,1,1)",
      "SetTemperature(-20)",
      "GetBitDepth(0)",
  };
  // Fatal on purpose, since the loop below pairs entries by index.
  ASSERT_EQ(SimCallCount(), static_cast<int64_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const char *entry = SimCallLog(static_cast<int64_t>(i));
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(entry, expected[i]) << i;
  }
  // Index -1 means the latest entry, while the index one past the end gives a null pointer.
  EXPECT_STREQ(SimCallLog(-1), "GetBitDepth(0)");
  EXPECT_EQ(SimCallLog(static_cast<int64_t>(expected.size())), nullptr);
  EXPECT_EQ(SimCallCountOf("Initialize"), 3);
  EXPECT_EQ(SimCallCountOf("SetExposureTime"), 2);
  EXPECT_EQ(SimCallCountOf("StartAcquisition"), 0);
  SimClearLog();
  EXPECT_EQ(SimCallCount(), 0);
  EXPECT_EQ(SimCallCountOf("Initialize"), 0);
  EXPECT_EQ(SimCallLog(0), nullptr);
}

TEST_F(FaultLogTest, LogKeepsTheLatestEntriesAndCountsEveryCall) {
  // With the SetTemperature call the log sees 100006 entries and keeps 100000. Indices still count
  // from the first call, so 0 to 5 are gone and 6 is the oldest one left.
  const int64_t calls = 100005;
  int32_t cameras = 0;
  for (int64_t i = 0; i < calls; ++i) GetAvailableCameras(&cameras);
  SetTemperature(7);
  EXPECT_EQ(SimCallCount(), calls + 1);
  EXPECT_EQ(SimCallCountOf("GetAvailableCameras"), calls);
  EXPECT_EQ(SimCallLog(0), nullptr);
  EXPECT_EQ(SimCallLog(5), nullptr);
  EXPECT_STREQ(SimCallLog(6), "GetAvailableCameras()");
  EXPECT_STREQ(SimCallLog(calls), "SetTemperature(7)");
}

TEST_F(FaultLogTest, CountsStayExactUnderConcurrentCallers) {
  Open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      int value = 0;
      for (int i = 0; i < 5000; ++i) GetNumberADChannels(&value);
    });
  }
  // The joins come before the count is read, so 4 threads times 5000 calls must give exactly
  // 20000.
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(SimCallCountOf("GetNumberADChannels"), 20000);
}

}  // namespace
