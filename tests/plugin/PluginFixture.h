// Fixture of the plug-in tests: the plug-in as its host variant loads it, on a fast simulated camera.
#ifndef EMCCD_TESTS_PLUGIN_FIXTURE_H
#define EMCCD_TESTS_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ATMCD32D.h"
#include "FgOperator.h"
#include "atmcd_sim.h"
#include "velmora_control.h"
#include "support/CameraFixture.h"
#include "support/Captures.h"
#include "support/PluginUnderTest.h"
#include "SlotRecords.h"

namespace plugin_test {

using test_support::LoadedPlugin;
using test_support::Messages;
using test_support::ProcessErrors;
using test_support::SdkCalls;
using test_support::Spies;
using test_support::SpyTexts;

// Lines of a plug-in source file (1-based) on which text occurs, in order.
std::vector<int32_t> SourceLinesOf(const char *unit, const std::string &text);

// The camera fixture on a 1024 x 1024, 16-bit camera, low-level messages on.
class PluginTest : public test_support::CameraTest {
 protected:
  // Host controls and simulator back to the state every test starts from.
  static void ResetHostAndCamera();
  void SetUp() override;
  void TearDown() override;
  // The plug-in's slot of this instance, reached as every callback reaches it.
  InstanceInfo &Slot() { return *static_cast<InstanceInfo *>(Record().gen_pointer); }

  // The class defaults, as a host's open operator starts from them.
  FGOpenParams Defaults() { return Plugin().Defaults(); }
  int32_t Open() { return handle_->Open(Defaults()); }
  int32_t Open(const FGOpenParams &params) { return handle_->Open(params); }
  int32_t Grab() { return handle_->Grab(&image_, &num_image_); }
  int32_t GrabAsync(double max_delay) { return handle_->GrabAsync(max_delay, &image_, &num_image_); }

  // Pixel (column, row) of the last delivered image.
  uint16_t ImagePixel(int32_t column, int32_t row) const;

  Vimage image_{};
  int32_t num_image_ = -7;
};

// The test runs where it should: `present` comes from the SDK library built in `folder`, and the
// library lacks every function in `missing`.
void ExpectSdkLibrary(const char *present, const char *folder,
                      const std::vector<const char *> &missing);

}  // namespace plugin_test

#endif  // EMCCD_TESTS_PLUGIN_FIXTURE_H
