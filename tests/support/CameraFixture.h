// The camera fixture every plug-in test builds on: a reset host and simulator, one instance
// handle, and at the end the checks that the test left nothing behind.
#ifndef EMCCD_TESTS_SUPPORT_CAMERA_FIXTURE_H
#define EMCCD_TESTS_SUPPORT_CAMERA_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>

#include "FgOperator.h"
#include "atmcd_sim.h"
#include "velmora.h"
#include "velmora_control.h"
#include "support/PluginUnderTest.h"

namespace test_support {

// Each test starts on a reset host and simulator whose acquisitions complete at once, with a
// handle not yet open. Every test ends with the instance closed, nothing left allocated, no
// bad release, the SDK shut down and slot 0 free again.
class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadedPlugin();
    VTestReset();
    SimReset();
    SimSetTimeScale(0);
    handle_ = std::make_unique<velmora::FgHandle>(Plugin());
  }

  void TearDown() override {
    // Faults a test left armed must not fail the closing itself.
    VTestFail("VXFree", 0, 0, 0);
    VTestSetProcessErrResult(1);
    if (handle_ != nullptr && handle_->IsOpen()) {
      EXPECT_EQ(handle_->Close(), FG_OK);
    }
    handle_.reset();
    EXPECT_EQ(VTestLiveBlocks(), 0) << "host memory left allocated";
    EXPECT_EQ(VTestBadFrees(), 0) << "release of memory that was not live";
    EXPECT_EQ(SimIsInitialized(), 0) << "SDK left initialised";
    FGInstance probe{};
    FGInstance **cell = Class().open_request(Plugin().Proc(), &probe);
    EXPECT_EQ(cell, &Class().instance[0]) << "slot 0 not free again";
  }

  velmora::FgPlugin &Plugin() { return LoadedPlugin(); }
  FGClass &Class() { return Plugin().Record(); }
  velmora::FgHandle &Handle() { return *handle_; }
  FGInstance &Record() { return handle_->Record(); }

  std::unique_ptr<velmora::FgHandle> handle_;
};

}  // namespace test_support

#endif  // EMCCD_TESTS_SUPPORT_CAMERA_FIXTURE_H
