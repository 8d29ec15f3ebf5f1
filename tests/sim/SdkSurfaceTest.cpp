// Simulator functions beyond the plug-in's calls: handles, description, state readers, modes.
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SimTestSupport.h"

namespace {

constexpr uint32_t kOk = ATM_SUCCESS;
constexpr uint32_t kFirst = ATM_INVALID_FIRST_ARGUMENT;
constexpr uint32_t kSecond = ATM_INVALID_SECOND_ARGUMENT;
constexpr uint32_t kThird = ATM_INVALID_THIRD_ARGUMENT;

int g_int = 0, g_int2 = 0;
int32_t g_long = 0, g_long2 = 0;
float g_real = 0;
int g_areas[2] = {1, 4};
char g_text[64];

struct FlagCase {
  const char *name;
  bool needs_init;
  bool refused_while_acquiring;
  std::function<uint32_t()> call;
};

// Each new function as the SDK documents it: refused before Initialize, refused while acquiring.
const std::vector<FlagCase> &NewFunctions() {
  static const std::vector<FlagCase> cases = {
      {"GetCameraHandle", false, false, [] { return GetCameraHandle(0, &g_long); }},
      {"GetCurrentCamera", false, false, [] { return GetCurrentCamera(&g_long); }},
      {"SetCurrentCamera", false, false, [] { return SetCurrentCamera(100); }},
      {"WaitForAcquisitionByHandle", true, false, nullptr},
      {"WaitForAcquisitionByHandleTimeOut", true, false,
       [] { return WaitForAcquisitionByHandleTimeOut(100, 0); }},
      {"GetControllerCardModel", true, false, [] { return GetControllerCardModel(g_text); }},
      {"GetVersionInfo", true, false,
       [] { return GetVersionInfo(ATM_VERSION_SDK, g_text, sizeof g_text); }},
      {"GetNumberAmp", true, false, [] { return GetNumberAmp(&g_int); }},
      {"GetAmpDesc", true, false, [] { return GetAmpDesc(0, g_text, sizeof g_text); }},
      {"SetOutputAmplifier", true, true, [] { return SetOutputAmplifier(0); }},
      {"IsPreAmpGainAvailable", true, true,
       [] { return IsPreAmpGainAvailable(0, 0, 0, 0, &g_int); }},
      {"GetFastestRecommendedVSSpeed", true, true,
       [] { return GetFastestRecommendedVSSpeed(&g_int, &g_real); }},
      {"GetMaximumBinning", true, false, [] { return GetMaximumBinning(4, 0, &g_int); }},
      {"IsCoolerOn", true, false, [] { return IsCoolerOn(&g_int); }},
      {"GetTemperatureF", true, true, [] { return GetTemperatureF(&g_real); }},
      {"GetEMCCDGain", true, false, [] { return GetEMCCDGain(&g_int); }},
      {"GetEMAdvanced", true, false, [] { return GetEMAdvanced(&g_int); }},
      {"GetAcquisitionProgress", true, false,
       [] { return GetAcquisitionProgress(&g_long, &g_long2); }},
      {"FreeInternalMemory", true, true, [] { return FreeInternalMemory(); }},
      {"SetNumberAccumulations", true, true, [] { return SetNumberAccumulations(2); }},
      {"SetAccumulationCycleTime", true, true, [] { return SetAccumulationCycleTime(0.5f); }},
      {"SetNumberKinetics", true, true, [] { return SetNumberKinetics(3); }},
      {"SetSingleTrack", true, true, [] { return SetSingleTrack(256, 10); }},
      {"SetMultiTrack", true, true, [] { return SetMultiTrack(2, 10, 0, &g_int, &g_int2); }},
      {"SetRandomTracks", true, true, [] { return SetRandomTracks(1, g_areas); }},
  };
  return cases;
}

using SdkSurfaceTest = SimTest;

TEST_F(SdkSurfaceTest, EachNewFunctionIsRefusedBeforeInitializeAndWhileAcquiringAsDocumented) {
  for (const FlagCase &c : NewFunctions()) {
    if (c.call == nullptr) continue;  // an unlimited wait: checked below
    SimReset();
    EXPECT_EQ(c.call() == ATM_NOT_INITIALIZED, c.needs_init) << c.name << " before Initialize";
    Open("emccd512", 1);
    ASSERT_EQ(SetExposureTime(100.0f), kOk);
    ASSERT_EQ(StartAcquisition(), kOk);
    EXPECT_EQ(c.call() == ATM_ACQUIRING, c.refused_while_acquiring) << c.name << " acquiring";
    EXPECT_EQ(SimCallCountOf(c.name), 2) << c.name;
    AbortAcquisition();
  }
  SimReset();
  EXPECT_EQ(WaitForAcquisitionByHandle(100), static_cast<uint32_t>(ATM_NOT_INITIALIZED));
}

// What GetCapabilities lists is what the camera accepts, and each accepted mode runs
// (AcquisitionTest): no mode is accepted only to be refused at the start.
TEST_F(SdkSurfaceTest, CapabilitiesListExactlyTheModesTheCameraAccepts) {
  const uint32_t kReadBits[] = {ATM_CAP_READ_FVB, ATM_CAP_READ_MULTI_TRACK,
                                ATM_CAP_READ_RANDOM_TRACK, ATM_CAP_READ_SINGLE_TRACK,
                                ATM_CAP_READ_FULL_IMAGE | ATM_CAP_READ_SUB_IMAGE};
  // Acquisition modes 1, 2, 3, 5; fast kinetics (4) has no bit the simulator reports.
  const struct {
    int mode;
    uint32_t bit;
  } kAcquisitionBits[] = {{1, ATM_CAP_ACQ_SINGLE},
                          {2, ATM_CAP_ACQ_ACCUMULATE},
                          {3, ATM_CAP_ACQ_KINETIC},
                          {5, ATM_CAP_ACQ_VIDEO}};
  const uint32_t kEmBits[] = {ATM_CAP_EM_GAIN_8BIT, ATM_CAP_EM_GAIN_12BIT,
                              ATM_CAP_EM_GAIN_LINEAR_12BIT, ATM_CAP_EM_GAIN_REAL_12BIT};
  for (const char *model : {"emccd512", "emccd1024", "ccd2048"}) {
    SCOPED_TRACE(model);
    Open(model);
    AndorCapabilities caps{};
    caps.ulSize = sizeof caps;
    ASSERT_EQ(GetCapabilities(&caps), kOk);
    for (int mode = 0; mode <= 4; ++mode) {
      EXPECT_EQ(SetReadMode(mode) == kOk, (caps.ulReadModes & kReadBits[mode]) != 0) << mode;
    }
    EXPECT_EQ(SetAcquisitionMode(4), kFirst);
    for (const auto &acquisition : kAcquisitionBits) {
      EXPECT_EQ(SetAcquisitionMode(acquisition.mode) == kOk,
                (caps.ulAcqModes & acquisition.bit) != 0)
          << acquisition.mode;
    }
    for (int mode = 0; mode <= 3; ++mode) {
      EXPECT_EQ(SetEMGainMode(mode) == kOk, (caps.ulEMGainCapability & kEmBits[mode]) != 0)
          << mode;
    }
    EXPECT_EQ(caps.ulFTReadModes, (caps.ulAcqModes & ATM_CAP_ACQ_FRAME_TRANSFER) != 0
                                      ? caps.ulReadModes
                                      : 0u);
    ASSERT_EQ(ShutDown(), kOk);
  }
}

TEST_F(SdkSurfaceTest, HandlesNameTheInstalledCamerasAndEveryOtherValueIsRefused) {
  int32_t handle = -1;
  EXPECT_EQ(GetCameraHandle(0, &handle), kOk) << "works before Initialize";
  EXPECT_EQ(handle, 100);
  int32_t current = -1;
  EXPECT_EQ(GetCurrentCamera(&current), kOk);
  EXPECT_EQ(current, handle);
  EXPECT_EQ(GetCameraHandle(1, &handle), kFirst) << "one camera installed";
  EXPECT_EQ(GetCameraHandle(-1, &handle), kFirst);
  EXPECT_EQ(SetCurrentCamera(0), kFirst) << "an index is not a handle";
  EXPECT_EQ(SetCurrentCamera(101), kFirst);
  EXPECT_EQ(SetCurrentCamera(100), kOk);
  SimSetCameraCount(3);
  ASSERT_EQ(GetCameraHandle(2, &handle), kOk);
  ASSERT_EQ(SetCurrentCamera(handle), kOk);
  ASSERT_EQ(GetCurrentCamera(&current), kOk);
  EXPECT_EQ(current, 102);
  SimSetCameraCount(0);
  EXPECT_EQ(GetCameraHandle(0, &handle), kFirst) << "no camera installed";
}

TEST_F(SdkSurfaceTest, WaitsByHandleAreTheCurrentCamerasWaits) {
  Open();
  EXPECT_EQ(WaitForAcquisitionByHandle(7), kFirst);
  EXPECT_EQ(WaitForAcquisitionByHandleTimeOut(7, 0), kFirst);
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(WaitForAcquisitionByHandle(100), kOk);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForAcquisitionByHandleTimeOut(100, 40), static_cast<uint32_t>(ATM_NO_NEW_DATA))
      << "the event was taken";
  EXPECT_GE(SecondsSince(start), 0.039);
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(WaitForAcquisitionByHandleTimeOut(100, 1000), kOk);
}

