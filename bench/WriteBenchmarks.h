// Writing speed of emccd-acq's frame files per format, against a raw write() of the same bytes.
#ifndef EMCCD_BENCH_WRITE_BENCHMARKS_H
#define EMCCD_BENCH_WRITE_BENCHMARKS_H

#include <cstdint>
#include <memory>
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

// Frame files as emccd-acq's grab writes them by default, one plain TIFF a frame named by its
// index, each with a record of the parameters the plug-in answers; into a folder of their own
// (in memory where there is one), removed with them.
class FrameFiles {
 public:
  FrameFiles(int32_t size, int64_t planned_frames);  // square frames of size x size pixels
  ~FrameFiles();
  FrameFiles(const FrameFiles &) = delete;
  FrameFiles &operator=(const FrameFiles &) = delete;

  // Empty while every file was written, else what failed.
  const std::string &Error() const { return error_; }
  bool Write(int64_t index, const uint16_t *pixels);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string error_;
};

}  // namespace emccd_bench

#endif  // EMCCD_BENCH_WRITE_BENCHMARKS_H
