// The plug-in on an SDK library that lists the camera's capabilities but is older than the
// isolated crop and the fast external trigger: it loads and grabs, and switching either on
// answers "not available" with nothing changed.
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "PluginFixture.h"

namespace plugin_test {
namespace {

using ::testing::ElementsAre;

using OlderModesSdk = PluginTest;

// The test runs where it should: against a library without the two functions.
TEST_F(OlderModesSdk, LibraryLacksTheModeFunctions) {
  ExpectSdkLibrary("GetCapabilities", "older-modes-sdk",
                   {"SetIsolatedCropMode", "SetFastExtTrigger"});
}

// What a refusal must leave as it was: the settings it touches and the camera's timing.
std::string Snapshot(velmora::FgHandle &handle) {
  std::string text;
  for (const char *name : {"crop_mode", "fast_external_trigger", "frame_transfer",
                           "trigger_source", "acquisition_mode", "kinetic_cycle"}) {
    std::vector<Vcpar> values;
    text += name;
    if (handle.GetParam(name, &values) != FG_OK) {
      text += "=?;";
      continue;
    }
    text += values[0].type == VPAR_STRING ? "=" + std::string(values[0].value.s) + ";"
                                          : "=" + std::to_string(values[0].value.d) + ";";
  }
  const FGOpenParams &part = handle.Record().params;
  return text + std::to_string(part.image_width) + "x" + std::to_string(part.image_height);
}

// The camera has both features (its capabilities list the external trigger): the library's
// lack alone refuses them, saying so; switching off is accepted.
TEST_F(OlderModesSdk, CropAndFastTriggerAnswerNotAvailableAndChangeNothing) {
  struct Case {
    const char *name;
    const char *message;
  };
  const Case cases[] = {
      {"crop_mode", "Not supported by this camera SDK library (no SetIsolatedCropMode)."},
      {"fast_external_trigger",
       "Not supported by this camera SDK library (no SetFastExtTrigger)."},
  };
  FGOpenParams params = Defaults();
  params.image_width = 128;
  params.image_height = 128;
  ASSERT_EQ(Open(params), FG_OK);
  const std::string before = Snapshot(Handle());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VTestReset();
    VDoLowError = 1;
    SimClearLog();
    EXPECT_EQ(Handle().SetString(c.name, "on"), FG_ERR_NOT_AVAILABLE);
    EXPECT_THAT(Messages(), ElementsAre(c.message));
    for (const std::string &call : SdkCalls()) {
      EXPECT_EQ(call, "GetCapabilities()") << "nothing is sent to the camera";
    }
    EXPECT_EQ(Snapshot(Handle()), before);
    VTestReset();
    VDoLowError = 1;
    SimClearLog();
    EXPECT_EQ(Handle().SetString(c.name, "off"), FG_OK);
    EXPECT_TRUE(Messages().empty());
  }
  EXPECT_EQ(Snapshot(Handle()), before);
}

// Single, pipelined, streamed and series grabs all deliver the image part as set.
TEST_F(OlderModesSdk, GrabsEveryKind) {
  FGOpenParams params = Defaults();
  params.image_width = 64;
  params.image_height = 32;
  ASSERT_EQ(Open(params), FG_OK);
  ASSERT_EQ(Handle().SetReal("exposure", 0.001), FG_OK);
  ASSERT_EQ(Handle().SetString("crop_mode", "on"), FG_ERR_NOT_AVAILABLE);
  VTestReset();
  VDoLowError = 1;
  ASSERT_EQ(Grab(), FG_OK);
  ASSERT_EQ(Handle().GrabStartAsync(1e9), FG_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(GrabAsync(1e9), FG_OK) << i;
  ASSERT_EQ(Handle().SetString("acquisition_mode", "run_till_abort"), FG_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(GrabAsync(1e9), FG_OK) << i;
  ASSERT_EQ(Handle().SetString("acquisition_mode", "kinetic_series"), FG_OK);
  ASSERT_EQ(Handle().SetInt("number_kinetics", 3), FG_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Grab(), FG_OK) << i;
  EXPECT_EQ(image_.width, 64);
  EXPECT_EQ(image_.height, 32);
  std::vector<Vcpar> values;
  ASSERT_EQ(Handle().GetParam("frames_delivered", &values), FG_OK);
  EXPECT_EQ(values[0].value.i, 10);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace plugin_test
