// Writing benchmarks: each of emccd-acq's frame writers and a raw write() of the same bytes, into
// the same temporary folder, one frame an iteration; and on a disk, what syncing costs.
#include "WriteBenchmarks.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include <benchmark/benchmark.h>

#include "FrameOutput.h"
#include "GrabBenchmarks.h"

namespace emccd_bench {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kWriteSizes[] = {512, 1024};
// A run's single file is completed and started again after this many frames, so that the
// folder stays small; the completion is timed with the frames.
constexpr int64_t kFramesPerRun = 32;
// Names reused by the one-file-a-frame cases.
constexpr int64_t kFileNames = 16;

struct WriteCaseInfo {
  const char *name;
  acq::OutputFormat format;
  bool stack;  // one file for the run
};
constexpr WriteCaseInfo kWriteCases[] = {
    {"tiff", acq::OutputFormat::kTiff, false},
    {"tiff_stack", acq::OutputFormat::kTiff, true},
    {"ome_tiff", acq::OutputFormat::kOmeTiff, true},
    {"fits", acq::OutputFormat::kFits, false},
    {"fits_cube", acq::OutputFormat::kFits, true},
};

// Syncing on a disk, where it costs: a stack syncs once a run (kFramesPerRun frames), frame files
// with --sync once a frame. Each is timed synced and not, in the same folder.
constexpr WriteCaseInfo kSyncCases[] = {
    {"tiff", acq::OutputFormat::kTiff, false},
    {"tiff_stack", acq::OutputFormat::kTiff, true},
};
constexpr int32_t kSyncSize = 512;

std::string WriteName(const std::string &format, int32_t size) {
  return "write/" + format + "_" + std::to_string(size);
}
std::string DiskName(const std::string &format, bool synced, int32_t size) {
  return "write/disk_" + format + (synced ? "_sync_" : "_") + std::to_string(size);
}
std::string RawName(bool stack, int32_t size) {
  return "write/raw_" + std::string(stack ? "append_" : "file_") + std::to_string(size);
}

bool Writable(const fs::path &dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec) && access(dir.c_str(), W_OK) == 0;
}

