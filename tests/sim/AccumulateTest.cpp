// Simulator accumulate: the scan's timing, one summed image per start, its noise and saturation,
// and the refusal on a camera without the mode.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "SimTestSupport.h"

namespace {

constexpr uint32_t kOk = ATM_SUCCESS;
constexpr int kSide = 512;  // emccd512's sensor
constexpr uint32_t kPixels = kSide * kSide;

using AccumulateTest = SimTest;

struct ScanTimingCase {
  const char *what;
  float exposure;
  int frame_transfer;
  int hs_index, vs_index;
  float asked;  // SetAccumulationCycleTime
  int accumulations;
};

const ScanTimingCase kScanTimingCases[] = {
    {"fastest: a clean, the exposure and the readout each", 0.1f, 0, 0, 2, 0, 4},
    {"a longer cycle asked for is kept", 0.1f, 0, 0, 2, 0.5f, 4},
    {"a shorter cycle asked for gives the fastest", 0.1f, 0, 0, 2, 0.01f, 3},
    {"one accumulation: a single scan's time", 0.1f, 0, 0, 2, 0, 1},
    {"frame transfer, exposure longer: exposures back to back", 0.1f, 1, 0, 2, 0, 5},
    {"frame transfer, readout longer: a readout apart", 0.001f, 1, 3, 4, 0, 5},
};

void PrintTo(const ScanTimingCase &c, std::ostream *os) { *os << c.what; }

class ScanTimingTest : public SimTest, public ::testing::WithParamInterface<ScanTimingCase> {};

// The exposures start an accumulation cycle apart and the last readout ends the scan: the
// kinetic time is the clean, n - 1 cycles, one exposure and one readout.
TEST_P(ScanTimingTest, AccumulationCycleAndTheScansTime) {
  const ScanTimingCase &c = GetParam();
  Open();
  ASSERT_EQ(SetHSSpeed(0, c.hs_index), kOk);
  ASSERT_EQ(SetVSSpeed(c.vs_index), kOk);
  ASSERT_EQ(SetExposureTime(c.exposure), kOk);
  ASSERT_EQ(SetFrameTransferMode(c.frame_transfer), kOk);
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_ACCUMULATE), kOk);
  ASSERT_EQ(SetNumberAccumulations(c.accumulations), kOk);
  ASSERT_EQ(SetAccumulationCycleTime(c.asked), kOk);
  const double readout = SimReadoutTime();
  float keep_clean = 0;
  ASSERT_EQ(GetKeepCleanTime(&keep_clean), kOk);
  const double fastest = c.frame_transfer ? std::max<double>(c.exposure, readout)
                                          : keep_clean + c.exposure + readout;
  const double cycle = std::max<double>(fastest, c.asked);
  const double scan = keep_clean + (c.accumulations - 1) * cycle + c.exposure + readout;
  const Timings t = ReadTimings();
  EXPECT_NEAR(t.accumulate, cycle, cycle * 1e-6) << c.what;
  EXPECT_NEAR(t.kinetic, scan, scan * 1e-6) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Settings, ScanTimingTest, ::testing::ValuesIn(kScanTimingCases));

// A start takes the n exposures on the clock and gives one image and one event; the camera is
// then idle, as after a single scan.
TEST_F(AccumulateTest, OneImageAfterTheWholeScanThenIdle) {
  constexpr double kScale = 20;
  Open("emccd512", kScale);
  ASSERT_EQ(SetExposureTime(0.25f), kOk);
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_ACCUMULATE), kOk);
  ASSERT_EQ(SetNumberAccumulations(4), kOk);
  const double scan = ReadTimings().kinetic;
  ASSERT_GT(scan, 4 * 0.25);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_EQ(WaitForAcquisitionTimeOut(10000), kOk);
  EXPECT_GE(SecondsSince(start), scan / kScale - 0.001) << "never before the last readout";
  EXPECT_EQ(WaitForAcquisitionTimeOut(0), static_cast<uint32_t>(ATM_NO_NEW_DATA))
      << "one event for the scan";
  int status = 0;
  ASSERT_EQ(GetStatus(&status), kOk);
  EXPECT_EQ(status, ATM_IDLE);
  EXPECT_EQ(AbortAcquisition(), static_cast<uint32_t>(ATM_IDLE));
  int32_t images = 0, accumulations = 0, series = 0;
  ASSERT_EQ(GetTotalNumberImagesAcquired(&images), kOk);
  EXPECT_EQ(images, 1);
  EXPECT_EQ(SimFramesAcquired(), 1);
  ASSERT_EQ(GetAcquisitionProgress(&accumulations, &series), kOk);
  EXPECT_EQ(accumulations, 4);
  EXPECT_EQ(series, 1);
}

struct SaturationCase {
  const char *what;
  int channel;  // emccd512: 0 is 16-bit, 1 is 14-bit
  int accumulations;
  int x, y;  // a sensor pixel of the first acquisition, where the pattern is x + 2y
  uint16_t expected;
};

