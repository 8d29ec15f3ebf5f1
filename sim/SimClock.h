// The simulated camera's clock: simulated seconds at a scale of real time, and the waits on it.
#ifndef ATMCD_SIM_SIM_CLOCK_H
#define ATMCD_SIM_SIM_CLOCK_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace atmcd_sim {

// Simulated seconds = base + scale * (real now - real base). At scale 0 (the instant clock)
// every simulated duration has passed as soon as it starts.
class SimClock {
 public:
  using Clock = std::chrono::steady_clock;

  SimClock() : real_base_(Clock::now()), utc_base_(UtcNow()) {}

  // Simulated time 0 is now; the clock runs on at scale.
  void Restart(double scale);
  // Keeps the present simulated time and runs on at scale.
  void Rescale(double scale);
  double Now() const;
  // When a simulated time falls in real time; far times are capped, the waiter recomputes.
  Clock::time_point RealTimeAt(double sim_time) const;
  bool Instant() const { return scale_ == 0; }
  // The camera's own calendar: UTC at the last restart plus simulated seconds, as seconds since
  // 1970; the instant clock's calendar stands still.
  double UtcAt(double sim_time) const { return utc_base_ + sim_time; }

 private:
  static double UtcNow();

  double scale_ = 1.0;
  double sim_base_ = 0.0;
  Clock::time_point real_base_;
  double utc_base_;
};

// The scale ATMCD_SIM_TIME_SCALE asks for; 1 when unset or unusable.
double EnvTimeScale();

// How a wait wakes at its time: on time (a short spin after the sleep), or whenever the
// kernel's timer wakes the thread.
enum class Wake { kOnTime, kByTimer };

// The time-out of an SDK wait, counted from the call: none when timeout_ms < 0.
class WaitLimit {
 public:
  explicit WaitLimit(int timeout_ms);
  // Sleeps until wake (Clock::time_point::max(): until notified) or the limit, whichever comes
  // first, or until notified. False, without sleeping, once the limit has passed.
  bool Sleep(std::condition_variable &changed, std::unique_lock<std::mutex> &lock,
             SimClock::Clock::time_point wake, Wake how) const;

 private:
  bool limited_;
  SimClock::Clock::time_point limit_;
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_SIM_CLOCK_H