TEST_F(SdkSurfaceTest, AmplifiersAreTheEmAndConventionalOutputsOfAnEmccd) {
  const struct {
    const char *model;
    int amplifiers;
  } cameras[] = {{"emccd512", 2}, {"ccd2048", 1}};
  for (const auto &camera : cameras) {
    SCOPED_TRACE(camera.model);
    Open(camera.model);
    int amplifiers = 0;
    ASSERT_EQ(GetNumberAmp(&amplifiers), kOk);
    EXPECT_EQ(amplifiers, camera.amplifiers);
    EXPECT_EQ(SetOutputAmplifier(amplifiers - 1), kOk);
    EXPECT_EQ(SetOutputAmplifier(amplifiers), kFirst);
    EXPECT_EQ(SetOutputAmplifier(-1), kFirst);
    int speeds = 0;
    EXPECT_EQ(GetNumberHSSpeeds(0, amplifiers - 1, &speeds), kOk);
    EXPECT_EQ(GetNumberHSSpeeds(0, amplifiers, &speeds), kSecond);
    ASSERT_EQ(ShutDown(), kOk);
  }
}

TEST_F(SdkSurfaceTest, TextsFillTheCallersBuffersAndAreCheckedAgainstTheirLengths) {
  Open();
  char text[64];
  ASSERT_EQ(GetControllerCardModel(text), kOk);
  EXPECT_STREQ(text, "USB");
  EXPECT_EQ(GetControllerCardModel(nullptr), kFirst);
  for (int id : {ATM_VERSION_SDK, ATM_VERSION_DEVICE_DRIVER}) {
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(GetVersionInfo(id, text, sizeof text), kOk);
    EXPECT_STREQ(text, "4.0.0.0");
  }
  EXPECT_EQ(GetVersionInfo(0, text, sizeof text), kFirst);
  EXPECT_EQ(GetVersionInfo(ATM_VERSION_SDK, nullptr, sizeof text), kSecond);
  EXPECT_EQ(GetVersionInfo(ATM_VERSION_SDK, text, 7), kThird) << "no room for the terminator";
  ASSERT_EQ(GetAmpDesc(0, text, ATM_AMP_DESC_MIN_LENGTH), kOk);
  EXPECT_STREQ(text, "Electron Multiplying");
  ASSERT_EQ(GetAmpDesc(1, text, ATM_AMP_DESC_MIN_LENGTH), kOk);
  EXPECT_STREQ(text, "Conventional");
  EXPECT_EQ(GetAmpDesc(2, text, sizeof text), kFirst);
  EXPECT_EQ(GetAmpDesc(0, nullptr, sizeof text), kSecond);
  EXPECT_EQ(GetAmpDesc(0, text, ATM_AMP_DESC_MIN_LENGTH - 1), kThird);
  // The buffers are out values: the log shows only the in-arguments.
  EXPECT_STREQ(SimCallLog(-1), "GetAmpDesc(0,20)");
  SimClearLog();
  GetVersionInfo(ATM_VERSION_SDK, text, sizeof text);
  EXPECT_STREQ(SimCallLog(0), "GetVersionInfo(1073741824,64)");
  ASSERT_EQ(ShutDown(), kOk);
  Open("ccd2048");
  ASSERT_EQ(GetAmpDesc(0, text, sizeof text), kOk);
  EXPECT_STREQ(text, "Conventional");
  EXPECT_EQ(GetAmpDesc(1, text, sizeof text), kFirst);
}

