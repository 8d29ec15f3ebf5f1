// Latency statistics of a grab run: nearest-rank percentiles of the per-grab times.
#ifndef EMCCD_ACQ_GRAB_STATS_H
#define EMCCD_ACQ_GRAB_STATS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace acq {

struct LatencySummary {
  size_t count = 0;
  double min = 0, median = 0, p99 = 0, max = 0;  // milliseconds
};

// The value of rank ceil(p/100 * n) (1-based) of the sorted times; median is p = 50.
LatencySummary SummarizeLatencies(std::vector<double> milliseconds);

// The wait in ms before the next grab after failures_in_a_row failed grabs in a row: none after
// the first (a single failure is retried at once), then 10 ms doubling to 1 s, never longer
// than the grab's own time-out (grab_timeout_ms; negative: waits without limit).
double BackoffMilliseconds(int64_t failures_in_a_row, double grab_timeout_ms);

// Where a run stands: grabs made (done, of total), failures, real seconds since the start and
// frames grabbed.
struct ProgressInfo {
  int64_t done = 0;
  int64_t total = 0;
  int64_t failed = 0;
  int64_t grabbed = 0;
  double elapsed = 0;  // seconds
};

// "12/100 frames  24.5 frames/s  elapsed 0:01  ETA 0:04", "  2 failed" appended when some did;
// the ETA follows the grabs made so far and is "?" before the first.
std::string ProgressText(const ProgressInfo &p);
// Whole seconds as M:SS, or H:MM:SS from an hour.
std::string FormatDuration(double seconds);

}  // namespace acq

#endif  // EMCCD_ACQ_GRAB_STATS_H
