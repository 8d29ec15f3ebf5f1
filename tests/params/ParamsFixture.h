// Fixture of the parameter tests: the plug-in as the host loads it, a simulated camera, helpers.
#ifndef EMCCD_TESTS_PARAMS_FIXTURE_H
#define EMCCD_TESTS_PARAMS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ATMCD32D.h"
#include "FgOperator.h"
#include "atmcd_sim.h"
#include "velmora.h"
#include "velmora_control.h"
#include "support/CameraFixture.h"
#include "support/Captures.h"
#include "support/PluginUnderTest.h"

namespace params_test {

using test_support::kRevision;
using test_support::Messages;
using test_support::ProcessErrors;
using test_support::SdkCalls;
using test_support::Spies;

velmora::FgPlugin &Plugin();

// A value of any type code, for the type checks.
Vcpar TypedPar(uint8_t type);

// The answer of one element as text: "i:5", "r:0.5" (shortest exact form), "s:on", "-" for an
// element that was not written.
std::string Describe(const Vcpar &v);
std::string Describe(const std::vector<Vcpar> &values);

// The camera fixture with no camera open; host and simulator reset again at the end.
class HostTest : public test_support::CameraTest {
 protected:
  void TearDown() override;
};

// An open camera of the given simulated model, with default open parameters; host captures and
// the SDK log are cleared after the open. The plug-in stays loaded for the whole run and an open
// keeps some settings of the slot's previous use, so those are first brought to a baseline on
// the EMCCD model: channel 0, first horizontal and vertical speed, EM gain mode "dac_255",
// advanced EM gain off.
class OpenCameraTest : public HostTest {
 protected:
  explicit OpenCameraTest(const char *model = "emccd512") : model_(model) {}
  void SetUp() override;

  // Re-opens the camera (close, then open with the default parameters).
  void Reopen();
  // Clears the host's captures and the SDK log, keeping the low-level flag as asked.
  void ClearCaptures(bool low_level);

  int32_t Set(const char *name, const Vcpar &value) { return handle_->SetParam(name, value); }
  int32_t Get(const char *name, std::vector<Vcpar> *values) {
    return handle_->GetParam(name, values);
  }
  // The single answer of a read as Describe gives it, "status N" when the read fails.
  std::string Read(const char *name);
  // The answers of every setting a host can read back, as the plug-in's queries name them, and
  // the image part.
  std::string RecordSnapshot();

 private:
  const char *model_;
};

// The plain CCD model: no EM gain, no frame transfer, no software trigger.
class PlainCcdTest : public OpenCameraTest {
 protected:
  PlainCcdTest() : OpenCameraTest("ccd2048") {}
};

}  // namespace params_test

#endif  // EMCCD_TESTS_PARAMS_FIXTURE_H
