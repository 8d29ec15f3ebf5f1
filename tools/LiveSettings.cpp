// The settings the live view's page makes, on the camera thread: one parameter, the region,
// binning, crop mode and streaming, with the old geometry set again after a refusal.
#include "LiveSettings.h"

#include <algorithm>

#include "ApplySetting.h"
#include "ParamLimits.h"
#include "ParamNames.h"
#include "StatusText.h"

namespace acq {
namespace {

using nlohmann::json;

// The word of acquisition_mode for single scans.
constexpr char kSingleWord[] = "single_scan";

// What the plug-in's "not available" to crop mode means, beside its status.
constexpr char kCropNotOfferedNote[] =
    "this camera (or its SDK library) has no crop mode; nothing was changed";

// Settings of the image's geometry: a refused one may leave the camera between two geometries.
constexpr const char *kGeometryNames[] = {"binning", "horizontal_binning", "vertical_binning",
                                          "image_width", "image_height", "start_column",
                                          "start_row"};

bool ChangesGeometry(const std::string &name) {
  return std::any_of(std::begin(kGeometryNames), std::end(kGeometryNames),
                     [&](const char *g) { return EqualsIgnoringCase(name, g); });
}

}  // namespace

// Binning and the sensor area, to go back to when a change is refused.
struct LiveSettings::Geometry {
  int32_t horizontal_binning = 1;
  int32_t vertical_binning = 1;
  SensorRegion area;
};

LivePanel::LivePanel(Session &session, velmora::FgHandle &handle, FrameRecorder &recorder,
                     std::mutex &mutex)
    : session_(session), handle_(handle), recorder_(recorder), mutex_(mutex) {}
LiveSettings::LiveSettings(Session &session, velmora::FgHandle &handle, FrameRecorder &recorder,
                           LivePanel &panel, std::mutex &mutex)
    : session_(session), handle_(handle), recorder_(recorder), panel_(panel), mutex_(mutex) {}

json LiveSettings::SetParam(const std::string &name, const std::string &text) {
  Setting setting;
  std::string error;
  if (!ParseSetting(name + "=" + text, &setting, &error)) return FailureJson(error);
  // Any value the camera does not list goes to the plug-in as typed, and its answer (or a
  // differing read-back) shows.
  SettingResult r = CheckSetting(handle_, setting, kLiveViewPolicy);
  if (r.step != SettingStep::kReady) return SettingJson(r);
  const bool geometry = ChangesGeometry(r.sent.name);
  const Geometry before = geometry ? ReadGeometry() : Geometry{};
  SendSetting(session_, handle_, kLiveViewPolicy, &r);
  json result = SettingJson(r);
  if (EqualsIgnoringCase(r.sent.name, "crop_mode") && r.status == FG_ERR_NOT_AVAILABLE) {
    result["note"] = kCropNotOfferedNote;
  }
  if (geometry && !r.Applied()) {
    RestoreGeometry(before, &result);
    return result;
  }
  if (r.Applied() && EqualsIgnoringCase(r.sent.name, "target_temperature")) {
    recorder_.NoteTargetSet();
  }
  panel_.RefreshParams(LivePanel::Refresh::kAll);
  panel_.PublishGeometry();
  return result;
}

json LiveSettings::SetRegion(const SensorRegion &region) { return ApplyRegion(region); }

json LiveSettings::FullSensor() {
  const FGInstance &r = handle_.Record();
  return ApplyRegion({0, 0, r.width_max, r.height_max});
}

json LiveSettings::SetBinning(int32_t factor) {
  // The sensor area stays what it was; only its division into binned pixels changes.
  const Geometry before = ReadGeometry();
  json result = SetOne(IntegerSetting("binning", factor));
  if (!result["ok"].get<bool>()) {
    RestoreGeometry(before, &result);
    return result;
  }
  panel_.RefreshParams(LivePanel::Refresh::kAll);
  panel_.PublishGeometry();
  const FGInstance &r = handle_.Record();
  const SensorRegion &area = before.area;
  const bool whole = area.start_column == 0 && area.start_row == 0 &&
                     area.width == r.width_max && area.height == r.height_max;
  if (whole) return result;
  return ApplyRegion(area);
}

// The crop is asked of the camera first, so that one without it refuses before anything
// changes; then the binning and the image, from the sensor's corner where the crop reads. A
// refused image brings back the crop, frame transfer and geometry as they were.
json LiveSettings::SetCrop(const CropRequest &crop) {
  const Geometry before = ReadGeometry();
  std::vector<Vcpar> word;
  const auto read_word = [&](const char *name) {
    return ReadParam(handle_, name, &word) == FG_OK && !word.empty() && word[0].type == VPAR_STRING
               ? std::string(word[0].value.s)
               : std::string();
  };
  const std::string crop_before = read_word("crop_mode");
  const std::string transfer_before = read_word("frame_transfer");

  json result = SetParam("crop_mode", crop.on ? "on" : "off");
  json steps = json::array({result});
  const auto finish = [&](json r) {
    r["steps"] = steps;
    r["crop_mode"] = read_word("crop_mode");
    r["frame_transfer"] = read_word("frame_transfer");
    std::lock_guard<std::mutex> lock(mutex_);
    r["geometry"] = panel_.Geometry();
    r["kinetic_cycle"] = panel_.Number("kinetic_cycle");
    return r;
  };
  if (!crop.on || result["ok"] != true) return finish(result);

  const int32_t hbin = BinningFactor(handle_, "horizontal_binning");
  const int32_t vbin = BinningFactor(handle_, "vertical_binning");
  const bool rebin = crop.binning > 0 && (crop.binning != hbin || crop.binning != vbin);
  if (rebin) {
    result = SetOne(IntegerSetting("binning", crop.binning));
    steps.push_back(result);
  }
  if (result["ok"] == true) {
    const FGOpenParams &p = handle_.Record().params;
    const int32_t h = rebin ? crop.binning : hbin;
    const int32_t v = rebin ? crop.binning : vbin;
    const int64_t width = crop.width > 0 ? crop.width : p.image_width;
    const int64_t height = crop.height > 0 ? crop.height : p.image_height;
    const auto sensor_pixels = [](int64_t pixels, int32_t bin) {
      return int32_t(std::min<int64_t>(pixels * bin, INT32_MAX));
    };
    json area = SetArea({0, 0, sensor_pixels(width, h), sensor_pixels(height, v)});
    for (const json &step : area.value("steps", json::array())) steps.push_back(step);
    area.erase("steps");
    result = area;
  }
  if (result["ok"] != true) {
    const std::pair<const char *, std::string> earlier[] = {{"crop_mode", crop_before},
                                                            {"frame_transfer", transfer_before}};
    for (const auto &[name, was] : earlier) {
      if (!was.empty() && read_word(name) != was) {
        steps.push_back(SetOne(WordSetting(name, was)));
      }
    }
    if (result.contains("status")) RestoreGeometry(before, &result);
  }
  panel_.RefreshParams(LivePanel::Refresh::kAll);
  panel_.PublishGeometry();
  return finish(result);
}

json LiveSettings::SetStreaming(bool stream) {
  json result = SetParam("acquisition_mode", stream ? kStreamWord : kSingleWord);
  std::lock_guard<std::mutex> lock(mutex_);
  result["mode"] = panel_.Streaming() ? "stream" : "single";
  return result;
}

void LiveSettings::ChooseStreaming() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (panel_.Streaming() || !panel_.StreamOffered()) return;
  }
  SetOne(WordSetting("acquisition_mode", kStreamWord));
  panel_.RefreshParams(LivePanel::Refresh::kAll);
}

