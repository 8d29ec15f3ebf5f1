// Nearest-rank latency percentiles.
#include "GrabStats.h"

#include <algorithm>
#include <cmath>

namespace acq {
namespace {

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

}  // namespace acq
