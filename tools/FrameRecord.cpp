// The frame record filled from the plug-in's answers, and its JSON form for plain TIFF.
#include "FrameRecord.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace acq {
namespace {

using nlohmann::json;

// A missing name and a null answer count alike as no answer. The pointer leads into params and is
// valid only while that object stays unchanged.
const json *Answer(const json &params, const char *name) {
  const auto found = params.find(name);
  if (found == params.end() || found->is_null()) return nullptr;
  return &*found;
}

// An answer of another type leaves the field as it was instead of throwing. A real number read
// into an integer field loses its fraction.
template <typename T>
void Number(const json &params, const char *name, std::optional<T> *field) {
  if (const json *v = Answer(params, name); v && v->is_number()) *field = v->get<T>();
}

void Text(const json &params, const char *name, std::optional<std::string> *field) {
  if (const json *v = Answer(params, name); v && v->is_string()) *field = v->get<std::string>();
}

// The plug-in holds exposure, gains and speeds as 32-bit reals: the shortest decimal that gives
// the same single-precision value is what was set (0.1, not 0.10000000149011612).
void SingleReal(const json &params, const char *name, std::optional<double> *field) {
  const json *v = Answer(params, name);
  if (!v || !v->is_number()) return;
  const double value = v->get<double>();
  const float single = static_cast<float>(value);
  // A value that is no exact single-precision number did not come from a 32-bit real, so it is
  // kept as it stands.
  if (static_cast<double>(single) != value) {
    *field = value;
    return;
  }
  char text[32];
  // Tries one digit more each time until the text reads back as the same float; nine digits
  // suffice for every float. 0.10000000149011612 already matches at one digit, "0.1", which is
  // then parsed as a double.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtof(text, nullptr) == single) break;
  }
  *field = std::strtod(text, nullptr);
}

// An empty field adds no key at all, so a reader of the JSON sees it missing rather than null.
template <typename T>
void Put(json *j, const char *name, const std::optional<T> &field) {
  if (field) (*j)[name] = *field;
}

// A serial number is an integer to the camera; the files give it as text.
void Serial(const json &params, const char *name, std::optional<std::string> *field) {
  const json *v = Answer(params, name);
  if (v && v->is_number_integer()) *field = std::to_string(v->get<long long>());
  if (v && v->is_string()) *field = v->get<std::string>();
}

// The camera gives its frame time to the microsecond at best.
std::chrono::system_clock::duration Seconds(double s) {
  return std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(s));
}

}  // namespace

// Sets what was answered and clears nothing, so the frame should come in fresh. The order matters
// for the exposure, which is scaled once the accumulations are known, and for the camera time,
// which is built from two fields read just before it.
void FillReportedFields(const json &params, const json &open, bool target_set, FrameInfo *f) {
  SingleReal(params, "exposure", &f->exposure_s);
  std::optional<std::string> mode;
  Text(params, "acquisition_mode", &mode);
  // The count is taken only in accumulate mode, as in other modes it would wrongly scale the
  // exposure below.
  if (mode == "accumulate") Number(params, "number_accumulations", &f->accumulations);
  // Ten accumulations of 0.1 s are recorded as 1 s of light.
  if (f->exposure_s && f->accumulations) *f->exposure_s *= static_cast<double>(*f->accumulations);
  Number(params, "em_gain", &f->em_gain);
  Text(params, "em_gain_mode", &f->em_gain_mode);
  SingleReal(params, "preamp_gain", &f->preamp_gain);
  SingleReal(params, "hs_speed", &f->hs_speed_mhz);
  SingleReal(params, "vs_speed", &f->vs_speed_us);
  Number(params, "ad_channel", &f->ad_channel);
  Number(params, "horizontal_binning", &f->horizontal_binning);
  Number(params, "vertical_binning", &f->vertical_binning);
  Number(params, "temperature", &f->temperature_c);
  Text(params, "temperature_status", &f->temperature_status);
  if (target_set) Number(params, "target_temperature", &f->target_temperature_c);
  Text(params, "cooler", &f->cooler);
  Text(params, "trigger_source", &f->trigger_source);
  Text(params, "shutter_mode", &f->shutter_mode);
  SingleReal(params, "kinetic_cycle", &f->kinetic_cycle_s);
  Number(params, "frames_acquired", &f->acquired);
  Number(params, "frames_delivered", &f->delivered);
  Number(params, "frames_skipped", &f->skipped);
  Number(params, "frames_lost", &f->lost);
  Number(params, "frame_index", &f->camera_frame_index);
  Text(params, "camera_model", &f->camera_model);
  Serial(params, "camera_serial", &f->camera_serial);
  Text(params, "camera_type", &f->camera_type);
  SingleReal(params, "pixel_width", &f->pixel_width_um);
  SingleReal(params, "pixel_height", &f->pixel_height_um);
  SingleReal(params, "readout_time", &f->readout_time_s);
  Number(params, "frame_time", &f->frame_time_s);
  Text(params, "acquisition_start", &f->acquisition_start);
  // Needs both answers and a start that parses: 12:00:00.500 plus 2.25 s gives 12:00:02.750.
  // Otherwise camera_start stays empty.
  if (f->frame_time_s && f->acquisition_start) {
    if (const auto start = ParseIsoUtc(*f->acquisition_start)) {
      f->camera_start = *start + Seconds(*f->frame_time_s);
    }
  }
  // The image part lives in the open record, which the plug-in keeps current.
  Number(open, "start_column", &f->start_column);
  Number(open, "start_row", &f->start_row);
  Number(open, "width_max", &f->sensor_width);
  Number(open, "height_max", &f->sensor_height);
  Number(open, "bits_per_channel", &f->bits_per_channel);
}