// A folder of its own, removed afterwards: in memory (/dev/shm) where there is one, so that the
// figures show the writers' own cost rather than the disk's and the machine's other writers; on
// a disk (/var/tmp, which outlives a reboot, else the working folder) for what a sync costs.
class ScratchDir {
 public:
  explicit ScratchDir(bool on_disk = false) {
    const fs::path memory = "/dev/shm", disk = "/var/tmp";
    const fs::path root = on_disk ? (Writable(disk) ? disk : fs::current_path())
                          : Writable(memory) ? memory
                                             : fs::temp_directory_path();
    const fs::path base = root / "emccd-bench-write-XXXXXX";
    std::string text = base.string();
    if (mkdtemp(text.data())) path_ = text;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};

// A frame's record as a grab fills it, with the parameters the plug-in answers.
acq::FrameInfo SampleFrame(int32_t size) {
  acq::FrameInfo frame;
  frame.width = frame.height = size;
  frame.status = 1;
  frame.utc_start = frame.utc_end = std::chrono::system_clock::now();
  frame.params = {{"exposure", 0.03}, {"em_gain", 150}, {"em_gain_mode", "dac_255"},
                  {"preamp_gain", 1.0}, {"hs_speed", 17.0}, {"vs_speed", 0.3},
                  {"ad_channel", 0}, {"horizontal_binning", 1}, {"vertical_binning", 1},
                  {"binning", 1}, {"temperature", -60}, {"target_temperature", -60},
                  {"temperature_status", "Temperature stabilized"}, {"cooler", "on"},
                  {"trigger_source", "internal"}, {"shutter_mode", "auto"},
                  {"shutter_ttl", "low"}, {"frame_transfer", "off"}, {"grab_timeout", 5000},
                  {"revision", "4.0"}, {"camera_model", "SIM-EM512"},
                  {"camera_serial", 5120001}, {"camera_type", "emccd"}, {"pixel_width", 16.0},
                  {"pixel_height", 16.0}, {"camera_timestamps", "on"}, {"frame_time", 0.0},
                  {"acquisition_start", "2030-01-01T00:00:00.000Z"}};
  const nlohmann::json open = {{"start_column", 0}, {"start_row", 0}, {"width_max", size},
                               {"height_max", size}, {"bits_per_channel", 16}};
  acq::FillReportedFields(frame.params, open, true, &frame);
  return frame;
}

std::vector<uint16_t> SamplePixels(int32_t size) {
  std::vector<uint16_t> pixels(size_t(size) * size_t(size));
  std::iota(pixels.begin(), pixels.end(), uint16_t{0});
  return pixels;
}

// synced: -1 the writers' defaults, else sync (1) or not (0) every file on a disk.
void BM_Writer(benchmark::State &state, WriteCaseInfo write_case, int32_t size, int synced) {
  ScratchDir dir(synced >= 0);
  const std::vector<uint16_t> pixels = SamplePixels(size);
  acq::FrameInfo frame = SampleFrame(size);
  acq::RunSetupInfo run;
  run.plugin = "emccdgrab";
  acq::OutputOptions options;
  options.dir = dir.Path();
  options.format = write_case.format;
  options.stack = write_case.stack;
  options.planned_frames = kFramesPerRun;
  if (synced >= 0) options.sync_run_file = options.sync_frame_files = synced == 1;
  const int64_t frame_bytes = int64_t(pixels.size()) * 2;
  acq::FrameOutput output;
  std::string error;
  if (!output.Open(options, frame_bytes, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  int64_t index = 0;
  for (auto _ : state) {
    frame.index = write_case.stack ? index % kFramesPerRun : index % kFileNames;
    bool ok = output.Write(run, frame, pixels.data(), &error);
    if (ok && write_case.stack && ++index % kFramesPerRun == 0) {
      ok = output.Finish(run, &error) && output.Open(options, frame_bytes, &error);
    } else if (!write_case.stack) {
      ++index;
    }
    if (!ok) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  output.Discard();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * frame_bytes);
}

// The floor: the same bytes with one write() a frame, appended to one file that starts again as
// often as a run's file does, or into a file a frame under the same protocol as the writers
// (a temporary name renamed when complete), so that the ratio shows the format's own cost.
void BM_Raw(benchmark::State &state, bool stack, int32_t size) {
  ScratchDir dir;
  const std::vector<uint16_t> pixels = SamplePixels(size);
  const size_t bytes = pixels.size() * 2;
  int fd = -1;
  int64_t index = 0;
  for (auto _ : state) {
    const int64_t slot = stack ? 0 : index % kFileNames;
    const std::string path = dir.Path() + "/raw_" + std::to_string(slot);
    const std::string part = acq::PartPath(path);
    if (fd < 0) fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && write(fd, pixels.data(), bytes) == ssize_t(bytes);
    ++index;
    if (!stack || index % kFramesPerRun == 0) {
      ok = close(fd) == 0 && ok && std::rename(part.c_str(), path.c_str()) == 0;
      fd = -1;
    }
    if (!ok) {
      state.SkipWithError("raw write failed");
      break;
    }
  }
  if (fd >= 0) close(fd);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}

const bool registered = [] {
  for (const int32_t size : kWriteSizes) {
    for (const bool stack : {false, true}) {
      benchmark::RegisterBenchmark(RawName(stack, size).c_str(), BM_Raw, stack, size)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
    for (const WriteCaseInfo &write_case : kWriteCases) {
      benchmark::RegisterBenchmark(WriteName(write_case.name, size).c_str(), BM_Writer,
                                   write_case, size, -1)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
  for (const WriteCaseInfo &write_case : kSyncCases) {
    for (const bool synced : {false, true}) {
      benchmark::RegisterBenchmark(DiskName(write_case.name, synced, kSyncSize).c_str(),
                                   BM_Writer, write_case, kSyncSize, synced ? 1 : 0)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
  return true;
}();

std::string Format(const char *format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

struct FrameFiles::State {
  ScratchDir dir;
  acq::FrameInfo frame;
  acq::RunSetupInfo run;
  acq::FrameOutput output;
};

FrameFiles::FrameFiles(int32_t size, int64_t planned_frames) : state_(new State) {
  state_->frame = SampleFrame(size);
  state_->run.plugin = "emccdgrab";
  acq::OutputOptions options;
  options.dir = state_->dir.Path();
  options.planned_frames = planned_frames;
  if (options.dir.empty()) {
    error_ = "no scratch folder";
  } else {
    state_->output.Open(options, int64_t{size} * size * 2, &error_);
  }
}

FrameFiles::~FrameFiles() { state_->output.Discard(); }

bool FrameFiles::Write(int64_t index, const uint16_t *pixels) {
  state_->frame.index = index;
  return state_->output.Write(state_->run, state_->frame, pixels, &error_);
}

std::vector<std::pair<std::string, std::string>> WriteFigures(const SummaryReporter &reporter) {
  std::vector<std::pair<std::string, std::string>> figures;
  double worst_tiff = 0.0;
  MeasuredInfo writer, raw;
  for (const int32_t size : kWriteSizes) {
    const std::string suffix = "_" + std::to_string(size);
    for (const bool stack : {false, true}) {
      if (reporter.Median(RawName(stack, size), &raw)) {
        figures.push_back({std::string("frames_per_s_write_raw_") + (stack ? "append" : "file") +
                               suffix,
                           Format("%.0f", 1e9 / raw.real_ns)});
      }
    }
    for (const WriteCaseInfo &write_case : kWriteCases) {
      if (!reporter.Median(WriteName(write_case.name, size), &writer)) continue;
      figures.push_back({std::string("frames_per_s_write_") + write_case.name + suffix,
                         Format("%.0f", 1e9 / writer.real_ns)});
      if (!reporter.Median(RawName(write_case.stack, size), &raw)) continue;
      const double ratio = writer.real_ns / raw.real_ns;
      figures.push_back({std::string("write_ratio_") + write_case.name + suffix,
                         Format("%.3f", ratio)});
      if (write_case.format == acq::OutputFormat::kTiff) worst_tiff = std::max(worst_tiff, ratio);
    }
  }
  if (worst_tiff > 0.0) figures.push_back({"write_ratio", Format("%.3f", worst_tiff)});
  // What syncing adds a frame on a disk, and as a ratio to the same writes without it.
  MeasuredInfo plain, synced;
  for (const WriteCaseInfo &write_case : kSyncCases) {
    if (!reporter.Median(DiskName(write_case.name, false, kSyncSize), &plain) ||
        !reporter.Median(DiskName(write_case.name, true, kSyncSize), &synced)) {
      continue;
    }
    const std::string suffix = std::string(write_case.name) + "_" + std::to_string(kSyncSize);
    figures.push_back({"sync_ratio_" + suffix, Format("%.3f", synced.real_ns / plain.real_ns)});
    figures.push_back({"sync_added_us_per_frame_" + suffix,
                       Format("%.1f", (synced.real_ns - plain.real_ns) / 1000)});
  }
  return figures;
}

}  // namespace emccd_bench
