// Simulator session: codes before Initialize, ShutDown ending everything, defaults at Initialize.
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "SimTestSupport.h"

// Exercises the simulated camera's session rules through the SDK's C calls: which calls are
// refused without a session, what ending one stops, and which settings a new one puts back. The
// SDK calls take no camera object, so the tests share one simulator state in the process, and the
// SimTest fixture resets it around each test. A typical test brings the camera up with Open,
// changes something, ends or resets the session, then reads the effect back through SDK answers
// and Sim queries. ASSERT guards the steps that later checks rest on.
extern "C" int SimDriveFromC(void);

namespace {

// The name is more than a failure label: it is also the key given to SimCallCountOf, so it must
// spell the SDK function exactly.
struct CallCase {
  const char *name;
  std::function<uint32_t()> call;
};

// Sentinels handed over as output arguments: a refused call must leave them as they are. They sit
// at namespace scope so that the captureless lambdas below can reach them.
int g_int = -12345;
int g_int2 = -12345;
float g_real = -1.5f;
float g_real2 = -1.5f;
float g_real3 = -1.5f;
uint16_t g_pixels[4] = {7, 7, 7, 7};

// Every SDK function that needs Initialize first.
std::vector<CallCase> CallsNeedingInitialize() {
  // Building the table runs none of the calls; each one runs when its lambda is invoked. That is
  // why the test can build it a second time just to take its size.
  return {
      {"ShutDown", [] { return ShutDown(); }},
      {"GetBitDepth", [] { return GetBitDepth(0, &g_int); }},
      {"GetDetector", [] { return GetDetector(&g_int, &g_int2); }},
      {"SetCoolerMode", [] { return SetCoolerMode(1); }},
      {"SetReadMode", [] { return SetReadMode(4); }},
      {"SetAcquisitionMode", [] { return SetAcquisitionMode(1); }},
      {"SetImage", [] { return SetImage(1, 1, 1, 512, 1, 512); }},
      {"PrepareAcquisition", [] { return PrepareAcquisition(); }},
      {"StartAcquisition", [] { return StartAcquisition(); }},
      {"AbortAcquisition", [] { return AbortAcquisition(); }},
      {"WaitForAcquisition", [] { return WaitForAcquisition(); }},
      {"WaitForAcquisitionTimeOut", [] { return WaitForAcquisitionTimeOut(10); }},
      {"GetMostRecentImage16", [] { return GetMostRecentImage16(g_pixels, 4); }},
      {"SetExposureTime", [] { return SetExposureTime(0.1f); }},
      {"GetAcquisitionTimings", [] { return GetAcquisitionTimings(&g_real, &g_real2, &g_real3); }},
      {"GetMaximumExposure", [] { return GetMaximumExposure(&g_real); }},
      {"SetTriggerMode", [] { return SetTriggerMode(0); }},
      {"IsTriggerModeAvailable", [] { return IsTriggerModeAvailable(0); }},
      {"SendSoftwareTrigger", [] { return SendSoftwareTrigger(); }},
      {"SetShutter", [] { return SetShutter(0, 0, 1, 1); }},
      {"SetFrameTransferMode", [] { return SetFrameTransferMode(0); }},
      {"SetEMAdvanced", [] { return SetEMAdvanced(0); }},
      {"SetBaselineClamp", [] { return SetBaselineClamp(0); }},
      {"CoolerON", [] { return CoolerON(); }},
      {"CoolerOFF", [] { return CoolerOFF(); }},
      {"GetNumberADChannels", [] { return GetNumberADChannels(&g_int); }},
      {"SetADChannel", [] { return SetADChannel(0); }},
      {"GetNumberHSSpeeds", [] { return GetNumberHSSpeeds(0, 0, &g_int); }},
      {"GetHSSpeed", [] { return GetHSSpeed(0, 0, 0, &g_real); }},
      {"SetHSSpeed", [] { return SetHSSpeed(0, 0); }},
      {"GetNumberVSSpeeds", [] { return GetNumberVSSpeeds(&g_int); }},
      {"GetVSSpeed", [] { return GetVSSpeed(0, &g_real); }},
      {"SetVSSpeed", [] { return SetVSSpeed(0); }},
      {"GetNumberPreAmpGains", [] { return GetNumberPreAmpGains(&g_int); }},
      {"GetPreAmpGain", [] { return GetPreAmpGain(0, &g_real); }},
      {"SetPreAmpGain", [] { return SetPreAmpGain(0); }},
      {"GetEMGainRange", [] { return GetEMGainRange(&g_int, &g_int2); }},
      {"SetEMCCDGain", [] { return SetEMCCDGain(10); }},
      {"SetEMGainMode", [] { return SetEMGainMode(0); }},
      {"GetTemperatureRange", [] { return GetTemperatureRange(&g_int, &g_int2); }},
      {"SetTemperature", [] { return SetTemperature(-20); }},
      {"GetTemperature", [] { return GetTemperature(&g_int); }},
  };
}

using SessionTest = SimTest;

TEST_F(SessionTest, EveryCallBeforeInitializeIsRefusedAndWritesNothing) {
  for (const CallCase &c : CallsNeedingInitialize()) {
    EXPECT_EQ(c.call(), static_cast<uint32_t>(ATM_NOT_INITIALIZED)) << c.name;
    // A refused call is still counted. The count is 1 because the fixture's reset cleared the
    // counters and each function has one row; a duplicate row would read 2.
    EXPECT_EQ(SimCallCountOf(c.name), 1) << c.name;
  }
  // Several rows share these variables, so one look after the loop covers all the calls that were
  // given them.
  EXPECT_EQ(g_int, -12345);
  EXPECT_EQ(g_int2, -12345);
  EXPECT_EQ(g_real, -1.5f);
  EXPECT_EQ(g_pixels[0], 7);
  EXPECT_EQ(SimIsInitialized(), 0);
  // One table row per SDK function that needs Initialize: all but Initialize and the count.
  EXPECT_EQ(CallsNeedingInitialize().size(), 42u);
}

TEST_F(SessionTest, AvailableCamerasWorksWithoutInitialize) {
  // Zero is a valid answer here, not an error. The -1 put in reported before each call shows that
  // the count was really written.
  const int32_t counts[] = {1, 0, 70};
  for (int32_t count : counts) {
    SimSetCameraCount(count);
    int32_t reported = -1;
    EXPECT_EQ(GetAvailableCameras(&reported), static_cast<uint32_t>(ATM_SUCCESS));
    EXPECT_EQ(reported, count);
  }
}

TEST_F(SessionTest, InitializeFailsWithoutAnInstalledCamera) {
  SimSetCameraCount(0);
  EXPECT_EQ(Initialize(const_cast<char *>("")), static_cast<uint32_t>(ATM_ERROR));
  EXPECT_EQ(SimIsInitialized(), 0);
}

TEST_F(SessionTest, ShutDownReturnsToUninitialised) {
  Open();
  EXPECT_EQ(SimIsInitialized(), 1);
  EXPECT_EQ(ShutDown(), static_cast<uint32_t>(ATM_SUCCESS));
  EXPECT_EQ(SimIsInitialized(), 0);
  int width = 0, height = 0;
  // GetDetector serves as a probe: its refusal shows that SDK calls see the session as ended, not
  // just the simulator's own flag.
  EXPECT_EQ(GetDetector(&width, &height), static_cast<uint32_t>(ATM_NOT_INITIALIZED));
}

TEST_F(SessionTest, ShutDownEndsAWaitingAcquisition) {
  // Scale 1 runs the clock in real time, so the 100 s exposure cannot finish within this test and
  // supply a frame.
  Open("emccd512", 1);
  ASSERT_EQ(SetExposureTime(100.0f), static_cast<uint32_t>(ATM_SUCCESS));
  ASSERT_EQ(StartAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
  // The async policy forces a separate thread. A deferred task would not start until get(), on
  // this thread and after ShutDown.
  auto waiter = std::async(std::launch::async, [] { return WaitForAcquisitionTimeOut(20000); });
  // The waiter may not have entered yet; either way it must end without a frame, long before
  // its time-out.
  EXPECT_EQ(ShutDown(), static_cast<uint32_t>(ATM_SUCCESS));
  // Ten seconds is half the waiter's own time-out, so being ready by then means that ShutDown
  // ended the wait, not the 20 s limit.
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  uint32_t code = waiter.get();
  // A waiter already inside the wait gets ATM_NO_NEW_DATA; one that enters after ShutDown gets
  // ATM_NOT_INITIALIZED.
  EXPECT_TRUE(code == ATM_NO_NEW_DATA || code == ATM_NOT_INITIALIZED) << code;
  EXPECT_EQ(SimIsAcquiring(), 0);
}

TEST_F(SessionTest, InitializeRestoresTheModelDefaults) {
  Open();
  ASSERT_EQ(SetImage(2, 2, 1, 100, 1, 100), static_cast<uint32_t>(ATM_SUCCESS));
  ASSERT_EQ(SetExposureTime(2.5f), static_cast<uint32_t>(ATM_SUCCESS));
  ASSERT_EQ(SetHSSpeed(0, 3), static_cast<uint32_t>(ATM_SUCCESS));
  ASSERT_EQ(SetFrameTransferMode(1), static_cast<uint32_t>(ATM_SUCCESS));
  float exposure, accumulate, kinetic;
  ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic),
            static_cast<uint32_t>(ATM_SUCCESS));
  // Kept aside because the second GetAcquisitionTimings call overwrites kinetic.
  float changed = kinetic;
  ASSERT_EQ(ShutDown(), static_cast<uint32_t>(ATM_SUCCESS));
  ASSERT_EQ(Initialize(const_cast<char *>("")), static_cast<uint32_t>(ATM_SUCCESS));

  ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic),
            static_cast<uint32_t>(ATM_SUCCESS));
  EXPECT_NE(kinetic, changed);
  EXPECT_FLOAT_EQ(exposure, 0.01f);
  // Full sensor, unbinned: the fetch size is the whole sensor again.
  ASSERT_EQ(StartAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
  ASSERT_EQ(WaitForAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
  std::vector<uint16_t> frame(512 * 512);
  // The earlier region, 100 x 100 binned 2 x 2, made images of 50 x 50 = 2500 pixels. Refusing
  // that size shows the region is gone. The vector holds 512 * 512 pixels, enough for either call.
  EXPECT_EQ(GetMostRecentImage16(frame.data(), 50 * 50), static_cast<uint32_t>(ATM_INVALID_SIZE));
  EXPECT_EQ(GetMostRecentImage16(frame.data(), 512 * 512), static_cast<uint32_t>(ATM_SUCCESS));
}

TEST_F(SessionTest, SimResetRestoresPowerOn) {
  // A model other than the default, so that the name emccd512 and the width 512 further down can
  // only come from the reset.
  Open("ccd2048", 0);
  SimSetFrameMode(1);
  ASSERT_EQ(StartAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
  // A failure left pending on purpose: GetDetector succeeding at the end shows that the reset
  // dropped it.
  SimFail("GetDetector", ATM_ERROR, 0, -1);
  SimReset();
  EXPECT_EQ(SimIsInitialized(), 0);
  EXPECT_EQ(SimIsAcquiring(), 0);
  // Must be read before the Initialize below, which is itself a counted SDK call.
  EXPECT_EQ(SimCallCount(), 0);
  EXPECT_EQ(SimFramesAcquired(), 0);
  EXPECT_EQ(SimLastFrameIndex(), -1);
  EXPECT_STREQ(SimModelName(), "emccd512");
  ASSERT_EQ(Initialize(const_cast<char *>("")), static_cast<uint32_t>(ATM_SUCCESS));
  int width = 0, height = 0;
  EXPECT_EQ(GetDetector(&width, &height), static_cast<uint32_t>(ATM_SUCCESS));
  EXPECT_EQ(width, 512);
}

// The driver has C linkage and hands back a single int, so 512 is the one result compared here.
TEST_F(SessionTest, HeadersServeACProgram) { EXPECT_EQ(SimDriveFromC(), 512); }

}  // namespace
