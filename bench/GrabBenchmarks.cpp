// The grab-path benchmarks: plug-in against floor, pipelining, small-region rate, allocations.
#include "GrabBenchmarks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "BenchCamera.h"
#include "atmcd_sim.h"
#include "velmora_control.h"

namespace emccd_bench {

std::string PluginSyncName(int32_t size) {
  return "grab/plugin_sync/" + std::to_string(size) + "x" + std::to_string(size);
}
std::string PluginAsyncName(int32_t size) {
  return "grab/plugin_async/" + std::to_string(size) + "x" + std::to_string(size);
}
std::string VersusFloorName(int32_t size) {
  return "grab/versus_floor/" + std::to_string(size) + "x" + std::to_string(size);
}
std::string PipelineName(bool async, const PipelineCaseInfo &pipeline_case) {
  return std::string("pipeline/") + (async ? "async" : "sync") + "/E" +
         std::to_string(pipeline_case.exposure_ms) + "_P" + std::to_string(pipeline_case.host_ms);
}
std::string AllocationName(bool async) {
  return std::string("allocs/") + (async ? "async" : "sync");
}

double MedianOf(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

namespace {

// Large enough that a collected frame is never discarded as too old.
constexpr double kMaxDelayMs = 60000.0;
// Untimed grabs before each block of pipelined frames, so the timed frames see the steady state.
constexpr int kPipelineWarmupFrames = 1;
// Timed frames of one side between two changes of side.
constexpr int kPipelineBlockFrames = 10;

bool Ready(benchmark::State &state, const BenchCamera &camera) {
  if (camera.Error().empty()) return true;
  state.SkipWithError(camera.Error().c_str());
  return false;
}

// Per-grab figures of a timed loop, from the simulator's call count and the host's allocation
// tracker taken before it.
class GrabCountersInfo {
 public:
  GrabCountersInfo()
      : sdk_calls_(SimCallCount()),
        allocs_(VTestAllocCount()),
        frees_(VTestFreeCount()),
        image_blocks_(VTestImageAllocs()) {}

  void Report(benchmark::State &state, size_t frame_pixels) const {
    const double grabs = static_cast<double>(state.iterations());
    if (grabs == 0) return;
    state.counters["grabs_per_s"] = benchmark::Counter(grabs, benchmark::Counter::kIsRate);
    state.counters["sdk_calls_per_grab"] = static_cast<double>(SimCallCount() - sdk_calls_) / grabs;
    state.counters["allocs"] = static_cast<double>(VTestAllocCount() - allocs_);
    state.counters["allocs_per_grab"] = static_cast<double>(VTestAllocCount() - allocs_) / grabs;
    state.counters["frees_per_grab"] = static_cast<double>(VTestFreeCount() - frees_) / grabs;
    state.counters["image_blocks"] = static_cast<double>(VTestImageAllocs() - image_blocks_);
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(frame_pixels * sizeof(uint16_t)));
  }

 private:
  int64_t sdk_calls_;
  int64_t allocs_;
  int64_t frees_;
  int64_t image_blocks_;
};

template <typename GrabFn>
void TimedGrabs(benchmark::State &state, GrabFn grab) {
  for (auto _ : state) {
    if (!Succeeded(state, "grab", grab())) break;
  }
}

// Zero exposure in instant mode: every acquisition is complete when started, so what is timed
// is the grab path itself.
CameraSetupInfo InstantCamera(int32_t size) { return {size, size, 0.0, 0.0}; }

void GrabPluginSync(benchmark::State &state, int32_t size) {
  BenchCamera camera(InstantCamera(size));
  if (!Ready(state, camera)) return;
  // The first grab derives the time-out and gives the image element its pixel block.
  if (!Succeeded(state, "first grab", camera.Grab())) return;
  const GrabCountersInfo counters;
  TimedGrabs(state, [&] { return camera.Grab(); });
  counters.Report(state, camera.FramePixels());
}

void GrabPluginAsync(benchmark::State &state, int32_t size) {
  BenchCamera camera(InstantCamera(size));
  if (!Ready(state, camera)) return;
  if (!Succeeded(state, "start", camera.GrabStartAsync(kMaxDelayMs))) return;
  if (!Succeeded(state, "first grab", camera.GrabAsync(kMaxDelayMs))) return;
  const GrabCountersInfo counters;
  TimedGrabs(state, [&] { return camera.GrabAsync(kMaxDelayMs); });
  counters.Report(state, camera.FramePixels());
}

// Single grabs, each timed alone, with what they cost in SDK calls.
struct GrabSamplesInfo {
  std::vector<double> ns;
  int64_t sdk_calls = 0;
};

template <typename GrabFn>
int32_t TimeOneGrab(GrabSamplesInfo *samples, GrabFn grab) {
  const int64_t calls = SimCallCount();
  const auto start = std::chrono::steady_clock::now();
  const int32_t status = grab();
  const auto end = std::chrono::steady_clock::now();
  samples->ns.push_back(std::chrono::duration<double, std::nano>(end - start).count());
  samples->sdk_calls += SimCallCount() - calls;
  return status;
}

// Plug-in grabs and floor grabs alternate on one camera, in turn first, each timed alone, so
// that both meet the same machine load; the medians of the single grabs stand against
// preemption. An iteration is one grab of each.
void GrabVersusFloor(benchmark::State &state, int32_t size) {
  BenchCamera camera(InstantCamera(size));
  if (!Ready(state, camera)) return;
  FloorGrab floor(camera);
  // The first grabs derive the time-out and give the image element its pixel block.
  if (!Succeeded(state, "first grab", camera.Grab())) return;
  if (!Succeeded(state, "first floor grab", floor.Grab(camera.Image()))) return;

  GrabSamplesInfo plugin_samples;
  GrabSamplesInfo floor_samples;
  plugin_samples.ns.reserve(static_cast<size_t>(state.max_iterations));
  floor_samples.ns.reserve(static_cast<size_t>(state.max_iterations));
  auto plugin_grab = [&] { return TimeOneGrab(&plugin_samples, [&] { return camera.Grab(); }); };
  auto floor_grab = [&] {
    return TimeOneGrab(&floor_samples, [&] { return floor.Grab(camera.Image()); });
  };
  const int64_t allocs = VTestAllocCount();
  bool plugin_first = true;
  for (auto _ : state) {
    int32_t status = plugin_first ? plugin_grab() : floor_grab();
    if (status == FG_OK) status = plugin_first ? floor_grab() : plugin_grab();
    if (!Succeeded(state, "grab", status)) break;
    plugin_first = !plugin_first;
  }
  if (state.iterations() == 0) return;

  const double grabs = static_cast<double>(state.iterations());
  const double plugin_ns = MedianOf(plugin_samples.ns);
  const double floor_ns = MedianOf(floor_samples.ns);
  state.counters["plugin_ns"] = plugin_ns;
  state.counters["floor_ns"] = floor_ns;
  state.counters["ratio"] = plugin_ns / floor_ns;
  state.counters["added_ns"] = plugin_ns - floor_ns;
  state.counters["plugin_sdk_calls"] = static_cast<double>(plugin_samples.sdk_calls) / grabs;
  state.counters["floor_sdk_calls"] = static_cast<double>(floor_samples.sdk_calls) / grabs;
  state.counters["allocs_per_grab"] = static_cast<double>(VTestAllocCount() - allocs) / grabs;
}

// One side of the pipelining benchmark: the plug-in's grabs or the hand-written floor's.
class PipelineSide {
 public:
  PipelineSide(BenchCamera &camera, FloorGrab &floor, bool async, bool is_floor)
      : camera_(camera), floor_(floor), async_(async), is_floor_(is_floor) {}

  int32_t Begin() {
    if (!async_) return FG_OK;
    return is_floor_ ? floor_.Start() : camera_.GrabStartAsync(kMaxDelayMs);
  }
  int32_t Grab() {
    if (is_floor_) return async_ ? floor_.GrabPipelined(camera_.Image()) : floor_.Grab(camera_.Image());
    return async_ ? camera_.GrabAsync(kMaxDelayMs) : camera_.Grab();
  }
  // Ends the pending acquisition, so that the other side starts on an idle camera.
  int32_t End() {
    if (!async_) return FG_OK;
    if (is_floor_) {
      floor_.Stop();
      return FG_OK;
    }
    return camera_.Abort();
  }

  std::vector<double> frame_ns;

 private:
  BenchCamera &camera_;
  FloorGrab &floor_;
  const bool async_;
  const bool is_floor_;
};

// Frames of one side, after its warm-up grabs; each frame is timed alone, grab and host work.
bool RunBlock(benchmark::State &state, PipelineSide &side, double host_seconds) {
  if (!Succeeded(state, "start", side.Begin())) return false;
  for (int i = 0; i < kPipelineWarmupFrames; ++i) {
    if (!Succeeded(state, "warm-up grab", side.Grab())) return false;
    SpinFor(host_seconds);
  }
  for (int i = 0; i < kPipelineBlockFrames; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!Succeeded(state, "grab", side.Grab())) return false;
    SpinFor(host_seconds);
    side.frame_ns.push_back(
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
            .count());
  }
  return Succeeded(state, "end", side.End());
}

// Exposure in real time, host work spun between grabs. Blocks of plug-in frames and of floor
// frames alternate on one camera, in turn first, so both meet the same machine load and the
// same simulator; the period of each is its median frame time, which stands against
// preemption. An iteration is one block of each.
void Pipeline(benchmark::State &state, bool async, PipelineCaseInfo pipeline_case) {
  BenchCamera camera({kSmallRegion, kSmallRegion, 1.0, pipeline_case.exposure_ms / 1000.0});
  if (!Ready(state, camera)) return;
  FloorGrab floor(camera);
  const double kinetic = KineticCycle();
  const double host = pipeline_case.host_ms / 1000.0;
  const double ideal = async ? std::max(kinetic, host) : kinetic + host;
  PipelineSide plugin_side(camera, floor, async, false);
  PipelineSide floor_side(camera, floor, async, true);

  bool plugin_first = true;
  for (auto _ : state) {
    PipelineSide &first = plugin_first ? plugin_side : floor_side;
    PipelineSide &second = plugin_first ? floor_side : plugin_side;
    if (!RunBlock(state, first, host) || !RunBlock(state, second, host)) break;
    plugin_first = !plugin_first;
  }
  if (plugin_side.frame_ns.empty() || floor_side.frame_ns.empty()) return;
  const double period = MedianOf(plugin_side.frame_ns) * 1e-9;
  const double floor_period = MedianOf(floor_side.frame_ns) * 1e-9;
  state.counters["kinetic_ms"] = kinetic * 1e3;
  state.counters["ideal_ms"] = ideal * 1e3;
  state.counters["period_ms"] = period * 1e3;
  state.counters["floor_period_ms"] = floor_period * 1e3;
  state.counters["efficiency"] = ideal / period;
  state.counters["floor_efficiency"] = ideal / floor_period;
  state.counters["ratio"] = period / floor_period;
}

// The host-variable traffic every grab makes (save variable 64, clear it, restore it), so that
// the plug-in's added time can be split into host services and its own work.
void HostVariableCalls(benchmark::State &state) {
  std::string error;
  velmora::FgPlugin *plugin = Plugin(&error);
  if (plugin == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  const Vproc proc_id = plugin->Proc();
  for (auto _ : state) {
    int32_t save = 0;
    int32_t status = VAccessGlVar(proc_id, 64, GV_READ_INFO, &save, 0.0, nullptr, nullptr, 0);
    if (status == FG_OK) {
      status = VAccessGlVar(proc_id, 64, GV_WRITE_INFO, nullptr, 0.0, nullptr, nullptr, 0);
    }
    if (status == FG_OK) {
      status = VAccessGlVar(proc_id, 64, GV_WRITE_INFO, nullptr, save, nullptr, nullptr, 0);
    }
    if (!Succeeded(state, "VAccessGlVar", status)) break;
  }
}

void AllocationsPerGrab(benchmark::State &state, bool async) {
  BenchCamera camera(InstantCamera(kSmallRegion));
  if (!Ready(state, camera)) return;
  if (async && !Succeeded(state, "start", camera.GrabStartAsync(kMaxDelayMs))) return;
  auto grab = [&] { return async ? camera.GrabAsync(kMaxDelayMs) : camera.Grab(); };
  if (!Succeeded(state, "first grab", grab())) return;
  const GrabCountersInfo counters;
  TimedGrabs(state, grab);
  counters.Report(state, camera.FramePixels());
}

}  // namespace

void RegisterGrabBenchmarks(const BenchOptionsInfo &options) {
  for (const int32_t size : kFrameSizes) {
    benchmark::RegisterBenchmark(VersusFloorName(size).c_str(), GrabVersusFloor, size)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark(PluginSyncName(kSmallRegion).c_str(), GrabPluginSync,
                               kSmallRegion)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(PluginAsyncName(kSmallRegion).c_str(), GrabPluginAsync,
                               kSmallRegion)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(kHostVariableName, HostVariableCalls)
      ->UseRealTime()
      ->Unit(benchmark::kNanosecond);
  for (const PipelineCaseInfo &pipeline_case : kPipelineCases) {
    for (const bool async : {true, false}) {
      benchmark::RegisterBenchmark(PipelineName(async, pipeline_case).c_str(), Pipeline, async,
                                   pipeline_case)
          ->Iterations(std::max<int64_t>(1, options.pipeline_frames / kPipelineBlockFrames))
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const bool async : {false, true}) {
    benchmark::RegisterBenchmark(AllocationName(async).c_str(), AllocationsPerGrab, async)
        ->Iterations(kAllocationGrabs)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace emccd_bench
