// What the tool knows of a parameter beyond the plug-in's answers: one row per name with its
// kind, unit, place in the sending order, range and where it comes from, and record field.
#ifndef EMCCD_ACQ_PARAM_FACTS_H
#define EMCCD_ACQ_PARAM_FACTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "velmora.h"

namespace acq {

// How a setting's text becomes a host value.
enum class ValueKind {
  kReal,           // seconds, speeds, gains, degrees
  kWord,           // one word of the parameter's value list
  kWordOrInteger,  // a word, or its number (shutter level and mode)
  kInferred,       // integer, else real, else word: counts, sizes, milliseconds, codes
};

// Where the range of a parameter without a value list comes from.
enum class RangeFrom {
  kNone,
  kPlugin,  // the bounds the plug-in checks the value against before it programs it
  kTool,    // the plug-in takes any value; the tool refuses those outside the bounds
  kCamera,  // asked of the camera SDK, which the plug-in does not report
};

// The camera SDK's ranges the tool asks for.
enum class CameraRange { kNone, kEmGain, kTemperature, kExposure };

// A region setting's upper bound from the host's instance record: the size is bounded by the
// sensor less the start, the start by the sensor less the size, each along its axis.
enum class RegionBound { kNone, kWidth, kHeight, kColumn, kRow };

struct ParamFacts {
  const char *name = "";
  // What the plug-in's answers leave out of the type; without it: words where the value list
  // holds words, else the text's own type.
  bool kind_given = false;
  ValueKind kind = ValueKind::kInferred;
  const char *unit = "";
  // The region's settings are sent first, in rank order; other settings have none (-1).
  int send_rank = -1;
  RangeFrom range = RangeFrom::kNone;
  double low = 0;
  RegionBound bound = RegionBound::kNone;
  CameraRange camera = CameraRange::kNone;
  const char *note = "";  // where the range comes from, or what a special value means
  // With this binning factor above 1 the bound is in binned pixels and binned_note says so.
  const char *binning_factor = nullptr;
  const char *binned_note = nullptr;
  // Taken although no query lists it; field: the instance record holds it, null: FGGetParam.
  bool unlisted = false;
  int32_t FGOpenParams::*field = nullptr;

  constexpr ParamFacts Kind(ValueKind k) const {
    ParamFacts f = *this;
    f.kind_given = true;
    f.kind = k;
    return f;
  }
  constexpr ParamFacts Unit(const char *u) const { ParamFacts f = *this; f.unit = u; return f; }
  constexpr ParamFacts Rank(int r) const { ParamFacts f = *this; f.send_rank = r; return f; }
  constexpr ParamFacts From(RangeFrom from, double low_bound, const char *why) const {
    ParamFacts f = *this;
    f.range = from;
    f.low = low_bound;
    f.note = why;
    return f;
  }
  constexpr ParamFacts Bound(RegionBound b, const char *factor, const char *why) const {
    ParamFacts f = *this;
    f.bound = b;
    f.binning_factor = factor;
    f.binned_note = why;
    return f;
  }
  constexpr ParamFacts Camera(CameraRange c, const char *why) const {
    ParamFacts f = From(RangeFrom::kCamera, 0, why);
    f.camera = c;
    return f;
  }
  constexpr ParamFacts Unlisted(int32_t FGOpenParams::*in_record = nullptr) const {
    ParamFacts f = *this;
    f.unlisted = true;
    f.field = in_record;
    return f;
  }
};

// The facts of name (compared without regard to case); a row with no facts for any other name.
const ParamFacts &FactsOf(const std::string &name);
// The settings no query lists, in the order the tool shows them.
std::vector<const ParamFacts *> UnlistedSettings();
// The highest send_rank of any row.
int LastSendRank();

}  // namespace acq

#endif  // EMCCD_ACQ_PARAM_FACTS_H