// Mean of a scene frame taken through one output amplifier at EM gain 250.
double SceneMeanThrough(int amplifier) {
  EXPECT_EQ(SetOutputAmplifier(amplifier), kOk);
  EXPECT_EQ(SetEMCCDGain(250), kOk);
  EXPECT_EQ(SetImage(1, 1, 1, 64, 1, 64), kOk);
  EXPECT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(WaitForAcquisition(), kOk);
  std::vector<uint16_t> frame(64 * 64);
  EXPECT_EQ(GetMostRecentImage16(frame.data(), 64 * 64), kOk);
  double sum = 0;
  for (uint16_t pixel : frame) sum += pixel;
  return sum / static_cast<double>(frame.size());
}

TEST_F(SdkSurfaceTest, TheConventionalOutputBypassesTheEmRegister) {
  Open();
  SimSetFrameMode(1);
  ASSERT_EQ(SetExposureTime(0.5f), kOk);
  const double multiplied = SceneMeanThrough(0);
  const double conventional = SceneMeanThrough(1);
  EXPECT_GT(multiplied - 100.0, 20.0 * (conventional - 100.0))
      << multiplied << " vs " << conventional << " (bias 100)";
}

TEST_F(SdkSurfaceTest, PreAmpGainAvailabilityChecksEachArgument) {
  Open();
  int status = -1;
  EXPECT_EQ(IsPreAmpGainAvailable(1, 1, 1, 2, &status), kOk);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(IsPreAmpGainAvailable(2, 0, 0, 0, &status), kFirst);
  EXPECT_EQ(IsPreAmpGainAvailable(0, 2, 0, 0, &status), kSecond);
  EXPECT_EQ(IsPreAmpGainAvailable(1, 0, 2, 0, &status), kThird) << "channel 1 has two speeds";
  EXPECT_EQ(IsPreAmpGainAvailable(0, 0, 0, 3, &status),
            static_cast<uint32_t>(ATM_INVALID_FOURTH_ARGUMENT));
  EXPECT_EQ(IsPreAmpGainAvailable(0, 0, 0, 0, nullptr),
            static_cast<uint32_t>(ATM_INVALID_FIFTH_ARGUMENT));
}