const SaturationCase kSaturationCases[] = {
    {"the pattern times the accumulations", 0, 4, 488, 256, 4000},
    {"a dim pixel summed far", 0, 60, 10, 0, 600},
    {"saturates at 16 bits", 0, 100, 188, 256, 65535},
    {"just below saturation", 0, 64, 511, 256, 65472},
    {"saturates at the channel's 14 bits", 1, 20, 488, 256, 16383},
};

void PrintTo(const SaturationCase &c, std::ostream *os) { *os << c.what; }

class SaturationTest : public SimTest, public ::testing::WithParamInterface<SaturationCase> {};

TEST_P(SaturationTest, SumIsClippedToTheBitDepth) {
  const SaturationCase &c = GetParam();
  Open();
  ASSERT_EQ(SetADChannel(c.channel), kOk);
  ASSERT_EQ(SetImage(1, 1, 1, kSide, c.y + 1, c.y + 1), kOk);
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_ACCUMULATE), kOk);
  ASSERT_EQ(SetNumberAccumulations(c.accumulations), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_EQ(WaitForAcquisitionTimeOut(1000), kOk);
  std::vector<uint16_t> row(kSide);
  ASSERT_EQ(GetMostRecentImage16(row.data(), kSide), kOk);
  EXPECT_EQ(row[c.x], c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Sums, SaturationTest, ::testing::ValuesIn(kSaturationCases));

struct FrameStats {
  double mean, variance;
};

FrameStats StatsOf(const std::vector<uint16_t> &image) {
  double sum = 0, squares = 0;
  for (uint16_t v : image) sum += v;
  const double mean = sum / image.size();
  for (uint16_t v : image) squares += (v - mean) * (v - mean);
  return {mean, squares / image.size()};
}

// A scene frame of the whole sensor after `accumulations` exposures of 1 s (1: a single scan).
std::vector<uint16_t> SceneFrame(int accumulations) {
  EXPECT_EQ(SetAcquisitionMode(accumulations > 1 ? ATM_ACQ_MODE_ACCUMULATE
                                                 : ATM_ACQ_MODE_SINGLE_SCAN),
            kOk);
  EXPECT_EQ(SetNumberAccumulations(accumulations), kOk);
  EXPECT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(WaitForAcquisitionTimeOut(10000), kOk);
  std::vector<uint16_t> image(kPixels);
  EXPECT_EQ(GetMostRecentImage16(image.data(), kPixels), kOk);
  return image;
}

// Each exposure is read out with its own offset and its own noise: the mean is n times a
// single frame's, offset included, and the variance of a dark frame grows n times.
TEST_F(AccumulateTest, SceneSumsItsExposuresEachWithItsOwnNoise) {
  Open();
  SimSetFrameMode(1);
  ASSERT_EQ(SetBaselineClamp(1), kOk) << "a steady offset";
  ASSERT_EQ(SetExposureTime(1.0f), kOk);
  constexpr double kBias = 100;  // emccd512's offset
  const FrameStats single = StatsOf(SceneFrame(1));
  const FrameStats four = StatsOf(SceneFrame(4));
  ASSERT_GT(single.mean - kBias, 1.0) << "light above the offset";
  EXPECT_NEAR(four.mean, 4 * single.mean, 0.02 * 4 * single.mean);
  EXPECT_NEAR(four.mean - 4 * kBias, 4 * (single.mean - kBias), 0.05 * 4 * (single.mean - kBias));

  ASSERT_EQ(SetShutter(1, 2, 0, 0), kOk) << "closed: no spots, only dark current and noise";
  const FrameStats dark = StatsOf(SceneFrame(1));
  const FrameStats dark_four = StatsOf(SceneFrame(4));
  EXPECT_NEAR(dark_four.mean, 4 * dark.mean, 0.01 * 4 * dark.mean);
  EXPECT_NEAR(dark_four.variance / dark.variance, 4.0, 0.4)
      << "noise grows as the square root of the exposures, not as their number";
}

TEST_F(AccumulateTest, RefusedWhereTheModelLacksIt) {
  const std::string path = ::testing::TempDir() + "/no-accumulate.model";
  {
    std::ofstream file(path);
    file << "base = emccd512\naccumulate = no\n";
  }
  Open(path.c_str());
  AndorCapabilities caps{};
  caps.ulSize = sizeof caps;
  ASSERT_EQ(GetCapabilities(&caps), kOk);
  EXPECT_EQ(caps.ulAcqModes & ATM_CAP_ACQ_ACCUMULATE, 0u);
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
  EXPECT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_ACCUMULATE),
            static_cast<uint32_t>(ATM_INVALID_ARGUMENT));
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(SimIsAcquiring(), 1) << "the mode in force still runs";
  EXPECT_EQ(AbortAcquisition(), kOk);
}

}  // namespace
