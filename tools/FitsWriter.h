// FITS output through cfitsio: a run as one cube with a table of the frames' times, or one file
// per frame; unsigned 16-bit pixels, header keywords from the frame record.
#ifndef EMCCD_ACQ_FITS_WRITER_H
#define EMCCD_ACQ_FITS_WRITER_H

#include <cstdint>
#include <memory>
#include <string>

#include "FrameRecord.h"

namespace acq {

// False when the tool was built without cfitsio.
bool FitsAvailable();

class FitsWriter {
 public:
  FitsWriter();
  ~FitsWriter();
  FitsWriter(const FitsWriter &) = delete;
  FitsWriter &operator=(const FitsWriter &) = delete;

  // Whether a cube (before its rename) and each single-frame file are synced to the disk.
  void SetSync(bool cube, bool single_files) {
    sync_cube_ = cube;
    sync_single_ = single_files;
  }

  // Cube: one file at path for about planned_frames frames. Without a cube open, each Write
  // makes the file it is given.
  bool OpenCube(const std::string &path, int64_t planned_frames, std::string *error);
  bool Write(const RunSetupInfo &run, const FrameInfo &frame, const std::string &path,
             const uint16_t *pixels, std::string *error);
  // Sizes the cube to the frames written, adds the frames' table and renames the file; after a
  // failed write the cube is cut back to the frames before it. A cube without frames is removed.
  bool Finish(std::string *error);
  void Discard();
  int64_t Frames() const;

  struct CubeInfo;

 private:
  bool RepairCube(std::string *error);
  std::unique_ptr<CubeInfo> cube_;
  bool sync_cube_ = true;
  bool sync_single_ = false;
};

}  // namespace acq

#endif  // EMCCD_ACQ_FITS_WRITER_H
