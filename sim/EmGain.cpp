// EM gain rules of the simulated camera.
#include "EmGain.h"

#include <algorithm>
#include <cmath>

namespace atmcd_sim {

namespace {

// EM gain range per EM gain mode; the linear and real modes reach further with advanced EM gain.
struct EmModeInfo {
  int low;
  int high;
  int high_advanced;
};
constexpr EmModeInfo kEmModes[] = {{0, 255, 255}, {0, 4095, 4095}, {2, 300, 1000}, {2, 300, 1000}};

}  // namespace

void EmGainRules::OverrideRange(int low, int high) {
  override_ = true;
  low_override_ = low;
  high_override_ = high;
}

bool EmGainRules::Range(int mode, bool advanced, int *low, int *high) const {
  if (!model_.has_em) return false;
  if (override_) {
    *low = low_override_;
    *high = high_override_;
    return true;
  }
  const EmModeInfo &range = kEmModes[mode];
  *low = range.low;
  *high = advanced ? range.high_advanced : range.high;
  return true;
}

// The DAC modes span 1 to the model's maximum exponentially, the linear and real modes give the
// factor itself.
double EmGainRules::Factor(int mode, int gain) const {
  if (!model_.has_em) return 1.0;
  double value = gain;
  double top = std::max(1.0, model_.max_em_gain);
  switch (mode) {
    case 0:
      return std::exp(std::log(top) * std::clamp(value, 0.0, 255.0) / 255.0);
    case 1:
      return std::exp(std::log(top) * std::clamp(value, 0.0, 4095.0) / 4095.0);
    default:
      return std::max(1.0, value);
  }
}

}  // namespace atmcd_sim
