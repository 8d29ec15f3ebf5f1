// emccd-bench: runs the grab-path benchmarks and ends with the summary table.
//
// --short (or EMCCD_BENCH_SHORT=1) makes a brief run for CI: one repetition, short minimum
// time, few pipelining frames. --enforce-targets (or EMCCD_BENCH_ENFORCE=1) makes a missed
// timing target fail the run; exact targets (allocations) always do. Google Benchmark's own
// flags follow the defaults chosen here and so override them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "GrabBenchmarks.h"
#include "ModeBenchmarks.h"
#include "StreamBenchmarks.h"
#include "Summary.h"

namespace {

bool FlagFromEnvironment(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// Repeated, interleaved runs so that the medians stand against the load of a shared machine.
const std::vector<std::string> kFullDefaults = {"--benchmark_repetitions=5",
                                                "--benchmark_enable_random_interleaving=true"};
const std::vector<std::string> kShortDefaults = {"--benchmark_repetitions=1",
                                                 "--benchmark_min_time=0.01"};
constexpr int64_t kFullPipelineFrames = 40;
constexpr int64_t kShortPipelineFrames = 10;
// Run-till-abort rate runs: the 1024 x 1024 camera cycles at about 63 ms.
constexpr int64_t kFullStreamFrames = 30;
constexpr int64_t kShortStreamFrames = 5;
// Crop runs: about a millisecond a frame.
constexpr int64_t kFullCropFrames = 3000;
constexpr int64_t kShortCropFrames = 300;

}  // namespace

int main(int argc, char **argv) {
  bool short_mode = FlagFromEnvironment("EMCCD_BENCH_SHORT");
  bool enforce_targets = FlagFromEnvironment("EMCCD_BENCH_ENFORCE");
  std::vector<std::string> user_args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--short") == 0) {
      short_mode = true;
    } else if (std::strcmp(argv[i], "--enforce-targets") == 0) {
      enforce_targets = true;
    } else {
      user_args.emplace_back(argv[i]);
    }
  }

  std::vector<std::string> args = {argv[0]};
  const std::vector<std::string> &defaults = short_mode ? kShortDefaults : kFullDefaults;
  args.insert(args.end(), defaults.begin(), defaults.end());
  args.insert(args.end(), user_args.begin(), user_args.end());
  std::vector<char *> arg_pointers;
  for (std::string &arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);
  int arg_count = static_cast<int>(args.size());

  benchmark::Initialize(&arg_count, arg_pointers.data());
  if (benchmark::ReportUnrecognizedArguments(arg_count, arg_pointers.data())) return 1;
  emccd_bench::RegisterGrabBenchmarks(
      {short_mode ? kShortPipelineFrames : kFullPipelineFrames});
  emccd_bench::RegisterStreamBenchmarks(short_mode ? kShortStreamFrames : kFullStreamFrames);
  emccd_bench::RegisterModeBenchmarks(short_mode ? kShortCropFrames : kFullCropFrames);

  emccd_bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const bool passed = emccd_bench::PrintSummary(reporter, std::cout, enforce_targets);
  benchmark::Shutdown();
  return passed ? 0 : 1;
}
