// Nearest-rank latency percentiles and the progress line of a run.
#include "GrabStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace acq {
namespace {

// Picks an element that was actually measured, with no interpolation: for four sorted times, 50
// percent gives rank 2 and index 1, the lower of the middle pair. The vector must not be empty,
// because size() - 1 would wrap around.
double NearestRank(const std::vector<double> &sorted, double percent) {
  const double rank = std::ceil(percent / 100.0 * static_cast<double>(sorted.size()));
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

LatencySummary SummarizeLatencies(std::vector<double> milliseconds) {
  LatencySummary s;
  s.count = milliseconds.size();
  if (milliseconds.empty()) return s;
  std::sort(milliseconds.begin(), milliseconds.end());
  s.min = milliseconds.front();
  s.max = milliseconds.back();
  s.median = NearestRank(milliseconds, 50);
  s.p99 = NearestRank(milliseconds, 99);
  return s;
}

// Three failures in a row wait 20 ms and eight wait 640 ms; nine would reach 1280 ms and are cut
// to 1000.
double BackoffMilliseconds(int64_t failures_in_a_row, double grab_timeout_ms) {
  constexpr double kFirstMs = 10.0, kLongestMs = 1000.0;
  if (failures_in_a_row < 2) return 0.0;
  // 10 ms doubled failures - 2 times, stopped at the longest before it can overflow.
  double wait = kFirstMs;
  for (int64_t i = 2; i < failures_in_a_row && wait < kLongestMs; ++i) wait *= 2;
  wait = std::min(wait, kLongestMs);
  // A time-out of 0 turns the wait into 0; only a negative one leaves the doubled value as it is.
  return grab_timeout_ms >= 0 ? std::min(wait, grab_timeout_ms) : wait;
}

std::string FormatDuration(double seconds) {
  // Negative, infinite and NaN input becomes 0, and rounding before the split makes 59.6 s read
  // 1:00 rather than 0:60.
  const long long total = seconds > 0 && std::isfinite(seconds) ? std::llround(seconds) : 0;
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::string ProgressText(const ProgressInfo &p) {
  // The rate counts successful grabs only, while the ETA counts failed ones too: 20 of 100 done in
  // 5 s leaves 80 * 5 / 20 = 20 s.
  const double rate = p.elapsed > 0 ? double(p.grabbed) / p.elapsed : 0.0;
  const std::string eta =
      p.done > 0 && p.elapsed > 0
          ? FormatDuration(double(p.total - p.done) * p.elapsed / double(p.done))
          : std::string("?");
  char text[160];
  std::snprintf(text, sizeof text, "%lld/%lld frames  %.1f frames/s  elapsed %s  ETA %s",
                static_cast<long long>(p.done), static_cast<long long>(p.total), rate,
                FormatDuration(p.elapsed).c_str(), eta.c_str());
  std::string line = text;
  if (p.failed) line += "  " + std::to_string(p.failed) + " failed";
  return line;
}

}  // namespace acq
