// FITS output: files and cubes written frame by frame, the pixels converted and written by hand
// beside the headers and table cfitsio makes in memory.
#include "FitsWriter.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "FitsHeaders.h"
#include "ImageFiles.h"

namespace acq {

#ifdef EMCCD_ACQ_HAVE_FITS
namespace {

static_assert(sizeof(off_t) == 8, "cubes past 2 GiB need 64-bit file offsets");

// The pixels are converted by byte order as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "FITS output assumes a little-endian host");

// Unsigned 16-bit data is stored as signed, less this offset (the header's BZERO).
constexpr uint16_t kUnsignedOffset = 0x8000;

// Rounds up by integer division. With the FITS block of 2880 bytes, 1 becomes 2880, 2881 becomes
// 5760, and 0 or an exact multiple stays as it is.
int64_t Padded(int64_t bytes) { return (bytes + kFitsBlockBytes - 1) / kFitsBlockBytes * kFitsBlockBytes; }

uint16_t StoredPixel(uint16_t value) {
  // Flipping the top bit equals subtracting 32768 modulo 65536, so no value can overflow: 0
  // becomes 0x8000 (-32768), 32768 becomes 0 and 65535 becomes 0x7FFF (32767).
  const uint16_t stored = value ^ kUnsignedOffset;
  // The shifts work on a promoted int, and the cast drops what passes bit 15: 0x1234 gives
  // 0x123400 | 0x12, cut to 0x3412.
  return static_cast<uint16_t>(stored << 8 | stored >> 8);
}

// One pass: the offset taken off and the bytes swapped to big-endian. Blocks of a fixed size,
// which the compiler turns into vector instructions.
void ConvertPixels(const uint16_t *__restrict in, size_t count, uint16_t *__restrict out) {
  constexpr size_t kBlock = 16;
  size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    for (size_t j = 0; j < kBlock; ++j) out[i + j] = StoredPixel(in[i + j]);
  }
  // The last count % 16 pixels, which do not fill a block.
  for (; i < count; ++i) out[i] = StoredPixel(in[i]);
}

// All of data at offset; false with errno set.
bool WriteAll(int fd, const void *data, size_t size, int64_t offset) {
  const char *bytes = static_cast<const char *>(data);
  size_t done = 0;
  while (done < size) {
    // The offset is explicit, so the file position plays no part and a short write resumes at the
    // first byte not yet written.
    const ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write of zero bytes sets no errno; without one the caller would report a stale reason, and
    // without the return the loop could spin.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool FitsAvailable() { return true; }

FitsWriter::FitsWriter() = default;
// A cube that was not finished is lost here with its partial file, so Finish has to come before
// destruction.
FitsWriter::~FitsWriter() {
  Discard();
  std::free(memory_);
}

// The index column grows only after a frame's pixels are written, so a failed frame is not
// counted.
int64_t FitsWriter::Frames() const { return cube_ ? int64_t(cube_->index.size()) : 0; }

// An earlier unfinished cube is dropped first. Nothing touches the new file yet, so a bad folder
// or a full disk shows up in the first Write.
bool FitsWriter::OpenCube(const std::string &path, std::string *) {
  Discard();
  cube_ = std::make_unique<CubeInfo>();
  cube_->path = path;
  // The file is made with the first frame, whose size and keywords it takes.
  return true;
}

// Without a cube, the frame becomes a complete file at path. With one, path is ignored and the
// frame is appended to the cube's partial file, the first frame also creating it.
bool FitsWriter::Write(const RunSetupInfo &run, const FrameInfo &frame, const std::string &path,
                       const uint16_t *pixels, std::string *error) {
  const size_t pixel_count = size_t(frame.width) * size_t(frame.height);
  const int64_t data_bytes = int64_t(pixel_count) * 2;
  int64_t header_bytes = 0;
  if (!cube_) {
    const int status = ImageHeader(&memory_, &memory_size_, run, frame, false, &header_bytes);
    // Taken after ImageHeader, which receives the address of memory_ and may change the pointer.
    char *header = static_cast<char *>(memory_);
    if (status || !SetCardInteger(header, size_t(header_bytes), "NAXIS2", frame.height)) {
      *error = FitsError(path, status);
      return false;
    }
    // Header, pixels and padding in one write.
    const int64_t file_bytes = header_bytes + Padded(data_bytes);
    // The buffer counts 16-bit units, hence the halves, and only ever grows. A 512 x 512 frame has
    // 524288 data bytes, padded to 527040.
    if (buffer_.size() < size_t(file_bytes / 2)) buffer_.resize(size_t(file_bytes / 2));
    char *out = reinterpret_cast<char *>(buffer_.data());
    std::memcpy(out, header, size_t(header_bytes));
    ConvertPixels(pixels, pixel_count, buffer_.data() + header_bytes / 2);
    // The buffer still holds bytes of earlier frames, so the padding must be cleared each time.
    std::memset(out + header_bytes + data_bytes, 0, size_t(file_bytes - header_bytes - data_bytes));
    const std::string part = PartPath(path);
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && WriteAll(fd, out, size_t(file_bytes), 0);
    // errno is saved before close, which may overwrite it.
    int system_error = ok ? 0 : errno;
    // close can report a write error that was held back; it counts only when nothing failed
    // earlier.
    if (fd >= 0 && close(fd) != 0 && ok) {
      ok = false;
      system_error = errno;
    }
    if (!ok) {
      *error = WriteError(path, system_error, "");
      std::remove(part.c_str());
      return false;
    }
    return CommitPart(path, sync_single_, "the frame is in", error);
  }
  CubeInfo &c = *cube_;
  // Once a write has failed the cube takes no more frames, but those already complete stay for
  // Finish.
  if (c.failed) {
    *error = "cannot write " + c.path + ": an earlier frame failed";
    return false;
  }
  if (c.fd < 0) {
    const int status = ImageHeader(&memory_, &memory_size_, run, frame, true, &header_bytes);
    if (status) {
      *error = FitsError(c.path, status);
      c.failed = true;
      return false;
    }
    const char *header = static_cast<const char *>(memory_);
    // The cube keeps its own copy because Finish patches the frame count into it and then reuses
    // memory_ for the table.
    c.header.assign(header, header + header_bytes);
    c.width = frame.width;
    c.height = frame.height;
    c.frame_bytes = data_bytes;
    c.fd = open(PartPath(c.path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (c.fd < 0 || !WriteAll(c.fd, c.header.data(), c.header.size(), 0)) {
      *error = WriteError(c.path, errno, "");
      c.failed = true;
      return false;
    }
  }
  // Nothing has been written at this point, so the cube is not marked failed and later frames of
  // the right size are still accepted.
  if (frame.width != c.width || frame.height != c.height) {
    *error = "cannot write " + c.path + ": frame " + std::to_string(frame.index) +
             " differs in size from the cube";
    return false;
  }
  if (buffer_.size() < pixel_count) buffer_.resize(pixel_count);
  ConvertPixels(pixels, pixel_count, buffer_.data());
  // The place in the file follows the count of frames written, not frame.index, so a gap in the
  // indices leaves no hole. With a 5760-byte header and 524288-byte frames, the third frame starts
  // at 1054336.
  const int64_t n = int64_t(c.index.size());
  if (!WriteAll(c.fd, buffer_.data(), size_t(data_bytes),
                int64_t(c.header.size()) + n * c.frame_bytes)) {
    *error = WriteError(c.path, errno, "");
    c.failed = true;
    return false;
  }
  // The first frame fixes which clock the whole table uses and the zero its start times count
  // from.
  if (n == 0) {
    c.camera_clock = frame.camera_start.has_value();
    c.observed = ObservedAt(frame);
    c.host_start = frame.run_seconds_start;
  }
  // A frame the camera did not time has no place on its clock: left empty, never guessed.
  const std::optional<std::chrono::system_clock::time_point> start =
      c.camera_clock ? frame.camera_start : std::optional(frame.utc_start);
  // The columns are filled together and only after the pixels are written, so they stay equally
  // long and row n describes image n.
  c.index.push_back(frame.index);
  c.date_obs.push_back(start ? IsoUtc(*start, 3, false) : "");
  // On the host clock, a first frame at 10.0 s and this one at 12.5 s give 2.5. NaN arises only on
  // the camera clock, for a frame without a camera time.
  c.tstart.push_back(!start                ? std::nan("")
                     : c.camera_clock ? std::chrono::duration<double>(*start - c.observed).count()
                                      : frame.run_seconds_start - c.host_start);
  c.exposure.push_back(frame.exposure_s.value_or(std::nan("")));
  c.temperature.push_back(frame.temperature_c.value_or(std::nan("")));
  c.temperature_date.push_back(frame.temperature_c && frame.temperature_utc
                                   ? IsoUtc(*frame.temperature_utc, 3, false)
                                   : "");
  c.status.push_back(frame.status);
  c.host_obs.push_back(IsoUtc(frame.utc_start, 3, false));
  c.host_end.push_back(IsoUtc(frame.utc_end, 3, false));
  c.host_tstart.push_back(frame.run_seconds_start);
  c.host_tend.push_back(frame.run_seconds_end);
  return true;
}

// The same steps after a failed write: a frame cut off is gone, and the header counts the
// frames complete before it.
bool FitsWriter::Finish(std::string *error) {
  // Single-frame files were already completed and renamed in Write.
  if (!cube_) return true;
  CubeInfo &c = *cube_;
  const int64_t frames = int64_t(c.index.size());
  if (frames == 0 || c.fd < 0) {
    Discard();
    return true;
  }
  static const char kZeros[kFitsBlockBytes] = {};
  // For three 524288-byte frames after a 5760-byte header, end is 1578624 and padded 1581120. The
  // gap is always shorter than one block, so kZeros covers it.
  const int64_t end = int64_t(c.header.size()) + frames * c.frame_bytes;
  const int64_t padded = Padded(end);
  int64_t table_start = 0, table_end = 0;
  int status = 0;
  // Cutting at end removes a partly written frame before the padding goes there. The chain stops
  // at the first failure, which keeps its errno.
  bool ok = ftruncate(c.fd, static_cast<off_t>(end)) == 0 &&
            SetCardInteger(c.header.data(), c.header.size(), "NAXIS3", frames) &&
            WriteAll(c.fd, c.header.data(), c.header.size(), 0) &&
            WriteAll(c.fd, kZeros, size_t(padded - end), end);
  int system_error = ok ? 0 : errno;
  if (ok) {
    // The table is built in memory, and only its own bytes, table_start to table_end, go behind
    // the padded image.
    status = FramesTable(&memory_, &memory_size_, c, &table_start, &table_end);
    ok = status == 0 && WriteAll(c.fd, static_cast<const char *>(memory_) + table_start,
                                 size_t(table_end - table_start), padded);
    if (!ok && status == 0) system_error = errno;
  }
  if (close(c.fd) != 0 && ok) {
    ok = false;
    system_error = errno;
  }
  // Marks the descriptor as closed, so that Discard does not close it again.
  c.fd = -1;
  if (!ok) {
    *error = (status ? FitsError(c.path, status)
                     : WriteError(c.path, system_error, "cannot complete the file")) +
             "; the unfinished cube is removed";
    Discard();
    return false;
  }
  // The path is copied because the reset destroys c. The reset comes before the rename so that a
  // later Discard cannot delete a complete file still under its partial name.
  const std::string path = c.path;
  cube_.reset();
  return CommitPart(path, sync_cube_, "the frames are in", error);
}

// Can be called repeatedly and touches only an open cube; finished files stay.
void FitsWriter::Discard() {
  if (!cube_) return;
  if (cube_->fd >= 0) close(cube_->fd);
  std::remove(PartPath(cube_->path).c_str());
  cube_.reset();
}

#else

bool FitsAvailable() { return false; }

// unique_ptr needs a complete type to destroy, so this build defines an empty one.
struct FitsWriter::CubeInfo {};
FitsWriter::FitsWriter() = default;
FitsWriter::~FitsWriter() { std::free(memory_); }
int64_t FitsWriter::Frames() const { return 0; }
bool FitsWriter::OpenCube(const std::string &, std::string *error) {
  *error = "this emccd-acq was built without cfitsio: no FITS output";
  return false;
}
bool FitsWriter::Write(const RunSetupInfo &, const FrameInfo &, const std::string &,
                       const uint16_t *, std::string *error) {
  *error = "this emccd-acq was built without cfitsio: no FITS output";
  return false;
}
bool FitsWriter::Finish(std::string *) { return true; }
void FitsWriter::Discard() {}

#endif

}  // namespace acq
