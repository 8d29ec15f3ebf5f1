// Allowed values and ranges of the parameters, current values of the region, and the camera's
// timing and temperature reading. The plug-in checks em_gain and target_temperature against ranges it does not report;
// the tool asks the camera SDK for them, and for the longest exposure, read-only.
#include "ParamLimits.h"

#include <dlfcn.h>

#include "ATMCD32D.h"
#include "ParamNames.h"
#include "ParamValues.h"
#include "StatusText.h"

namespace acq {
namespace {

// A binning factor the plug-in answers; 1 when it does not.
int32_t Factor(velmora::FgHandle &handle, const char *name) {
  std::vector<Vcpar> v;
  if (handle.GetParam(name, &v) != FG_OK || v.size() != 1 || v[0].type != VPAR_INT ||
      v[0].value.i < 1) {
    return 1;
  }
  return v[0].value.i;
}

// The region as the camera takes it: the plug-in bounds the size by the sensor in pixels, but
// the camera reads size times binning sensor pixels, so with binning the size is bounded in
// binned pixels and the start by the binned size's extent.
int32_t WidthRoom(velmora::FgHandle &h) {
  const FGInstance &r = h.Record();
  return (r.width_max - r.params.start_column) / Factor(h, "horizontal_binning");
}
int32_t HeightRoom(velmora::FgHandle &h) {
  const FGInstance &r = h.Record();
  return (r.height_max - r.params.start_row) / Factor(h, "vertical_binning");
}
int32_t ColumnRoom(velmora::FgHandle &h) {
  const FGInstance &r = h.Record();
  return r.width_max - r.params.image_width * Factor(h, "horizontal_binning");
}
int32_t RowRoom(velmora::FgHandle &h) {
  const FGInstance &r = h.Record();
  return r.height_max - r.params.image_height * Factor(h, "vertical_binning");
}

struct RecordRangeInfo {
  const char *name;
  double low;
  // The upper bound from the instance record and the binning; null: none.
  int32_t (*high)(velmora::FgHandle &handle);
  const char *note;
  // With binning the bound is in binned pixels (or counts them); null: the same note.
  const char *binning_factor;
  const char *binned_note;
  // The plug-in takes any value: the tool refuses what lies outside.
  bool tool_checks;
};

// The checks the plug-in makes before it programs a value, and those it leaves to the tool.
constexpr RecordRangeInfo kRecordRanges[] = {
    {"binning", 1, nullptr, "the camera may refuse large factors", nullptr, nullptr, false},
    {"horizontal_binning", 1, nullptr, "the camera may refuse large factors", nullptr, nullptr,
     false},
    {"vertical_binning", 1, nullptr, "the camera may refuse large factors", nullptr, nullptr,
     false},
    {"image_width", 1, WidthRoom, "sensor width less start_column", "horizontal_binning",
     "binned pixels: sensor width less start_column, divided by horizontal_binning", false},
    {"image_height", 1, HeightRoom, "sensor height less start_row", "vertical_binning",
     "binned pixels: sensor height less start_row, divided by vertical_binning", false},
    {"start_column", 0, ColumnRoom, "sensor width less image_width", "horizontal_binning",
     "sensor pixels: sensor width less image_width times horizontal_binning", false},
    {"start_row", 0, RowRoom, "sensor height less image_height", "vertical_binning",
     "sensor pixels: sensor height less image_height times vertical_binning", false},
    {"grab_timeout", -1, nullptr, "-1: no limit", nullptr, nullptr, true},
    {"frame_period", 0, nullptr, "0: the fastest the camera can do", nullptr, nullptr, false},
    {"shutter_closetime", 0, nullptr, "", nullptr, nullptr, false},
    {"shutter_opentime", 0, nullptr, "", nullptr, nullptr, false},
};

bool EmGainRange(double *low, double *high) {
  int l = 0, h = 0;
  if (GetEMGainRange(&l, &h) != ATM_SUCCESS) return false;
  *low = l;
  *high = h;
  return true;
}

bool TemperatureRange(double *low, double *high) {
  int l = 0, h = 0;
  if (GetTemperatureRange(&l, &h) != ATM_SUCCESS) return false;
  *low = l;
  *high = h;
  return true;
}

// Bound by name, so that an SDK library without the function still serves the tool: the range
// is then not shown.
bool ExposureRange(double *low, double *high) {
  using MaximumExposureFunction = uint32_t (*)(float *);
  static const auto maximum_exposure = reinterpret_cast<MaximumExposureFunction>(
      dlsym(RTLD_DEFAULT, "GetMaximumExposure"));
  float seconds = 0;
  if (!maximum_exposure || maximum_exposure(&seconds) != ATM_SUCCESS || !(seconds >= 0)) {
    return false;
  }
  *low = 0;
  *high = seconds;
  return true;
}

struct CameraRangeInfo {
  const char *name;
  bool (*read)(double *low, double *high);
  const char *note;
};

constexpr CameraRangeInfo kCameraRanges[] = {
    {"em_gain", EmGainRange, "camera, for the current em_gain_mode"},
    {"target_temperature", TemperatureRange, "camera"},
    {"exposure", ExposureRange, "camera"},
};

template <typename Row, size_t N>
const Row *FindRow(const Row (&rows)[N], const std::string &name) {
  for (const Row &row : rows) {
    if (EqualsIgnoringCase(name, row.name)) return &row;
  }
  return nullptr;
}

std::string Number(double v) { return ShortReal(v); }

}  // namespace

AllowedInfo AllowedFor(velmora::FgHandle &handle, const std::string &name) {
  AllowedInfo allowed;
  // The action parameters' lists hold a placeholder, not values.
  if (name.rfind("do_", 0) != 0) {
    std::vector<Vcpar> list;
    if (handle.GetParam((name + "_values").c_str(), &list) == FG_OK) {
      allowed.values = list;
      return allowed;
    }
  }
  if (const RecordRangeInfo *r = FindRow(kRecordRanges, name)) {
    allowed.has_range = true;
    allowed.low = r->low;
    if (r->high) allowed.high = r->high(handle);
    const bool binned = r->binning_factor && Factor(handle, r->binning_factor) > 1;
    allowed.note = binned ? r->binned_note : r->note;
    allowed.tool_checks = r->tool_checks;
  } else if (const CameraRangeInfo *c = FindRow(kCameraRanges, name)) {
    double low = 0, high = 0;
    if (c->read(&low, &high)) {
      allowed.has_range = true;
      allowed.low = low;
      allowed.high = high;
      allowed.note = c->note;
    }
  }
  return allowed;
}

bool InRange(const AllowedInfo &allowed, double value) {
  return !allowed.has_range || (value >= allowed.low && (!allowed.high || value <= *allowed.high));
}

std::string FormatAllowed(const AllowedInfo &allowed) {
  if (!allowed.values.empty()) return FormatValues(allowed.values);
  if (!allowed.has_range) return "";
  std::string text = allowed.high ? Number(allowed.low) + " to " + Number(*allowed.high)
                                  : Number(allowed.low) + " or more";
  if (!allowed.note.empty()) text += " (" + allowed.note + ")";
  return text;
}

nlohmann::json AllowedJson(const AllowedInfo &allowed) {
  if (!allowed.values.empty()) {
    nlohmann::json all = nlohmann::json::array();
    for (const Vcpar &v : allowed.values) all.push_back(ValueToJson(v));
    return {{"values", all}, {"shortest", ShortestValuesToJson(allowed.values, false)}};
  }
  if (!allowed.has_range) return nullptr;
  nlohmann::json range = {{"min", allowed.low}};
  range["max"] = allowed.high ? nlohmann::json(*allowed.high) : nlohmann::json(nullptr);
  if (!allowed.note.empty()) range["note"] = allowed.note;
  return range;
}

int32_t ReadParam(velmora::FgHandle &handle, const std::string &name, std::vector<Vcpar> *values) {
  if (const UnlistedSettingInfo *u = FindUnlisted(name); u && u->field) {
    *values = {velmora::IntPar(handle.Record().params.*(u->field))};
    return FG_OK;
  }
  return handle.GetParam(name.c_str(), values);
}

bool ReadsTemperatureWhileAcquiring() {
  // Bound by name, as GetMaximumExposure: an SDK library without it loads all the same.
  using CapabilitiesFunction = uint32_t (*)(AndorCapabilities *);
  static const auto capabilities =
      reinterpret_cast<CapabilitiesFunction>(dlsym(RTLD_DEFAULT, "GetCapabilities"));
  AndorCapabilities caps{};
  caps.ulSize = sizeof caps;
  return capabilities && capabilities(&caps) == ATM_SUCCESS &&
         (caps.ulFeatures & ATM_CAP_TEMPERATURE_DURING_ACQUISITION) != 0;
}

std::optional<double> KineticCycleSeconds() {
  float exposure = 0, accumulate = 0, kinetic = 0;
  if (GetAcquisitionTimings(&exposure, &accumulate, &kinetic) != ATM_SUCCESS) return std::nullopt;
  if (!(kinetic >= 0)) return std::nullopt;
  return static_cast<double>(kinetic);
}

}  // namespace acq
