// Isolated crop, fast external trigger, the external start and exposure triggers and the
// accumulation, set and read back, and refused on a camera without them.
#include <algorithm>
#include <string>
#include <vector>

#include "ParamsFixture.h"

namespace params_test {
namespace {

using velmora::IntPar;
using velmora::RealPar;
using velmora::StringPar;
using Calls = std::vector<std::string>;

constexpr const char kNotSupportedText[] = "For this camera model this feature is not supported.";

// The SDK calls since the last clear but the questions of the camera's capabilities: what was
// sent to the camera or asked of its current settings.
Calls SentCalls() {
  Calls calls = SdkCalls();
  calls.erase(std::remove(calls.begin(), calls.end(), "GetCapabilities()"), calls.end());
  return calls;
}

TEST_F(OpenCameraTest, CropModeOnSendsTheImagePartAsTheCropWithFrameTransfer) {
  ASSERT_EQ(Set("image_width", IntPar(128)), FG_OK);
  ASSERT_EQ(Set("image_height", IntPar(64)), FG_OK);
  ASSERT_EQ(Set("start_column", IntPar(10)), FG_OK);
  ClearCaptures(true);
  EXPECT_EQ(Set("crop_mode", StringPar("On")), FG_OK);
  EXPECT_EQ(SdkCalls(), (Calls{"SetIsolatedCropMode(1,64,128,1,1)", "SetFrameTransferMode(1)",
                               "SetIsolatedCropMode(1,64,128,1,1)", "SetImage(1,1,1,128,1,64)",
                               "SetReadMode(4)", "SetAcquisitionMode(1)",
                               "PrepareAcquisition()"}));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Read("crop_mode"), "s:on");
  EXPECT_EQ(Read("frame_transfer"), "s:on") << "the crop needs frame transfer";

  // Further changes of the image part change the crop; the start is kept for later.
  ClearCaptures(true);
  ASSERT_EQ(Set("vertical_binning", IntPar(2)), FG_OK);
  EXPECT_EQ(SdkCalls(), (Calls{"SetIsolatedCropMode(1,64,128,2,1)", "SetImage(1,2,1,128,1,64)",
                               "SetReadMode(4)", "SetAcquisitionMode(1)",
                               "PrepareAcquisition()"}));

