// The run's frame files: names, the writer for the format, and what the summary says of them.
#include "FrameOutput.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace acq {

// The index is padded with zeros to digits_, so names sort in frame order: 42 with six digits
// gives frame_000042.
std::string FrameOutput::FramePath(int64_t index) const {
  const char *suffix = options_.format == OutputFormat::kFits ? kFrameFileExtensions[1]
                                                              : kFrameFileExtensions[0];
  char name[48];
  std::snprintf(name, sizeof name, "%s%0*lld.%s", kFramePrefix, digits_, (long long)index,
                suffix);
  return (std::filesystem::path(options_.dir) / name).string();
}

bool FrameOutput::Open(const OutputOptions &options, int64_t frame_bytes, std::string *error) {
  options_ = options;
  written_ = 0;
  first_ = last_ = -1;
  finished_ = false;
  data_path_.clear();
  const int64_t planned = std::max<int64_t>(1, options.planned_frames);
  // Sized for the last index, not the count: 1000000 planned frames end at 999999 and need six
  // digits, one more frame needs seven. The minimum of 1 above keeps planned - 1 from going
  // negative.
  digits_ = std::max<int>(kFrameDigits, int(std::to_string(planned - 1).size()));
  const std::filesystem::path dir(options.dir);
  // An empty run_path_ stands for one file a frame; Finish, Discard and Describe all decide by it.
  run_path_.clear();
  tiff_.SetSync(options.sync_run_file, options.sync_frame_files);
  ome_.SetSync(options.sync_run_file);
  fits_.SetSync(options.sync_run_file, options.sync_frame_files);
  switch (options.format) {
    case OutputFormat::kTiff:
      // With one file a frame there is nothing to open; each Write makes its own file.
      if (!options.stack) return true;
      run_path_ = (dir / kRunFileNames[0]).string();
      return tiff_.OpenStack(run_path_, planned, frame_bytes, true, error);
    case OutputFormat::kOmeTiff:
      run_path_ = (dir / kRunFileNames[1]).string();
      return ome_.Open(run_path_, planned, frame_bytes, error);
    case OutputFormat::kFits:
      if (!FitsAvailable()) {
        *error = "this emccd-acq was built without cfitsio: no FITS output";
        return false;
      }
      if (!options.stack) return true;
      run_path_ = (dir / kRunFileNames[2]).string();
      return fits_.OpenCube(run_path_, error);
  }
  return false;
}

bool FrameOutput::Write(const RunSetupInfo &run, const FrameInfo &frame, const uint16_t *pixels,
                        std::string *error) {
  bool ok = false;
  switch (options_.format) {
    case OutputFormat::kTiff:
      ok = tiff_.Write(FramePath(frame.index), pixels, frame.width, frame.height,
                       FrameDescriptionJson(run, frame), error);
      break;
    case OutputFormat::kOmeTiff:
      ok = ome_.Write(frame, pixels, error);
      break;
    case OutputFormat::kFits:
      // The per-frame path is always passed; the FITS writer uses it only when no cube is open.
      ok = fits_.Write(run, frame, FramePath(frame.index), pixels, error);
      break;
  }
  if (!ok) return false;
  // Counted only after success. first_ and last_ hold run indices, which need not be consecutive,
  // and -1 means no frame yet.
  ++written_;
  if (first_ < 0) first_ = frame.index;
  last_ = frame.index;
  return true;
}

bool FrameOutput::Finish(const RunSetupInfo &run, std::string *error) {
  // Only the first call after Open does the work and reports its result; later ones return true.
  if (finished_) return true;
  finished_ = true;
  bool ok = false;
  switch (options_.format) {
    case OutputFormat::kTiff:
      ok = tiff_.Finish(std::nullopt, error);
      break;
    case OutputFormat::kOmeTiff:
      ok = ome_.Finish(run, error);
      break;
    case OutputFormat::kFits:
      ok = fits_.Finish(error);
      break;
  }
  if (run_path_.empty()) return ok;
  // The single file is under its name, left as .part by a failed rename, or gone (no frame, or
  // a cube that could not be completed).
  std::error_code ec;
  // The disk is asked rather than ok, since a failed Finish may still leave a complete file. The
  // error_code overloads do not throw.
  if (std::filesystem::exists(run_path_, ec)) {
    data_path_ = run_path_;
  } else if (std::filesystem::exists(PartPath(run_path_), ec)) {
    data_path_ = PartPath(run_path_);
  } else {
    // No file holds the frames, so the count drops to zero and Describe returns nothing.
    written_ = 0;
  }
  return ok;
}

void FrameOutput::Discard() {
  tiff_.Discard();
  ome_.Discard();
  fits_.Discard();
  finished_ = true;
  data_path_.clear();
  // Frames in a run's single file go with it, while separate frame files are already in place and
  // stay counted.
  if (!run_path_.empty()) written_ = 0;
}

std::string FrameOutput::Describe() const {
  if (written_ == 0) return "";
  if (!run_path_.empty()) {
    // Before Finish the frames are in the unfinished file.
    const std::string &path = finished_ ? data_path_ : PartPath(run_path_);
    return std::to_string(written_) + (written_ > 1 ? " frames in " : " frame in ") + path;
  }
  // Three frames from index 0 read "3 files", then the first path, " ... " and the last; a single
  // frame gives one path.
  return std::to_string(written_) + (written_ > 1 ? " files " : " file ") + FramePath(first_) +
         (written_ > 1 ? " ... " + FramePath(last_) : "");
}

}  // namespace acq