std::string IsoUtc(std::chrono::system_clock::time_point t, int decimals, bool zone) {
  const long long us =
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  // Rounds down before 1970 too, so the fraction is never negative: -1 us gives second -1 and
  // fraction 999999, where plain division would give 0 and -1.
  const long long whole = us >= 0 ? us / 1000000 : (us - 999999) / 1000000;
  const long long fraction = us - whole * 1000000;
  const std::time_t seconds = static_cast<std::time_t>(whole);
  std::tm utc{};
  // The reentrant form fills a local tm instead of a buffer shared with other threads.
  gmtime_r(&seconds, &utc);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
  char text[80];
  if (decimals == 3) {
    // The milliseconds are cut, not rounded, so 999999 us prints as .999 and never needs a carry
    // into the seconds.
    std::snprintf(text, sizeof text, "%s.%03lld%s", date, fraction / 1000, zone ? "Z" : "");
  } else {
    // Every value of decimals other than 3 gives six digits.
    std::snprintf(text, sizeof text, "%s.%06lld%s", date, fraction, zone ? "Z" : "");
  }
  return text;
}

std::optional<std::chrono::system_clock::time_point> ParseIsoUtc(const std::string &text) {
  std::tm utc{};
  int consumed = 0;
  // The widths are only upper limits, so the length check is what demands leading zeros:
  // "2024-1-2T03:04:05" matches all six numbers but consumes 17 characters, not 19. %n does not
  // count towards the result.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  const char *rest = text.c_str() + consumed;
  long long microseconds = 0;
  if (*rest == '.') {
    // Each digit is worth a tenth of the one before: ".25" adds 200000 and 50000 us. After six
    // digits scale is 0, so further ones are read but add nothing.
    long long scale = 100000;
    for (++rest; *rest >= '0' && *rest <= '9'; ++rest, scale /= 10) {
      microseconds += (*rest - '0') * scale;
    }
  }
  if (*rest == 'Z') ++rest;
  // Anything left over, such as an offset "+02:00", rejects the text rather than being read as
  // UTC.
  if (*rest != '\0') return std::nullopt;
  // tm counts years from 1900 and months from 0.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  // timegm reads the fields as UTC; mktime would apply the host's time zone.
  const std::time_t seconds = timegm(&utc);
  return std::chrono::system_clock::from_time_t(seconds) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::microseconds(microseconds));
}

// A reported type wins over the gain, so a "ccd" with a gain set is still CCD. An empty
// camera_type equals neither word and falls through to the gain.
std::string DetectorType(const FrameInfo &frame) {
  if (frame.camera_type == "emccd") return "EMCCD";
  if (frame.camera_type == "ccd") return "CCD";
  return frame.em_gain && *frame.em_gain > 0 ? "EMCCD" : "";
}

std::optional<std::pair<double, double>> SensorPixelSize(const RunSetupInfo &run,
                                                          const FrameInfo &frame) {
  // The user gives one pitch, taken for both directions. The plug-in's sizes count only as a pair;
  // one alone gives none.
  if (run.pixel_size_um) return std::make_pair(*run.pixel_size_um, *run.pixel_size_um);
  if (frame.pixel_width_um && frame.pixel_height_um) {
    return std::make_pair(*frame.pixel_width_um, *frame.pixel_height_um);
  }
  return std::nullopt;
}

std::string FrameDescriptionJson(const RunSetupInfo &run, const FrameInfo &f) {
  // stream is tested first because a streaming run is asynchronous too and could otherwise be
  // labelled "async".
  const char *mode = run.stream ? "stream" : run.async ? "async" : "sync";
  json d = {{"plugin", run.plugin}, {"mode", mode}, {"open", run.open}};
  Put(&d, "max_delay_ms", run.max_delay_ms);
  if (!run.simulator.is_null()) d["simulator"] = run.simulator;
  d["frame"] = f.index;
  d["status"] = f.status;
  d["time"] = IsoUtc(f.utc_start, 6, true);
  d["time_end"] = IsoUtc(f.utc_end, 6, true);
  d["time_unix"] = std::chrono::duration<double>(f.utc_start.time_since_epoch()).count();
  d["run_s"] = f.run_seconds_start;
  d["run_s_end"] = f.run_seconds_end;
  // Taken from the monotonic times, so a step of the host clock during the grab does not distort
  // it: 1.20 s to 1.25 s is 50 ms.
  d["grab_ms"] = (f.run_seconds_end - f.run_seconds_start) * 1000.0;
  if (f.camera_start) d["camera_time"] = IsoUtc(*f.camera_start, 6, true);
  if (f.temperature_utc) d["temperature_read"] = IsoUtc(*f.temperature_utc, 3, true);
  Put(&d, "pixel_size_um", run.pixel_size_um);
  Put(&d, "magnification", run.magnification);
  Put(&d, "kinetic_cycle_s", f.kinetic_cycle_s);
  Put(&d, "camera_model", f.camera_model);
  Put(&d, "camera_serial", f.camera_serial);
  Put(&d, "camera_type", f.camera_type);
  Put(&d, "acquired", f.acquired);
  Put(&d, "delivered", f.delivered);
  Put(&d, "skipped", f.skipped);
  Put(&d, "lost", f.lost);
  Put(&d, "camera_frame_index", f.camera_frame_index);
  d["params"] = f.params;
  // Indent -1 keeps the JSON on one line. Invalid UTF-8 in a string from the plug-in is replaced
  // by U+FFFD; the default handler would throw and cost the frame its description.
  return d.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace acq
