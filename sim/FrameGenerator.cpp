// Pattern and scene frames of the simulated camera: the pattern straight into the caller's buffer,
// the scene into the camera's frame store.
#include "FrameGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace atmcd_sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// splitmix64: small, fast and identical on every platform, unlike the standard distributions.
class NoiseSource {
 public:
  explicit NoiseSource(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in (0, 1).
  double Uniform() {
    return (static_cast<double>(Next() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
  }
  double Normal() {
    double r = std::sqrt(-2.0 * std::log(Uniform()));
    return r * std::cos(2.0 * kPi * Uniform());
  }
  // Photon and dark-electron counts; the normal approximation is exact enough above 30.
  double Poisson(double mean) {
    if (mean <= 0) return 0;
    if (mean > 30) return std::max(0.0, std::floor(mean + std::sqrt(mean) * Normal() + 0.5));
    double limit = std::exp(-mean), product = Uniform();
    int count = 0;
    while (product > limit) {
      ++count;
      product *= Uniform();
    }
    return count;
  }
  // Output of the multiplication register for n input electrons: a gamma distribution of shape
  // n and scale gain, so the EM gain widens the noise as on a real EMCCD (excess noise factor).
  double Multiply(double n, double gain) {
    if (n <= 0 || gain <= 1.0) return n;
    if (n > 20) return std::max(0.0, n * gain + std::sqrt(n) * gain * Normal());
    double sum = 0;
    for (int i = 0; i < static_cast<int>(n); ++i) sum -= std::log(Uniform());
    return sum * gain;
  }

 private:
  uint64_t state_;
};

struct SpotInfo {
  double x, y;            // rest position, sensor pixels
  double drift_x, drift_y;  // amplitude of the slow wander, pixels
  double period;          // seconds
  double phase;
  double sigma;           // pixels
  double rate;            // photo-electrons per second at the spot's centre
};

constexpr int kSpotCount = 24;
constexpr double kBackgroundRate = 20.0;  // electrons per pixel per second

SpotInfo MakeSpot(NoiseSource &noise, int width, int height) {
  SpotInfo spot;
  double scale = std::max(1.0, std::min(width, height) / 512.0);
  spot.x = noise.Uniform() * width;
  spot.y = noise.Uniform() * height;
  spot.drift_x = (2.0 + 8.0 * noise.Uniform()) * scale;
  spot.drift_y = (2.0 + 8.0 * noise.Uniform()) * scale;
  spot.period = 20.0 + 40.0 * noise.Uniform();
  spot.phase = 2.0 * kPi * noise.Uniform();
  spot.sigma = (1.2 + 1.3 * noise.Uniform()) * scale;
  spot.rate = 2000.0 + 30000.0 * noise.Uniform() * noise.Uniform();
  return spot;
}

}  // namespace

uint16_t PatternGenerator::Pixel(int x, int y, int hbin, int vbin, int64_t frame,
                                 uint32_t max_value) {
  uint64_t sum = 0;
  int64_t f = frame % 1024;
  for (int dy = 0; dy < vbin; ++dy) {
    for (int dx = 0; dx < hbin; ++dx) {
      sum += static_cast<uint64_t>(((int64_t{x} + dx) + 2 * (int64_t{y} + dy) + f) % 1024);
    }
  }
  return static_cast<uint16_t>(std::min<uint64_t>(sum, max_value));
}

const uint16_t *PatternGenerator::Ramp(uint32_t clip, int width) {
  const size_t length = kPeriod + static_cast<size_t>(std::max(width, 0));
  if (ramp_.size() < length || ramp_clip_ != clip) {
    ramp_.resize(std::max(length, ramp_.size()));
    for (size_t i = 0; i < ramp_.size(); ++i) {
      ramp_[i] = static_cast<uint16_t>(std::min<size_t>(i % kPeriod, clip));
    }
    ramp_clip_ = clip;
  }
  return ramp_.data();
}

const uint16_t *PatternGenerator::BinnedSums(int hbin, int vbin, uint32_t clip) {
  if (sums_.empty() || sums_hbin_ != hbin || sums_vbin_ != vbin || sums_clip_ != clip) {
    // Row sums first, then the rows of a bin: kPeriod * (hbin + vbin) steps, not times.
    std::vector<uint64_t> row_sums(kPeriod, 0);
    for (uint32_t t = 0; t < kPeriod; ++t) {
      for (int dx = 0; dx < hbin; ++dx) row_sums[t] += (t + static_cast<uint32_t>(dx)) % kPeriod;
    }
    sums_.resize(kPeriod);
    for (uint32_t s = 0; s < kPeriod; ++s) {
      uint64_t sum = 0;
      for (int dy = 0; dy < vbin; ++dy) {
        sum += row_sums[(s + 2 * static_cast<uint64_t>(dy)) % kPeriod];
      }
      sums_[s] = static_cast<uint16_t>(std::min<uint64_t>(sum, clip));
    }
    sums_hbin_ = hbin;
    sums_vbin_ = vbin;
    sums_clip_ = clip;
  }
  return sums_.data();
}

void PatternGenerator::Generate(const FrameInfo &frame, uint16_t *out) {
  const uint32_t clip = std::min<uint32_t>(frame.max_value, 65535);
  const int64_t f = frame.index % kPeriod;
  if (frame.hbin == 1 && frame.vbin == 1) {
    // An unbinned row climbs by one a column from its first value, wrapping at 1024: one
    // stretch of the ramp, copied at memory speed (which benchmarks rely on to see the
    // plug-in's own share of a grab).
    const uint16_t *ramp = Ramp(clip, frame.width);
    const size_t row_bytes = static_cast<size_t>(std::max(frame.width, 0)) * sizeof(uint16_t);
    for (int row = 0; row < frame.height; ++row) {
      const int64_t y = int64_t{frame.first_row} + row;
      const size_t first = static_cast<size_t>((frame.first_column + 2 * y + f) % kPeriod);
      std::memcpy(out, ramp + first, row_bytes);
      out += frame.width;
    }
    return;
  }
  // A binned pixel's sum depends only on where its first sensor pixel falls in the pattern's
  // period, so one table per binning and clip level holds every value.
  const uint16_t *sums = BinnedSums(frame.hbin, frame.vbin, clip);
  const uint32_t step = static_cast<uint32_t>(frame.hbin) % kPeriod;
  for (int row = 0; row < frame.height; ++row) {
    const int64_t y = frame.first_row + int64_t{row} * frame.vbin;
    uint32_t at = static_cast<uint32_t>((frame.first_column + 2 * y + f) % kPeriod);
    for (int column = 0; column < frame.width; ++column) {
      *out++ = sums[at];
      at = (at + step) % kPeriod;
    }
  }
}

void SceneGenerator::Generate(const FrameInfo &frame, uint16_t *out) {
  const std::atomic<bool> never(false);
  Render(frame, out, never);
}

bool SceneGenerator::Render(const FrameInfo &frame, uint16_t *out,
                            const std::atomic<bool> &cancel) {
  // Checked once per spot and once per block of pixels: a few microseconds of work apart.
  constexpr size_t kCancelBlock = 4096;
  size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  if (pixels == 0) return true;
  signal_.assign(pixels, 0.0);

  // The spot layout depends on the seed only; the frame index selects the noise.
  NoiseSource layout(0x5EEDull * 0x100000001B3ull ^ frame.seed);
  double t = frame.scene_time + frame.exposure / 2;
  int region_right = frame.first_column + frame.width * frame.hbin;
  int region_bottom = frame.first_row + frame.height * frame.vbin;
  for (int s = 0; frame.light && s < kSpotCount; ++s) {
    if (cancel.load(std::memory_order_relaxed)) return false;
    SpotInfo spot = MakeSpot(layout, frame.sensor_width, frame.sensor_height);
    double angle = 2.0 * kPi * t / spot.period + spot.phase;
    double cx = spot.x + spot.drift_x * std::sin(angle);
    double cy = spot.y + spot.drift_y * std::cos(0.7 * angle);
    int reach = static_cast<int>(std::ceil(4.0 * spot.sigma));
    int x0 = std::max(frame.first_column, static_cast<int>(cx) - reach);
    int x1 = std::min(region_right - 1, static_cast<int>(cx) + reach);
    int y0 = std::max(frame.first_row, static_cast<int>(cy) - reach);
    int y1 = std::min(region_bottom - 1, static_cast<int>(cy) + reach);
    double scale = spot.rate * frame.exposure;
    double inverse = 1.0 / (2.0 * spot.sigma * spot.sigma);
    for (int y = y0; y <= y1; ++y) {
      double dy = y + 0.5 - cy;
      size_t row = static_cast<size_t>((y - frame.first_row) / frame.vbin) * frame.width;
      for (int x = x0; x <= x1; ++x) {
        double dx = x + 0.5 - cx;
        signal_[row + (x - frame.first_column) / frame.hbin] +=
            scale * std::exp(-(dx * dx + dy * dy) * inverse);
      }
    }
  }

  // Binning sums charge before the output amplifier: one shot-noise draw, one EM register pass
  // and one read-noise draw per binned pixel.
  NoiseSource noise(frame.seed * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(frame.index));
  double sensor_pixels = static_cast<double>(frame.hbin) * frame.vbin;
  double background = frame.light ? kBackgroundRate : 0.0;
  double floor_rate = (background + frame.dark_current) * frame.exposure * sensor_pixels;
  double max_value = frame.max_value;
  for (size_t i = 0; i < pixels; ++i) {
    if (i % kCancelBlock == 0 && cancel.load(std::memory_order_relaxed)) return false;
    double electrons = noise.Poisson(signal_[i] + floor_rate);
    electrons = noise.Multiply(electrons, frame.em_gain);
    electrons += frame.read_noise * noise.Normal();
    double counts = std::floor(electrons / frame.electrons_per_count + frame.bias + 0.5);
    out[i] = static_cast<uint16_t>(std::clamp(counts, 0.0, max_value));
  }
  return true;
}

}  // namespace atmcd_sim
