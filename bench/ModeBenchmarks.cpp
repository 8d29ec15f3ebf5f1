// Acquisition-mode benchmarks, as a user runs them (the simulator's scene, the pipelined grabs
// and age limit of emccd-acq's stream and series): an isolated crop in run till abort at the
// camera's fastest cycle, with and without frame files, and a kinetic series.
#include "ModeBenchmarks.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "BenchCamera.h"
#include "atmcd_sim.h"
#include "velmora_control.h"
#ifdef EMCCD_BENCH_WRITERS
#include "WriteBenchmarks.h"
#endif

namespace emccd_bench {

namespace {

constexpr int32_t kSensorSize = 512;
// s: short enough that the crop's readout alone sets the cycle, as with the shortest exposure.
constexpr double kExposure = 0.0001;
// The series: a cycle of 1 ms asked of a crop that reads out faster.
constexpr double kSeriesPeriod = 0.001;
constexpr int32_t kSeriesCropSize = 64;
constexpr int kWarmupFrames = 3;
// ms: the tool's least age limit of its stream, far beyond these cycles; no image is too old.
constexpr double kMaxDelayMs = 5000.0;

std::string CropName(int32_t size, bool files) {
  return std::string("mode/crop_stream") + (files ? "_files/" : "/") + std::to_string(size) +
         "x" + std::to_string(size);
}
std::string SeriesName() { return "mode/kinetic_series/" + std::to_string(kSeriesFrames); }

// The 512 x 512 EMCCD with a size x size crop in the given acquisition mode at the exposure of
// these benchmarks, the scene as its frames. Null, with the run skipped, when a setting fails.
std::unique_ptr<BenchCamera> CropCamera(benchmark::State &state, int32_t size, const char *mode) {
  auto camera = std::make_unique<BenchCamera>(
      CameraSetupInfo{kSensorSize, kSensorSize, 1.0, kExposure});
  if (!camera->Error().empty()) {
    state.SkipWithError(camera->Error().c_str());
    return nullptr;
  }
  SimSetFrameMode(1);
  velmora::FgHandle &handle = camera->Handle();
  if (!Succeeded(state, "image_width", handle.SetInt("image_width", size)) ||
      !Succeeded(state, "image_height", handle.SetInt("image_height", size)) ||
      !Succeeded(state, "crop_mode", handle.SetString("crop_mode", "on")) ||
      !Succeeded(state, "acquisition_mode", handle.SetString("acquisition_mode", mode))) {
    return nullptr;
  }
  return camera;
}

void CropStream(benchmark::State &state, int32_t size, [[maybe_unused]] bool files) {
  std::unique_ptr<BenchCamera> camera = CropCamera(state, size, "run_till_abort");
  if (camera == nullptr) return;
  velmora::FgHandle &handle = camera->Handle();
  double cycle = 0;
  if (!ReadNumber(handle, "kinetic_cycle", &cycle) || !(cycle > 0)) {
    state.SkipWithError("kinetic_cycle unreadable");
    return;
  }
#ifdef EMCCD_BENCH_WRITERS
  std::unique_ptr<FrameFiles> frame_files;
  if (files) {
    frame_files = std::make_unique<FrameFiles>(size, kWarmupFrames + state.max_iterations);
    if (!frame_files->Error().empty()) {
      state.SkipWithError(frame_files->Error().c_str());
      return;
    }
  }
#endif
  int64_t index = 0;
  if (!Succeeded(state, "start", camera->GrabStartAsync(kMaxDelayMs))) return;
  auto grab = [&] {
    if (!Succeeded(state, "grab", camera->GrabAsync(kMaxDelayMs))) return false;
#ifdef EMCCD_BENCH_WRITERS
    if (frame_files != nullptr &&
        !frame_files->Write(index, static_cast<const uint16_t *>(camera->Image()->pixels))) {
      state.SkipWithError(frame_files->Error().c_str());
      return false;
    }
#endif
    ++index;
    return true;
  };
  for (int i = 0; i < kWarmupFrames; ++i) {
    if (!grab()) return;
  }
  double lost_before = 0, skipped_before = 0;
  ReadNumber(handle, "frames_lost", &lost_before);
  ReadNumber(handle, "frames_skipped", &skipped_before);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!grab()) break;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (state.iterations() == 0) return;
  const double period = elapsed.count() / static_cast<double>(state.iterations());
  double lost = 0, skipped = 0;
  ReadNumber(handle, "frames_lost", &lost);
  ReadNumber(handle, "frames_skipped", &skipped);
  state.counters["cycle_ms"] = cycle * 1e3;
  state.counters["period_ms"] = period * 1e3;
  state.counters["rate_ratio"] = cycle / period;
  state.counters["lost"] = lost - lost_before;
  state.counters["skipped"] = skipped - skipped_before;
}

// One series an iteration, each on a camera opened afresh, so that its counts are its own.
void KineticSeries(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<BenchCamera> camera = CropCamera(state, kSeriesCropSize, "kinetic_series");
    if (camera == nullptr) return;
    velmora::FgHandle &handle = camera->Handle();
    double cycle = 0;
    if (!Succeeded(state, "number_kinetics", handle.SetInt("number_kinetics", kSeriesFrames)) ||
        !Succeeded(state, "frame_period", handle.SetReal("frame_period", kSeriesPeriod)) ||
        !ReadNumber(handle, "kinetic_cycle", &cycle)) {
      if (!state.error_occurred()) state.SkipWithError("kinetic_cycle unreadable");
      return;
    }
    state.ResumeTiming();
    if (!Succeeded(state, "start", camera->GrabStartAsync(kMaxDelayMs))) return;
    for (int32_t i = 0; i < kSeriesFrames; ++i) {
      if (!Succeeded(state, "grab", camera->GrabAsync(kMaxDelayMs))) return;
    }
    state.PauseTiming();
    double acquired = 0, delivered = 0, lost = 0;
    ReadNumber(handle, "frames_acquired", &acquired);
    ReadNumber(handle, "frames_delivered", &delivered);
    ReadNumber(handle, "frames_lost", &lost);
    state.counters["cycle_ms"] = cycle * 1e3;
    state.counters["acquired"] = acquired;
    state.counters["delivered"] = delivered;
    state.counters["lost"] = lost;
    camera.reset();
    state.ResumeTiming();
  }
}

