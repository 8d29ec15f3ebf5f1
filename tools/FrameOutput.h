// The frame files of a run in the chosen format: plain TIFF (one file a frame, or a stack),
// OME-TIFF or FITS (a cube, or one file a frame), each file complete under its name.
#ifndef EMCCD_ACQ_FRAME_OUTPUT_H
#define EMCCD_ACQ_FRAME_OUTPUT_H

#include <cstdint>
#include <string>

#include "FitsWriter.h"
#include "FrameRecord.h"
#include "ImageFiles.h"
#include "OmeTiffWriter.h"
#include "OutputFormats.h"

namespace acq {

// The names the frame files take: frame_000042.tif (at least kFrameDigits digits, more when a
// run plans more frames) or a run's single file.
inline constexpr const char kFramePrefix[] = "frame_";
inline constexpr int kFrameDigits = 6;
inline constexpr const char *kFrameFileExtensions[] = {"tif", "fits"};
inline constexpr const char *kRunFileNames[] = {"frames.tif", "frames.ome.tif", "frames.fits"};

struct OutputOptions {
  std::string dir;
  OutputFormat format = OutputFormat::kTiff;
  bool stack = false;  // plain TIFF: one multi-page file; FITS: a cube (the default for FITS)
  int64_t planned_frames = 1;
  // fsync before the rename and of the folder after it: a run's single file always, as one
  // power cut must not cost a whole run; one file a frame only when asked, as it costs a sync
  // per frame.
  bool sync_run_file = true;
  bool sync_frame_files = false;
};

class FrameOutput {
 public:
  // Starts the run's files; frame_bytes is the size of one frame's pixels.
  bool Open(const OutputOptions &options, int64_t frame_bytes, std::string *error);
  // Writes one frame. A failure names the file and the system's reason; the partial file is
  // gone, the complete frames stay for Finish.
  bool Write(const RunSetupInfo &run, const FrameInfo &frame, const uint16_t *pixels,
             std::string *error);
  // Completes and renames a run's single file (a stack or a cube). When that fails the error
  // says where the frames are, and DataPath names it.
  bool Finish(const RunSetupInfo &run, std::string *error);
  void Discard();

  // Frames in files that exist.
  int64_t Written() const { return written_; }
  // What was written, for the summary: "N files FIRST ... LAST" or "N frames in PATH", naming
  // only files that exist.
  std::string Describe() const;
  std::string FramePath(int64_t index) const;
  // The run's single file where it is once finished: its own name, or with ".part" when it
  // could not be renamed; empty with one file a frame or when no file holds a frame.
  const std::string &DataPath() const { return data_path_; }

 private:
  OutputOptions options_;
  std::string run_path_;  // the run's single file; empty with one file a frame
  std::string data_path_;
  int digits_ = kFrameDigits;
  TiffWriter tiff_;
  OmeTiffWriter ome_;
  FitsWriter fits_;
  int64_t written_ = 0;
  int64_t first_ = -1, last_ = -1;
  bool finished_ = false;
};

}  // namespace acq

#endif  // EMCCD_ACQ_FRAME_OUTPUT_H