TEST_F(SdkSurfaceTest, FastestRecommendedVerticalSpeedIsTheOneSetAtInitialize) {
  Open();
  int index = -1;
  float speed = 0;
  ASSERT_EQ(GetFastestRecommendedVSSpeed(&index, &speed), kOk);
  EXPECT_EQ(index, 2);
  float listed = 0;
  ASSERT_EQ(GetVSSpeed(2, &listed), kOk);
  EXPECT_EQ(speed, listed);
}

struct BinningCase {
  const char *model;
  int read_mode, horizontal_vertical;
  uint32_t code;
  int max;
};

TEST_F(SdkSurfaceTest, MaximumBinningByReadModeAndDirection) {
  const BinningCase cases[] = {
      {"emccd512", 4, 0, kOk, 16},  {"emccd512", 4, 1, kOk, 16},
      {"ccd2048", 4, 1, kOk, 8},    {"emccd512", 0, 1, kOk, 512},
      {"emccd512", 0, 0, kOk, 1},   {"emccd512", 2, 1, kOk, 512},
      {"ccd2048", 1, 0, kFirst, 0}, {"emccd512", 5, 0, kFirst, 0},
      {"emccd512", 4, 2, kSecond, 0},
  };
  for (const BinningCase &c : cases) {
    SCOPED_TRACE(std::string(c.model) + " mode " + std::to_string(c.read_mode) + " direction " +
                 std::to_string(c.horizontal_vertical));
    Open(c.model);
    int max = -1;
    EXPECT_EQ(GetMaximumBinning(c.read_mode, c.horizontal_vertical, &max), c.code);
    EXPECT_EQ(max, c.code == kOk ? c.max : -1);
    ASSERT_EQ(ShutDown(), kOk);
  }
}

