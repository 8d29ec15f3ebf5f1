// Console reporter that keeps every measured run, and the summary table computed from them.
#ifndef EMCCD_BENCH_SUMMARY_H
#define EMCCD_BENCH_SUMMARY_H

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace emccd_bench {

// One run of a benchmark: real time per iteration and its counters.
struct MeasuredInfo {
  double real_ns = 0.0;
  std::map<std::string, double> counters;
};

// Prints as the console reporter does, showing only the aggregates of repeated benchmarks
// (and every failed run), and keeps each repetition for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override;

  // The median over the repetitions of the named benchmark, field by field; false when none ran.
  bool Median(const std::string &name, MeasuredInfo *median) const;
  // The largest value of a counter over the repetitions; false when none ran.
  bool Max(const std::string &name, const std::string &counter, double *max) const {
    return Extreme(name, counter, true, max);
  }
  // The smallest value of a counter over the repetitions; false when none ran.
  bool Min(const std::string &name, const std::string &counter, double *min) const {
    return Extreme(name, counter, false, min);
  }
  int Errors() const { return errors_; }
  size_t Repetitions() const;

 private:
  bool Extreme(const std::string &name, const std::string &counter, bool largest,
               double *extreme) const;
  std::map<std::string, std::vector<MeasuredInfo>> runs_;
  int errors_ = 0;
};

// Writes the summary, one `name value` line per figure whose benchmarks ran, then one `target`
// line per goal, met or missed. Returns false when a benchmark failed, a grab allocated host
// memory, or (with enforce_timing) a timing goal was missed.
bool PrintSummary(const SummaryReporter &reporter, std::ostream &out, bool enforce_timing);

}  // namespace emccd_bench

#endif  // EMCCD_BENCH_SUMMARY_H
