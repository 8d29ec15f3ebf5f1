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
  double exposure_start;  // simulated time the exposure began: the camera's own frame time
  double em_gain;      // multiplication factor, 1 without EM
  double electrons_per_count;
  double read_noise;   // electrons rms per read pixel
  double dark_current;  // electrons per sensor pixel per second at this temperature
  double bias;         // counts
  bool light;          // shutter lets light in; a closed shutter gives a dark frame
  int sensor_width;
  int sensor_height;
  uint32_t seed;
  // Exposures summed into the image (below 2: one), their starts this many seconds apart.
  int accumulations;
  double accumulation_cycle;
};

class FrameGenerator {
 public:
  virtual ~FrameGenerator() = default;
  // Writes frame.width x frame.height pixels, row after row, into out.
  virtual void Generate(const FrameInfo &frame, uint16_t *out) = 0;
};

// Sensor pixel (x, y) of acquisition f is (x + 2y + f) mod 1024; a binned pixel sums its sensor
// pixels and is clipped to max_value. The pattern is the same in every exposure, so an
// accumulated image is the pattern times the accumulations, clipped.
class PatternGenerator : public FrameGenerator {
 public:
  void Generate(const FrameInfo &frame, uint16_t *out) override;
  static uint16_t Pixel(int x, int y, int hbin, int vbin, int64_t frame, uint32_t max_value);

 private:
  void GenerateExposure(const FrameInfo &frame, uint16_t *out);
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
// An accumulated image sums its exposures, each drawn with noise of its own and digitised with
// its own bias, the sum clipped to max_value.
//
// A background pixel (no spot light) draws its value from a table of 65536 values made with the
// full noise of that background, so it costs a random number and a look-up; a pixel a spot
// lights takes the full noise of its own signal. The table is a function of the frame's noise
// parameters and seed alone, rebuilt when they change (the dark signal counted in steps of half
// a percent), so every generator draws the same frame.
class SceneGenerator : public FrameGenerator {
 public:
  void Generate(const FrameInfo &frame, uint16_t *out) override;
  // As Generate, but gives up (returning false, out half written) soon after cancel is set: the
  // camera renders on a thread of its own and drops frames nobody will fetch.
  bool Render(const FrameInfo &frame, uint16_t *out, const std::atomic<bool> &cancel);
  // The same scene at a fraction of the cost, for a camera whose drawing fell behind: the
  // background's noise from the table in sequence, the spots without their shot noise.
  void RenderCheap(const FrameInfo &frame, uint16_t *out);

 private:
  struct NoiseKey {
    double floor;  // mean background electrons per binned pixel
    double em_gain;
    double read_noise;
    double electrons_per_count;
    uint32_t seed;
    bool operator==(const NoiseKey &other) const;
  };
  // The background table for frame, and the table in counts with the frame's bias and clip.
  void PrepareBackground(const FrameInfo &frame);
  // Mean spot electrons of every binned pixel a spot lights, into signal_ and lit_; false when
  // cancelled.
  bool LightSpots(const FrameInfo &frame, const std::atomic<bool> &cancel);
  // Back to no spot light, for the next frame.
  void ClearSpots();
  // One exposure of frame, number `exposure` of its accumulations.
  bool RenderExposure(const FrameInfo &frame, uint16_t *out, const std::atomic<bool> &cancel,
                      int exposure);

  NoiseKey key_{-1.0, 0.0, 0.0, 0.0, 0};
  std::vector<float> table_;        // background electrons over electrons per count, no bias
  std::vector<uint16_t> counts_;    // table_ in counts for the frame being drawn
  std::vector<float> signal_;       // spot electrons per binned pixel; zero outside lit_
  std::vector<uint32_t> lit_;       // the binned pixels a spot lights, each once
  std::vector<float> gauss_x_, gauss_y_;  // a spot's profile along each axis
  std::vector<uint16_t> exposure_;  // one exposure of an accumulated image
  std::vector<uint32_t> sum_;       // the exposures summed so far
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_FRAME_GENERATOR_H