std::string Format(const char *format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

void RegisterModeBenchmarks(int64_t crop_frames) {
  for (const int32_t size : kCropSizes) {
    for (const bool files : {false, true}) {
#ifndef EMCCD_BENCH_WRITERS
      if (files) continue;
#endif
      benchmark::RegisterBenchmark(CropName(size, files).c_str(), CropStream, size, files)
          ->Iterations(crop_frames)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark(SeriesName().c_str(), KineticSeries)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

std::vector<std::pair<std::string, std::string>> ModeFigures(const SummaryReporter &reporter) {
  std::vector<std::pair<std::string, std::string>> figures;
  MeasuredInfo run;
  for (const int32_t size : kCropSizes) {
    for (const bool files : {false, true}) {
      const std::string name = CropName(size, files);
      if (!reporter.Median(name, &run)) continue;
      const std::string suffix = std::string(files ? "_crop_files_" : "_crop_") +
                                 std::to_string(size);
      figures.emplace_back("stream_rate_ratio" + suffix,
                           Format("%.4f", run.counters["rate_ratio"]));
      double worst = 0;
      reporter.Max(name, "lost", &worst);
      figures.emplace_back("stream_lost" + suffix, Format("%g", worst));
      worst = 0;
      reporter.Max(name, "skipped", &worst);
      figures.emplace_back("stream_skipped" + suffix, Format("%g", worst));
      figures.emplace_back("stream_cycle_ms" + suffix, Format("%.4f", run.counters["cycle_ms"]));
    }
  }
  if (reporter.Median(SeriesName(), &run)) {
    // Exact counts: the fewest delivered and the most acquired or lost in any repetition.
    double most = 0;
    reporter.Max(SeriesName(), "acquired", &most);
    figures.emplace_back(kSeriesAcquiredFigure, Format("%g", most));
    double fewest = 0;
    reporter.Min(SeriesName(), "delivered", &fewest);
    figures.emplace_back(kSeriesDeliveredFigure, Format("%g", fewest));
    most = 0;
    reporter.Max(SeriesName(), "lost", &most);
    figures.emplace_back("series_lost_" + std::to_string(kSeriesFrames), Format("%g", most));
    figures.emplace_back("series_cycle_ms", Format("%.4f", run.counters["cycle_ms"]));
  }
  return figures;
}

}  // namespace emccd_bench
