// Writing speed of emccd-acq's frame files per format, against a raw write() of the same bytes.
#ifndef EMCCD_BENCH_WRITE_BENCHMARKS_H
#define EMCCD_BENCH_WRITE_BENCHMARKS_H

#include <string>
#include <utility>
#include <vector>

#include "Summary.h"

namespace emccd_bench {

// The summary's writing figures: frames written per second per format and size, the ratio of
// each format's time to the raw write of the same bytes (the FITS ones' target at most 1.3),
// and write_ratio, the worst plain-TIFF ratio (target at most 1.2); on a disk, what syncing adds
// a frame for a stack (once a run) and for frame files with --sync (once a frame), and its ratio
// to the same writes unsynced.
std::vector<std::pair<std::string, std::string>> WriteFigures(const SummaryReporter &reporter);

}  // namespace emccd_bench

#endif  // EMCCD_BENCH_WRITE_BENCHMARKS_H
