// Simulator isolated crop, external start and exposure triggers and the fast external trigger.
#include <algorithm>
#include <chrono>
#include <string>

#include "SimTestSupport.h"

namespace {

constexpr uint32_t kOk = ATM_SUCCESS;
// Expected where the first argument is bad: a switch that is neither 0 nor 1, or a trigger mode
// the model lacks.
constexpr uint32_t kInvalid = ATM_INVALID_ARGUMENT;
constexpr uint32_t kNotSupported = ATM_NOT_SUPPORTED;

using ModesTest = SimTest;

// Unnamed fields: an unbinned crop, isolated, at the default speeds.
struct CropTimingCase {
  const char *what;
  int crop = 1;            // SetIsolatedCropMode's first argument
  int frame_transfer = 1;  // the crop is isolated only with it
  // Sizes are in sensor pixels before binning, so 64 x 32 binned 2 x 2 yields 32 rows of 16
  // pixels.
  int height = 128, width = 128, vbin = 1, hbin = 1;
  int vs_index = 2, hs_index = 0;
  float exposure = 0.001f;
};

// The rows fall on both sides of the point where readout outlasts exposure. At 0.9 us a row and 17
// MHz, a 128 x 128 crop needs about 0.115 + 0.964 = 1.079 ms, more than the 1 ms exposure, while
// 64 x 64 needs about 0.3 ms and leaves the exposure to set the cycle.
const CropTimingCase kCropTimingCases[] = {
    {.what = "crop 128 x 128"},
    {.what = "crop 64 x 64", .height = 64, .width = 64},
    {.what = "crop 64 x 32, binned 2 x 2", .height = 64, .width = 32, .vbin = 2, .hbin = 2,
     .vs_index = 0, .hs_index = 1, .exposure = 0.0001f},
    {.what = "crop at slow speeds, readout longer", .width = 256, .vs_index = 4, .hs_index = 3},
    {.what = "crop set, frame transfer off: the whole sensor", .frame_transfer = 0},
    {.what = "crop off: the whole sensor", .crop = 0},
};

class CropTimingTest : public SimTest, public ::testing::WithParamInterface<CropTimingCase> {};

// An isolated crop shifts only its rows and digitises only its binned pixels, overlapping the
// next exposure; a normal region of the same size shifts every sensor row.
TEST_P(CropTimingTest, ReadoutAndCycleFollowTheCrop) {
  const CropTimingCase &c = GetParam();
  Open();
  ASSERT_EQ(SetHSSpeed(0, c.hs_index), kOk);
  ASSERT_EQ(SetVSSpeed(c.vs_index), kOk);
  ASSERT_EQ(SetFrameTransferMode(c.frame_transfer), kOk);
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
  ASSERT_EQ(SetImage(c.hbin, c.vbin, 1, c.width, 1, c.height), kOk);
  ASSERT_EQ(SetExposureTime(c.exposure), kOk);
  // Height and vertical binning come before width and horizontal binning here, the reverse of
  // SetImage above. Both calls describe the same region, so only the isolation differs between
  // rows.
  ASSERT_EQ(SetIsolatedCropMode(c.crop, c.height, c.width, c.vbin, c.hbin), kOk);
  float hs_mhz = 0, vs_us = 0;
  ASSERT_EQ(GetHSSpeed(0, 0, c.hs_index, &hs_mhz), kOk);
  ASSERT_EQ(GetVSSpeed(c.vs_index, &vs_us), kOk);
  const bool isolated = c.crop == 1 && c.frame_transfer == 1;
  const double pixels = static_cast<double>(c.width / c.hbin) * (c.height / c.vbin);
  // Without isolation all 512 rows are shifted even for a small region, but only the region's
  // binned pixels are digitised. Hence rows changes here and pixels does not.
  const double rows = isolated ? c.height : 512;
  const double readout = rows * vs_us * 1e-6 + pixels / (hs_mhz * 1e6);
  EXPECT_NEAR(SimReadoutTime(), readout, readout * 1e-9) << c.what;
  float clean = -1;
  ASSERT_EQ(GetKeepCleanTime(&clean), kOk);
  // With frame transfer the exposure overlaps the readout, so the longer of the two sets the
  // cycle. Without it the clean, the exposure and the readout follow one another and add up.
  const double cycle =
      c.frame_transfer ? std::max<double>(c.exposure, readout) : clean + c.exposure + readout;
  EXPECT_NEAR(ReadTimings().kinetic, cycle, cycle * 1e-6) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Settings, CropTimingTest, ::testing::ValuesIn(kCropTimingCases));

struct CropAnswerCase {
  const char *what;
  const char *model;
  int active, height, width, vbin, hbin;
  uint32_t expected;
};

// Switching the mode off is accepted with sizes of 0 and on a camera without the mode, so the
// sizes are judged only when it is switched on. A refusal names the position of the bad argument:
// 127 rows do not divide into bins of 2, which is reported for the vertical binning, the fourth
// argument.
const CropAnswerCase kCropAnswerCases[] = {
    {"on", "emccd512", 1, 128, 128, 1, 1, kOk},
    {"off, whatever the crop", "emccd512", 0, 0, 0, 0, 0, kOk},
    {"the whole sensor", "emccd512", 1, 512, 512, 1, 1, kOk},
    {"binned", "emccd512", 1, 64, 32, 2, 4, kOk},
    {"camera without the mode", "ccd2048", 1, 128, 128, 1, 1, kNotSupported},
    {"camera without the mode, off", "ccd2048", 0, 128, 128, 1, 1, kOk},
    {"not a switch", "emccd512", 2, 128, 128, 1, 1, kInvalid},
    {"taller than the sensor", "emccd512", 1, 513, 128, 1, 1, ATM_INVALID_SECOND_ARGUMENT},
    {"wider than the sensor", "emccd512", 1, 128, 513, 1, 1, ATM_INVALID_THIRD_ARGUMENT},
    {"empty", "emccd512", 1, 0, 128, 1, 1, ATM_INVALID_SECOND_ARGUMENT},
    {"not whole bins", "emccd512", 1, 127, 128, 2, 1, ATM_INVALID_FOURTH_ARGUMENT},
    {"binning 0", "emccd512", 1, 128, 128, 1, 0, ATM_INVALID_FIFTH_ARGUMENT},
};

class CropAnswerTest : public SimTest, public ::testing::WithParamInterface<CropAnswerCase> {};

TEST_P(CropAnswerTest, SetIsolatedCropModeAnswersAsDocumented) {
  const CropAnswerCase &c = GetParam();
  Open(c.model);
  EXPECT_EQ(SetIsolatedCropMode(c.active, c.height, c.width, c.vbin, c.hbin), c.expected)
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(Answers, CropAnswerTest, ::testing::ValuesIn(kCropAnswerCases));

TEST_F(ModesTest, CropAndFastTriggerAreRefusedWhileAcquiring) {
  // The clock runs at real speed so that the 1 s exposure is still going when the setters are
  // called. On the instant clock the acquisition would already be over and nothing would be
  // refused.
  Open("emccd512", 1);
  ASSERT_EQ(SetExposureTime(1.0f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(SetIsolatedCropMode(1, 128, 128, 1, 1), static_cast<uint32_t>(ATM_ACQUIRING));
  EXPECT_EQ(SetFastExtTrigger(1), static_cast<uint32_t>(ATM_ACQUIRING));
  ASSERT_EQ(AbortAcquisition(), kOk);
  EXPECT_EQ(SetFastExtTrigger(1), kOk);
  EXPECT_EQ(SetFastExtTrigger(0), kOk);
  EXPECT_EQ(SetFastExtTrigger(2), kInvalid);
}

struct FastTriggerCase {
  const char *what;
  int trigger_mode;
  int fast;
  bool cleans;  // the cycle holds the sensor's clean before each exposure
};

// The fast switch removes the clean only together with an external trigger. The last row has it on
// with the internal trigger, where the clean must stay in the cycle.
const FastTriggerCase kFastTriggerCases[] = {
    {"external", ATM_TRIGGER_EXTERNAL, 0, true},
    {"external, fast", ATM_TRIGGER_EXTERNAL, 1, false},
    {"external exposure, fast", ATM_TRIGGER_EXTERNAL_EXPOSURE, 1, false},
    {"internal, fast: internal timing cleans", ATM_TRIGGER_INTERNAL, 1, true},
};

class FastTriggerTest : public SimTest, public ::testing::WithParamInterface<FastTriggerCase> {};

TEST_P(FastTriggerTest, FastExternalTriggerLeavesTheCleanOutOfTheCycle) {
  const FastTriggerCase &c = GetParam();
  Open();
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
  ASSERT_EQ(SetTriggerMode(c.trigger_mode), kOk);
  ASSERT_EQ(SetFastExtTrigger(c.fast), kOk);
  float clean = -1, readout = -1;
  ASSERT_EQ(GetKeepCleanTime(&clean), kOk);
  // With a clean of 0 the cycle would be the same with and without it, and the rows could no
  // longer tell the two apart.
  ASSERT_GT(clean, 0) << "the model cleans its sensor";
  ASSERT_EQ(GetReadOutTime(&readout), kOk);
  const Timings t = ReadTimings();
  // The exposure is the one the camera reports, not one set here, because in external exposure
  // mode it comes from the width of the pulse.
  const double cycle = (c.cleans ? clean : 0.0) + t.exposure + readout;
  EXPECT_NEAR(t.kinetic, cycle, cycle * 1e-6) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Triggers, FastTriggerTest, ::testing::ValuesIn(kFastTriggerCases));

TEST_F(ModesTest, ExternalStartAndExposureAreModesOfTheEmccdModelsOnly) {
  for (const char *model : {"emccd512", "emccd1024", "ccd2048"}) {
    Open(model);
    // The conversion to std::string compares the text; comparing the two pointers would compare
    // addresses.
    const uint32_t expected = std::string(model) == "ccd2048" ? kInvalid : kOk;
    for (int mode : {ATM_TRIGGER_EXTERNAL_START, ATM_TRIGGER_EXTERNAL_EXPOSURE}) {
      EXPECT_EQ(IsTriggerModeAvailable(mode), expected) << model << " " << mode;
      EXPECT_EQ(SetTriggerMode(mode), expected) << model << " " << mode;
    }
    // Ends the session so that the next round opens its model afresh.
    ASSERT_EQ(ShutDown(), kOk);
  }
}

// The pulse width, in seconds, only stands in for the exposure that was set. The 0.1 s is kept and
// applies again once the trigger is internal.
TEST_F(ModesTest, ExternalExposureTakesThePulsesWidth) {
  Open();
  ASSERT_EQ(SetExposureTime(0.1f), kOk);
  ASSERT_EQ(SetTriggerMode(ATM_TRIGGER_EXTERNAL_EXPOSURE), kOk);
  EXPECT_FLOAT_EQ(ReadTimings().exposure, 0.01f) << "the line's default width";
  SimSetExternalTriggerWidth(0.004);
  EXPECT_FLOAT_EQ(ReadTimings().exposure, 0.004f);
  ASSERT_EQ(SetTriggerMode(ATM_TRIGGER_INTERNAL), kOk);
  EXPECT_FLOAT_EQ(ReadTimings().exposure, 0.1f);
}

int32_t TotalImages() {
  int32_t total = -1;
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
  // function that returns one. If the call fails, the total stays -1 and the callers' checks fail
  // too.
  EXPECT_EQ(GetTotalNumberImagesAcquired(&total), kOk);
  return total;
}

// External start: nothing before the first pulse; after it the camera runs at its own cycle,
// many images before the line's next pulse.
TEST_F(ModesTest, ExternalStartRunsFreeAfterOnePulse) {
  Open("emccd512", 1);
  ASSERT_EQ(SetImage(1, 1, 1, 64, 1, 32), kOk);
  ASSERT_EQ(SetExposureTime(0.002f), kOk);
  ASSERT_EQ(SetFrameTransferMode(1), kOk);
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
  ASSERT_EQ(SetTriggerMode(ATM_TRIGGER_EXTERNAL_START), kOk);
  // A rate of 0 stops the pulses before the start, so the wait has to time out with no image
  // taken.
  SimSetExternalTriggerRate(0);
  ASSERT_EQ(StartAcquisition(), kOk);
  EXPECT_EQ(WaitForAcquisitionTimeOut(50), static_cast<uint32_t>(ATM_NO_NEW_DATA));
  EXPECT_EQ(TotalImages(), 0);
  // Pulses every 0.5 s, the first within 0.5 s: ten images of 2 ms cycles before the second
  // pulse come from the camera's own cycle.
  SimSetExternalTriggerRate(2);
  const auto start = std::chrono::steady_clock::now();
  while (TotalImages() < 10 && SecondsSince(start) < 10) WaitForAcquisitionTimeOut(100);
  EXPECT_GE(TotalImages(), 10);
  // One image per pulse would need at least nine gaps of 0.5 s for ten images, 4.5 s in all. The
  // first pulse comes within 0.5 s and ten cycles add about 20 ms, so a camera that runs freely
  // stays well below the limit. The 10 s bound in the loop only turns a camera that never starts
  // into a failure instead of a hang.
  EXPECT_LT(SecondsSince(start), 0.95) << "the images waited for the line's pulses";
  ASSERT_EQ(AbortAcquisition(), kOk);
}

}  // namespace
