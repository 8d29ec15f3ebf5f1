// OME-TIFF output: one multi-page file per run whose first page carries the run's OME-XML, with
// one plane per frame (time since the run's start and exposure) and the detector's settings.
#ifndef EMCCD_ACQ_OME_TIFF_WRITER_H
#define EMCCD_ACQ_OME_TIFF_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "FrameRecord.h"
#include "ImageFiles.h"

namespace acq {

// What each plane of the series records of its frame.
struct PlaneInfo {
  double host_delta_t_s = 0.0;  // the grab's start, seconds since the run's start (host clock)
  std::optional<double> exposure_s;
  // When the exposure began by the camera's clock, where the camera times its frames.
  std::optional<std::chrono::system_clock::time_point> camera_start;
};

// The OME-XML of a series of planes of width x height pixels. first is the first frame's record,
// for the settings that hold for the run; file_name and uuid tie the planes to the file. The
// planes' times are the camera's where the first frame has one (a plane without one then has
// no DeltaT), else the host's; the host's are kept in the annotation beside the camera's.
std::string OmeXml(const RunSetupInfo &run, const FrameInfo &first, const std::vector<PlaneInfo> &planes,
                   const std::string &file_name, const std::string &uuid);

class OmeTiffWriter {
 public:
  // path names the file (".ome.tif"); planned_frames and frame_bytes choose BigTIFF.
  bool Open(const std::string &path, int64_t planned_frames, int64_t frame_bytes,
            std::string *error);
  bool Write(const FrameInfo &frame, const uint16_t *pixels, std::string *error);
  // Writes the OME-XML for the frames written and renames the file; none written: no file.
  bool Finish(const RunSetupInfo &run, std::string *error);
  void Discard() { tiff_.Discard(); }
  // Whether the file is synced to the disk before its rename.
  void SetSync(bool file) { tiff_.SetSync(file, false); }
  int64_t Frames() const { return tiff_.Pages(); }

 private:
  TiffWriter tiff_;
  std::string path_;
  FrameInfo first_;
  std::vector<PlaneInfo> planes_;
};

}  // namespace acq

#endif  // EMCCD_ACQ_OME_TIFF_WRITER_H
