// FITS output: headers and the frames' table from cfitsio in memory, the pixels converted and
// written by hand; the keywords follow what the frame record holds.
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

#include "ImageFiles.h"

#ifdef EMCCD_ACQ_HAVE_FITS
#include <fitsio.h>
#endif

namespace acq {

#ifdef EMCCD_ACQ_HAVE_FITS
namespace {

static_assert(sizeof(off_t) == 8, "cubes past 2 GiB need 64-bit file offsets");

// The pixels are converted by byte order as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "FITS output assumes a little-endian host");

// FITS files are made of 2880-byte blocks of 80-byte header cards.
constexpr size_t kCardBytes = 80;
constexpr int64_t kBlockBytes = 2880;
// Unsigned 16-bit data is stored as signed, less this offset (the header's BZERO).
constexpr uint16_t kUnsignedOffset = 0x8000;

int64_t Padded(int64_t bytes) { return (bytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes; }

// cfitsio's text for its status (its failures here are in memory: no system reason).
std::string FitsError(const std::string &path, int status) {
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  fits_clear_errmsg();
  return "cannot write " + path + ": cfitsio status " + std::to_string(status) + " (" + text +
         ")";
}

// Keywords are appended, not looked for first: every header here is made new, each keyword once.
void KeyDouble(fitsfile *f, const char *name, const std::optional<double> &v, const char *comment,
               int *status) {
  if (!v) return;
  double value = *v;
  fits_write_key(f, TDOUBLE, name, &value, comment, status);
}

template <typename T>
void KeyInteger(fitsfile *f, const char *name, const std::optional<T> &v, const char *comment,
                int *status) {
  if (!v) return;
  LONGLONG value = *v;
  fits_write_key(f, TLONGLONG, name, &value, comment, status);
}

void KeyText(fitsfile *f, const char *name, const std::string &v, const char *comment,
             int *status) {
  if (v.empty()) return;
  fits_write_key(f, TSTRING, name, const_cast<char *>(v.c_str()), comment, status);
}

void KeyText(fitsfile *f, const char *name, const std::optional<std::string> &v,
             const char *comment, int *status) {
  if (v) KeyText(f, name, *v, comment, status);
}

void KeyText(fitsfile *f, const char *name, const char *v, const char *comment, int *status) {
  KeyText(f, name, std::string(v), comment, status);
}

std::string ReadoutMode(const FrameInfo &f) {
  std::string mode;
  auto add = [&](const std::string &part) { mode += (mode.empty() ? "" : ", ") + part; };
  char text[64];
  if (f.hs_speed_mhz) {
    std::snprintf(text, sizeof text, "%g MHz", *f.hs_speed_mhz);
    add(text);
  }
  if (f.vs_speed_us) {
    std::snprintf(text, sizeof text, "vertical %g us", *f.vs_speed_us);
    add(text);
  }
  if (f.preamp_gain) {
    std::snprintf(text, sizeof text, "preamp %gx", *f.preamp_gain);
    add(text);
  }
  if (f.ad_channel) add("A/D " + std::to_string(*f.ad_channel));
  return mode;
}

// The clock of a frame's DATE-OBS: the camera's where it timed the frame, else the host's at the
// start of the grab.
const char *ClockOf(const FrameInfo &frame) { return frame.camera_start ? "camera" : "host"; }

std::chrono::system_clock::time_point ObservedAt(const FrameInfo &frame) {
  return frame.camera_start.value_or(frame.utc_start);
}

// The header keywords of a frame (for a cube: its first frame).
void WriteKeywords(fitsfile *f, const RunSetupInfo &run, const FrameInfo &frame, int *status) {
  KeyDouble(f, "EXPTIME", frame.exposure_s, "[s] exposure time", status);
  KeyText(f, "DATE-OBS", IsoUtc(ObservedAt(frame), 3, false),
          frame.camera_start ? "UTC at the start of the exposure, camera clock"
                             : "UTC at the start of the grab, host clock",
          status);
  KeyText(f, "TIMESYS", "UTC", "time scale of DATE-OBS", status);
  KeyText(f, "TIMESRC", ClockOf(frame), "clock of DATE-OBS and TSTART", status);
  KeyText(f, "HOST-OBS", IsoUtc(frame.utc_start, 3, false), "UTC at the start of the grab, host",
          status);
  KeyDouble(f, "CCD-TEMP", frame.temperature_c, "[C] sensor temperature", status);
  KeyText(f, "TEMPSTAT", frame.temperature_status, "cooling status", status);
  if (frame.temperature_c && frame.temperature_utc) {
    KeyText(f, "TEMPDATE", IsoUtc(*frame.temperature_utc, 3, false), "UTC when CCD-TEMP was read",
            status);
  }
  KeyDouble(f, "SET-TEMP", frame.target_temperature_c, "[C] cooling target", status);
  if (!run.target_set) {
    fits_write_comment(f, (std::string("cooling target ") + kTargetNotSet).c_str(), status);
  }
  KeyText(f, "COOLER", frame.cooler, "cooler state", status);
  KeyInteger(f, "XBINNING", frame.horizontal_binning, "horizontal binning", status);
  KeyInteger(f, "YBINNING", frame.vertical_binning, "vertical binning", status);
  if (frame.start_column && frame.horizontal_binning && *frame.horizontal_binning > 0) {
    KeyInteger(f, "XORGSUBF", std::optional<int32_t>(*frame.start_column / *frame.horizontal_binning),
               "subframe origin, binned pixels", status);
  }
  if (frame.start_row && frame.vertical_binning && *frame.vertical_binning > 0) {
    KeyInteger(f, "YORGSUBF", std::optional<int32_t>(*frame.start_row / *frame.vertical_binning),
               "subframe origin, binned pixels", status);
  }
  const auto pixel = SensorPixelSize(run, frame);
  if (pixel && frame.horizontal_binning && frame.vertical_binning) {
    KeyDouble(f, "XPIXSZ", pixel->first * *frame.horizontal_binning, "[um] binned pixel", status);
    KeyDouble(f, "YPIXSZ", pixel->second * *frame.vertical_binning, "[um] binned pixel", status);
  }
  KeyInteger(f, "EMGAIN", frame.em_gain, "EM gain", status);
  KeyText(f, "EMGAINM", frame.em_gain_mode, "EM gain mode", status);
  KeyDouble(f, "PREAMP", frame.preamp_gain, "pre-amplifier gain", status);
  KeyText(f, "READOUTM", ReadoutMode(frame), "readout mode", status);
  KeyText(f, "INSTRUME", frame.camera_model, "camera model", status);
  KeyText(f, "CAMSER", frame.camera_serial, "camera serial number", status);
  KeyText(f, "IMAGETYP", frame.shutter_mode && *frame.shutter_mode == "close" ? "Dark" : "Light",
          "shutter closed: dark", status);
  KeyText(f, "TRIGGER", frame.trigger_source, "trigger source", status);
  KeyText(f, "SHUTTER", frame.shutter_mode, "shutter mode", status);
  KeyText(f, "CREATOR", run.program + (run.version.empty() ? "" : " " + run.version),
          "program that wrote the file", status);
  fits_write_date(f, status);
}


// Runs make on an empty file that cfitsio keeps in *memory and closes it; the file's bytes stay
// there. Returns cfitsio's status.
template <typename Make>
int InMemory(void **memory, size_t *size, Make make) {
  int status = 0;
  fitsfile *f = nullptr;
  if (fits_create_memfile(&f, memory, size, size_t(kBlockBytes), std::realloc, &status) != 0) {
    return status;
  }
  make(f, &status);
  fits_close_file(f, &status);
  return status;
}

// The header of a frame's image (a cube's: its first frame's) without data: made with its last
// axis 0, so that cfitsio writes no pixels; SetCardInteger gives that axis its length.
int ImageHeader(void **memory, size_t *size, const RunSetupInfo &run, const FrameInfo &frame,
                bool cube, int64_t *header_bytes) {
  return InMemory(memory, size, [&](fitsfile *f, int *status) {
    LONGLONG axes[3] = {frame.width, cube ? frame.height : 0, 0};
    fits_create_imgll(f, USHORT_IMG, cube ? 3 : 2, axes, status);
    WriteKeywords(f, run, frame, status);
    if (!cube) {
      LONGLONG number = frame.index;
      fits_write_key(f, TLONGLONG, "FRAME", &number, "frame index in the run", status);
    }
    LONGLONG head = 0, data = 0, end = 0;
    fits_get_hduaddrll(f, &head, &data, &end, status);
    *header_bytes = data;
  });
}

// Sets the value of the header's integer card name (columns 11 to 30), its comment kept.
bool SetCardInteger(char *header, size_t bytes, const char *name, int64_t value) {
  char key[9];
  std::snprintf(key, sizeof key, "%-8s", name);
  for (size_t at = 0; at + kCardBytes <= bytes; at += kCardBytes) {
    if (std::memcmp(header + at, key, 8) != 0 || header[at + 8] != '=') continue;
    char field[21];
    std::snprintf(field, sizeof field, "%20lld", static_cast<long long>(value));
    std::memcpy(header + at + 10, field, 20);
    return true;
  }
  return false;
}

uint16_t StoredPixel(uint16_t value) {
  const uint16_t stored = value ^ kUnsignedOffset;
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
  for (; i < count; ++i) out[i] = StoredPixel(in[i]);
}

// All of data at offset; false with errno set.
bool WriteAll(int fd, const void *data, size_t size, int64_t offset) {
  const char *bytes = static_cast<const char *>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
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

namespace {

struct ColumnInfo {
  const char *name;
  const char *form;
  const char *unit;
};

// The frames' table, one row per frame: when each exposure began (the header's clock; seconds
// since its DATE-OBS), its exposure, the temperature with the time it was read, and the host's
// times of the grab beside them.
constexpr ColumnInfo kFrameColumns[] = {
    {"FRAME", "1K", ""},         {"DATE_OBS", "23A", ""},  {"TSTART", "1D", "s"},
    {"EXPTIME", "1D", "s"},      {"CCD_TEMP", "1D", "C"},  {"TEMP_DATE", "23A", ""},
    {"STATUS", "1J", ""},        {"HOST_OBS", "23A", ""},  {"HOST_END", "23A", ""},
    {"HOST_TSTART", "1D", "s"},  {"HOST_TEND", "1D", "s"},
};

void WriteTextColumn(fitsfile *f, int column, std::vector<std::string> &texts, int *status) {
  std::vector<char *> pointers;
  for (std::string &text : texts) pointers.push_back(text.data());
  fits_write_col(f, TSTRING, column, 1, 1, LONGLONG(texts.size()), pointers.data(), status);
}

void WriteFramesTable(fitsfile *f, FitsWriter::CubeInfo &c, int *status) {
  constexpr int kColumns = int(std::size(kFrameColumns));
  const char *names[kColumns], *forms[kColumns], *units[kColumns];
  for (int i = 0; i < kColumns; ++i) {
    names[i] = kFrameColumns[i].name;
    forms[i] = kFrameColumns[i].form;
    units[i] = kFrameColumns[i].unit;
  }
  const LONGLONG rows = LONGLONG(c.index.size());
  fits_create_tbl(f, BINARY_TBL, rows, kColumns, const_cast<char **>(names),
                  const_cast<char **>(forms), const_cast<char **>(units), "FRAMES", status);
  KeyText(f, "TIMESRC", c.camera_clock ? "camera" : "host", "clock of DATE_OBS and TSTART",
          status);
  KeyText(f, "DATEREF", IsoUtc(c.observed, 3, false), "TSTART counts from here (DATE-OBS)",
          status);
  fits_write_col(f, TLONGLONG, 1, 1, 1, rows, c.index.data(), status);
  WriteTextColumn(f, 2, c.date_obs, status);
  fits_write_col(f, TDOUBLE, 3, 1, 1, rows, c.tstart.data(), status);
  fits_write_col(f, TDOUBLE, 4, 1, 1, rows, c.exposure.data(), status);
  fits_write_col(f, TDOUBLE, 5, 1, 1, rows, c.temperature.data(), status);
  WriteTextColumn(f, 6, c.temperature_date, status);
  fits_write_col(f, TINT, 7, 1, 1, rows, c.status.data(), status);
  WriteTextColumn(f, 8, c.host_obs, status);
  WriteTextColumn(f, 9, c.host_end, status);
  fits_write_col(f, TDOUBLE, 10, 1, 1, rows, c.host_tstart.data(), status);
  fits_write_col(f, TDOUBLE, 11, 1, 1, rows, c.host_tend.data(), status);
}

// The table as an extension's bytes: [*start, *end) of the file in memory.
int FramesTable(void **memory, size_t *size, FitsWriter::CubeInfo &c, int64_t *start,
                int64_t *end) {
  return InMemory(memory, size, [&](fitsfile *f, int *status) {
    // A file starts with a primary header; only the table after it is taken.
    fits_create_img(f, BYTE_IMG, 0, nullptr, status);
    WriteFramesTable(f, c, status);
    LONGLONG head = 0, data = 0, stop = 0;
    fits_get_hduaddrll(f, &head, &data, &stop, status);
    *start = head;
    *end = stop;
  });
}

}  // namespace

FitsWriter::FitsWriter() = default;
FitsWriter::~FitsWriter() {
  Discard();
  std::free(memory_);
}

int64_t FitsWriter::Frames() const { return cube_ ? int64_t(cube_->index.size()) : 0; }

bool FitsWriter::OpenCube(const std::string &path, std::string *) {
  Discard();
  cube_ = std::make_unique<CubeInfo>();
  cube_->path = path;
  // The file is made with the first frame, whose size and keywords it takes.
  return true;
}

bool FitsWriter::Write(const RunSetupInfo &run, const FrameInfo &frame, const std::string &path,
                       const uint16_t *pixels, std::string *error) {
  const size_t pixel_count = size_t(frame.width) * size_t(frame.height);
  const int64_t data_bytes = int64_t(pixel_count) * 2;
  int64_t header_bytes = 0;
  if (!cube_) {
    const int status = ImageHeader(&memory_, &memory_size_, run, frame, false, &header_bytes);
    char *header = static_cast<char *>(memory_);
    if (status || !SetCardInteger(header, size_t(header_bytes), "NAXIS2", frame.height)) {
      *error = FitsError(path, status);
      return false;
    }
    // Header, pixels and padding in one write.
    const int64_t file_bytes = header_bytes + Padded(data_bytes);
    if (buffer_.size() < size_t(file_bytes / 2)) buffer_.resize(size_t(file_bytes / 2));
    char *out = reinterpret_cast<char *>(buffer_.data());
    std::memcpy(out, header, size_t(header_bytes));
    ConvertPixels(pixels, pixel_count, buffer_.data() + header_bytes / 2);
    std::memset(out + header_bytes + data_bytes, 0, size_t(file_bytes - header_bytes - data_bytes));
    const std::string part = PartPath(path);
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && WriteAll(fd, out, size_t(file_bytes), 0);
    int system_error = ok ? 0 : errno;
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
  if (frame.width != c.width || frame.height != c.height) {
    *error = "cannot write " + c.path + ": frame " + std::to_string(frame.index) +
             " differs in size from the cube";
    return false;
  }
  if (buffer_.size() < pixel_count) buffer_.resize(pixel_count);
  ConvertPixels(pixels, pixel_count, buffer_.data());
  const int64_t n = int64_t(c.index.size());
  if (!WriteAll(c.fd, buffer_.data(), size_t(data_bytes),
                int64_t(c.header.size()) + n * c.frame_bytes)) {
    *error = WriteError(c.path, errno, "");
    c.failed = true;
    return false;
  }
  if (n == 0) {
    c.camera_clock = frame.camera_start.has_value();
    c.observed = ObservedAt(frame);
    c.host_start = frame.run_seconds_start;
  }
  // A frame the camera did not time has no place on its clock: left empty, never guessed.
  const std::optional<std::chrono::system_clock::time_point> start =
      c.camera_clock ? frame.camera_start : std::optional(frame.utc_start);
  c.index.push_back(frame.index);
  c.date_obs.push_back(start ? IsoUtc(*start, 3, false) : "");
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
  if (!cube_) return true;
  CubeInfo &c = *cube_;
  const int64_t frames = int64_t(c.index.size());
  if (frames == 0 || c.fd < 0) {
    Discard();
    return true;
  }
  static const char kZeros[kBlockBytes] = {};
  const int64_t end = int64_t(c.header.size()) + frames * c.frame_bytes;
  const int64_t padded = Padded(end);
  int64_t table_start = 0, table_end = 0;
  int status = 0;
  bool ok = ftruncate(c.fd, static_cast<off_t>(end)) == 0 &&
            SetCardInteger(c.header.data(), c.header.size(), "NAXIS3", frames) &&
            WriteAll(c.fd, c.header.data(), c.header.size(), 0) &&
            WriteAll(c.fd, kZeros, size_t(padded - end), end);
  int system_error = ok ? 0 : errno;
  if (ok) {
    status = FramesTable(&memory_, &memory_size_, c, &table_start, &table_end);
    ok = status == 0 && WriteAll(c.fd, static_cast<const char *>(memory_) + table_start,
                                 size_t(table_end - table_start), padded);
    if (!ok && status == 0) system_error = errno;
  }
  if (close(c.fd) != 0 && ok) {
    ok = false;
    system_error = errno;
  }
  c.fd = -1;
  if (!ok) {
    *error = (status ? FitsError(c.path, status)
                     : WriteError(c.path, system_error, "cannot complete the file")) +
             "; the unfinished cube is removed";
    Discard();
    return false;
  }
  const std::string path = c.path;
  cube_.reset();
  return CommitPart(path, sync_cube_, "the frames are in", error);
}

void FitsWriter::Discard() {
  if (!cube_) return;
  if (cube_->fd >= 0) close(cube_->fd);
  std::remove(PartPath(cube_->path).c_str());
  cube_.reset();
}

#else

bool FitsAvailable() { return false; }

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
