// FITS output: cfitsio writes the files; the keywords follow what the frame record holds.
#include "FitsWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// FITS files are made of 2880-byte blocks of 80-byte header cards.
constexpr size_t kCardBytes = 80;
constexpr LONGLONG kBlockBytes = 2880;

// The system's reason when the failing call left one, else cfitsio's text for its status.
// errno is taken right after the failing call, before cleaning up can change it.
std::string FitsError(const std::string &path, int status, int system_error) {
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  fits_clear_errmsg();
  return WriteError(path, system_error, std::string("cfitsio status ") + std::to_string(status) +
                                             " (" + text + ")");
}

void KeyDouble(fitsfile *f, const char *name, const std::optional<double> &v, const char *comment,
               int *status) {
  if (!v) return;
  double value = *v;
  fits_update_key(f, TDOUBLE, name, &value, comment, status);
}

template <typename T>
void KeyInteger(fitsfile *f, const char *name, const std::optional<T> &v, const char *comment,
                int *status) {
  if (!v) return;
  LONGLONG value = *v;
  fits_update_key(f, TLONGLONG, name, &value, comment, status);
}

void KeyText(fitsfile *f, const char *name, const std::string &v, const char *comment,
             int *status) {
  if (v.empty()) return;
  fits_update_key(f, TSTRING, name, const_cast<char *>(v.c_str()), comment, status);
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

// The header keywords of a frame (for a cube: its first frame).
void WriteKeywords(fitsfile *f, const RunSetupInfo &run, const FrameInfo &frame, int *status) {
  KeyDouble(f, "EXPTIME", frame.exposure_s, "[s] exposure time", status);
  KeyText(f, "DATE-OBS", IsoUtc(frame.utc_start, 3, false), "UTC at the start of the grab",
          status);
  KeyText(f, "TIMESYS", "UTC", "time scale of DATE-OBS", status);
  KeyDouble(f, "CCD-TEMP", frame.temperature_c, "[C] sensor temperature", status);
  KeyText(f, "TEMPSTAT", frame.temperature_status, "cooling status", status);
  KeyDouble(f, "SET-TEMP", frame.target_temperature_c, "[C] cooling target", status);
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
  if (run.pixel_size_um && frame.horizontal_binning && frame.vertical_binning) {
    KeyDouble(f, "XPIXSZ", *run.pixel_size_um * *frame.horizontal_binning, "[um] binned pixel",
              status);
    KeyDouble(f, "YPIXSZ", *run.pixel_size_um * *frame.vertical_binning, "[um] binned pixel",
              status);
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

bool CreateImage(const std::string &part, int32_t width, int32_t height, int64_t frames,
                 fitsfile **f, int *status) {
  std::remove(part.c_str());
  errno = 0;
  // The disk-file form takes the name as it is (no cfitsio filename syntax).
  if (fits_create_diskfile(f, part.c_str(), status)) return false;
  LONGLONG axes[3] = {width, height, frames};
  return fits_create_imgll(*f, USHORT_IMG, frames > 0 ? 3 : 2, axes, status) == 0;
}

}  // namespace

bool FitsAvailable() { return true; }

struct FitsWriter::CubeInfo {
  fitsfile *file = nullptr;
  std::string path;
  int32_t width = 0, height = 0;
  int64_t planned = 0;
  bool failed = false;
  LONGLONG head_start = -1, data_start = -1;  // of the image, once its first frame is out
  std::vector<LONGLONG> index;
  std::vector<std::string> start, end;
  std::vector<double> run_start, run_end, exposure, temperature;
  std::vector<int32_t> status;
};

FitsWriter::FitsWriter() = default;
FitsWriter::~FitsWriter() { Discard(); }

int64_t FitsWriter::Frames() const { return cube_ ? int64_t(cube_->index.size()) : 0; }

bool FitsWriter::OpenCube(const std::string &path, int64_t planned_frames, std::string *) {
  Discard();
  cube_ = std::make_unique<CubeInfo>();
  cube_->path = path;
  cube_->planned = std::max<int64_t>(1, planned_frames);
  // The image is made with the first frame, whose size and keywords it takes.
  return true;
}

bool FitsWriter::Write(const RunSetupInfo &run, const FrameInfo &frame, const std::string &path,
                       const uint16_t *pixels, std::string *error) {
  int status = 0;
  const LONGLONG pixel_count = LONGLONG(frame.width) * frame.height;
  if (!cube_) {
    const std::string part = PartPath(path);
    fitsfile *f = nullptr;
    bool ok = CreateImage(part, frame.width, frame.height, 0, &f, &status);
    if (ok) {
      WriteKeywords(f, run, frame, &status);
      LONGLONG number = frame.index;
      fits_update_key(f, TLONGLONG, "FRAME", &number, "frame index in the run", &status);
      errno = 0;
      fits_write_img(f, TUSHORT, 1, pixel_count, const_cast<uint16_t *>(pixels), &status);
    }
    int system_error = status ? errno : 0;
    if (f) {
      if (!status) errno = 0;
      fits_close_file(f, &status);
      if (status && !system_error) system_error = errno;
    }
    if (status != 0) {
      *error = FitsError(path, status, system_error);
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
  if (!c.file) {
    c.width = frame.width;
    c.height = frame.height;
    if (CreateImage(PartPath(c.path), c.width, c.height, c.planned, &c.file, &status)) {
      WriteKeywords(c.file, run, frame, &status);
    }
  }
  if (!status && (frame.width != c.width || frame.height != c.height)) {
    *error = "cannot write " + c.path + ": frame " + std::to_string(frame.index) +
             " differs in size from the cube";
    return false;
  }
  const int64_t n = int64_t(c.index.size());
  if (!status && n >= c.planned) {
    // More frames than planned: the cube grows (a rewrite of the header's NAXIS3).
    c.planned = std::max<int64_t>(c.planned * 2, n + 1);
    LONGLONG axes[3] = {c.width, c.height, c.planned};
    fits_resize_imgll(c.file, USHORT_IMG, 3, axes, &status);
  }
  if (!status) {
    errno = 0;
    fits_write_img(c.file, TUSHORT, 1 + LONGLONG(n) * pixel_count, pixel_count,
                   const_cast<uint16_t *>(pixels), &status);
    // Out of cfitsio's buffers with each frame, so that after a failure the frames before it
    // are in the file and the cube can be cut back to them.
    fits_flush_buffer(c.file, 0, &status);
  }
  if (!status && c.data_start < 0) {
    LONGLONG data_end = 0;
    fits_get_hduaddrll(c.file, &c.head_start, &c.data_start, &data_end, &status);
  }
  if (status) {
    *error = FitsError(c.path, status, errno);
    c.failed = true;
    return false;
  }
  c.index.push_back(frame.index);
  c.start.push_back(IsoUtc(frame.utc_start, 3, false));
  c.end.push_back(IsoUtc(frame.utc_end, 3, false));
  c.run_start.push_back(frame.run_seconds_start);
  c.run_end.push_back(frame.run_seconds_end);
  c.exposure.push_back(frame.exposure_s.value_or(std::nan("")));
  c.temperature.push_back(frame.temperature_c.value_or(std::nan("")));
  c.status.push_back(frame.status);
  return true;
}

namespace {

// The frames' table after the image: one row per frame.
void WriteFramesTable(fitsfile *f, FitsWriter::CubeInfo &c, int *status);

}  // namespace

// After a failed write cfitsio's state cannot be trusted: the file is closed, cut back to the
// frames that were out before the failure, its NAXIS3 card and padding mended by hand, and the
// frames' table added through a fresh open.
bool FitsWriter::RepairCube(std::string *error) {
  CubeInfo &c = *cube_;
  int status = 0;
  fits_close_file(c.file, &status);  // its last writes may fail: they are cut off below
  fits_clear_errmsg();
  c.file = nullptr;
  status = 0;
  const std::string part = PartPath(c.path);
  const LONGLONG rows = LONGLONG(c.index.size());
  const LONGLONG end = c.data_start + rows * LONGLONG(c.width) * c.height * 2;
  const int fd = open(part.c_str(), O_RDWR | O_CLOEXEC);
  bool ok = fd >= 0 && ftruncate(fd, off_t(end)) == 0;
  std::vector<char> header(size_t(c.data_start - c.head_start));
  ok = ok && pread(fd, header.data(), header.size(), off_t(c.head_start)) == ssize_t(header.size());
  bool mended = false;
  for (size_t card = 0; ok && card + kCardBytes <= header.size(); card += kCardBytes) {
    if (std::strncmp(header.data() + card, "NAXIS3  =", 9) != 0) continue;
    char text[kCardBytes + 1];
    std::memset(text, ' ', sizeof text);
    const int length = std::snprintf(text, sizeof text, "NAXIS3  = %20lld / length of data axis 3",
                                     (long long)rows);
    text[length] = ' ';
    ok = pwrite(fd, text, kCardBytes, off_t(c.head_start + LONGLONG(card))) == ssize_t(kCardBytes);
    mended = true;
    break;
  }
  const size_t padding = size_t((kBlockBytes - end % kBlockBytes) % kBlockBytes);
  const std::vector<char> zeros(padding, 0);
  ok = ok && mended && pwrite(fd, zeros.data(), padding, off_t(end)) == ssize_t(padding);
  if (fd >= 0 && close(fd) != 0) ok = false;
  fitsfile *f = nullptr;
  if (ok && fits_open_diskfile(&f, part.c_str(), READWRITE, &status) == 0) {
    WriteFramesTable(f, c, &status);
  }
  if (f) fits_close_file(f, &status);
  fits_clear_errmsg();
  if (!ok || status) {
    *error = "cannot complete " + c.path + " with the frames written: it is removed";
    Discard();
    return false;
  }
  const std::string path = c.path;
  cube_.reset();
  return CommitPart(path, sync_cube_, "the frames are in", error);
}

namespace {

void WriteFramesTable(fitsfile *f, FitsWriter::CubeInfo &c, int *status) {
  const LONGLONG rows = LONGLONG(c.index.size());
  const char *names[] = {"FRAME", "DATE_OBS", "DATE_END", "TSTART", "TEND", "EXPTIME",
                         "CCD_TEMP", "STATUS"};
  const char *forms[] = {"1K", "23A", "23A", "1D", "1D", "1D", "1D", "1J"};
  const char *units[] = {"", "", "", "s", "s", "s", "C", ""};
  fits_create_tbl(f, BINARY_TBL, rows, 8, const_cast<char **>(names),
                  const_cast<char **>(forms), const_cast<char **>(units), "FRAMES", status);
  std::vector<char *> start, end;
  for (size_t i = 0; i < c.index.size(); ++i) {
    start.push_back(c.start[i].data());
    end.push_back(c.end[i].data());
  }
  fits_write_col(f, TLONGLONG, 1, 1, 1, rows, c.index.data(), status);
  fits_write_col(f, TSTRING, 2, 1, 1, rows, start.data(), status);
  fits_write_col(f, TSTRING, 3, 1, 1, rows, end.data(), status);
  fits_write_col(f, TDOUBLE, 4, 1, 1, rows, c.run_start.data(), status);
  fits_write_col(f, TDOUBLE, 5, 1, 1, rows, c.run_end.data(), status);
  fits_write_col(f, TDOUBLE, 6, 1, 1, rows, c.exposure.data(), status);
  fits_write_col(f, TDOUBLE, 7, 1, 1, rows, c.temperature.data(), status);
  fits_write_col(f, TINT, 8, 1, 1, rows, c.status.data(), status);
}

}  // namespace

bool FitsWriter::Finish(std::string *error) {
  if (!cube_) return true;
  CubeInfo &c = *cube_;
  if (c.index.empty() || (c.failed && c.data_start < 0)) {
    Discard();
    return true;
  }
  if (c.failed) return RepairCube(error);
  int status = 0;
  const LONGLONG rows = LONGLONG(c.index.size());
  LONGLONG axes[3] = {c.width, c.height, rows};
  fits_resize_imgll(c.file, USHORT_IMG, 3, axes, &status);
  WriteFramesTable(c.file, c, &status);
  if (!status) errno = 0;
  fits_close_file(c.file, &status);
  c.file = nullptr;
  if (status) {
    *error = FitsError(c.path, status, errno);
    Discard();
    return false;
  }
  const std::string path = c.path;
  cube_.reset();
  return CommitPart(path, sync_cube_, "the frames are in", error);
}

void FitsWriter::Discard() {
  if (!cube_) return;
  if (cube_->file) {
    int status = 0;
    fits_close_file(cube_->file, &status);
    fits_clear_errmsg();
  }
  std::remove(PartPath(cube_->path).c_str());
  cube_.reset();
}

#else

bool FitsAvailable() { return false; }

struct FitsWriter::CubeInfo {};
FitsWriter::FitsWriter() = default;
FitsWriter::~FitsWriter() = default;
int64_t FitsWriter::Frames() const { return 0; }
bool FitsWriter::OpenCube(const std::string &, int64_t, std::string *error) {
  *error = "this emccd-acq was built without cfitsio: no FITS output";
  return false;
}
bool FitsWriter::Write(const RunSetupInfo &, const FrameInfo &, const std::string &, const uint16_t *,
                       std::string *error) {
  *error = "this emccd-acq was built without cfitsio: no FITS output";
  return false;
}
bool FitsWriter::Finish(std::string *) { return true; }
void FitsWriter::Discard() {}

#endif

}  // namespace acq