  ClearCaptures(true);
  EXPECT_EQ(Set("crop_mode", StringPar("off")), FG_OK);
  EXPECT_EQ(SdkCalls(), (Calls{"SetIsolatedCropMode(0,64,128,2,1)", "SetImage(1,2,11,138,1,64)",
                               "SetReadMode(4)", "SetAcquisitionMode(1)",
                               "PrepareAcquisition()"}));
  EXPECT_EQ(Read("crop_mode"), "s:off");
  EXPECT_EQ(Read("frame_transfer"), "s:on") << "switched on by the crop, left on";
}

TEST_F(OpenCameraTest, CropModeReadsOutFasterAndGrabsTheCrop) {
  ASSERT_EQ(Set("image_width", IntPar(128)), FG_OK);
  ASSERT_EQ(Set("image_height", IntPar(128)), FG_OK);
  ASSERT_EQ(Set("exposure", RealPar(0.001)), FG_OK);
  const double region = SimReadoutTime();
  ASSERT_EQ(Set("crop_mode", StringPar("on")), FG_OK);
  EXPECT_LT(SimReadoutTime(), region);
  ASSERT_EQ(Set("acquisition_mode", StringPar("run_till_abort")), FG_OK);
  for (int i = 0; i < 3; ++i) {
    Vimage image{};
    ASSERT_EQ(Handle().Grab(&image), FG_OK) << i;
    EXPECT_EQ(image.width, 128);
    EXPECT_EQ(image.height, 128);
    VReleaseImage(&image);
  }
}

TEST_F(OpenCameraTest, ExternalStartAndExposureAreTriggerSources) {
  for (const char *word : {"external_start", "External_Exposure"}) {
    ClearCaptures(true);
    EXPECT_EQ(Set("trigger_source", StringPar(word)), FG_OK) << word;
  }
  EXPECT_EQ(SdkCalls(), (Calls{"IsTriggerModeAvailable(7)", "SetTriggerMode(7)"}));
  EXPECT_EQ(Read("trigger_source"), "s:external_exposure");
  ASSERT_EQ(Set("trigger_source", StringPar("external_start")), FG_OK);
  EXPECT_EQ(Read("trigger_source"), "s:external_start");
}

TEST_F(OpenCameraTest, FastExternalTriggerIsSentAndReadBack) {
  ClearCaptures(true);
  EXPECT_EQ(Set("fast_external_trigger", StringPar("on")), FG_OK);
  EXPECT_EQ(SentCalls(), (Calls{"SetFastExtTrigger(1)"})) << "the capabilities list the trigger";
  EXPECT_EQ(Read("fast_external_trigger"), "s:on");
  EXPECT_EQ(Set("fast_external_trigger", StringPar("OFF")), FG_OK);
  EXPECT_EQ(Read("fast_external_trigger"), "s:off");
  EXPECT_EQ(Set("fast_external_trigger", StringPar("yes")), FG_ERR_PARAM_VALUE);
  EXPECT_EQ(Set("crop_mode", StringPar("enable")), FG_ERR_PARAM_VALUE);
}

TEST_F(OpenCameraTest, NewSettingsListTheirValues) {
  EXPECT_EQ(Read("crop_mode"), "s:off") << "after the open";
  EXPECT_EQ(Read("fast_external_trigger"), "s:off") << "after the open";
  std::vector<Vcpar> values;
  ASSERT_EQ(Get("crop_mode_values", &values), FG_OK);
  EXPECT_EQ(Describe(values), "s:on s:off");
  ASSERT_EQ(Get("fast_external_trigger_values", &values), FG_OK);
  EXPECT_EQ(Describe(values), "s:on s:off");
}

// The camera without crop mode, external start and exposure says so before anything changes.
TEST_F(PlainCcdTest, CropModeAndTheNewTriggersAreRefusedWithoutTheCapability) {
  const std::string before = RecordSnapshot();
  ClearCaptures(true);
  EXPECT_EQ(Set("crop_mode", StringPar("on")), FG_ERR_NOT_AVAILABLE);
  EXPECT_EQ(SdkCalls(), (Calls{"SetIsolatedCropMode(1,2048,2048,1,1)"}));
  EXPECT_TRUE(Messages().empty());
  for (const char *word : {"external_start", "external_exposure"}) {
    ClearCaptures(true);
    EXPECT_EQ(Set("trigger_source", StringPar(word)), FG_ERR_SET_PARAM) << word;
    EXPECT_EQ(Messages(), (std::vector<std::string>{kNotSupportedText})) << word;
    EXPECT_EQ(SentCalls(), Calls{}) << word << ": the capabilities tell, nothing is sent";
  }
  EXPECT_EQ(RecordSnapshot(), before);
  EXPECT_EQ(Read("crop_mode"), "s:off");
}

// Refused from the capabilities, the trigger leaves a pending acquisition running: the next
// grab collects it.
TEST_F(PlainCcdTest, TriggerRefusedFromTheCapabilitiesKeepsThePendingAcquisition) {
  ASSERT_EQ(Set("exposure", RealPar(0.01)), FG_OK);
  ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  ClearCaptures(true);
  EXPECT_EQ(Set("trigger_source", StringPar("external_start")), FG_ERR_SET_PARAM);
  EXPECT_EQ(SentCalls(), Calls{});
  Vimage image{};
  ASSERT_EQ(Handle().GrabAsync(1e9, &image), FG_OK);
  VReleaseImage(&image);
  const Calls calls = SentCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartAcquisition()"), 1)
      << "the grab collects the pending acquisition and starts the next";
  EXPECT_EQ(Read("trigger_source"), "s:internal");
}

// The camera without the kinetic series refuses the mode; the plug-in stays in the one it runs.
TEST_F(PlainCcdTest, KineticSeriesIsRefusedWithoutTheCapability) {
  ClearCaptures(true);
  EXPECT_EQ(Set("acquisition_mode", StringPar("kinetic_series")), FG_ERR_NOT_AVAILABLE);
  const Calls calls = SdkCalls();
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "SetAcquisitionMode(3)"), calls.end())
      << "the capabilities tell before anything changes";
  EXPECT_EQ(Messages(), (std::vector<std::string>{"The camera has no kinetic series."}));
  EXPECT_EQ(Read("acquisition_mode"), "s:single_scan");
  EXPECT_EQ(Set("acquisition_mode", StringPar("run_till_abort")), FG_OK);
}

// The accumulation's settings are kept in every mode and sent only with the mode itself, after
// the exposure the mode change may have reset; leaving the mode sends them no more.
TEST_F(OpenCameraTest, AccumulationSettingsAreSentWithTheModeOnly) {
  EXPECT_EQ(Read("number_accumulations"), "i:1") << "after the open";
  EXPECT_EQ(Read("accumulation_cycle"), "r:0") << "after the open";
  ClearCaptures(true);
  ASSERT_EQ(Set("number_accumulations", IntPar(4)), FG_OK);
  ASSERT_EQ(Set("accumulation_cycle", RealPar(0.5)), FG_OK);
  for (const std::string &call : SdkCalls()) {
    EXPECT_EQ(call.find("Accumulation"), std::string::npos) << call << " in single scan";
  }
  EXPECT_EQ(Read("accumulation_cycle"), "r:0.5") << "asked for, not yet sent";

  ClearCaptures(true);
  ASSERT_EQ(Set("acquisition_mode", StringPar("Accumulate")), FG_OK);
  EXPECT_EQ(SdkCalls(), (Calls{"GetCapabilities()", "SetImage(1,1,1,512,1,512)", "SetReadMode(4)",
                               "SetAcquisitionMode(2)", "SetExposureTime(0.1)",
                               "SetNumberAccumulations(4)", "SetAccumulationCycleTime(0.5)",
                               "PrepareAcquisition()"}));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Read("acquisition_mode"), "s:accumulate");
  EXPECT_EQ(Read("number_accumulations"), "i:4");

  // Changes in the mode are sent at once, through the preparation.
  ClearCaptures(true);
  ASSERT_EQ(Set("number_accumulations", IntPar(7)), FG_OK);
  EXPECT_EQ(SdkCalls(), (Calls{"SetImage(1,1,1,512,1,512)", "SetReadMode(4)",
                               "SetAcquisitionMode(2)", "SetNumberAccumulations(7)",
                               "SetAccumulationCycleTime(0.5)", "PrepareAcquisition()"}));

  ClearCaptures(true);
  ASSERT_EQ(Set("acquisition_mode", StringPar("single_scan")), FG_OK);
  ASSERT_EQ(Set("number_accumulations", IntPar(2)), FG_OK);
  for (const std::string &call : SdkCalls()) {
    EXPECT_EQ(call.find("Accumulation"), std::string::npos) << call << " after the mode";
  }
}

