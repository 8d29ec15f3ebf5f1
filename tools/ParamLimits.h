// What each parameter accepts (the plug-in's value lists and the ranges behind its checks), for
// listings, refusals and warnings before a grab.
#ifndef EMCCD_ACQ_PARAM_LIMITS_H
#define EMCCD_ACQ_PARAM_LIMITS_H

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CameraSdk.h"
#include "FgOperator.h"

namespace acq {

struct AllowedInfo {
  std::vector<Vcpar> values;  // the plug-in's value list (NAME_values), when it has one
  bool has_range = false;
  double low = 0;
  std::optional<double> high;  // none: no upper bound
  std::string note;            // where the range comes from, or what a special value means
  bool tool_checks = false;    // the plug-in takes any value; the tool refuses those outside
};

// The value list FGGetParam gives for NAME_values, else the range the plug-in checks the value
// against: region bounds from the host's instance record, the EM gain and temperature ranges
// from the camera, the region's in binned pixels where binning is set, exposure's from the
// camera's longest. Empty when nothing says.
AllowedInfo AllowedFor(velmora::FgHandle &handle, const std::string &name);
// Whether value lies in the range; true without one.
bool InRange(const AllowedInfo &allowed, double value);
// "1, 2.4, 4.9", "0 to 255 (camera, em_gain_mode dac_255)", "1 or more"; empty when unknown.
std::string FormatAllowed(const AllowedInfo &allowed);
// {"values": [...]} or {"min": a, "max": b}; null when unknown.
nlohmann::json AllowedJson(const AllowedInfo &allowed);

// A parameter's current value: FGGetParam, or the host's instance record for the region
// settings it does not answer. Returns the status of the read.
int32_t ReadParam(velmora::FgHandle &handle, const std::string &name, std::vector<Vcpar> *values);

}  // namespace acq

#endif  // EMCCD_ACQ_PARAM_LIMITS_H
