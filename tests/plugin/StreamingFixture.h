// Fixture of the run-till-abort tests: a small region on a fast simulated camera, and the frame
// counts and pixels as a host reads them.
#ifndef EMCCD_TESTS_PLUGIN_STREAMING_FIXTURE_H
#define EMCCD_TESTS_PLUGIN_STREAMING_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "PluginFixture.h"

namespace plugin_test {

inline constexpr int32_t kWidth = 64;
inline constexpr int32_t kHeight = 32;
inline constexpr double kAnyAge = 1e9;  // a maximum delay no frame exceeds

struct CountsInfo {
  int32_t acquired, delivered, skipped, lost, index;
};

class Streaming : public PluginTest {
 protected:
  // A small region at the top left of the sensor, so a cycle is little more than the exposure.
  void SetUp() override {
    PluginTest::SetUp();
    FGOpenParams params = Defaults();
    params.image_width = kWidth;
    params.image_height = kHeight;
    ASSERT_EQ(Open(params), FG_OK);
  }

  void StartStreaming(double time_scale, double exposure) {
    SimSetTimeScale(time_scale);
    ASSERT_EQ(Handle().SetReal("exposure", exposure), FG_OK);
    ASSERT_EQ(Handle().SetString("frame_transfer", "on"), FG_OK);
    ASSERT_EQ(Handle().SetString("acquisition_mode", "run_till_abort"), FG_OK);
  }

  int32_t Integer(const char *name) {
    std::vector<Vcpar> values;
    EXPECT_EQ(Handle().GetParam(name, &values), FG_OK) << name;
    return values.empty() ? -1 : values[0].value.i;
  }

  CountsInfo Counts() {
    return {Integer("frames_acquired"), Integer("frames_delivered"), Integer("frames_skipped"),
            Integer("frames_lost"), Integer("frame_index")};
  }

  // Every frame the camera took since the open (it took none before) is delivered, skipped or
  // lost, as the host reads the counts and as the slot keeps them; no run is left open.
  void ExpectEveryFrameCounted(const std::string &when) {
    const StreamInfo &f = Slot().frames;
    EXPECT_FALSE(f.run_open) << when;
    EXPECT_EQ(f.run_base, SimFramesAcquired()) << when;
    EXPECT_EQ(f.delivered + f.skipped + f.lost, f.run_base) << when;
    if (!Handle().IsOpen()) return;
    const CountsInfo c = Counts();
    EXPECT_EQ(c.acquired, f.run_base) << when;
    EXPECT_EQ(c.delivered + c.skipped + c.lost, c.acquired) << when;
  }

  // The delivered image is acquisition number `frame` (from 0 since the reset) of the region.
  void ExpectFrame(int64_t frame) {
    ASSERT_EQ(image_.width, kWidth);
    ASSERT_EQ(image_.height, kHeight);
    const int32_t probes[][2] = {{0, 0}, {kWidth - 1, 0}, {5, 7}, {kWidth - 1, kHeight - 1}};
    for (const auto &p : probes) {
      ASSERT_EQ(ImagePixel(p[0], p[1]), SimPatternPixel(p[0], p[1], 1, 1, frame))
          << "pixel " << p[0] << "," << p[1] << " of frame " << frame;
    }
  }
};

}  // namespace plugin_test

#endif  // EMCCD_TESTS_PLUGIN_STREAMING_FIXTURE_H
