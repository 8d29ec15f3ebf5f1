// Allowed values and ranges of the parameters from the plug-in's value lists, the facts table
// and the camera, and current values of the region from the host's instance record.
#include "ParamLimits.h"

#include "CameraSdk.h"
#include "ParamFacts.h"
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
int32_t RegionRoom(velmora::FgHandle &h, RegionBound bound, const char *binning_factor) {
  const FGInstance &r = h.Record();
  const int32_t factor = Factor(h, binning_factor);
  switch (bound) {
    case RegionBound::kWidth:
      return (r.width_max - r.params.start_column) / factor;
    case RegionBound::kHeight:
      return (r.height_max - r.params.start_row) / factor;
    case RegionBound::kColumn:
      return r.width_max - r.params.image_width * factor;
    case RegionBound::kRow:
      return r.height_max - r.params.image_height * factor;
    case RegionBound::kNone:
      break;
  }
  return 0;
}

std::string Number(double v) { return ShortReal(v); }

}  // namespace

AllowedInfo AllowedFor(velmora::FgHandle &handle, const std::string &name) {
  AllowedInfo allowed;
  // The action parameters' lists hold a placeholder, not values.
  if (!IsWriteOnly(handle, name)) {
    std::vector<Vcpar> list;
    if (handle.GetParam((name + "_values").c_str(), &list) == FG_OK) {
      allowed.values = list;
      return allowed;
    }
  }
  const ParamFacts &facts = FactsOf(name);
  if (facts.range == RangeFrom::kPlugin || facts.range == RangeFrom::kTool) {
    allowed.has_range = true;
    allowed.low = facts.low;
    if (facts.bound != RegionBound::kNone) {
      allowed.high = RegionRoom(handle, facts.bound, facts.binning_factor);
    }
    const bool binned = facts.binning_factor && Factor(handle, facts.binning_factor) > 1;
    allowed.note = binned ? facts.binned_note : facts.note;
    allowed.tool_checks = facts.range == RangeFrom::kTool;
  } else if (facts.range == RangeFrom::kCamera) {
    double low = 0, high = 0;
    if (ReadCameraRange(facts.camera, &low, &high)) {
      allowed.has_range = true;
      allowed.low = low;
      allowed.high = high;
      allowed.note = facts.note;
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
  if (const ParamFacts &facts = FactsOf(name); facts.field) {
    *values = {velmora::IntPar(handle.Record().params.*(facts.field))};
    return FG_OK;
  }
  return handle.GetParam(name.c_str(), values);
}

}  // namespace acq