// A longer cycle asked for is what the camera uses; a shorter one, 0 among them, it rounds up
// to the fastest it can do, and accumulation_cycle reads what it uses.
TEST_F(OpenCameraTest, AccumulationCycleReadsWhatTheCameraUses) {
  ASSERT_EQ(Set("acquisition_mode", StringPar("accumulate")), FG_OK);
  float exposure = 0, fastest = 0, kinetic = 0;
  ASSERT_EQ(GetAcquisitionTimings(&exposure, &fastest, &kinetic), ATM_SUCCESS);
  ASSERT_GT(fastest, exposure);
  EXPECT_EQ(Read("accumulation_cycle"), Describe(RealPar(fastest)))
      << "0 asked: the fastest";
  ASSERT_EQ(Set("accumulation_cycle", RealPar(0.000001)), FG_OK);
  EXPECT_EQ(Read("accumulation_cycle"), Describe(RealPar(fastest)));
  ASSERT_EQ(Set("accumulation_cycle", IntPar(2)), FG_OK);
  EXPECT_EQ(Read("accumulation_cycle"), "r:2");
}

class NoAccumulateTest : public OpenCameraTest {
 protected:
  NoAccumulateTest() : OpenCameraTest(EMCCD_TEST_MODELS_DIR "/no-accumulate.model") {}
};

// The capabilities tell before anything is sent; the plug-in stays in the mode it runs.
TEST_F(NoAccumulateTest, AccumulateIsRefusedWithoutTheCapability) {
  const std::string before = RecordSnapshot();
  ClearCaptures(true);
  EXPECT_EQ(Set("acquisition_mode", StringPar("accumulate")), FG_ERR_NOT_AVAILABLE);
  EXPECT_EQ(SdkCalls(), (Calls{"GetCapabilities()"}));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"The camera has no accumulate mode."}));
  EXPECT_EQ(RecordSnapshot(), before);
  EXPECT_EQ(Read("acquisition_mode"), "s:single_scan");
  EXPECT_EQ(Set("number_accumulations", IntPar(3)), FG_OK) << "kept, for no use";
  EXPECT_EQ(Set("acquisition_mode", StringPar("kinetic_series")), FG_OK);
}

class InternalOnlyTest : public OpenCameraTest {
 protected:
  InternalOnlyTest() : OpenCameraTest(EMCCD_TEST_MODELS_DIR "/internal-only.model") {}
};

TEST_F(InternalOnlyTest, FastExternalTriggerIsRefusedWithoutAnExternalTrigger) {
  ClearCaptures(true);
  EXPECT_EQ(Set("fast_external_trigger", StringPar("on")), FG_ERR_NOT_AVAILABLE);
  EXPECT_EQ(SentCalls(), Calls{}) << "the capabilities tell, nothing is sent";
  EXPECT_EQ(Read("fast_external_trigger"), "s:off");
}

// The trigger words the capabilities do not list are refused with nothing sent or changed; the
// older words are asked of the camera.
TEST_F(InternalOnlyTest, TriggerWordsTheCapabilitiesLackAreRefusedWithNothingSent) {
  const std::string before = RecordSnapshot();
  for (const char *word : {"external_start", "external_exposure"}) {
    ClearCaptures(true);
    EXPECT_EQ(Set("trigger_source", StringPar(word)), FG_ERR_SET_PARAM) << word;
    EXPECT_EQ(Messages(), (std::vector<std::string>{kNotSupportedText})) << word;
    EXPECT_EQ(SentCalls(), Calls{}) << word;
  }
  ClearCaptures(true);
  EXPECT_EQ(Set("trigger_source", StringPar("hardware")), FG_ERR_SET_PARAM);
  EXPECT_EQ(SdkCalls(), (Calls{"IsTriggerModeAvailable(1)"}));
  EXPECT_EQ(RecordSnapshot(), before);
}

}  // namespace
}  // namespace params_test
