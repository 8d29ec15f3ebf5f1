// Simulator identity, optics, capabilities and per-frame camera time, model by model.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "SimTestSupport.h"

namespace {

constexpr uint32_t kOk = ATM_SUCCESS;

// What a model can do beyond what every model can, one bit each.
enum Feature : unsigned {
  kEm = 1u << 0,
  kMetadata = 1u << 1,
  kTemperatureWhileAcquiring = 1u << 2,
  kClamp = 1u << 3,
  kFrameTransfer = 1u << 4,
  kKineticSeries = 1u << 5,
};

struct PixelSize {
  float width, height;  // micrometres
};

struct FactsCase {
  const char *model;
  const char *head_model;
  int serial;
  PixelSize pixel;
  unsigned features;  // Feature bits
  uint32_t trigger_bits;
  bool Has(Feature feature) const { return (features & feature) != 0; }
};

void PrintTo(const FactsCase &c, std::ostream *os) { *os << c.model; }

constexpr uint32_t kAllTriggers = ATM_CAP_TRIGGER_INTERNAL | ATM_CAP_TRIGGER_EXTERNAL |
                                  ATM_CAP_TRIGGER_CONTINUOUS | ATM_CAP_TRIGGER_EXTERNAL_START |
                                  ATM_CAP_TRIGGER_EXTERNAL_EXPOSURE;

const FactsCase kFacts[] = {
    {"emccd512", "SIM-EM512", 5120001, PixelSize{16.0f, 16.0f},
     kEm | kMetadata | kClamp | kFrameTransfer | kKineticSeries, kAllTriggers},
    {"emccd1024", "SIM-EM1024", 10240002, PixelSize{13.0f, 13.0f},
     kEm | kMetadata | kTemperatureWhileAcquiring | kClamp | kFrameTransfer | kKineticSeries,
     kAllTriggers},
    {"ccd2048", "SIM-CCD2048", 20480003, PixelSize{13.5f, 13.5f}, 0u,
     ATM_CAP_TRIGGER_INTERNAL | ATM_CAP_TRIGGER_EXTERNAL},
    {ATMCD_SIM_MODELS_DIR "/example.model", "SIM-EX640", 6400004, PixelSize{7.4f, 7.6f},
     kEm | kMetadata | kClamp | kFrameTransfer | kKineticSeries,
     ATM_CAP_TRIGGER_INTERNAL | ATM_CAP_TRIGGER_CONTINUOUS},
};

class FactsTest : public SimTest, public ::testing::WithParamInterface<FactsCase> {};

// What each model tells of itself, and the capabilities its refusals agree with.
TEST_P(FactsTest, ModelTellsItsFactsAndCapabilities) {
  const FactsCase &c = GetParam();
  Open(c.model);
  char name[ATM_HEAD_MODEL_LENGTH];
  std::fill(std::begin(name), std::end(name), 'x');
  ASSERT_EQ(GetHeadModel(name), kOk);
  EXPECT_STREQ(name, c.head_model);
  int serial = -1;
  ASSERT_EQ(GetCameraSerialNumber(&serial), kOk);
  EXPECT_EQ(serial, c.serial);
  float width = 0, height = 0;
  ASSERT_EQ(GetPixelSize(&width, &height), kOk);
  EXPECT_EQ(width, c.pixel.width);
  EXPECT_EQ(height, c.pixel.height);

  AndorCapabilities caps{};
  caps.ulSize = sizeof caps;
  ASSERT_EQ(GetCapabilities(&caps), kOk);
  EXPECT_EQ(caps.ulSize, 48u);
  EXPECT_EQ((caps.ulSetFunctions & ATM_CAP_SET_EM_GAIN) != 0, c.Has(kEm));
  EXPECT_EQ((caps.ulFeatures & ATM_CAP_METADATA) != 0, c.Has(kMetadata));
  EXPECT_EQ((caps.ulFeatures & ATM_CAP_TEMPERATURE_DURING_ACQUISITION) != 0,
            c.Has(kTemperatureWhileAcquiring));
  EXPECT_EQ(caps.ulTriggerModes, c.trigger_bits);
  EXPECT_EQ(caps.ulAcqModes, ATM_CAP_ACQ_SINGLE | ATM_CAP_ACQ_VIDEO |
                                 (c.Has(kFrameTransfer) ? ATM_CAP_ACQ_FRAME_TRANSFER : 0u) |
                                 (c.Has(kKineticSeries) ? ATM_CAP_ACQ_KINETIC : 0u) |
                                 ATM_CAP_ACQ_ACCUMULATE);
  // The track read modes vary by model: SdkSurfaceTest checks them against SetReadMode.
  EXPECT_EQ(caps.ulReadModes & (ATM_CAP_READ_FULL_IMAGE | ATM_CAP_READ_SUB_IMAGE),
            ATM_CAP_READ_FULL_IMAGE | ATM_CAP_READ_SUB_IMAGE);

  int low = 0, high = 0;
  EXPECT_EQ(GetEMGainRange(&low, &high), c.Has(kEm) ? kOk : ATM_NOT_SUPPORTED);
  EXPECT_EQ(SetMetaData(1), c.Has(kMetadata) ? kOk : ATM_NOT_SUPPORTED);
  EXPECT_EQ(SetBaselineClamp(1), c.Has(kClamp) ? kOk : ATM_NOT_SUPPORTED);
  SimSetTimeScale(1);
  ASSERT_EQ(SetExposureTime(100.0f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  int temperature = 12345;
  const uint32_t code = GetTemperature(&temperature);
  if (c.Has(kTemperatureWhileAcquiring)) {
    EXPECT_EQ(code, static_cast<uint32_t>(ATM_TEMP_OFF));
    EXPECT_EQ(temperature, 20);
  } else {
    EXPECT_EQ(code, static_cast<uint32_t>(ATM_ACQUIRING));
    EXPECT_EQ(temperature, 12345);
  }
  EXPECT_EQ(AbortAcquisition(), kOk);
}

INSTANTIATE_TEST_SUITE_P(Models, FactsTest, ::testing::ValuesIn(kFacts));

using CameraTimeTest = SimTest;

// The camera's out buffer is no argument it was given: the log leaves it out.
TEST_F(CameraTimeTest, HeadModelBufferIsNotLoggedAsAnArgument) {
  Open();
  char name[ATM_HEAD_MODEL_LENGTH] = "not the caller's text";
  ASSERT_EQ(GetHeadModel(name), kOk);
  EXPECT_STREQ(SimCallLog(-1), "GetHeadModel()");
  SYSTEMTIME start{};
  float ms = 0;
  GetMetaDataInfo(&start, &ms, 7);
  EXPECT_STREQ(SimCallLog(-1), "GetMetaDataInfo(7)");
}

// Seconds since 1970 of a UTC calendar record, milliseconds included.
double UtcSeconds(const SYSTEMTIME &t) {
  tm parts{};
  parts.tm_year = t.wYear - 1900;
  parts.tm_mon = t.wMonth - 1;
  parts.tm_mday = t.wDay;
  parts.tm_hour = t.wHour;
  parts.tm_min = t.wMinute;
  parts.tm_sec = t.wSecond;
  return static_cast<double>(timegm(&parts)) + t.wMilliseconds / 1000.0;
}

double UtcNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The sensor's clean before an internally timed exposure, in ms.
float KeepCleanMs() {
  float seconds = -1;
  EXPECT_EQ(GetKeepCleanTime(&seconds), kOk);
  return seconds * 1000.0f;
}

// Each single scan is an acquisition of one image, exposed after the sensor's clean under the
// internal trigger; its start is the camera's calendar, which runs with the simulated clock.
TEST_F(CameraTimeTest, SingleScanTimesItsOneImage) {
  Open("emccd512", 1);
  ASSERT_EQ(SetMetaData(1), kOk);
  ASSERT_EQ(SetExposureTime(0.001f), kOk);
  const float keep_clean_ms = KeepCleanMs();
  ASSERT_GT(keep_clean_ms, 0.0f);
  std::vector<double> starts;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(StartAcquisition(), kOk);
    ASSERT_EQ(WaitForAcquisitionTimeOut(5000), kOk);
    SYSTEMTIME start{};
    float ms = -1;
    ASSERT_EQ(GetMetaDataInfo(&start, &ms, 1), kOk);
    EXPECT_NEAR(ms, keep_clean_ms, 1e-3);
    EXPECT_GE(start.wDayOfWeek, 0);
    EXPECT_LE(start.wDayOfWeek, 6);
    EXPECT_LT(start.wMilliseconds, 1000);
    starts.push_back(UtcSeconds(start));
    EXPECT_EQ(GetMetaDataInfo(&start, &ms, 2), static_cast<uint32_t>(ATM_INVALID_THIRD_ARGUMENT));
  }
  EXPECT_NEAR(starts[0], UtcNow(), 5.0) << "the calendar of a clock at real speed";
  EXPECT_GE(starts[1], starts[0]);
  tm parts{};
  const time_t whole = static_cast<time_t>(starts[1]);
  gmtime_r(&whole, &parts);
  SYSTEMTIME again{};
  float ms = 0;
  ASSERT_EQ(GetMetaDataInfo(&again, &ms, 1), kOk);
  EXPECT_EQ(again.wDayOfWeek, parts.tm_wday);
}

// In run till abort image n exposes the sensor's clean and n - 1 kinetic cycles after the start;
// the times of images the circular buffer overwrote are gone with them.
TEST_F(CameraTimeTest, RunTillAbortTimesEachImageFromTheStart) {
  Open("emccd512", 20);
  ASSERT_EQ(SetImage(1, 1, 1, 64, 1, 32), kOk);
  ASSERT_EQ(SetExposureTime(0.01f), kOk);
  ASSERT_EQ(SetFrameTransferMode(1), kOk);
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
  ASSERT_EQ(SetMetaData(1), kOk);
  SimSetCircularBufferSize(4);
  float exposure = 0, accumulate = 0, cycle = 0;
  ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &cycle), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  int32_t total = 0;
  const auto began = std::chrono::steady_clock::now();
  while ((GetTotalNumberImagesAcquired(&total), total < 8) && SecondsSince(began) < 10) {
    WaitForAcquisitionTimeOut(100);
  }
  ASSERT_GE(total, 8);
  // The last acquisition's times stay after it ended.
  EXPECT_EQ(AbortAcquisition(), kOk);
  ASSERT_EQ(GetTotalNumberImagesAcquired(&total), kOk);
  SYSTEMTIME first_start{}, start{};
  float ms = -1;
  ASSERT_EQ(GetMetaDataInfo(&first_start, &ms, static_cast<uint32_t>(total)), kOk);
  const float keep_clean_ms = KeepCleanMs();
  EXPECT_NEAR(ms, keep_clean_ms + (total - 1) * cycle * 1000.0, 1e-3 * total);
  ASSERT_EQ(GetMetaDataInfo(&start, &ms, static_cast<uint32_t>(total - 3)), kOk);
  EXPECT_NEAR(ms, keep_clean_ms + (total - 4) * cycle * 1000.0, 1e-3 * total);
  EXPECT_EQ(UtcSeconds(start), UtcSeconds(first_start)) << "one start for the whole run";
  EXPECT_EQ(GetMetaDataInfo(&start, &ms, 1), static_cast<uint32_t>(ATM_INVALID_THIRD_ARGUMENT))
      << "overwritten";
  EXPECT_EQ(GetMetaDataInfo(&start, &ms, 0), static_cast<uint32_t>(ATM_INVALID_THIRD_ARGUMENT));
  EXPECT_EQ(GetMetaDataInfo(&start, &ms, static_cast<uint32_t>(total + 1)),
            static_cast<uint32_t>(ATM_INVALID_THIRD_ARGUMENT))
      << "not acquired";
}

// The setting at the start decides: a run started with metadata off records no times, even
// once metadata is switched on.
TEST_F(CameraTimeTest, MetadataSettingTakesEffectAtTheNextStart) {
  Open("emccd512", 0);
  SYSTEMTIME start{};
  float ms = 0;
  ASSERT_EQ(SetMetaData(1), kOk);
  EXPECT_EQ(GetMetaDataInfo(&start, &ms, 1), static_cast<uint32_t>(ATM_NO_NEW_DATA))
      << "nothing acquired since Initialize";
  ASSERT_EQ(SetMetaData(0), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_EQ(SetMetaData(1), kOk);
  EXPECT_EQ(GetMetaDataInfo(&start, &ms, 1), static_cast<uint32_t>(ATM_NO_NEW_DATA));
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(GetMetaDataInfo(&start, &ms, 1), kOk);
  ASSERT_EQ(ShutDown(), kOk);
  ASSERT_EQ(Initialize(const_cast<char *>("")), kOk);
  EXPECT_EQ(GetMetaDataInfo(&start, &ms, 1), static_cast<uint32_t>(ATM_NO_NEW_DATA))
      << "Initialize turns metadata off";
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(GetMetaDataInfo(&start, &ms, 1), static_cast<uint32_t>(ATM_NO_NEW_DATA));
}

}  // namespace