TEST_F(SdkSurfaceTest, CoolerStateAndTemperatureWithItsFraction) {
  Open("emccd512", 1);
  int on = -1;
  ASSERT_EQ(IsCoolerOn(&on), kOk);
  EXPECT_EQ(on, 0);
  SimPerturbTemperature(0.25);
  float fine = 0;
  int whole = 0;
  const uint32_t status = GetTemperatureF(&fine);
  EXPECT_EQ(GetTemperature(&whole), status);
  EXPECT_NEAR(fine, 20.25f, 0.05f);
  EXPECT_EQ(whole, 20);
  ASSERT_EQ(CoolerON(), kOk);
  ASSERT_EQ(IsCoolerOn(&on), kOk);
  EXPECT_EQ(on, 1);
  ASSERT_EQ(CoolerOFF(), kOk);
  ASSERT_EQ(IsCoolerOn(&on), kOk);
  EXPECT_EQ(on, 0);
}

// A camera that reads its temperature while it acquires answers both readers then.
TEST_F(SdkSurfaceTest, TemperatureWithItsFractionWhileAcquiringWhereTheCameraReadsIt) {
  for (const char *model : {"emccd512", "emccd1024"}) {
    SCOPED_TRACE(model);
    Open(model, 1);
    ASSERT_EQ(SetExposureTime(100.0f), kOk);
    ASSERT_EQ(StartAcquisition(), kOk);
    int whole = 0;
    float fine = -1000.0f;
    const uint32_t code = GetTemperature(&whole);
    EXPECT_EQ(GetTemperatureF(&fine), code);
    EXPECT_EQ(fine != -1000.0f, code != ATM_ACQUIRING) << "written only when answered";
    ASSERT_EQ(AbortAcquisition(), kOk);
    ASSERT_EQ(ShutDown(), kOk);
  }
}

TEST_F(SdkSurfaceTest, GainReadersAnswerAsTheirSettersDo) {
  Open("emccd512");
  ASSERT_EQ(SetEMCCDGain(123), kOk);
  ASSERT_EQ(SetEMAdvanced(1), kOk);
  int gain = 0, advanced = 0;
  EXPECT_EQ(GetEMCCDGain(&gain), kOk);
  EXPECT_EQ(gain, 123);
  EXPECT_EQ(GetEMAdvanced(&advanced), kOk);
  EXPECT_EQ(advanced, 1);
  ASSERT_EQ(ShutDown(), kOk);
  Open("ccd2048");
  EXPECT_EQ(GetEMCCDGain(&gain), static_cast<uint32_t>(ATM_NOT_SUPPORTED));
  EXPECT_EQ(GetEMAdvanced(&advanced), static_cast<uint32_t>(ATM_NOT_AVAILABLE));
  ASSERT_EQ(ShutDown(), kOk);
  Open("emccd1024");
  EXPECT_EQ(GetEMAdvanced(&advanced), static_cast<uint32_t>(ATM_NOT_AVAILABLE));
}

