// The parts of FITS output that cfitsio makes in memory: image headers, the frames' table and
// its status texts; shared by the writer only.
#ifndef EMCCD_ACQ_FITS_HEADERS_H
#define EMCCD_ACQ_FITS_HEADERS_H

#ifdef EMCCD_ACQ_HAVE_FITS
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fitsio.h>

#include "FitsWriter.h"
#include "FrameRecord.h"

namespace acq {

// FITS files are made of 2880-byte blocks of 80-byte header cards.
inline constexpr size_t kFitsCardBytes = 80;
inline constexpr int64_t kFitsBlockBytes = 2880;

struct FitsWriter::CubeInfo {
  std::string path;
  int fd = -1;  // the .part file, made with the first frame
  int32_t width = 0, height = 0;
  int64_t frame_bytes = 0;
  std::vector<char> header;  // NAXIS3 0 until Finish
  bool failed = false;
  // The first frame's clock times every row: the camera's, or the host's.
  bool camera_clock = false;
  std::chrono::system_clock::time_point observed{};  // the header's DATE-OBS
  double host_start = 0.0;  // the first frame's HOST_TSTART
  std::vector<LONGLONG> index;
  std::vector<std::string> date_obs, temperature_date, host_obs, host_end;
  std::vector<double> tstart, exposure, temperature, host_tstart, host_tend;
  std::vector<int32_t> status;
};

// cfitsio's text for its status (its failures here are in memory: no system reason).
std::string FitsError(const std::string &path, int status);
// When a frame's exposure began, by the clock its DATE-OBS names.
std::chrono::system_clock::time_point ObservedAt(const FrameInfo &frame);
// The header of a frame's image (a cube's: its first frame's) without data, in *memory: made
// with its last axis 0, so that cfitsio writes no pixels; SetCardInteger gives that axis its
// length. Returns cfitsio's status.
int ImageHeader(void **memory, size_t *size, const RunSetupInfo &run, const FrameInfo &frame,
                bool cube, int64_t *header_bytes);
// Sets the value of the header's integer card name (columns 11 to 30), its comment kept.
bool SetCardInteger(char *header, size_t bytes, const char *name, int64_t value);
// The frames' table as an extension's bytes: [*start, *end) of the file in *memory.
int FramesTable(void **memory, size_t *size, FitsWriter::CubeInfo &c, int64_t *start,
                int64_t *end);

}  // namespace acq

#endif  // EMCCD_ACQ_HAVE_FITS
#endif  // EMCCD_ACQ_FITS_HEADERS_H
