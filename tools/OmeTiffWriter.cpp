// OME-TIFF output: the pages through the TIFF writer, the OME-XML written once the run is done.
#include "OmeTiffWriter.h"

#include <cstdio>
#include <filesystem>
#include <random>

namespace acq {
namespace {

// Frames go out as pages of one TIFF as they arrive, while a small timing record per page is kept
// in memory; at the end the first frame's record and those timings become one XML text handed to
// the TIFF writer. Open empties the plane list, Write adds a page and then its plane, and Finish
// turns the list into XML, so the calls must come in that order. The same list tells Write whether
// a page is the first. Unknown values travel as empty strings, which the attribute and annotation
// code drops.
constexpr char kOmeNamespace[] = "http://www.openmicroscopy.org/Schemas/OME/2016-06";
constexpr char kAnnotationNamespace[] = "emccd-acq/frame-settings";
// Until the run ends the first page's description holds this; it is replaced by the OME-XML.
constexpr char kPlaceholder[] = "OME-XML written when the run completes";

// Each input character is looked at once, so the ampersand of an inserted entity is not escaped
// again: a<b gives a&lt;b. Other bytes pass unchanged, which keeps multi-byte UTF-8 characters
// whole.
std::string Escape(const std::string &text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Nine significant digits without trailing zeros: 0.50 gives 0.5 and 1234.56789012 gives
// 1234.56789. The longest such text, with sign and exponent, fits well within the 32 bytes.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// Attributes in the order given; empty values are left out.
std::string Attributes(const std::vector<std::pair<const char *, std::string>> &pairs) {
  std::string out;
  for (const auto &[name, value] : pairs) {
    if (!value.empty()) out += std::string(" ") + name + "=\"" + Escape(value) + "\"";
  }
  return out;
}

// An unset value becomes an empty string, so a setting the camera did not report is left out of
// the XML instead of appearing as 0. Strings come back unescaped, because the places that write
// them escape them. The compile-time branch is needed since a string has no conversion to double.
template <typename T>
std::string Optional(const std::optional<T> &v) {
  if (!v) return "";
  if constexpr (std::is_same_v<T, std::string>) {
    return *v;
  } else {
    return Number(double(*v));
  }
}

// The schema names square binnings up to 8; anything else is "Other".
std::string BinningName(const FrameInfo &f) {
  if (!f.horizontal_binning || !f.vertical_binning) return "";
  const int32_t h = *f.horizontal_binning, v = *f.vertical_binning;
  // 2 by 2 gives "2x2", while 2 by 4 and 3 by 3 both fall through to "Other".
  if (h == v && (h == 1 || h == 2 || h == 4 || h == 8)) {
    return std::to_string(h) + "x" + std::to_string(v);
  }
  return "Other";
}

std::string NewUuid() {
  std::random_device random;
  std::uniform_int_distribution<int> nibble(0, 15);
  const char *hex = "0123456789abcdef";
  std::string uuid;
  for (int i = 0; i < 32; ++i) {
    int n = nibble(random);
    // Digits 12 and 16 are still drawn and then overwritten, so each pass of the loop yields
    // exactly one hex digit.
    if (i == 12) n = 4;              // version 4: random
    // Keeps the two low random bits and sets the top bits to 10, so the digit is 8, 9, a or b: a
    // drawn 13 becomes 9.
    if (i == 16) n = 8 | (n & 3);    // variant 1
    // The dash goes in ahead of the digit, which gives groups of 8, 4, 4, 4 and 12 digits.
    if (i == 8 || i == 12 || i == 16 || i == 20) uuid += '-';
    uuid += hex[n];
  }
  return "urn:uuid:" + uuid;
}

}  // namespace

std::string OmeXml(const RunSetupInfo &run, const FrameInfo &first, const std::vector<PlaneInfo> &planes,
                   const std::string &file_name, const std::string &uuid) {
  const std::string creator = run.program + (run.version.empty() ? "" : " " + run.version);
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += std::string("<OME xmlns=\"") + kOmeNamespace +
       "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"" +
       kOmeNamespace + " " + kOmeNamespace + "/ome.xsd\"" +
       Attributes({{"UUID", uuid}, {"Creator", creator}}) + ">\n";
  x += "<Instrument ID=\"Instrument:0\"><Detector" +
       Attributes({{"ID", "Detector:0"},
                   {"Model", Optional(first.camera_model)},
                   {"SerialNumber", Optional(first.camera_serial)},
                   {"Type", DetectorType(first)}}) +
       "/></Instrument>\n";
  // One clock for the series: the camera's when it timed the first frame.
  const bool camera_clock = !planes.empty() && planes[0].camera_start.has_value();
  // This is also the zero of DeltaT when the camera's clock is used, so plane 0 then gets 0 and
  // the others count from its exposure start.
  const auto acquired = camera_clock ? *planes[0].camera_start : first.utc_start;
  x += "<Image ID=\"Image:0\"" + Attributes({{"Name", file_name}}) + ">";
  x += "<AcquisitionDate>" + IsoUtc(acquired, 3, false) + "</AcquisitionDate>";
  x += "<InstrumentRef ID=\"Instrument:0\"/>\n";
  // The size of a pixel in the sample: the sensor's, binned, through the optics; without a
  // magnification only a pitch the user gave (the sensor's own is no size in the sample).
  std::string physical_x, physical_y;
  const auto sensor_pixel = SensorPixelSize(run, first);
  if (sensor_pixel && (run.pixel_size_um || run.magnification) && first.horizontal_binning &&
      first.vertical_binning) {
    // The fallback of 1 is reached only when the user gave a pixel size, since the condition above
    // asks for that or a magnification.
    const double magnification = run.magnification.value_or(1.0);
    // A 16 µm pitch at binning 2 through a magnification of 40 gives 0.8 µm per image pixel.
    physical_x = Number(sensor_pixel->first * *first.horizontal_binning / magnification);
    physical_y = Number(sensor_pixel->second * *first.vertical_binning / magnification);
  }
  // Each unit is empty whenever its value is, so both attributes vanish together and no unit
  // stands alone.
  x += "<Pixels" +
       Attributes({{"ID", "Pixels:0"},
                   {"DimensionOrder", "XYCZT"},
                   {"Type", "uint16"},
                   {"SignificantBits", Optional(first.bits_per_channel)},
                   {"BigEndian", "false"},
                   {"Interleaved", "false"},
                   {"SizeX", std::to_string(first.width)},
                   {"SizeY", std::to_string(first.height)},
                   {"SizeZ", "1"},
                   {"SizeC", "1"},
                   {"SizeT", std::to_string(planes.size())},
                   {"PhysicalSizeX", physical_x},
                   {"PhysicalSizeXUnit", physical_x.empty() ? "" : "µm"},
                   {"PhysicalSizeY", physical_y},
                   {"PhysicalSizeYUnit", physical_y.empty() ? "" : "µm"}}) +
       ">\n";
  // The detector ID must equal the one given under Instrument above, or the settings refer to
  // nothing.
  x += "<Channel ID=\"Channel:0:0\" SamplesPerPixel=\"1\"><DetectorSettings" +
       Attributes({{"ID", "Detector:0"},
                   {"Binning", BinningName(first)},
                   {"Gain", Optional(first.em_gain)},
                   {"ReadOutRate", Optional(first.hs_speed_mhz)},
                   {"ReadOutRateUnit", first.hs_speed_mhz ? "MHz" : ""}}) +
       "/></Channel>\n";
  // One block covers all pages from the first on. With one Z and one C, plane t is simply page t,
  // which holds because planes are recorded in the order the pages are written. The UUID must be
  // the one on the root element, as it marks the planes as lying in this same file.
  x += "<TiffData IFD=\"0\" PlaneCount=\"" + std::to_string(planes.size()) + "\"><UUID" +
       Attributes({{"FileName", file_name}}) + ">" + Escape(uuid) + "</UUID></TiffData>\n";
  std::string host_delta_t;
  for (size_t t = 0; t < planes.size(); ++t) {
    const PlaneInfo &p = planes[t];
    std::string delta_t = Number(p.host_delta_t_s);
    if (camera_clock) {
      // A plane the camera did not time gets no DeltaT: the host's value counts from the run's
      // start, a different zero, and would not fit among its neighbours.
      delta_t = p.camera_start
                    ? Number(std::chrono::duration<double>(*p.camera_start - acquired).count())
                    : "";
    }
    // Collected for every plane, separated by spaces, but written only when DeltaT holds camera
    // times; otherwise it would repeat them.
    host_delta_t += (t ? " " : "") + Number(p.host_delta_t_s);
    x += "<Plane" +
         Attributes({{"TheZ", "0"},
                     {"TheC", "0"},
                     {"TheT", std::to_string(t)},
                     {"DeltaT", delta_t},
                     {"DeltaTUnit", delta_t.empty() ? "" : "s"},
                     {"ExposureTime", Optional(p.exposure_s)},
                     {"ExposureTimeUnit", p.exposure_s ? "s" : ""}}) +
         "/>\n";
  }
  // This ID must match that of the MapAnnotation written after the image.
  x += "</Pixels><AnnotationRef ID=\"Annotation:0\"/></Image>\n";
  // What the schema has no place for, as the first frame reported it.
  const std::vector<std::pair<const char *, std::string>> values = {
      {"sensor_temperature_c", Optional(first.temperature_c)},
      {"temperature_status", Optional(first.temperature_status)},
      {"target_temperature_c", Optional(first.target_temperature_c)},
      {"target_temperature", run.target_set ? "" : kTargetNotSet},
      {"temperature_read", first.temperature_utc ? IsoUtc(*first.temperature_utc, 3, true) : ""},
      {"cooler", Optional(first.cooler)},
      {"em_gain", Optional(first.em_gain)},
      {"em_gain_mode", Optional(first.em_gain_mode)},
      {"preamp_gain", Optional(first.preamp_gain)},
      {"hs_speed_mhz", Optional(first.hs_speed_mhz)},
      {"vs_speed_us", Optional(first.vs_speed_us)},
      {"ad_channel", Optional(first.ad_channel)},
      {"kinetic_cycle_s", Optional(first.kinetic_cycle_s)},
      {"accumulations", Optional(first.accumulations)},
      {"trigger_source", Optional(first.trigger_source)},
      {"shutter_mode", Optional(first.shutter_mode)},
      {"horizontal_binning", Optional(first.horizontal_binning)},
      {"vertical_binning", Optional(first.vertical_binning)},
      {"start_column", Optional(first.start_column)},
      {"start_row", Optional(first.start_row)},
      {"sensor_width", Optional(first.sensor_width)},
      {"sensor_height", Optional(first.sensor_height)},
      {"sensor_pixel_width_um", sensor_pixel ? Number(sensor_pixel->first) : ""},
      {"sensor_pixel_height_um", sensor_pixel ? Number(sensor_pixel->second) : ""},
      {"pixel_size_from", !sensor_pixel ? "" : run.pixel_size_um ? "--pixel-size" : "camera"},
      {"magnification", Optional(run.magnification)},
      {"readout_time_s", Optional(first.readout_time_s)},
      {"camera_type", Optional(first.camera_type)},
      {"delta_t_clock", camera_clock ? "camera" : "host"},
      {"host_acquisition_date", camera_clock ? IsoUtc(first.utc_start, 3, true) : ""},
      {"host_delta_t_s", camera_clock ? host_delta_t : ""},
      {"plugin", run.plugin},
      {"grab_mode", run.stream ? "stream" : run.async ? "async" : "sync"},
  };
  x += std::string("<StructuredAnnotations><MapAnnotation ID=\"Annotation:0\" Namespace=\"") +
       kAnnotationNamespace + "\"><Value>";
  for (const auto &[key, value] : values) {
    // Keys need no escaping because they are the literals listed above; values can carry text from
    // the camera or the command line.
    if (!value.empty()) x += "<M K=\"" + std::string(key) + "\">" + Escape(value) + "</M>";
  }
  x += "</Value></MapAnnotation></StructuredAnnotations>\n</OME>\n";
  return x;
}

bool OmeTiffWriter::Open(const std::string &path, int64_t planned_frames, int64_t frame_bytes,
                         std::string *error) {
  path_ = path;
  // Makes the next Write the first page again, so nothing of an earlier run reaches the new file's
  // XML.
  planes_.clear();
  return tiff_.OpenStack(path, planned_frames, frame_bytes, false, error);
}

bool OmeTiffWriter::Write(const FrameInfo &frame, const uint16_t *pixels, std::string *error) {
  // Taken before the plane is added. If writing the first page fails, the list stays empty and the
  // next call counts as the first again.
  const bool first = planes_.empty();
  // Only the first page gets the placeholder, since that is the description Finish replaces.
  if (!tiff_.Write(path_, pixels, frame.width, frame.height, first ? kPlaceholder : "", error)) {
    return false;
  }
  if (first) first_ = frame;
  // Added only once the page is written, so SizeT and PlaneCount match the pages in the file. The
  // values are positional and must follow the field order of PlaneInfo.
  planes_.push_back({frame.run_seconds_start, frame.exposure_s, frame.camera_start});
  return true;
}

bool OmeTiffWriter::Finish(const RunSetupInfo &run, std::string *error) {
  // Without a plane there is no first frame to describe, so no XML is built and first_ is not
  // read.
  if (planes_.empty()) return tiff_.Finish(std::nullopt, error);
  // The XML names the file without its folder, so the reference still holds when the file is moved
  // to another folder under the same name.
  const std::string name = std::filesystem::path(path_).filename().string();
  return tiff_.Finish(OmeXml(run, first_, planes_, name, NewUuid()), error);
}

}  // namespace acq
