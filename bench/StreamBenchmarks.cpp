// Run-till-abort benchmarks: achieved frame rate over the camera's maximum, run till abort against
// pipelined single scans, with host work of half a cycle per frame; run till abort also with the
// simulator's default scene, which the camera draws as it takes each image.
#include "StreamBenchmarks.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "ATMCD32D.h"
#include "BenchCamera.h"
#include "GrabBenchmarks.h"
#include "atmcd_sim.h"
#include "velmora_control.h"

namespace emccd_bench {

namespace {

constexpr double kExposure = 0.01;        // s: shorter than the readout of the larger sensors
constexpr double kMaxDelayMs = 60000.0;   // no frame is ever too old
// Untimed grabs that let the pipeline settle before the clock starts.
constexpr int kWarmupFrames = 3;

// Frames the benchmarks grab: the pattern (made at the fetch, at memory speed) or the scene.
enum class Frames { kPattern, kScene };

std::string StreamName(bool stream, int32_t size, Frames frames = Frames::kPattern) {
  const char *mode = !stream ? "single_scan/"
                     : frames == Frames::kScene ? "run_till_abort_scene/"
                                                : "run_till_abort/";
  return std::string("rate/") + mode + std::to_string(size) + "x" + std::to_string(size);
}

// The camera's maximum rate is that of run till abort with frame transfer, in either mode.
void StreamRate(benchmark::State &state, bool stream, int32_t size, Frames frames) {
  BenchCamera camera({size, size, 1.0, kExposure});
  if (!camera.Error().empty()) {
    state.SkipWithError(camera.Error().c_str());
    return;
  }
  SimSetFrameMode(frames == Frames::kScene ? 1 : 0);
  // Every image reaches the computer as it completes: a transfer of up to 30 ms at either end
  // would blur the rate of a few dozen frames by as much (the tests cover batched delivery).
  if (SetDMAParameters(1, 0.0f) != ATM_SUCCESS) {
    state.SkipWithError("SetDMAParameters refused");
    return;
  }
  velmora::FgHandle &handle = camera.Handle();
  if (!Succeeded(state, "frame transfer", handle.SetString("frame_transfer", "on")) ||
      !Succeeded(state, "mode", handle.SetString("acquisition_mode", "run_till_abort"))) {
    return;
  }
  double cycle = 0;
  if (!ReadNumber(handle, "kinetic_cycle", &cycle) || !(cycle > 0)) {
    state.SkipWithError("kinetic_cycle unreadable");
    return;
  }
  const double fastest = cycle;
  if (!stream && !Succeeded(state, "mode", handle.SetString("acquisition_mode", "single_scan"))) {
    return;
  }
  const double host = fastest / 2;
  if (!Succeeded(state, "start", camera.GrabStartAsync(kMaxDelayMs))) return;
  for (int i = 0; i < kWarmupFrames; ++i) {
    if (!Succeeded(state, "warm-up grab", camera.GrabAsync(kMaxDelayMs))) return;
    SpinFor(host);
  }
  double lost_before = 0;
  ReadNumber(handle, "frames_lost", &lost_before);
  const int64_t cheap_before = SimCheapFrames();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!Succeeded(state, "grab", camera.GrabAsync(kMaxDelayMs))) break;
    SpinFor(host);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (state.iterations() == 0) return;
  const double period = elapsed.count() / static_cast<double>(state.iterations());
  double lost = 0;
  ReadNumber(handle, "frames_lost", &lost);
  state.counters["max_rate_hz"] = 1 / fastest;
  state.counters["period_ms"] = period * 1e3;
  state.counters["rate_ratio"] = fastest / period;
  state.counters["lost"] = lost - lost_before;
  // Scene images the camera had to draw cheaply because its drawing fell behind.
  state.counters["cheap"] = static_cast<double>(SimCheapFrames() - cheap_before);
}

}  // namespace

void RegisterStreamBenchmarks(int64_t timed_frames) {
  for (const int32_t size : kStreamSizes) {
    for (const bool stream : {true, false}) {
      benchmark::RegisterBenchmark(StreamName(stream, size).c_str(), StreamRate, stream, size,
                                   Frames::kPattern)
          ->Iterations(timed_frames)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const int32_t size : kSceneStreamSizes) {
    benchmark::RegisterBenchmark(StreamName(true, size, Frames::kScene).c_str(), StreamRate, true,
                                 size, Frames::kScene)
        ->Iterations(timed_frames)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

std::vector<std::pair<std::string, std::string>> StreamFigures(const SummaryReporter &reporter) {
  std::vector<std::pair<std::string, std::string>> figures;
  auto format = [](const char *f, double v) {
    char text[32];
    std::snprintf(text, sizeof text, f, v);
    return std::string(text);
  };
  MeasuredInfo run;
  for (const int32_t size : kStreamSizes) {
    const std::string suffix = "_" + std::to_string(size);
    if (reporter.Median(StreamName(true, size), &run)) {
      figures.emplace_back("stream_rate_ratio" + suffix, format("%.3f", run.counters["rate_ratio"]));
      double lost = 0;
      reporter.Max(StreamName(true, size), "lost", &lost);
      figures.emplace_back("stream_lost" + suffix, format("%g", lost));
    }
    if (reporter.Median(StreamName(false, size), &run)) {
      figures.emplace_back("single_rate_ratio" + suffix, format("%.3f", run.counters["rate_ratio"]));
    }
  }
  for (const int32_t size : kSceneStreamSizes) {
    const std::string name = StreamName(true, size, Frames::kScene);
    if (!reporter.Median(name, &run)) continue;
    const std::string suffix = "_scene_" + std::to_string(size);
    figures.emplace_back("stream_rate_ratio" + suffix, format("%.3f", run.counters["rate_ratio"]));
    double worst = 0;
    reporter.Max(name, "lost", &worst);
    figures.emplace_back("stream_lost" + suffix, format("%g", worst));
    worst = 0;
    reporter.Max(name, "cheap", &worst);
    figures.emplace_back("stream_cheap" + suffix, format("%g", worst));
  }
  return figures;
}

}  // namespace emccd_bench
