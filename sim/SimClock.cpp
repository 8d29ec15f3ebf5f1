// The simulated clock and the on-time waits of the simulated camera.
#include "SimClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <sys/prctl.h>

namespace atmcd_sim {

namespace {

using Clock = SimClock::Clock;

// A timed wait sleeps until this long before its time and spins the rest with the lock free:
// the wake-up of a sleeping thread comes tens of microseconds late, and every simulated frame
// and time-out would be late by as much.
constexpr std::chrono::microseconds kSpinLead{100};

// Waits until when (or a notification) and ends on time. The kernel's timer slack (50 us by
// default) is lowered to the least for the sleep and given back after it: it is the calling
// thread's, not the simulator's.
void WaitUntilOnTime(std::condition_variable &changed, std::unique_lock<std::mutex> &lock,
                     Clock::time_point when) {
  const Clock::time_point early = when - kSpinLead;
  if (Clock::now() < early) {
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    const std::cv_status woken = changed.wait_until(lock, early);
    if (slack > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
    if (woken == std::cv_status::no_timeout) return;
  }
  lock.unlock();
  while (Clock::now() < when) {
  }
  lock.lock();
}

}  // namespace

double SimClock::UtcNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SimClock::Restart(double scale) {
  sim_base_ = 0.0;
  real_base_ = Clock::now();
  utc_base_ = UtcNow();
  scale_ = scale;
}

void SimClock::Rescale(double scale) {
  sim_base_ = Now();
  real_base_ = Clock::now();
  scale_ = scale;
}

double SimClock::Now() const {
  std::chrono::duration<double> real = Clock::now() - real_base_;
  return sim_base_ + scale_ * real.count();
}

Clock::time_point SimClock::RealTimeAt(double sim_time) const {
  double real_seconds = (sim_time - sim_base_) / scale_;
  real_seconds = std::min(real_seconds, 1e6);
  return real_base_ + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(real_seconds));
}

double EnvTimeScale() {
  const char *text = std::getenv("ATMCD_SIM_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char *end = nullptr;
  double scale = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(scale) || scale < 0) {
    std::fprintf(stderr, "atmcd-sim: ignoring ATMCD_SIM_TIME_SCALE=%s, using 1\n", text);
    return 1.0;
  }
  return scale;
}

WaitLimit::WaitLimit(int timeout_ms)
    : limited_(timeout_ms >= 0),
      limit_(Clock::now() + std::chrono::milliseconds(limited_ ? timeout_ms : 0)) {}

bool WaitLimit::Sleep(std::condition_variable &changed, std::unique_lock<std::mutex> &lock,
                      Clock::time_point wake, Wake how) const {
  if (limited_) {
    if (Clock::now() >= limit_) return false;
    wake = std::min(wake, limit_);
  }
  if (wake == Clock::time_point::max()) {
    changed.wait(lock);
  } else if (how == Wake::kOnTime) {
    WaitUntilOnTime(changed, lock, wake);
  } else {
    changed.wait_until(lock, wake);
  }
  return true;
}

}  // namespace atmcd_sim
