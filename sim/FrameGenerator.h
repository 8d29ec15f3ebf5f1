// Frame generators of the simulated camera: the deterministic pattern and the noisy scene.
#ifndef ATMCD_SIM_FRAME_GENERATOR_H
#define ATMCD_SIM_FRAME_GENERATOR_H

#include <atomic>
#include <cstdint>
#include <vector>

namespace atmcd_sim {

// Everything a frame depends on, captured when its acquisition starts so that a later fetch
// delivers the frame as it was taken.
struct FrameInfo {
  int64_t index;       // acquisition number since SimReset
  int first_column;    // 0-based sensor column of the region's first pixel
  int first_row;
  int hbin;
  int vbin;
  int width;           // binned pixels
  int height;
  uint32_t max_value;  // clip level, 2^bits - 1 (at most 65535)
  double exposure;     // seconds actually exposed
  // Seconds of acquisition since SimReset at the exposure start: the sample drifts with the
  // camera's own work, so a sequence of settings gives the same frames at every clock speed.
  double scene_time;
  double temperature;  // sensor temperature, degrees Celsius
  double em_gain;      // multiplication factor, 1 without EM
  double electrons_per_count;
  double read_noise;   // electrons rms per read pixel
  double dark_current;  // electrons per sensor pixel per second at this temperature
  double bias;         // counts
  bool light;          // shutter lets light in; a closed shutter gives a dark frame
  int sensor_width;
  int sensor_height;
  uint32_t seed;
};

class FrameGenerator {
 public:
  virtual ~FrameGenerator() = default;
  // Writes frame.width x frame.height pixels, row after row, into out.
  virtual void Generate(const FrameInfo &frame, uint16_t *out) = 0;
};

// Sensor pixel (x, y) of acquisition f is (x + 2y + f) mod 1024; a binned pixel sums its sensor
// pixels and is clipped to max_value.
class PatternGenerator : public FrameGenerator {
 public:
  void Generate(const FrameInfo &frame, uint16_t *out) override;
  static uint16_t Pixel(int x, int y, int hbin, int vbin, int64_t frame, uint32_t max_value);

 private:
  static constexpr uint32_t kPeriod = 1024;  // the pattern repeats every 1024 sensor pixels
  // 0..1023 repeated, clipped, long enough that every unbinned row of width pixels is one
  // stretch of it.
  const uint16_t *Ramp(uint32_t clip, int width);
  // The clipped sum of a hbin x vbin bin by the pattern value of its first sensor pixel.
  const uint16_t *BinnedSums(int hbin, int vbin, uint32_t clip);

  // Rebuilt only when the clip level, a wider row or another binning asks for it.
  std::vector<uint16_t> ramp_;
  uint32_t ramp_clip_ = 0;
  std::vector<uint16_t> sums_;
  int sums_hbin_ = 0, sums_vbin_ = 0;
  uint32_t sums_clip_ = 0;
};

// Fluorescent spots drifting over a dim background, with shot noise, dark current, EM
// multiplication, read noise, bias and saturation. Reproducible from the seed and frame index.
class SceneGenerator : public FrameGenerator {
 public:
  void Generate(const FrameInfo &frame, uint16_t *out) override;
  // As Generate, but gives up (returning false, out half written) soon after cancel is set: the
  // camera renders on a thread of its own and drops frames nobody will fetch.
  bool Render(const FrameInfo &frame, uint16_t *out, const std::atomic<bool> &cancel);

 private:
  std::vector<double> signal_;  // mean electrons per binned pixel; kept to avoid reallocation
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_FRAME_GENERATOR_H
