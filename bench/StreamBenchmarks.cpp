// Run-till-abort benchmarks: achieved frame rate over the camera's maximum, run till abort against
// pipelined single scans, with host work of half a cycle per frame.
#include "StreamBenchmarks.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "BenchCamera.h"
#include "GrabBenchmarks.h"
#include "velmora_control.h"

namespace emccd_bench {

namespace {

constexpr double kExposure = 0.01;        // s: shorter than the readout of the larger sensors
constexpr double kMaxDelayMs = 60000.0;   // no frame is ever too old
// Untimed grabs that let the pipeline settle before the clock starts.
constexpr int kWarmupFrames = 3;

// Registration and StreamFigures both build the name here, so the lookup matches, for example
// rate/single_scan/128x128.
std::string StreamName(bool stream, int32_t size) {
  return std::string("rate/") + (stream ? "run_till_abort/" : "single_scan/") +
         std::to_string(size) + "x" + std::to_string(size);
}

// Only marks the run as failed; the caller must still leave its loop or return.
bool Check(benchmark::State &state, const char *what, int32_t status) {
  if (status == FG_OK) return true;
  state.SkipWithError(StatusText(what, status).c_str());
  return false;
}

// Accepts a parameter only if it has exactly one value, and leaves *value untouched otherwise. The
// caller picks the member that fits the parameter's type.
bool ReadParam(velmora::FgHandle &handle, const char *name, Vcpar *value) {
  std::vector<Vcpar> values;
  if (handle.GetParam(name, &values) != FG_OK || values.size() != 1) return false;
  *value = values[0];
  return true;
}

// The camera's maximum rate is that of run till abort with frame transfer, in either mode.
void StreamRate(benchmark::State &state, bool stream, int32_t size) {
  BenchCamera camera({size, size, 1.0, kExposure});
  if (!camera.Error().empty()) {
    state.SkipWithError(camera.Error().c_str());
    return;
  }
  velmora::FgHandle &handle = camera.Handle();
  // Both settings come before the cycle is read, because the cycle serves as the reference for
  // single-scan runs too.
  if (!Check(state, "frame transfer", handle.SetString("frame_transfer", "on")) ||
      !Check(state, "mode", handle.SetString("acquisition_mode", "run_till_abort"))) {
    return;
  }
  Vcpar cycle{};
  // Written as a negated comparison so that NaN is refused along with zero and negative values;
  // the cycle is a divisor further down.
  if (!ReadParam(handle, "kinetic_cycle", &cycle) || !(cycle.value.d > 0)) {
    state.SkipWithError("kinetic_cycle unreadable");
    return;
  }
  const double fastest = cycle.value.d;
  // Switched only after the reference cycle has been read, so both modes are measured against the
  // same maximum.
  if (!stream && !Check(state, "mode", handle.SetString("acquisition_mode", "single_scan"))) {
    return;
  }
  const double host = fastest / 2;
  if (!Check(state, "start", camera.GrabStartAsync(kMaxDelayMs))) return;
  for (int i = 0; i < kWarmupFrames; ++i) {
    if (!Check(state, "warm-up grab", camera.GrabAsync(kMaxDelayMs))) return;
    SpinFor(host);
  }
  // Read after the warm-up, so that frames lost before the timed loop are subtracted out.
  Vcpar lost_before{};
  ReadParam(handle, "frames_lost", &lost_before);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!Check(state, "grab", camera.GrabAsync(kMaxDelayMs))) break;
    SpinFor(host);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (state.iterations() == 0) return;
  // A mean over the whole loop, grabs and host work together, unlike the median frame times of the
  // pipelining benchmarks.
  const double period = elapsed.count() / static_cast<double>(state.iterations());
  Vcpar lost{};
  ReadParam(handle, "frames_lost", &lost);
  state.counters["max_rate_hz"] = 1 / fastest;
  state.counters["period_ms"] = period * 1e3;
  // 1 means the grabs keep up with the camera; a 20 ms cycle with a 25 ms period gives 0.8.
  state.counters["rate_ratio"] = fastest / period;
  state.counters["lost"] = lost.value.i - lost_before.value.i;
}

}  // namespace

// The iteration count is fixed, one grab per iteration, so the library does not choose its own.
void RegisterStreamBenchmarks(int64_t timed_frames) {
  for (const int32_t size : kStreamSizes) {
    for (const bool stream : {true, false}) {
      benchmark::RegisterBenchmark(StreamName(stream, size).c_str(), StreamRate, stream, size)
          ->Iterations(timed_frames)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

// Benchmarks without a stored result, such as those filtered out, add no lines. The rate ratio is
// the median over repetitions, but the loss is the worst repetition, so that a single bad run
// shows.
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
  return figures;
}

}  // namespace emccd_bench