json LiveSettings::SetOne(const Setting &setting) {
  return SettingJson(SendValue(session_, handle_, setting, kLiveViewPolicy));
}

LiveSettings::Geometry LiveSettings::ReadGeometry() {
  Geometry g;
  g.horizontal_binning = BinningFactor(handle_, "horizontal_binning");
  g.vertical_binning = BinningFactor(handle_, "vertical_binning");
  const FGOpenParams &p = handle_.Record().params;
  g.area = {p.start_column, p.start_row, p.image_width * g.horizontal_binning,
            p.image_height * g.vertical_binning};
  return g;
}

// After a refusal the camera may be left between the old geometry and the new one (a binning
// the camera refused, a region half set): the old one is set again.
void LiveSettings::RestoreGeometry(const Geometry &before, json *result) {
  json steps = json::array();
  auto set = [&](const char *name, int32_t value) {
    json step = SetOne(IntegerSetting(name, value));
    steps.push_back(step);
    return step["ok"].get<bool>();
  };
  bool ok = before.horizontal_binning == before.vertical_binning
                ? set("binning", before.horizontal_binning)
                : set("horizontal_binning", before.horizontal_binning) &&
                      set("vertical_binning", before.vertical_binning);
  if (ok) {
    json area = SetArea(before.area);
    for (const json &step : area["steps"]) steps.push_back(step);
    ok = area["ok"].get<bool>();
  }
  (*result)["restored"] = ok;
  (*result)["restore_steps"] = steps;
  // The refused setting reads back as it is now, after the restore.
  std::vector<Vcpar> back;
  if (result->contains("name") &&
      ReadParam(handle_, (*result)["name"].get<std::string>(), &back) == FG_OK) {
    (*result)["value"] = ValuesToJson(back);
    (*result)["text"] = FormatValues(back);
  }
  panel_.RefreshParams(LivePanel::Refresh::kAll);
  panel_.PublishGeometry();
  std::lock_guard<std::mutex> lock(mutex_);
  (*result)["geometry"] = panel_.Geometry();
}

