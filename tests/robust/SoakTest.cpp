// Soak: 100,000 grabs, synchronous and asynchronous, with parameter changes, aborts and the odd
// reopen between them, at zero exposure; no error, and no allocation outside the opens.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "robust/RobustHarness.h"
#include "support/Captures.h"
#include "support/Pattern.h"

namespace robust {
namespace {

using velmora::FgHandle;

constexpr int kSensorWidth = 128;
constexpr int kSensorHeight = 96;
constexpr int64_t kGrabs = 100000;
// Grabs between a close and a fresh open of the camera.
constexpr int64_t kGrabsPerOpen = 20000;
constexpr double kMaxDelay = 60000.0;
constexpr uint32_t kSeed = 0x50a4u;

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    plugin_ = LoadPlugin(&error);
    ASSERT_NE(plugin_, nullptr) << error;
    ResetCamera(kSensorWidth, kSensorHeight);
    VDoLowError = 1;
  }

  // Runs one callback that must succeed and must not allocate; false stops the soak.
  template <typename Call>
  bool Expect(const char *what, Call call) {
    watchdog_.Arm(what);
    SimClearLog();
    const int64_t allocs = VTestAllocCount();
    const int32_t status = call();
    const int64_t allocated = VTestAllocCount() - allocs;
    watchdog_.Disarm();
    EXPECT_EQ(status, FG_OK) << what << " after " << grabs_ << " grabs" << Explain();
    EXPECT_EQ(allocated, 0) << what << " allocated after " << grabs_ << " grabs";
    return status == FG_OK && allocated == 0;
  }

  // The plug-in's last text and the SDK calls of the step, for a failure message.
  static std::string Explain() {
    std::string text;
    const std::vector<std::string> messages = test_support::Messages();
    if (!messages.empty()) text += "\nlast text: " + messages.back();
    text += "\nSDK calls of the step:";
    for (int64_t i = 0; i < SimCallCount(); ++i) text += std::string(" ") + SimCallLog(i);
    return text;
  }

  bool Grab(FgHandle &handle, bool async) {
    const bool ok =
        async ? Expect("async grab", [&] { return handle.GrabAsync(kMaxDelay, &image_); })
              : Expect("sync grab", [&] { return handle.Grab(&image_); });
    ++grabs_;
    if (!ok) return false;
    const FGOpenParams &params = handle.Record().params;
    EXPECT_EQ(image_.width, params.image_width) << "after " << grabs_ << " grabs";
    EXPECT_EQ(image_.height, params.image_height) << "after " << grabs_ << " grabs";
    if (image_.width != params.image_width || image_.height != params.image_height) return false;
    return !unbinned_ || PatternIntact();
  }

  // Unbinned pattern pixels step by 1 along a row and by 2 down a column (modulo 1024) from
  // whatever the frame's first pixel is, which stands in for the frame number: a frame copied
  // with a wrong stride, offset or size, or mixed from two buffers, breaks the steps.
  bool PatternIntact() {
    ++frames_checked_;
    const auto *pixels = static_cast<const uint16_t *>(image_.pixels);
    const int32_t first = pixels[0];
    for (int32_t y = 0; y < image_.height; ++y) {
      for (int32_t x = 0; x < image_.width; ++x) {
        const int32_t expected = static_cast<int32_t>(
            test_support::pattern::SensorPixel(x, y, first));
        const int32_t got = pixels[static_cast<size_t>(y) * image_.width + x];
        if (got != expected) {
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << got << ", the pattern gives "
                        << expected << ", after " << grabs_ << " grabs";
          return false;
        }
      }
    }
    return true;
  }

  // A host drops a pending acquisition before it changes the geometry: that frame has the old
  // size, so fetching it into the new one fails (and keeps failing while it stays pending).
  bool AbortBeforeGeometry(FgHandle &h) {
    return Expect("do_abort_grab before the geometry",
                  [&] { return h.SetInt("do_abort_grab", 0); });
  }