struct Progress {
  int32_t accumulations = -1, series = -1;
};

Progress ReadProgress() {
  Progress p;
  EXPECT_EQ(GetAcquisitionProgress(&p.accumulations, &p.series), kOk);
  return p;
}

TEST_F(SdkSurfaceTest, ProgressCountsTheImagesOfTheCurrentOrLastAcquisition) {
  Open();
  EXPECT_EQ(ReadProgress().series, 0);
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(ReadProgress().series, 1);
  EXPECT_EQ(ReadProgress().accumulations, 1);
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(ReadProgress().series, 0) << "a start begins the count anew";
  for (int image = 0; image < 3; ++image) ASSERT_EQ(WaitForAcquisition(), kOk);
  EXPECT_EQ(ReadProgress().series, 3);
  EXPECT_EQ(ReadProgress().accumulations, 3);
  ASSERT_EQ(AbortAcquisition(), kOk);
  EXPECT_EQ(ReadProgress().series, 3) << "the last acquisition's when idle";
}

TEST_F(SdkSurfaceTest, FreeInternalMemoryMakesTheLastAcquisitionsDataUnreadable) {
  Open();
  ASSERT_EQ(SetImage(1, 1, 1, 8, 1, 8), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  std::vector<uint16_t> frame(64 * 3);
  ASSERT_EQ(GetMostRecentImage16(frame.data(), 64), kOk);
  ASSERT_EQ(FreeInternalMemory(), kOk);
  EXPECT_EQ(GetMostRecentImage16(frame.data(), 64), static_cast<uint32_t>(ATM_NO_NEW_DATA));

  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  for (int image = 0; image < 3; ++image) ASSERT_EQ(WaitForAcquisition(), kOk);
  EXPECT_EQ(FreeInternalMemory(), static_cast<uint32_t>(ATM_ACQUIRING));
  ASSERT_EQ(AbortAcquisition(), kOk);
  ASSERT_EQ(FreeInternalMemory(), kOk);
  int32_t first = 0, last = 0;
  EXPECT_EQ(GetNumberAvailableImages(&first, &last), static_cast<uint32_t>(ATM_NO_NEW_DATA));
  EXPECT_EQ(GetNumberNewImages(&first, &last), static_cast<uint32_t>(ATM_NO_NEW_DATA));
  EXPECT_EQ(GetImages16(1, 3, frame.data(), 64 * 3, &first, &last),
            static_cast<uint32_t>(ATM_GENERAL_ERROR));
  EXPECT_EQ(GetOldestImage16(frame.data(), 64), static_cast<uint32_t>(ATM_NO_NEW_DATA));
  int32_t total = 0;
  ASSERT_EQ(GetTotalNumberImagesAcquired(&total), kOk);
  EXPECT_EQ(total, 3) << "a count, not data";
}

TEST_F(SdkSurfaceTest, AccumulationAndKineticSettingsAreCheckedKeptAndReadBack) {
  Open();
  EXPECT_EQ(SetNumberAccumulations(0), kFirst);
  EXPECT_EQ(SetNumberAccumulations(5), kOk);
  EXPECT_EQ(SetNumberKinetics(0), kFirst);
  EXPECT_EQ(SetNumberKinetics(10), kOk);
  EXPECT_EQ(SetAccumulationCycleTime(-1.0f), kFirst);
  EXPECT_EQ(SetAccumulationCycleTime(NAN), kFirst);
  ASSERT_EQ(SetAccumulationCycleTime(2.5f), kOk);
  float exposure = 0, accumulate = 0, kinetic = 0;
  ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), kOk);
  EXPECT_FLOAT_EQ(accumulate, 2.5f);
  EXPECT_LT(kinetic, 1.0f) << "the kinetic cycle is its own";
  ASSERT_EQ(SetAccumulationCycleTime(0.0f), kOk);
  ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), kOk);
  EXPECT_GT(accumulate, exposure) << "0: the fastest the camera can do";
}

