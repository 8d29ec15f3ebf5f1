// Allowed values and ranges of the parameters, current values of the region, and the camera's
// timing. The plug-in checks em_gain and target_temperature against ranges it does not report;
// the tool asks the camera SDK for them, read-only.
#include "ParamLimits.h"

#include "ATMCD32D.h"
#include "ParamNames.h"
#include "ParamValues.h"
#include "StatusText.h"

namespace acq {
namespace {

// Finds what a parameter accepts and renders the answer as text or JSON. AllowedFor asks the
// plug-in for a value list first, then tries a table of bounds tied to the instance record, then
// the camera's own ranges, and returns an empty result if none answers. FormatAllowed and
// AllowedJson follow the same precedence, values before range. ReadParam and KineticCycleSeconds
// report current state instead of limits.
struct RecordRangeInfo {
  const char *name;
  double low;
  // The upper bound from the instance record; null: none.
  int32_t (*high)(const FGInstance &r);
  const char *note;
};

// Each bound is what the other setting leaves of the sensor: width_max 512 with start_column 100
// allows an image_width of up to 412. The limits therefore shift whenever the other setting
// changes.
int32_t WidthRoom(const FGInstance &r) { return r.width_max - r.params.start_column; }
int32_t HeightRoom(const FGInstance &r) { return r.height_max - r.params.start_row; }
int32_t ColumnRoom(const FGInstance &r) { return r.width_max - r.params.image_width; }
int32_t RowRoom(const FGInstance &r) { return r.height_max - r.params.image_height; }

// The checks the plug-in makes before it programs a value.
constexpr RecordRangeInfo kRecordRanges[] = {
    {"binning", 1, nullptr, "the camera may refuse large factors"},
    {"horizontal_binning", 1, nullptr, "the camera may refuse large factors"},
    {"vertical_binning", 1, nullptr, "the camera may refuse large factors"},
    {"image_width", 1, WidthRoom, "sensor width less start_column"},
    {"image_height", 1, HeightRoom, "sensor height less start_row"},
    {"start_column", 0, ColumnRoom, "sensor width less image_width"},
    {"start_row", 0, RowRoom, "sensor height less image_height"},
    {"grab_timeout", -1, nullptr, "-1: no limit"},
    {"shutter_closetime", 0, nullptr, ""},
    {"shutter_opentime", 0, nullptr, ""},
};

// The read member has the signature of the SDK's range calls, so they stand in the table directly
// and run only when their row is looked up.
struct CameraRangeInfo {
  const char *name;
  uint32_t (*read)(int *low, int *high);
  const char *note;
};

constexpr CameraRangeInfo kCameraRanges[] = {
    {"em_gain", GetEMGainRange, "camera, for the current em_gain_mode"},
    {"target_temperature", GetTemperatureRange, "camera"},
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
    // A successful read ends the search even if the list is empty, in which case the parameter
    // shows as having no known limits.
    if (handle.GetParam((name + "_values").c_str(), &list) == FG_OK) {
      allowed.values = list;
      return allowed;
    }
  }
  if (const RecordRangeInfo *r = FindRow(kRecordRanges, name)) {
    allowed.has_range = true;
    allowed.low = r->low;
    // Computed from the record at the time of the call, so a result kept across a region change
    // goes stale.
    if (r->high) allowed.high = r->high(handle.Record());
    allowed.note = r->note;
  } else if (const CameraRangeInfo *c = FindRow(kCameraRanges, name)) {
    int low = 0, high = 0;
    // If the camera refuses, has_range stays false and the limits count as unknown, not as 0 to 0.
    if (c->read(&low, &high) == ATM_SUCCESS) {
      allowed.has_range = true;
      allowed.low = low;
      allowed.high = high;
      allowed.note = c->note;
    }
  }
  return allowed;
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
    return {{"values", all}};
  }
  if (!allowed.has_range) return nullptr;
  nlohmann::json range = {{"min", allowed.low}};
  // A range without an upper bound carries an explicit null, so "max" is present in every range.
  range["max"] = allowed.high ? nlohmann::json(*allowed.high) : nlohmann::json(nullptr);
  if (!allowed.note.empty()) range["note"] = allowed.note;
  return range;
}

int32_t ReadParam(velmora::FgHandle &handle, const std::string &name, std::vector<Vcpar> *values) {
  // Unlisted settings that have a field are read straight from the open parameters; those without
  // one still go through GetParam.
  if (const UnlistedSettingInfo *u = FindUnlisted(name); u && u->field) {
    *values = {velmora::IntPar(handle.Record().params.*(u->field))};
    return FG_OK;
  }
  return handle.GetParam(name.c_str(), values);
}

std::optional<double> KineticCycleSeconds() {
  float exposure = 0, accumulate = 0, kinetic = 0;
  if (GetAcquisitionTimings(&exposure, &accumulate, &kinetic) != ATM_SUCCESS) return std::nullopt;
  // Written as a negation so that NaN is rejected along with negative times; zero passes.
  if (!(kinetic >= 0)) return std::nullopt;
  return static_cast<double>(kinetic);
}

}  // namespace acq
