// Rates over a sliding window of samples, as the live view's page shows them.
#include "LiveRates.h"

#include <algorithm>

namespace acq {
namespace {

constexpr auto kRateWindow = std::chrono::seconds(2);
constexpr double kRateCycles = 2.5;

double Seconds(RateSamples::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// A cycle of 0.5 s asks for 1.25 s and gets the 2 s minimum; a cycle of 4 s gets 10 s.
RateSamples::Clock::duration RateSamples::Window(double cycle_s) {
  const auto cycles = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(kRateCycles * cycle_s));
  return std::max<Clock::duration>(kRateWindow, cycles);
}

// Two samples are kept whatever their age, since Over needs a pair to take a difference.
void RateSamples::Add(Clock::time_point now, double count, Clock::duration window) {
  samples_.emplace_back(now, count);
  while (samples_.size() > 2 && now - samples_.front().first > window) samples_.pop_front();
}

Rate RateSamples::Over(Clock::time_point now, Clock::duration window) const {
  // The empty Rate has zero seconds, for which PerSecond answers 0 instead of dividing.
  if (samples_.size() < 2 || now - samples_.back().first > window) return {};
  return {samples_.back().second - samples_.front().second,
          Seconds(samples_.back().first - samples_.front().first)};
}

}  // namespace acq
