// The tool's facts table: one row per parameter the plug-in's answers do not fully describe.
#include "ParamFacts.h"

#include "StatusText.h"

namespace acq {
namespace {

constexpr ParamFacts Param(const char *name) {
  ParamFacts f;
  f.name = name;
  return f;
}

constexpr ValueKind kReal = ValueKind::kReal;
constexpr RangeFrom kPlugin = RangeFrom::kPlugin;
constexpr const char kLargeFactors[] = "the camera may refuse large factors";

// Kinds: a value read back has the type it is read as (target_temperature in whole degrees),
// not the one the setting takes; the camera's speed and gain lists carry reals only while the
// camera answers them; shutter_ttl and shutter_mode take the number of a word besides the words
// their lists give; set_baseline_clamp is named by no query and has no list.
// Ranks: the joint factor resets both single ones, which divide the size; the size bounds the
// start. Sizes are in binned pixels, starts in sensor pixels.
constexpr ParamFacts kFacts[] = {
    Param("binning").Rank(0).From(kPlugin, 1, kLargeFactors).Unlisted(),
    Param("horizontal_binning").Rank(1).From(kPlugin, 1, kLargeFactors),
    Param("vertical_binning").Rank(1).From(kPlugin, 1, kLargeFactors),
    Param("image_width")
        .Unit("px")
        .Rank(2)
        .From(kPlugin, 1, "sensor width less start_column")
        .Bound(RegionBound::kWidth, "horizontal_binning",
               "binned pixels: sensor width less start_column, divided by horizontal_binning")
        .Unlisted(&FGOpenParams::image_width),
    Param("image_height")
        .Unit("px")
        .Rank(2)
        .From(kPlugin, 1, "sensor height less start_row")
        .Bound(RegionBound::kHeight, "vertical_binning",
               "binned pixels: sensor height less start_row, divided by vertical_binning")
        .Unlisted(&FGOpenParams::image_height),
    Param("start_column")
        .Unit("px")
        .Rank(3)
        .From(kPlugin, 0, "sensor width less image_width")
        .Bound(RegionBound::kColumn, "horizontal_binning",
               "sensor pixels: sensor width less image_width times horizontal_binning")
        .Unlisted(&FGOpenParams::start_column),
    Param("start_row")
        .Unit("px")
        .Rank(3)
        .From(kPlugin, 0, "sensor height less image_height")
        .Bound(RegionBound::kRow, "vertical_binning",
               "sensor pixels: sensor height less image_height times vertical_binning")
        .Unlisted(&FGOpenParams::start_row),
    Param("exposure").Kind(kReal).Unit("s").Camera(CameraRange::kExposure, "camera"),
    Param("kinetic_cycle").Unit("s"),
    // Asked of the camera in run till abort.
    Param("frame_period").Unit("s").From(kPlugin, 0, "0: the fastest the camera can do"),
    Param("number_accumulations").From(kPlugin, 1, "exposures summed into each frame"),
    // Between the summed exposures' starts, asked of the camera in accumulate.
    Param("accumulation_cycle").Unit("s").From(kPlugin, 0, "0: the fastest the camera can do"),
    Param("hs_speed").Kind(kReal).Unit("MHz"),
    Param("vs_speed").Kind(kReal).Unit("us"),  // shift time per row
    Param("preamp_gain").Kind(kReal).Unit("x"),
    Param("em_gain").Camera(CameraRange::kEmGain, "camera, for the current em_gain_mode"),
    Param("grab_timeout").Unit("ms").From(RangeFrom::kTool, -1, "-1: no limit"),
    Param("shutter_closetime").Unit("ms").From(kPlugin, 0, ""),
    Param("shutter_opentime").Unit("ms").From(kPlugin, 0, ""),
    Param("shutter_ttl").Kind(ValueKind::kWordOrInteger),
    Param("shutter_mode").Kind(ValueKind::kWordOrInteger),
    Param("set_baseline_clamp").Kind(ValueKind::kWord),
    Param("target_temperature").Kind(kReal).Unit("C").Camera(CameraRange::kTemperature, "camera"),
    Param("temperature").Unit("C"),
    Param("pixel_width").Unit("um"),  // the sensor's, unbinned
    Param("pixel_height").Unit("um"),
    Param("readout_time").Unit("s"),
    Param("frame_time").Unit("s"),  // from the acquisition's start
};

constexpr ParamFacts kNoFacts{};

}  // namespace

const ParamFacts &FactsOf(const std::string &name) {
  for (const ParamFacts &f : kFacts) {
    if (EqualsIgnoringCase(name, f.name)) return f;
  }
  return kNoFacts;
}

std::vector<const ParamFacts *> UnlistedSettings() {
  std::vector<const ParamFacts *> unlisted;
  for (const ParamFacts &f : kFacts) {
    if (f.unlisted) unlisted.push_back(&f);
  }
  return unlisted;
}

int LastSendRank() {
  int last = -1;
  for (const ParamFacts &f : kFacts) last = f.send_rank > last ? f.send_rank : last;
  return last;
}

}  // namespace acq
