// The simulated camera's test pattern as the tests expect it, worked out apart from the
// simulator's own drawing so that a fault there shows.
#ifndef EMCCD_TESTS_SUPPORT_PATTERN_H
#define EMCCD_TESTS_SUPPORT_PATTERN_H

#include <algorithm>
#include <cstdint>

namespace test_support::pattern {

// The pattern repeats every 1024 sensor pixels and every 1024 acquisitions.
constexpr int64_t kPeriod = 1024;

// Sensor pixel (x, y) of acquisition frame (counted from 0): (x + 2y + frame) mod 1024.
inline uint32_t SensorPixel(int64_t x, int64_t y, int64_t frame) {
  return static_cast<uint32_t>((x + 2 * y + frame) % kPeriod);
}

// The largest count of a bit depth, 16 bits and more all clipping at 65535.
inline uint32_t Clip(int32_t bits) { return bits >= 16 ? 65535u : (1u << bits) - 1; }

// A binned pixel: the sum of the hbin x vbin sensor pixels from (x, y), clipped at clip.
inline uint16_t Pixel(int64_t x, int64_t y, int32_t hbin, int32_t vbin, int64_t frame,
                      uint32_t clip) {
  uint64_t sum = 0;
  for (int32_t dy = 0; dy < vbin; ++dy) {
    for (int32_t dx = 0; dx < hbin; ++dx) sum += SensorPixel(x + dx, y + dy, frame);
  }
  return static_cast<uint16_t>(std::min<uint64_t>(sum, clip));
}

// How far the pattern climbs from value a to value b, modulo its period (0 to 1023).
inline int64_t Step(int64_t a, int64_t b) { return (b - a + kPeriod) % kPeriod; }

}  // namespace test_support::pattern

#endif
