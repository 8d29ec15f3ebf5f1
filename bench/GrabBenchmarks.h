// The grab-path benchmarks: their cases, names and registration.
#ifndef EMCCD_BENCH_GRAB_BENCHMARKS_H
#define EMCCD_BENCH_GRAB_BENCHMARKS_H

#include <cstdint>
#include <string>
#include <vector>

namespace emccd_bench {

// Square frame sizes of the overhead benchmarks (pixels per side).
constexpr int32_t kFrameSizes[] = {32, 512, 1024, 2048};

// Side of the small region that the rate and allocation benchmarks grab.
constexpr int32_t kSmallRegion = 32;

// Exposure and host work per frame of the pipelining benchmarks, in ms.
struct PipelineCaseInfo {
  int exposure_ms;
  int host_ms;
};
constexpr PipelineCaseInfo kPipelineCases[] = {{5, 2}, {5, 8}, {10, 10}};

// Grabs of each allocation-count benchmark.
constexpr int64_t kAllocationGrabs = 10000;

struct BenchOptionsInfo {
  int64_t pipeline_frames;  // timed frames of each side (plug-in, floor) of a pipelining run
};

// Benchmark names, shared by registration and summary.
std::string PluginSyncName(int32_t size);
std::string PluginAsyncName(int32_t size);
std::string VersusFloorName(int32_t size);
std::string PipelineName(bool async, const PipelineCaseInfo &pipeline_case);
std::string AllocationName(bool async);
constexpr const char *kHostVariableName = "host/glvar_per_grab";

// The median of the values; 0 for none.
double MedianOf(std::vector<double> values);

void RegisterGrabBenchmarks(const BenchOptionsInfo &options);

}  // namespace emccd_bench

#endif  // EMCCD_BENCH_GRAB_BENCHMARKS_H
