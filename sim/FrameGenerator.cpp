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

constexpr size_t kTableSize = size_t{1} << 16;
constexpr uint64_t kTableMask = kTableSize - 1;

// The background's mean in steps of 1/128 of a doubling (about half a percent), so a sensor
// still cooling does not make a new table every frame.
double QuantisedFloor(double electrons) {
  if (!(electrons > 0)) return 0.0;
  return std::exp2(std::round(std::log2(electrons) * 128.0) / 128.0);
}

// A value in counts, rounded and clipped to what the A/D converter gives.
uint16_t Counts(double value, uint32_t max_value) {
  const double clip = static_cast<double>(max_value);
  return static_cast<uint16_t>(std::clamp(std::floor(value + 0.5), 0.0, clip));
}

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
  GenerateExposure(frame, out);
  if (frame.accumulations < 2) return;
  const uint32_t clip = std::min<uint32_t>(frame.max_value, 65535);
  const size_t pixels = static_cast<size_t>(std::max(frame.width, 0)) *
                        static_cast<size_t>(std::max(frame.height, 0));
  const uint64_t times = static_cast<uint64_t>(frame.accumulations);
  for (size_t i = 0; i < pixels; ++i) {
    out[i] = static_cast<uint16_t>(std::min<uint64_t>(out[i] * times, clip));
  }
}