json LiveSettings::ApplyRegion(const SensorRegion &wanted) {
  SensorRegion area = wanted;
  {
    // A crop is read from the sensor's corner: the region keeps its size and starts there.
    std::lock_guard<std::mutex> lock(mutex_);
    if (panel_.CropOn()) area.start_column = area.start_row = 0;
  }
  const Geometry before = ReadGeometry();
  json result = SetArea(area);
  if (!result["ok"].get<bool>() && result.contains("status")) {
    RestoreGeometry(before, &result);
    return result;
  }
  panel_.RefreshParams(LivePanel::Refresh::kAll);
  panel_.PublishGeometry();
  std::lock_guard<std::mutex> lock(mutex_);
  result["geometry"] = panel_.Geometry();
  return result;
}

// Sets the image part to the wanted sensor area, within the sensor, at the present binning.
json LiveSettings::SetArea(const SensorRegion &wanted) {
  const FGInstance &r = handle_.Record();
  const int32_t hbin = BinningFactor(handle_, "horizontal_binning");
  const int32_t vbin = BinningFactor(handle_, "vertical_binning");
  if (hbin < 1 || vbin < 1) return FailureJson("the binning reads back below 1");

  struct Axis {
    const char *start_name;
    const char *size_name;
    int32_t sensor;
    int32_t bin;
    int32_t start_now;
    int32_t size_now;
    int32_t start;  // sensor pixels
    int32_t size;   // binned pixels
  };
  auto axis = [](const char *start_name, const char *size_name, int32_t sensor, int32_t bin,
                 int32_t start_now, int32_t size_now, int32_t start, int32_t extent) {
    start = std::clamp(start, 0, std::max(0, sensor - bin));
    const int32_t size = std::max(1, std::min(extent, sensor - start) / bin);
    return Axis{start_name, size_name, sensor, bin, start_now, size_now, start, size};
  };
  const Axis axes[] = {
      axis("start_column", "image_width", r.width_max, hbin, r.params.start_column,
           r.params.image_width, wanted.start_column, wanted.width),
      axis("start_row", "image_height", r.height_max, vbin, r.params.start_row,
           r.params.image_height, wanted.start_row, wanted.height),
  };

  json steps = json::array();
  json result = StatusJson(FG_OK, {});
  for (const Axis &a : axes) {
    // The region must stay on the sensor after each step: move the start first when the
    // present size still fits there, else shrink the size first.
    const bool start_first = int64_t{a.start} + int64_t{a.size_now} * a.bin <= a.sensor;
    const std::pair<const char *, int32_t> start{a.start_name, a.start};
    const std::pair<const char *, int32_t> size{a.size_name, a.size};
    for (const auto &[name, value] : {start_first ? start : size, start_first ? size : start}) {
      json step = SetOne(IntegerSetting(name, value));
      steps.push_back(step);
      if (!step["ok"].get<bool>()) {
        result = step;
        break;
      }
    }
    if (!result["ok"].get<bool>()) break;
  }
  result["steps"] = steps;
  return result;
}


}  // namespace acq
