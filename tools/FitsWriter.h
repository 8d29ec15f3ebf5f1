// FITS output: a run as one cube with a table of the frames' times, or one file per frame;
// unsigned 16-bit pixels, header keywords from the frame record.
#ifndef EMCCD_ACQ_FITS_WRITER_H
#define EMCCD_ACQ_FITS_WRITER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FrameRecord.h"

namespace acq {

// False when the tool was built without cfitsio.
bool FitsAvailable();

// cfitsio makes the headers and the frames' table in memory; the pixels go to the file in one
// pass each, converted as FITS stores unsigned 16-bit data (less BZERO 32768 as signed,
// big-endian) and written with one pwrite a frame.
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

  // Cube: one file at path, which grows by a frame each Write. Without a cube open, each Write
  // makes the file it is given.
  bool OpenCube(const std::string &path, std::string *error);
  bool Write(const RunSetupInfo &run, const FrameInfo &frame, const std::string &path,
             const uint16_t *pixels, std::string *error);
  // Counts the frames written in the header, pads the image, adds the frames' table and renames
  // the file; after a failed write the cube is cut back to the frames before it. A cube without
  // frames is removed.
  bool Finish(std::string *error);
  void Discard();
  int64_t Frames() const;

  struct CubeInfo;

 private:
  std::unique_ptr<CubeInfo> cube_;
  // A frame as it goes to the file (a single frame's file: its header and padding too); kept
  // from frame to frame.
  std::vector<uint16_t> buffer_;
  // cfitsio's file in memory, where it makes each header and the table; kept from file to file.
  void *memory_ = nullptr;
  size_t memory_size_ = 0;
  bool sync_cube_ = true;
  bool sync_single_ = false;
};

}  // namespace acq

#endif  // EMCCD_ACQ_FITS_WRITER_H