void PatternGenerator::GenerateExposure(const FrameInfo &frame, uint16_t *out) {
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

bool SceneGenerator::NoiseKey::operator==(const NoiseKey &other) const {
  return floor == other.floor && em_gain == other.em_gain && read_noise == other.read_noise &&
         electrons_per_count == other.electrons_per_count && seed == other.seed;
}

void SceneGenerator::PrepareBackground(const FrameInfo &frame) {
  const double sensor_pixels = static_cast<double>(frame.hbin) * frame.vbin;
  const double background = frame.light ? kBackgroundRate : 0.0;
  const NoiseKey key{QuantisedFloor((background + frame.dark_current) * frame.exposure *
                                    sensor_pixels),
                     frame.em_gain, frame.read_noise, frame.electrons_per_count, frame.seed};
  if (!(key == key_)) {
    uint64_t mix = 0xB4C3D2E1F0A99887ull ^ key.seed;
    for (double value : {key.floor, key.em_gain, key.read_noise, key.electrons_per_count}) {
      uint64_t bits = 0;
      std::memcpy(&bits, &value, sizeof bits);
      mix = NoiseSource(mix ^ bits).Next();
    }
    NoiseSource noise(mix);
    table_.resize(kTableSize);
    for (float &value : table_) {
      double electrons = noise.Multiply(noise.Poisson(key.floor), key.em_gain);
      electrons += key.read_noise * noise.Normal();
      value = static_cast<float>(electrons / key.electrons_per_count);
    }
    key_ = key;
  }
  counts_.resize(kTableSize);
  for (size_t i = 0; i < kTableSize; ++i) {
    counts_[i] = Counts(table_[i] + frame.bias, frame.max_value);
  }
}

bool SceneGenerator::LightSpots(const FrameInfo &frame, const std::atomic<bool> &cancel) {
  // Contributions below this add nothing a Poisson draw could show.
  constexpr double kFaint = 1e-3;
  const size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  if (signal_.size() < pixels) signal_.resize(pixels, 0.0f);
  lit_.clear();
  if (!frame.light) return true;
  // The spot layout depends on the seed only; the frame index selects the noise.
  NoiseSource layout(0x5EEDull * 0x100000001B3ull ^ frame.seed);
  const double t = frame.scene_time + frame.exposure / 2;
  const int region_right = frame.first_column + frame.width * frame.hbin;
  const int region_bottom = frame.first_row + frame.height * frame.vbin;
  for (int s = 0; s < kSpotCount; ++s) {
    if (cancel.load(std::memory_order_relaxed)) return false;
    const SpotInfo spot = MakeSpot(layout, frame.sensor_width, frame.sensor_height);
    const double angle = 2.0 * kPi * t / spot.period + spot.phase;
    const double cx = spot.x + spot.drift_x * std::sin(angle);
    const double cy = spot.y + spot.drift_y * std::cos(0.7 * angle);
    const int reach = static_cast<int>(std::ceil(4.0 * spot.sigma));
    const int x0 = std::max(frame.first_column, static_cast<int>(cx) - reach);
    const int x1 = std::min(region_right - 1, static_cast<int>(cx) + reach);
    const int y0 = std::max(frame.first_row, static_cast<int>(cy) - reach);
    const int y1 = std::min(region_bottom - 1, static_cast<int>(cy) + reach);
    if (x0 > x1 || y0 > y1) continue;
    const double scale = spot.rate * frame.exposure;
    const double inverse = 1.0 / (2.0 * spot.sigma * spot.sigma);
    // The profile is separable: one exponential per column and per row, not per pixel.
    gauss_x_.resize(static_cast<size_t>(x1 - x0 + 1));
    for (int x = x0; x <= x1; ++x) {
      const double dx = x + 0.5 - cx;
      gauss_x_[static_cast<size_t>(x - x0)] = static_cast<float>(std::exp(-dx * dx * inverse));
    }
    for (int y = y0; y <= y1; ++y) {
      const double dy = y + 0.5 - cy;
      const double row_scale = scale * std::exp(-dy * dy * inverse);
      if (row_scale < kFaint) continue;
      const size_t row = static_cast<size_t>((y - frame.first_row) / frame.vbin) * frame.width;
      for (int x = x0; x <= x1; ++x) {
        const double value = row_scale * gauss_x_[static_cast<size_t>(x - x0)];
        if (value < kFaint) continue;
        const size_t at = row + static_cast<size_t>((x - frame.first_column) / frame.hbin);
        if (signal_[at] == 0.0f) lit_.push_back(static_cast<uint32_t>(at));
        signal_[at] += static_cast<float>(value);
      }
    }
  }
  return true;
}

void SceneGenerator::ClearSpots() {
  for (uint32_t at : lit_) signal_[at] = 0.0f;
  lit_.clear();
}

bool SceneGenerator::Render(const FrameInfo &frame, uint16_t *out,
                            const std::atomic<bool> &cancel) {
  if (frame.accumulations < 2) return RenderExposure(frame, out, cancel, 0);
  const size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  exposure_.resize(pixels);
  sum_.assign(pixels, 0);
  FrameInfo one = frame;
  for (int k = 0; k < frame.accumulations; ++k) {
    // The spots drift on between the exposures.
    one.scene_time = frame.scene_time + k * frame.accumulation_cycle;
    if (!RenderExposure(one, exposure_.data(), cancel, k)) return false;
    for (size_t i = 0; i < pixels; ++i) sum_[i] += exposure_[i];
  }
  const uint32_t clip = std::min<uint32_t>(frame.max_value, 65535);
  for (size_t i = 0; i < pixels; ++i) out[i] = static_cast<uint16_t>(std::min(sum_[i], clip));
  return true;
}

bool SceneGenerator::RenderExposure(const FrameInfo &frame, uint16_t *out,
                                    const std::atomic<bool> &cancel, int exposure) {
  // Checked once per spot and once per block of pixels: a few microseconds of work apart.
  constexpr size_t kCancelBlock = 1 << 15;
  const size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  if (pixels == 0) return true;
  PrepareBackground(frame);
  if (!LightSpots(frame, cancel)) {
    ClearSpots();
    return false;
  }
  // Every pixel's background: four table entries from each random number. The first exposure
  // draws what a single scan of the frame would.
  NoiseSource noise((frame.seed * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(frame.index)) +
                    static_cast<uint64_t>(exposure) * 0xD1B54A32D192ED03ull);
  const uint16_t *counts = counts_.data();
  for (size_t block = 0; block < pixels; block += kCancelBlock) {
    if (cancel.load(std::memory_order_relaxed)) {
      ClearSpots();
      return false;
    }
    const size_t end = std::min(pixels, block + kCancelBlock);
    size_t i = block;
    for (; i + 4 <= end; i += 4) {
      const uint64_t r = noise.Next();
      out[i] = counts[r & kTableMask];
      out[i + 1] = counts[(r >> 16) & kTableMask];
      out[i + 2] = counts[(r >> 32) & kTableMask];
      out[i + 3] = counts[r >> 48];
    }
    for (uint64_t r = noise.Next(); i < end; ++i, r >>= 16) out[i] = counts[r & kTableMask];
  }
  // Binning sums charge before the output amplifier: one shot-noise draw, one EM register pass
  // and one read-noise draw per binned pixel a spot lights.
  NoiseSource spot_noise(noise.Next());
  for (uint32_t at : lit_) {
    double electrons = spot_noise.Poisson(key_.floor + signal_[at]);
    electrons = spot_noise.Multiply(electrons, frame.em_gain);
    electrons += frame.read_noise * spot_noise.Normal();
    out[at] = Counts(electrons / frame.electrons_per_count + frame.bias, frame.max_value);
  }
  ClearSpots();
  return true;
}

void SceneGenerator::RenderCheap(const FrameInfo &frame, uint16_t *out) {
  const size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  if (pixels == 0) return;
  PrepareBackground(frame);
  const std::atomic<bool> never(false);
  LightSpots(frame, never);
  // The table read in sequence from a place of the frame's own: copies, no random numbers.
  const size_t start =
      NoiseSource(frame.seed * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(frame.index))
          .Next() & kTableMask;
  for (size_t i = 0, at = start; i < pixels;) {
    const size_t run = std::min(pixels - i, kTableSize - at);
    std::memcpy(out + i, counts_.data() + at, run * sizeof(uint16_t));
    i += run;
    at = 0;
  }
  const double counts_per_electron = frame.em_gain / frame.electrons_per_count;
  for (uint32_t at : lit_) {
    const double background = table_[(start + at) & kTableMask];
    out[at] = Counts(background + signal_[at] * counts_per_electron + frame.bias, frame.max_value);
  }
  ClearSpots();
}

}  // namespace atmcd_sim
