// Fixture of the plug-in tests: resets, source lookups and the end-of-test checks.
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <fstream>

#include "PluginFixture.h"

namespace plugin_test {

// Gives the plug-in tests a known starting state, access to the delivered pixels, and checks on
// source text and on the loaded SDK library. SetUp runs the base fixture first and then resets the
// host controls and the simulator; TearDown gives back the image before the base fixture closes
// down.
std::vector<int32_t> SourceLinesOf(const char *unit, const std::string &text) {
  std::ifstream source(std::string(EMCCD_PLUGIN_SOURCE_DIR) + "/" + unit);
  EXPECT_TRUE(source.is_open()) << unit;
  std::vector<int32_t> lines;
  std::string line;
  for (int32_t number = 1; std::getline(source, line); ++number) {
    if (line.find(text) != std::string::npos) lines.push_back(number);
  }
  return lines;
}

void PluginTest::ResetHostAndCamera() {
  VTestReset();
  SimReset();
  SimSelectModel("emccd512");
  SimSetSensor(1024, 1024);
  SimSetBitDepth(16);
  SimSetTimeScale(0);
  SimClearLog();
  VDoLowError = 1;
}

void PluginTest::SetUp() {
  CameraTest::SetUp();
  ResetHostAndCamera();
}

void PluginTest::TearDown() {
  if (image_.pixels != nullptr) VReleaseImage(&image_);
  CameraTest::TearDown();
}

uint16_t PluginTest::ImagePixel(int32_t column, int32_t row) const {
  const auto *pixels = static_cast<const uint16_t *>(image_.pixels);
  // Rows follow one another without padding: at width 1024, column 3 of row 2 is element 2051.
  // Needs a delivered 16-bit image.
  return pixels[static_cast<size_t>(row) * static_cast<size_t>(image_.width) + column];
}

void ExpectSdkLibrary(const char *present, const char *folder,
                      const std::vector<const char *> &missing) {
  void *function = dlsym(RTLD_DEFAULT, present);
  ASSERT_NE(function, nullptr) << present;
  Dl_info where{};
  // dladdr returns 0 on failure, unlike most calls; on success dli_fname names the library that
  // holds the function.
  ASSERT_NE(dladdr(function, &where), 0);
  EXPECT_THAT(where.dli_fname, ::testing::HasSubstr(std::string(folder) + "/libATMCD32D.so"));
  for (const char *name : missing) EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

}  // namespace plugin_test
