// Latency statistics of a grab run: nearest-rank percentiles of the per-grab times.
#ifndef EMCCD_ACQ_GRAB_STATS_H
#define EMCCD_ACQ_GRAB_STATS_H

#include <cstddef>
#include <vector>

namespace acq {

struct LatencySummary {
  size_t count = 0;
  double min = 0, median = 0, p99 = 0, max = 0;  // milliseconds
};

// The value of rank ceil(p/100 * n) (1-based) of the sorted times; median is p = 50.
LatencySummary SummarizeLatencies(std::vector<double> milliseconds);

}  // namespace acq

#endif  // EMCCD_ACQ_GRAB_STATS_H
