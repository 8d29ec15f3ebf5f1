// Benchmarks of the acquisition modes: run till abort of an isolated crop at the camera's
// fastest cycle, with and without frame files, and a kinetic series delivered whole.
#ifndef EMCCD_BENCH_MODE_BENCHMARKS_H
#define EMCCD_BENCH_MODE_BENCHMARKS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Summary.h"

namespace emccd_bench {

// Crop sizes (pixels per side) on the 512 x 512 EMCCD, and the images of the kinetic series.
constexpr int32_t kCropSizes[] = {128, 64};
constexpr int32_t kSeriesFrames = 1000;

// crop_frames: grabs of each crop run after its warm-up.
void RegisterModeBenchmarks(int64_t crop_frames);

// Summary lines: stream_rate_ratio_crop_N and stream_lost_crop_N (achieved rate times the
// camera's kinetic cycle, frames the run lost), the same with _files_ for runs that write every
// frame, stream_cycle_ms_crop_N; series_acquired_1000, series_delivered_1000, series_lost_1000
// and series_cycle_ms of the kinetic series.
std::vector<std::pair<std::string, std::string>> ModeFigures(const SummaryReporter &reporter);
// The series figures whose goal is the series' length, exactly.
inline const std::string kSeriesAcquiredFigure = "series_acquired_" + std::to_string(kSeriesFrames);
inline const std::string kSeriesDeliveredFigure =
    "series_delivered_" + std::to_string(kSeriesFrames);

}  // namespace emccd_bench

#endif  // EMCCD_BENCH_MODE_BENCHMARKS_H
