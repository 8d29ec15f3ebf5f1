// The live view's rates: a count sampled after every grab, and its growth over the last stretch
// of time (two seconds, or two and a half kinetic cycles when they take longer).
#ifndef EMCCD_ACQ_LIVE_RATES_H
#define EMCCD_ACQ_LIVE_RATES_H

#include <chrono>
#include <deque>
#include <utility>

namespace acq {

// What the count grew by over the samples of the window, and in how many seconds.
struct Rate {
  double count = 0.0;
  double seconds = 0.0;
  double PerSecond() const { return seconds > 0 ? count / seconds : 0.0; }
};

class RateSamples {
 public:
  using Clock = std::chrono::steady_clock;

  // The window for a camera of this kinetic cycle (seconds; 0 when unknown).
  static Clock::duration Window(double cycle_s);
  void Add(Clock::time_point now, double count, Clock::duration window);
  void Clear() { samples_.clear(); }
  // Nothing when the last sample is older than the window.
  Rate Over(Clock::time_point now, Clock::duration window) const;

 private:
  std::deque<std::pair<Clock::time_point, double>> samples_;
};

}  // namespace acq

#endif  // EMCCD_ACQ_LIVE_RATES_H
