// Summary of the grab-path benchmarks: medians over repetitions, one `name value` line each.
#include "Summary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "GrabBenchmarks.h"
#include "ModeBenchmarks.h"
#include "StreamBenchmarks.h"
#include "atmcd_sim.h"
#ifdef EMCCD_BENCH_WRITERS
#include "WriteBenchmarks.h"
#endif

namespace emccd_bench {

namespace {

// The library gives the time per iteration in the run's own unit and the multiplier is units per
// second, so dividing yields seconds. A run of 2.5 ms becomes 2.5 / 1000 * 1e9 = 2,500,000 ns,
// comparable with runs registered in other units.
double NanosecondsPerIteration(const benchmark::BenchmarkReporter::Run &run) {
  return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
}

// The format must consume exactly one double; text beyond 63 characters is cut.
std::string Format(const char *format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Holds a figure already rounded to text. The figures print in the order they were added.
struct FigureInfo {
  std::string name;
  std::string value;
};

enum TargetSense { kAtMost, kAtLeast };

// A figure's goal; `exact` goals are counts that no machine load excuses.
struct TargetInfo {
  // Repeats the name of the matching figure line, so a target can be traced to its figure.
  std::string figure;
  TargetSense sense;
  double limit;
  // Unrounded for the grab, pipeline and allocation goals; parsed back from the printed text for
  // the stream, series and write goals.
  double value;
  bool exact = false;

  // Both limits are inclusive, and a NaN fails either comparison, so it counts as missed.
  bool Met() const { return sense == kAtMost ? value <= limit : value >= limit; }
};

// Goals of the grab path: the plug-in's pipeline within 1% of the hand-written one, the camera
// kept busy where the exposure dominates, a 1024 x 1024 grab within 2% of its floor.
constexpr double kPipelineRatioTarget = 1.01;
constexpr double kEfficiencyTarget = 0.99;
// Pipeline cases with a shorter exposure still print their efficiency but get no goal for it.
constexpr int kEfficiencyTargetExposureMs = 5;
constexpr double kOverheadRatioTarget = 1.02;
constexpr int32_t kOverheadTargetSize = 1024;
// A plain TIFF frame written within 20% of a raw write of its bytes, a FITS frame (cube or file)
// within 30%.
constexpr double kWriteRatioTarget = 1.2;
constexpr double kFitsWriteRatioTarget = 1.3;
// Run till abort: within 1% of the camera's own rate, nothing lost.
constexpr double kStreamRateTarget = 0.99;

}  // namespace

// Sorts a batch of runs three ways: failures are counted and shown, aggregates are only shown, and
// measured repetitions are stored for the summary. Only what is left in `shown` reaches the
// console.
void SummaryReporter::ReportRuns(const std::vector<Run> &runs) {
  std::vector<Run> shown;
  for (const Run &run : runs) {
    // A failed run is never stored, so its partial timing cannot enter a median.
    if (run.error_occurred) {
      ++errors_;
      shown.push_back(run);
      continue;
    }
    // Storing aggregates would feed means and deviations into the medians as if they were
    // repetitions.
    if (run.run_type == Run::RT_Aggregate) {
      shown.push_back(run);
      continue;
    }
    MeasuredInfo measured;
    measured.real_ns = NanosecondsPerIteration(run);
    for (const auto &[name, counter] : run.counters) measured.counters[name] = counter.value;
    // The function name leaves out the suffixes the library adds for iterations and real time, so
    // lookups by the registered name find the run.
    runs_[run.run_name.function_name].push_back(measured);
    // Repeated benchmarks show their aggregates, which the library reports next.
    if (run.repetitions <= 1) shown.push_back(run);
  }
  if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

// Each field gets its own median, so the result need not match any single repetition, and a median
// ratio can differ from the ratio of the median times. When it returns false, `*median` is left as
// it was.
bool SummaryReporter::Median(const std::string &name, MeasuredInfo *median) const {
  const auto found = runs_.find(name);
  if (found == runs_.end() || found->second.empty()) return false;
  const std::vector<MeasuredInfo> &repetitions = found->second;
  std::vector<double> times;
  for (const MeasuredInfo &run : repetitions) times.push_back(run.real_ns);
  median->real_ns = MedianOf(times);
  // Callers reuse one object for several benchmarks; without this, counters of the previous one
  // would linger.
  median->counters.clear();
  // The first repetition decides which counters are reported; a later one lacking a counter is
  // left out of that counter's median.
  for (const auto &[counter, unused] : repetitions.front().counters) {
    std::vector<double> values;
    for (const MeasuredInfo &run : repetitions) {
      const auto value = run.counters.find(counter);
      if (value != run.counters.end()) values.push_back(value->second);
    }
    median->counters[counter] = MedianOf(values);
  }
  return true;
}

// Shared by Max and Min. Repetitions without the counter are skipped, and `*extreme` stays
// untouched if none has it. Lost counts of 0, 2 and 1 give 2 for the largest.
bool SummaryReporter::Extreme(const std::string &name, const std::string &counter, bool largest,
                              double *extreme) const {
  const auto found = runs_.find(name);
  if (found == runs_.end()) return false;
  bool any = false;
  for (const MeasuredInfo &run : found->second) {
    const auto value = run.counters.find(counter);
    if (value == run.counters.end()) continue;
    // The first value found is taken unconditionally, so whatever the caller left in `*extreme`
    // never competes.
    if (!any || (largest ? value->second > *extreme : value->second < *extreme)) {
      *extreme = value->second;
    }
    any = true;
  }
  return any;
}

// Takes the highest count among the benchmarks, since failed repetitions can leave some with
// fewer; 0 when nothing was stored.
size_t SummaryReporter::Repetitions() const {
  size_t repetitions = 0;
  for (const auto &[name, runs] : runs_) repetitions = std::max(repetitions, runs.size());
  return repetitions;
}

// Collects all figures and goals before printing. A benchmark that did not run adds neither, so
// filtering benchmarks out cannot cause a missed goal.
bool PrintSummary(const SummaryReporter &reporter, std::ostream &out, bool enforce_timing) {
  std::vector<FigureInfo> figures;
  std::vector<TargetInfo> targets;
  // A camera that stays busy after each frame slows every restart: the figures hold for this lag.
  figures.push_back({"sim_idle_lag_ms", Format("%g", SimIdleLag())});
  MeasuredInfo paired;
  for (const int32_t size : kFrameSizes) {
    if (!reporter.Median(VersusFloorName(size), &paired)) continue;
    const std::string suffix = "_" + std::to_string(size);
    // The counter names must match those the benchmark sets: indexing the map with an unknown name
    // yields 0 rather than an error.
    figures.push_back({"grab_ns_plugin" + suffix, Format("%.0f", paired.counters["plugin_ns"])});
    figures.push_back({"grab_ns_floor" + suffix, Format("%.0f", paired.counters["floor_ns"])});
    figures.push_back({"grab_overhead_ratio" + suffix, Format("%.3f", paired.counters["ratio"])});
    if (size == kOverheadTargetSize) {
      targets.push_back({"grab_overhead_ratio" + suffix, kAtMost, kOverheadRatioTarget,
                         paired.counters["ratio"]});
    }
    if (size != kSmallRegion) continue;
    figures.push_back({"plugin_added_ns" + suffix, Format("%.0f", paired.counters["added_ns"])});
    figures.push_back({"sdk_calls_extra_per_grab" + suffix,
                       Format("%g", paired.counters["plugin_sdk_calls"] -
                                        paired.counters["floor_sdk_calls"])});
  }

  MeasuredInfo host_calls;
  if (reporter.Median(kHostVariableName, &host_calls)) {
    figures.push_back({"host_glvar_ns_per_grab", Format("%.0f", host_calls.real_ns)});
  }

  MeasuredInfo rate;
  for (const bool is_async : {false, true}) {
    const std::string name = is_async ? PluginAsyncName(kSmallRegion) : PluginSyncName(kSmallRegion);
    if (!reporter.Median(name, &rate)) continue;
    // Turns time into rate: 250,000 ns a grab is 1e9 / 250,000 = 4000 grabs per second.
    figures.push_back({std::string("grabs_per_s_") + (is_async ? "async_" : "sync_") +
                           std::to_string(kSmallRegion),
                       Format("%.0f", 1e9 / rate.real_ns)});
  }

  MeasuredInfo pipeline;
  for (const PipelineCaseInfo &pipeline_case : kPipelineCases) {
    for (const bool is_async : {true, false}) {
      if (!reporter.Median(PipelineName(is_async, pipeline_case), &pipeline)) continue;
      const std::string suffix = std::string(is_async ? "async" : "sync") + "_E" +
                                 std::to_string(pipeline_case.exposure_ms) + "_P" +
                                 std::to_string(pipeline_case.host_ms);
      figures.push_back({"pipeline_efficiency_" + suffix,
                         Format("%.3f", pipeline.counters["efficiency"])});
      figures.push_back({"pipeline_ratio_" + suffix, Format("%.3f", pipeline.counters["ratio"])});
      targets.push_back({"pipeline_ratio_" + suffix, kAtMost, kPipelineRatioTarget,
                         pipeline.counters["ratio"]});
      if (pipeline_case.exposure_ms >= kEfficiencyTargetExposureMs) {
        targets.push_back({"pipeline_efficiency_" + suffix, kAtLeast, kEfficiencyTarget,
                           pipeline.counters["efficiency"]});
      }
    }
  }

  // Any allocation in any repetition counts: the figure is exact, so no median.
  bool allocations_clean = true;
  double worst = 0.0;
  bool any_allocation_run = false;
  for (const bool is_async : {false, true}) {
    double allocs = 0.0;
    if (!reporter.Max(AllocationName(is_async), "allocs_per_grab", &allocs)) continue;
    figures.push_back({std::string("allocs_per_grab_") + (is_async ? "async" : "sync"),
                       Format("%g", allocs)});
    worst = std::max(worst, allocs);
    any_allocation_run = true;
  }
  // Without an allocation run there is no combined figure or goal, and `allocations_clean` stays
  // true.
  if (any_allocation_run) {
    figures.push_back({"allocs_per_grab", Format("%g", worst)});
    targets.push_back({"allocs_per_grab", kAtMost, 0.0, worst, true});
    allocations_clean = worst == 0.0;
  }

  std::vector<std::pair<std::string, std::string>> rate_figures = StreamFigures(reporter);
  for (auto &figure : ModeFigures(reporter)) rate_figures.push_back(std::move(figure));
  for (const auto &[name, value] : rate_figures) {
    figures.push_back({name, value});
    // The goal is judged on the rounded text: a rate ratio of 0.9896 prints as 0.990 and so meets
    // 0.99.
    const double measured = std::strtod(value.c_str(), nullptr);
    // A prefix test, so it covers the full-frame, scene and crop variants; single_rate_ratio
    // figures do not match and have no goal.
    if (name.rfind("stream_rate_ratio", 0) == 0) {
      targets.push_back({name, kAtLeast, kStreamRateTarget, measured});
    } else if (name.rfind("stream_lost", 0) == 0) {
      // Not marked exact, so lost frames count as a timing miss, which fails the run only when
      // enforced.
      targets.push_back({name, kAtMost, 0.0, measured});
    } else if (name == kSeriesAcquiredFigure) {
      // The camera's buffer holds the whole series: no load excuses a frame short or over.
      targets.push_back({name, kAtMost, kSeriesFrames, measured, true});
    } else if (name == kSeriesDeliveredFigure) {
      targets.push_back({name, kAtLeast, kSeriesFrames, measured, true});
    }
  }
#ifdef EMCCD_BENCH_WRITERS
  for (auto &[name, value] : WriteFigures(reporter)) {
    figures.push_back({name, value});
    const double measured = std::strtod(value.c_str(), nullptr);
    // Matches only the worst TIFF ratio; per-size TIFF ratios have longer names and no goal of
    // their own. The FITS prefix below covers both files and cubes at every size.
    if (name == "write_ratio") {
      targets.push_back({name, kAtMost, kWriteRatioTarget, measured});
    } else if (name.rfind("write_ratio_fits", 0) == 0) {
      targets.push_back({name, kAtMost, kFitsWriteRatioTarget, measured});
    }
  }
#endif

  out << "\n# summary: medians of " << reporter.Repetitions() << " repetition(s)\n";
  for (const FigureInfo &figure : figures) out << figure.name << ' ' << figure.value << '\n';

  // Timing goals need a quiet machine and full runs; they fail the run only when enforced.
  int missed = 0;
  // Also counted in `missed`, so the difference of the two is the number of timing misses.
  int missed_exact = 0;
  out << "\n# targets\n";
  for (const TargetInfo &target : targets) {
    const bool met = target.Met();
    // The verdict uses the unrounded value, so an overhead of 1.0203 against 1.02 shows as 1.020
    // and MISSED.
    out << "target " << target.figure << (target.sense == kAtMost ? " <= " : " >= ")
        << Format("%g", target.limit) << ": " << Format("%.3f", target.value)
        << (met ? " met" : " MISSED") << '\n';
    if (met) continue;
    ++missed;
    if (target.exact) ++missed_exact;
  }
  out << "# targets met: " << targets.size() - static_cast<size_t>(missed) << " of "
      << targets.size() << '\n';
  // Puts the table out before the messages that go to stderr, keeping the order when both share a
  // terminal.
  out.flush();
  if (reporter.Errors() > 0) std::fprintf(stderr, "emccd-bench: %d run(s) failed\n", reporter.Errors());
  if (!allocations_clean) std::fprintf(stderr, "emccd-bench: grabs allocated host memory\n");
  // With 3 missed of which 1 is exact, this reports 2 timing targets.
  if (missed > missed_exact) {
    std::fprintf(stderr, "emccd-bench: %d timing target(s) missed%s\n", missed - missed_exact,
                 enforce_timing ? "" : " (not enforced)");
  }
  // Holds when the only misses are exact ones; those fail the run through their own term below,
  // enforced or not.
  const bool timing_ok = !enforce_timing || missed == missed_exact;
  return reporter.Errors() == 0 && allocations_clean && missed_exact == 0 && timing_ok;
}

}  // namespace emccd_bench
