// FITS headers and the frames' table, made by cfitsio in a file in memory; the keywords follow
// what the frame record holds.
#include "FitsHeaders.h"

#ifdef EMCCD_ACQ_HAVE_FITS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "ImageFiles.h"

namespace acq {
namespace {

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

// The header keywords of a frame (for a cube: its first frame).
void WriteKeywords(fitsfile *f, const RunSetupInfo &run, const FrameInfo &frame, int *status) {
  KeyDouble(f, "EXPTIME", frame.exposure_s,
            frame.accumulations ? "[s] exposure time, all NCOMBINE exposures" : "[s] exposure time",
            status);
  KeyInteger(f, "NCOMBINE", frame.accumulations, "exposures summed on the camera", status);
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
  if (fits_create_memfile(&f, memory, size, size_t(kFitsBlockBytes), std::realloc, &status) != 0) {
    return status;
  }
  make(f, &status);
  fits_close_file(f, &status);
  return status;
}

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

}  // namespace

// cfitsio's text for its status (its failures here are in memory: no system reason).
std::string FitsError(const std::string &path, int status) {
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  fits_clear_errmsg();
  return "cannot write " + path + ": cfitsio status " + std::to_string(status) + " (" + text +
         ")";
}

std::chrono::system_clock::time_point ObservedAt(const FrameInfo &frame) {
  return frame.camera_start.value_or(frame.utc_start);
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
  for (size_t at = 0; at + kFitsCardBytes <= bytes; at += kFitsCardBytes) {
    if (std::memcmp(header + at, key, 8) != 0 || header[at + 8] != '=') continue;
    char field[21];
    std::snprintf(field, sizeof field, "%20lld", static_cast<long long>(value));
    std::memcpy(header + at + 10, field, 20);
    return true;
  }
  return false;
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

}  // namespace acq

#endif  // EMCCD_ACQ_HAVE_FITS