// Frames of the track read modes, on a small sensor whose column sums fit 16 bits.
class TrackTest : public SimTest {
 protected:
  static constexpr int kWidth = 24, kHeight = 16;

  void SetUp() override {
    SimTest::SetUp();
    Open();
    SimSetSensor(kWidth, kHeight);
  }

  // One row per track: column x summed over the track's 1-based rows first..last.
  void ExpectTracks(const std::vector<std::pair<int, int>> &tracks) {
    ASSERT_EQ(StartAcquisition(), kOk);
    ASSERT_EQ(WaitForAcquisition(), kOk);
    const uint32_t pixels = kWidth * static_cast<uint32_t>(tracks.size());
    std::vector<uint16_t> frame(pixels + kWidth);
    EXPECT_EQ(GetMostRecentImage16(frame.data(), pixels + kWidth),
              static_cast<uint32_t>(ATM_INVALID_SIZE));
    ASSERT_EQ(GetMostRecentImage16(frame.data(), pixels), kOk);
    const int64_t f = SimLastFrameIndex();
    for (size_t t = 0; t < tracks.size(); ++t) {
      for (int x = 0; x < kWidth; ++x) {
        uint32_t sum = 0;
        for (int row = tracks[t].first; row <= tracks[t].second; ++row) {
          sum += SimPatternPixel(x, row - 1, 1, 1, f);
        }
        ASSERT_EQ(frame[t * kWidth + x], sum) << "track " << t << " column " << x;
      }
    }
  }
};

TEST_F(TrackTest, FullVerticalBinningSumsEveryColumn) {
  ASSERT_EQ(SetImage(2, 2, 1, 8, 1, 8), kOk);  // no effect on a track
  ASSERT_EQ(SetReadMode(ATM_READ_MODE_FVB), kOk);
  ExpectTracks({{1, kHeight}});
}

TEST_F(TrackTest, SingleTrackIsItsCentreRowWithHalfItsHeightBelow) {
  ASSERT_EQ(SetReadMode(ATM_READ_MODE_SINGLE_TRACK), kOk);
  EXPECT_EQ(SetSingleTrack(0, 1), kFirst);
  EXPECT_EQ(SetSingleTrack(kHeight + 1, 1), kFirst);
  EXPECT_EQ(SetSingleTrack(8, 0), kSecond);
  EXPECT_EQ(SetSingleTrack(2, 4), kSecond) << "rows 0 to 3";
  EXPECT_EQ(SetSingleTrack(16, 4), kSecond) << "rows 14 to 17";
  ASSERT_EQ(SetSingleTrack(15, 4), kOk);
  ExpectTracks({{13, 16}});
  ASSERT_EQ(SetSingleTrack(8, 3), kOk);
  ExpectTracks({{7, 9}});
}