  // A new image part at binning 1, moved in the order the checks allow: size first, then the
  // start, each fitting the sensor.
  bool NewImagePart(FgHandle &h) {
    const int32_t width = 1 + static_cast<int32_t>(rng_() % kSensorWidth);
    const int32_t height = 1 + static_cast<int32_t>(rng_() % kSensorHeight);
    const int32_t column = static_cast<int32_t>(rng_() % (kSensorWidth - width + 1));
    const int32_t row = static_cast<int32_t>(rng_() % (kSensorHeight - height + 1));
    unbinned_ = true;
    return AbortBeforeGeometry(h) &&
           Expect("start_column 0", [&] { return h.SetInt("start_column", 0); }) &&
           Expect("start_row 0", [&] { return h.SetInt("start_row", 0); }) &&
           Expect("binning 1", [&] { return h.SetInt("binning", 1); }) &&
           Expect("image_width", [&] { return h.SetInt("image_width", width); }) &&
           Expect("image_height", [&] { return h.SetInt("image_height", height); }) &&
           Expect("start_column", [&] { return h.SetInt("start_column", column); }) &&
           Expect("start_row", [&] { return h.SetInt("start_row", row); });
  }

  bool NewBinning(FgHandle &h) {
    static constexpr int32_t kFactors[] = {1, 2, 4};
    const int32_t factor = kFactors[rng_() % 3];
    unbinned_ = factor == 1;
    return AbortBeforeGeometry(h) &&
           Expect("start_column 0", [&] { return h.SetInt("start_column", 0); }) &&
           Expect("start_row 0", [&] { return h.SetInt("start_row", 0); }) &&
           Expect("binning", [&] { return h.SetInt("binning", factor); });
  }

  // One step of the mix; false stops the soak.
  bool Mix(FgHandle &h) {
    switch (rng_() % 12) {
      case 0:
      case 1:
      case 2: return Grab(h, false);
      case 3:
        return Expect("start async", [&] { return h.GrabStartAsync(kMaxDelay); }) &&
               Grab(h, true);
      case 4:
      case 5:
      case 6: return Grab(h, true);
      case 7:
        return Expect("start async", [&] { return h.GrabStartAsync(kMaxDelay); }) &&
               Expect("do_abort_grab", [&] { return h.SetInt("do_abort_grab", 0); });
      case 8: return Expect("do_abort_grab", [&] { return h.SetInt("do_abort_grab", 1); });
      case 9: {
        static constexpr const char *kWords[] = {"enable", "disable"};
        const char *word = kWords[rng_() % 2];
        return Expect("start_async_after_grab_async",
                      [&] { return h.SetString("start_async_after_grab_async", word); });
      }
      case 10: {
        switch (rng_() % 4) {
          case 0: return NewImagePart(h);
          case 1: return NewBinning(h);
          case 2: return Expect("exposure", [&] { return h.SetReal("exposure", 0.0); });
          default: {
            static constexpr int32_t kTimeouts[] = {-1, 50, 1000};
            const int32_t timeout = kTimeouts[rng_() % 3];
            return Expect("grab_timeout", [&] { return h.SetInt("grab_timeout", timeout); });
          }
        }
      }
      default: {
        std::vector<Vcpar> values;
        return Expect("read hs_speed", [&] { return h.GetParam("hs_speed", &values); });
      }
    }
  }

  velmora::FgPlugin *plugin_ = nullptr;
  Watchdog watchdog_{std::chrono::seconds(60)};
  std::mt19937 rng_{kSeed};
  Vimage image_{};
  int64_t grabs_ = 0;
  bool unbinned_ = true;  // every open starts at binning 1
  int64_t frames_checked_ = 0;
};

TEST_F(Soak, HundredThousandMixedGrabs) {
  const int64_t baseline = VTestLiveBlocks();
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  while (ok && grabs_ < kGrabs) {
    FgHandle handle(*plugin_);
    unbinned_ = true;
    watchdog_.Arm("open");
    ASSERT_EQ(handle.Open(plugin_->Defaults()), FG_OK) << "after " << grabs_ << " grabs";
    watchdog_.Disarm();
    const int64_t open_blocks = VTestLiveBlocks();
    const int64_t until = grabs_ + kGrabsPerOpen;
    while (ok && grabs_ < until) ok = Mix(handle);
    EXPECT_EQ(VTestLiveBlocks(), open_blocks) << "allocation tracker moved while open";
    watchdog_.Arm("close");
    ASSERT_EQ(handle.Close(), FG_OK) << "after " << grabs_ << " grabs";
    watchdog_.Disarm();
    ASSERT_EQ(VTestLiveBlocks(), baseline) << "blocks left after the close";
  }
  VReleaseImage(&image_);
  EXPECT_EQ(VTestBadFrees(), 0);
  EXPECT_GE(grabs_, kGrabs);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[   soak   ] %lld grabs in %.2f s, %lld frames checked pixel by pixel\n",
              static_cast<long long>(grabs_), seconds, static_cast<long long>(frames_checked_));
}

}  // namespace
}  // namespace robust
