// Run-till-abort benchmarks: the frame rate achieved against the camera's maximum, beside single scan.
#ifndef EMCCD_BENCH_STREAM_BENCHMARKS_H
#define EMCCD_BENCH_STREAM_BENCHMARKS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Summary.h"

namespace emccd_bench {

// Square sensors of the rate benchmarks (pixels per side), full frame, frame transfer on.
constexpr int32_t kStreamSizes[] = {128, 512, 1024};
// Sensors of the run-till-abort benchmarks with scene frames.
constexpr int32_t kSceneStreamSizes[] = {512, 1024};

// timed_frames: grabs of each run, each followed by host work of half the camera's cycle.
void RegisterStreamBenchmarks(int64_t timed_frames);

// Summary lines: stream_rate_ratio_N and single_rate_ratio_N (achieved rate over the camera's
// maximum, 1 / its run-till-abort kinetic cycle), stream_lost_N (frames the run lost); for scene
// frames stream_rate_ratio_scene_N, stream_lost_scene_N and stream_cheap_scene_N (images the
// simulator drew cheaply because its drawing fell behind the camera).
std::vector<std::pair<std::string, std::string>> StreamFigures(const SummaryReporter &reporter);

}  // namespace emccd_bench

#endif  // EMCCD_BENCH_STREAM_BENCHMARKS_H