TEST_F(TrackTest, MultiTracksAreSpreadEvenlyAndMovedByTheOffset) {
  ASSERT_EQ(SetReadMode(ATM_READ_MODE_MULTI_TRACK), kOk);
  int bottom = -1, gap = -1;
  EXPECT_EQ(SetMultiTrack(0, 2, 0, &bottom, &gap), kFirst);
  EXPECT_EQ(SetMultiTrack(3, 6, 0, &bottom, &gap), kSecond) << "18 rows on 16";
  EXPECT_EQ(SetMultiTrack(3, 2, 4, &bottom, &gap), kThird) << "past the top";
  EXPECT_EQ(SetMultiTrack(3, 2, -4, &bottom, &gap), kThird) << "below the bottom";
  EXPECT_EQ(bottom, -1);
  // 16 rows, 6 in tracks: gaps of 10 / 4 rows, the 10-row block centred from row 4.
  ASSERT_EQ(SetMultiTrack(3, 2, 0, &bottom, &gap), kOk);
  EXPECT_EQ(bottom, 4);
  EXPECT_EQ(gap, 2);
  ExpectTracks({{4, 5}, {8, 9}, {12, 13}});
  ASSERT_EQ(SetMultiTrack(3, 2, 3, &bottom, &gap), kOk);
  EXPECT_EQ(bottom, 7);
  ExpectTracks({{7, 8}, {11, 12}, {15, 16}});
}

TEST_F(TrackTest, RandomTracksAscendWithoutOverlap) {
  ASSERT_EQ(SetReadMode(ATM_READ_MODE_RANDOM_TRACK), kOk);
  const int overlapping[] = {1, 5, 5, 6};
  const int descending[] = {8, 9, 1, 2};
  const int reversed[] = {5, 4};
  const int past[] = {10, 17};
  EXPECT_EQ(SetRandomTracks(0, nullptr), kFirst);
  EXPECT_EQ(SetRandomTracks(1, nullptr), kSecond);
  EXPECT_EQ(SetRandomTracks(2, const_cast<int *>(overlapping)), kSecond);
  EXPECT_EQ(SetRandomTracks(2, const_cast<int *>(descending)), kSecond);
  EXPECT_EQ(SetRandomTracks(1, const_cast<int *>(reversed)), kSecond);
  EXPECT_EQ(SetRandomTracks(1, const_cast<int *>(past)), kSecond);
  const int areas[] = {1, 2, 5, 5, 10, 16};
  ASSERT_EQ(SetRandomTracks(3, const_cast<int *>(areas)), kOk);
  ExpectTracks({{1, 2}, {5, 5}, {10, 16}});
}

TEST_F(TrackTest, RunTillAbortDeliversTrackImagesAndReadsOutFaster) {
  const double image_readout = SimReadoutTime();
  ASSERT_EQ(SetReadMode(ATM_READ_MODE_FVB), kOk);
  EXPECT_LT(SimReadoutTime(), image_readout) << "fewer pixels digitised";
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  for (int image = 0; image < 2; ++image) ASSERT_EQ(WaitForAcquisition(), kOk);
  std::vector<uint16_t> images(2 * kWidth);
  int32_t first = 0, last = 0;
  ASSERT_EQ(GetImages16(1, 2, images.data(), 2 * kWidth, &first, &last), kOk);
  ASSERT_EQ(AbortAcquisition(), kOk);
  uint32_t sum = 0;
  for (int row = 0; row < kHeight; ++row) sum += SimPatternPixel(3, row, 1, 1, SimLastFrameIndex());
  EXPECT_EQ(images[kWidth + 3], sum) << "image 2, column 3";
}

// Scene tracks are drawn at the fetch, in a single scan and in run till abort alike.
TEST_F(TrackTest, SceneTracksAreDrawnToo) {
  SimSetFrameMode(1);
  ASSERT_EQ(SetReadMode(ATM_READ_MODE_FVB), kOk);
  for (int mode : {ATM_ACQ_MODE_SINGLE_SCAN, ATM_ACQ_MODE_RUN_TILL_ABORT}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(SetAcquisitionMode(mode), kOk);
    ASSERT_EQ(StartAcquisition(), kOk);
    ASSERT_EQ(WaitForAcquisition(), kOk);
    std::vector<uint16_t> row(kWidth, 0);
    ASSERT_EQ(GetMostRecentImage16(row.data(), kWidth), kOk);
    for (uint16_t pixel : row) EXPECT_GE(pixel, 100) << "at least the bias";
    AbortAcquisition();
  }
}

}  // namespace
