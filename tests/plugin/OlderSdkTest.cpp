// The plug-in on an SDK library older than the identity, capability, camera-time and timing
// functions: it loads and works, and the names of the missing functions answer "not supported".
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "PluginFixture.h"

namespace plugin_test {
namespace {

using ::testing::ElementsAre;

// Runs the plug-in against an SDK library that lacks the eight functions listed here and checks
// that it still opens, answers questions, takes settings and grabs. The first test confirms that
// such a library is loaded, which gives the later results their meaning. Reads are compared with a
// table of exact messages. For settings, the refusal comes either from the plug-in, which names
// the missing function, or from the simulated camera. Tests that inspect messages or SDK calls
// clear the old ones after opening, so only the step under test is compared.
const std::vector<const char *> kMissing = {
    "GetHeadModel", "GetCameraSerialNumber", "GetPixelSize",     "GetCapabilities",
    "SetMetaData",  "GetMetaDataInfo",       "GetKeepCleanTime", "GetReadOutTime"};

// The names whose functions the library lacks, with the message each prints.
const std::map<std::string, std::string> kNotSupported = {
    {"camera_model", "Not supported by this camera SDK library (no GetHeadModel)."},
    {"camera_serial", "Not supported by this camera SDK library (no GetCameraSerialNumber)."},
    {"camera_type", "Not supported by this camera SDK library (no GetCapabilities)."},
    {"pixel_width", "Not supported by this camera SDK library (no GetPixelSize)."},
    {"pixel_height", "Not supported by this camera SDK library (no GetPixelSize)."},
    {"readout_time", "Not supported by this camera SDK library (no GetReadOutTime)."},
    {"frame_time", "Not supported by this camera SDK library (no GetMetaDataInfo)."},
    {"acquisition_start", "Not supported by this camera SDK library (no GetMetaDataInfo)."},
};

using OlderSdk = PluginTest;

// The test runs where it should: against a library that has the older functions only.
TEST_F(OlderSdk, LibraryLacksTheNewerFunctions) {
  ExpectSdkLibrary("Initialize", "older-sdk", kMissing);
}

// Walks the plug-in's own list of names instead of a fixed one, so a name added later is checked
// too: it must answer or have an entry in kNotSupported.
TEST_F(OlderSdk, EveryOtherNameAnswersAsBefore) {
  ASSERT_EQ(Open(), FG_OK);
  std::string info;
  std::vector<Vcpar> listed, write_only;
  ASSERT_EQ(Plugin().Info(4, &info, &listed), FG_OK);
  ASSERT_EQ(Plugin().Info(14, &info, &write_only), FG_OK);
  int answered = 0;
  for (const Vcpar &v : listed) {
    const std::string name = v.value.s;
    const bool writes_only = std::any_of(write_only.begin(), write_only.end(),
                                         [&](const Vcpar &w) { return name == w.value.s; });
    // Names that can only be set have no value to ask for, so they are left out of the count as
    // well.
    if (writes_only || name == "bits_per_channel") continue;
    SCOPED_TRACE(name);
    // The messages are compared as a whole for each name, so those of the previous name must be
    // gone first.
    VTestReset();
    VDoLowError = 1;
    std::vector<Vcpar> values;
    const int32_t status = Handle().GetParam(name.c_str(), &values);
    const auto missing = kNotSupported.find(name);
    if (missing != kNotSupported.end()) {
      EXPECT_EQ(status, FG_ERR_NOT_SUPPORTED);
      EXPECT_THAT(Messages(), ElementsAre(missing->second));
    } else {
      EXPECT_EQ(status, FG_OK);
      ++answered;
    }
  }
  // Guards against a short or empty list, with which the loop would pass having checked little or
  // nothing.
  EXPECT_GE(answered, 30);
  std::vector<Vcpar> values;
  // Reading the setting needs no SetMetaData: it answers off, although switching it on is refused.
  ASSERT_EQ(Handle().GetParam("camera_timestamps", &values), FG_OK);
  EXPECT_STREQ(values[0].value.s, "off");
}

TEST_F(OlderSdk, TimestampsRefuseOnAndTakeOff) {
  ASSERT_EQ(Open(), FG_OK);
  EXPECT_EQ(Handle().SetString("camera_timestamps", "on"), FG_ERR_NOT_SUPPORTED);
  EXPECT_THAT(Messages(), ElementsAre("Not supported by this camera SDK library (no SetMetaData)."));
  EXPECT_EQ(Handle().SetString("camera_timestamps", "off"), FG_OK);
}

// Without the capabilities the camera's own answers refuse what it lacks: a question about the
// trigger mode, or the crop sent and refused, and nothing else.
TEST_F(OlderSdk, NewSettingsAreRefusedByTheCamerasAnswer) {
  // Messages and calls are compared whole and in order, so an empty list means that nothing may be
  // printed. A refused trigger_source prints a message, while the crop and the fast trigger are
  // refused by status alone.
  struct Case {
    const char *model;
    const char *name;
    const char *word;
    int32_t status;
    std::vector<std::string> messages;
    std::vector<std::string> calls;
  };
  const std::string not_supported = "For this camera model this feature is not supported.";
  const Case cases[] = {
      {"ccd2048", "trigger_source", "external_start", FG_ERR_SET_PARAM, {not_supported},
       {"IsTriggerModeAvailable(6)"}},
      {"ccd2048", "trigger_source", "external_exposure", FG_ERR_SET_PARAM, {not_supported},
       {"IsTriggerModeAvailable(7)"}},
      {"ccd2048", "crop_mode", "on", FG_ERR_NOT_AVAILABLE, {},
       {"SetIsolatedCropMode(1,2048,2048,1,1)"}},
      {EMCCD_TEST_MODELS_DIR "/internal-only.model", "fast_external_trigger", "on",
       FG_ERR_NOT_AVAILABLE, {}, {"IsTriggerModeAvailable(1)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.word);
    ASSERT_EQ(SimSelectModel(c.model), 0) << SimModelError();
    ASSERT_EQ(Open(), FG_OK);
    VTestReset();
    VDoLowError = 1;
    // Opening the camera makes SDK calls of its own; clearing the log here leaves just those made
    // by SetString.
    SimClearLog();
    EXPECT_EQ(Handle().SetString(c.name, c.word), c.status);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(SdkCalls(), c.calls);
    std::vector<Vcpar> values;
    ASSERT_EQ(Handle().GetParam(c.name, &values), FG_OK);
    // A refused setting must still read as its starting value. The name is wrapped in std::string
    // so that the text is compared, not the pointers.
    EXPECT_STREQ(values[0].value.s, c.name == std::string("trigger_source") ? "internal" : "off");
    // Closing lets the next case select its own model and open again.
    ASSERT_EQ(Handle().Close(), FG_OK);
  }
}

// Grabs of every kind, settings and the close work as on any SDK library.
TEST_F(OlderSdk, GrabsAndSettingsWork) {
  FGOpenParams params = Defaults();
  params.image_width = 64;
  params.image_height = 32;
  ASSERT_EQ(Open(params), FG_OK);
  ASSERT_EQ(Handle().SetReal("exposure", 0.02), FG_OK);
  ASSERT_EQ(Handle().SetInt("binning", 2), FG_OK);
  ASSERT_EQ(Grab(), FG_OK);
  ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(GrabAsync(1e9), FG_OK) << i;
  ASSERT_EQ(Handle().SetString("acquisition_mode", "run_till_abort"), FG_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(GrabAsync(1e9), FG_OK) << i;
  std::vector<Vcpar> values;
  ASSERT_EQ(Handle().GetParam("frames_delivered", &values), FG_OK);
  // The count carries on across the change of acquisition mode: 1 single grab, 3 pipelined and 3
  // streamed make 7. GrabStartAsync itself adds none.
  EXPECT_EQ(values[0].value.i, 7);
  EXPECT_TRUE(Messages().empty());
}

// Without the capabilities the camera's own refusal of the mode decides; a camera with the mode
// accumulates as on any SDK library.
TEST_F(OlderSdk, AccumulateIsRefusedByTheCameraThatLacksIt) {
  const std::string model = ::testing::TempDir() + "/older-sdk-no-accumulate.model";
  {
    // The inner scope closes the stream, so the text is on disk before SimSelectModel reads the
    // file.
    std::ofstream file(model);
    file << "base = emccd512\naccumulate = no\n";
  }
  ASSERT_EQ(SimSelectModel(model.c_str()), 0);
  ASSERT_EQ(Open(), FG_OK);
  VTestReset();
  VDoLowError = 1;
  EXPECT_EQ(Handle().SetString("acquisition_mode", "accumulate"), FG_ERR_SET_PARAM);
  EXPECT_THAT(Messages(),
              ElementsAre("Set the acquisition mode to accumulate failed.",
                          "Error in preparing the andor acquisition parameters. Error code: 20066"));
  std::vector<Vcpar> values;
  ASSERT_EQ(Handle().GetParam("acquisition_mode", &values), FG_OK);
  // The failed change leaves the previous mode in force.
  EXPECT_STREQ(values[0].value.s, "single_scan");
  ASSERT_EQ(Handle().Close(), FG_OK);

  // The same base model without the accumulate override, so the different outcome comes down to
  // that one capability.
  ASSERT_EQ(SimSelectModel("emccd512"), 0);
  ASSERT_EQ(Open(), FG_OK);
  ASSERT_EQ(Handle().SetInt("number_accumulations", 2), FG_OK);
  ASSERT_EQ(Handle().SetString("acquisition_mode", "accumulate"), FG_OK);
  ASSERT_EQ(Grab(), FG_OK);
  // Two accumulations add up in one image: where the pattern gives 100 for a single exposure, the
  // pixel must read 200.
  EXPECT_EQ(ImagePixel(5, 7), 2 * SimPatternPixel(5, 7, 1, 1, 0));
}

}  // namespace
}  // namespace plugin_test
