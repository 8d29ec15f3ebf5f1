// The live view's parameter panel: the parameters read after every change and on the clock,
// the geometry and open parameters published, and the temperature history.
#include "LivePanel.h"

#include <algorithm>
#include <cmath>

#include "ApplySetting.h"
#include "ParamLimits.h"
#include "ParamNames.h"
#include "StatusText.h"

namespace acq {
namespace {

using nlohmann::json;

// The temperature plot's history.
constexpr auto kTemperatureHistory = std::chrono::minutes(30);

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// What the state line shows of the parameters.
constexpr const char *kStateNames[] = {
    "frames_acquired", "frames_delivered", "frames_skipped", "frames_lost", "frame_index",
    "kinetic_cycle", "exposure", "temperature", "temperature_status", "target_temperature",
    "cooler", "acquisition_mode", "crop_mode", "frame_transfer"};

// The plug-in's counts and the camera's cycle, read after every grab.
constexpr const char *kCounterNames[] = {"frames_acquired", "frames_delivered", "frames_skipped",
                                         "frames_lost",     "frame_index",      "kinetic_cycle"};

// The value list (NAME_values, also as text) and description (NAME_description) the plug-in
// answers for a parameter, where it has them.
void AddListAndDescription(velmora::FgHandle &handle, const std::string &name, json *e) {
  std::vector<Vcpar> v;
  // The lists are asked for under names made from the parameter's own, as in exposure_values; a
  // refusal leaves the keys out of the entry. StreamOffered takes a missing list as empty.
  if (handle.GetParam((name + "_values").c_str(), &v) == FG_OK) {
    json list = json::array();
    json texts = json::array();
    for (const Vcpar &item : v) {
      list.push_back(ValueToJson(item));
      texts.push_back(FormatValue(item));
    }
    (*e)["values"] = list;
    (*e)["values_text"] = texts;
  }
  if (handle.GetParam((name + "_description").c_str(), &v) == FG_OK && !v.empty()) {
    (*e)["description"] = ValueToJson(v[0]);
  }
}

// The open parameters: the class record's defaults beside what this open and the region
// settings since have made of them.
json OpenParamsJson(const FGOpenParams &defaults, const FGInstance &record) {
  const FGOpenParams &now = record.params;
  struct Field {
    const char *name;
    json initial;
    json current;
  };
  const Field fields[] = {
      {"horizontal_resolution", defaults.horizontal_resolution, now.horizontal_resolution},
      {"vertical_resolution", defaults.vertical_resolution, now.vertical_resolution},
      {"image_width", defaults.image_width, now.image_width},
      {"image_height", defaults.image_height, now.image_height},
      {"start_column", defaults.start_column, now.start_column},
      {"start_row", defaults.start_row, now.start_row},
      {"bits_per_channel", defaults.bits_per_channel, now.bits_per_channel},
      {"color_space", defaults.color_space, now.color_space},
      {"external_trigger", defaults.external_trigger != 0, now.external_trigger != 0},
      {"device", defaults.device, now.device},
  };
  json list = json::array();
  for (const Field &f : fields) {
    list.push_back({{"name", f.name}, {"default", f.initial}, {"value", f.current}});
  }
  return list;
}

}  // namespace

int32_t BinningFactor(velmora::FgHandle &handle, const char *name) {
  std::vector<Vcpar> v;
  // The value is taken as an integer without a look at its type, so name must be that of an
  // integer parameter.
  return handle.GetParam(name, &v) == FG_OK && !v.empty() ? v[0].value.i : 1;
}


double LivePanel::Number(const std::string &name) const {
  const auto it = param_index_.find(name);
  if (it == param_index_.end()) return 0.0;
  // value() returns a copy, which this reference keeps alive. A write-only entry, or one whose
  // reads have all failed, holds no value: null comes back and the result is 0.
  const json &value = params_[it->second].value("value", json());
  return value.is_number() ? value.get<double>() : 0.0;
}

bool LivePanel::CropOn() const {
  const auto it = param_index_.find("crop_mode");
  // An entry without a value gives null, which differs from "on", so a crop mode not yet read with
  // success counts as off.
  return it != param_index_.end() && params_[it->second].value("value", json()) == "on";
}

bool LivePanel::Streaming() const {
  const auto it = param_index_.find("acquisition_mode");
  return it != param_index_.end() && params_[it->second].value("value", json()) == kStreamWord;
}

bool LivePanel::StreamOffered() const {
  const auto it = param_index_.find("acquisition_mode");
  if (it == param_index_.end()) return false;
  const json &list = params_[it->second].value("values", json::array());
  return std::find(list.begin(), list.end(), kStreamWord) != list.end();
}

void LivePanel::StateValues(json *values, json *texts, json *unread) const {
  for (const char *name : kStateNames) {
    const auto it = param_index_.find(name);
    if (it == param_index_.end()) continue;
    const json &p = params_[it->second];
    (*values)[name] = p.value("value", json());
    (*texts)[name] = p.value("text", "");
    // An entry without a read status, as the write-only ones are, counts as fine. p is const,
    // where indexing a missing key is undefined; the test holds only when "read" exists.
    if (!p.value("read", json::object()).value("ok", true)) (*unread)[name] = p["read"];
  }
}

json LivePanel::Params() const {
  // The copy is finished while the lock is held, because RefreshParams changes entries in place
  // under the same mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  return params_;
}

json LivePanel::OpenParams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

json LivePanel::Temperatures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Taken after the lock, so no stored sample is later than now. Ages come out zero or negative: a
  // sample 90 seconds old is sent as -90.
  const Clock::time_point now = Clock::now();
  json samples = json::array();
  for (const TemperatureSample &s : temperatures_) {
    samples.push_back({-Seconds(now - s.time), s.temperature,
                       std::isnan(s.target) ? json() : json(s.target)});
  }
  return {{"samples", samples}};
}

// Must run before the first RefreshParams, which walks these lists and reads nothing while they
// are empty.
void LivePanel::ReadDescriptors() {
  readable_ = ReadableParams(session_, handle_);
  write_only_ = QueryNames(session_.Plugin(), kQueryWriteOnly);
  read_only_ = QueryNames(session_.Plugin(), kQueryReadOnly);
  counters_.clear();
  for (const char *name : kCounterNames) {
    if (ContainsName(readable_, name)) counters_.emplace_back(name);
  }
}

// The parameters are read into updates first and the mutex is taken only to merge them, so the
// page's threads do not wait while the reads go on.
void LivePanel::RefreshParams(Refresh which) {
  const std::vector<std::string> &names = which == Refresh::kCounters ? counters_ : readable_;
  std::vector<std::pair<std::string, json>> updates;
  std::vector<Vcpar> v;
  for (const std::string &name : names) {
    const bool ro = ContainsName(read_only_, name);
    if (which == Refresh::kReadOnly && !ro) continue;
    json e = json::object();
    // Marked before each read, so that the messages put beside a refusal are those since this read
    // began.
    session_.MarkMessages();
    const int32_t status = handle_.GetParam(name.c_str(), &v);
    if (status == FG_OK) {
      e["value"] = ValuesToJson(v);
      e["text"] = FormatValues(v);
      // The plug-in answers the value its slot keeps, which no one set in this session.
      if (EqualsIgnoringCase(name, "target_temperature") && !recorder_.TargetSet()) {
        e["text"] = kTargetNotSet;
      }
      if (!v.empty()) e["type"] = ValueTypeName(v[0].type);
      e["read"] = StatusJson(status, {});
    } else {
      e["read"] = StatusJson(status, session_.MessagesSinceMark());
    }
    // Lists, descriptions, limits and units are asked for only in a full read; the partial reads
    // keep those of the last one, through update() below.
    if (which == Refresh::kAll) {
      e["name"] = name;
      e["access"] = ro ? "ro" : "rw";
      AddListAndDescription(handle_, name, &e);
      const AllowedInfo allowed = AllowedFor(handle_, name);
      const json allowed_json = AllowedJson(allowed);
      if (!allowed_json.is_null()) {
        e["allowed"] = allowed_json;
        e["allowed_text"] = FormatAllowed(allowed);
      }
      if (const char *unit = UnitOf(name); *unit) e["unit"] = unit;
    }
    updates.emplace_back(name, std::move(e));
  }
  if (which == Refresh::kAll) {
    // Write-only names are not read, so they get no value, text or read status.
    for (const std::string &name : write_only_) {
      json e = {{"name", name}, {"access", "wo"}};
      AddListAndDescription(handle_, name, &e);
      updates.emplace_back(name, std::move(e));
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto &[name, e] : updates) {
    const auto it = param_index_.find(name);
    if (it == param_index_.end()) {
      // The index is the size before the push: the first name gets 0, the second 1. Entries are
      // never removed or moved, so an index stays valid.
      param_index_[name] = params_.size();
      e["name"] = name;
      params_.push_back(std::move(e));
      continue;
    }
    json &entry = params_[it->second];
    if (which == Refresh::kAll) {
      // The last value read stays on the page, marked with the refusal.
      for (const char *kept : {"value", "text", "type"}) {
        if (!e.contains("value") && entry.contains(kept)) e[kept] = entry[kept];
      }
      // The whole entry is replaced, so a list, description, limit or unit that this read did not
      // bring disappears.
      entry = std::move(e);
    } else {
      // Merged key by key. A refused partial read brings only "read", so the value, text and type
      // from before stay and the status beside them changes.
      entry.update(e);
    }
  }
  // The counters are read after every grab; if they moved this time as well, the panel would look
  // fresh while its other parameters went unread.
  if (which != Refresh::kCounters) last_refresh_ = Clock::now();
  // Every setting ends in a full read: the recordings' snapshot follows it.
  if (which == Refresh::kAll) recorder_.ReadSnapshot();
}

void LivePanel::NoteTemperature() {
  const auto t = param_index_.find("temperature");
  if (t == param_index_.end()) return;
  const json &entry = params_[t->second];
  // A refused partial read leaves the old value in the entry; without this test the plot would
  // repeat it as a new sample. A missing read status counts as refused here.
  if (!entry.value("read", json::object()).value("ok", false) ||
      !entry.value("value", json()).is_number()) {
    return;
  }
  const Clock::time_point now = Clock::now();
  // An unset target is stored as NaN, which Temperatures sends as null, since JSON has no NaN.
  const double target =
      recorder_.TargetSet() ? Number("target_temperature") : std::nan("");
  temperatures_.push_back({now, entry["value"].get<double>(), target});
  // Samples are appended in time order, so the oldest is at the front. After a gap several may
  // expire at once; the one just added has age zero and stays.
  while (!temperatures_.empty() && now - temperatures_.front().time > kTemperatureHistory) {
    temperatures_.pop_front();
  }
}

void LivePanel::PublishGeometry() {
  const FGInstance &r = handle_.Record();
  const int32_t hbin = BinningFactor(handle_, "horizontal_binning");
  const int32_t vbin = BinningFactor(handle_, "vertical_binning");
  std::string text;
  std::vector<Vcpar> factors;
  // The resolutions the plug-in opens with.
  session_.Plugin().Info(kQueryHorizontalResolutions, &text, &factors);
  json binnings = json::array();
  for (const Vcpar &f : factors) {
    if (f.type == VPAR_INT) binnings.push_back(f.value.i);
  }
  json g = {{"sensor_width", r.width_max},
            {"sensor_height", r.height_max},
            {"start_column", r.params.start_column},
            {"start_row", r.params.start_row},
            {"image_width", r.params.image_width},
            {"image_height", r.params.image_height},
            {"horizontal_binning", hbin},
            {"vertical_binning", vbin},
            {"binning_values", binnings},
            {"bits", r.params.bits_per_channel}};
  json open = OpenParamsJson(session_.Plugin().Defaults(), r);
  std::lock_guard<std::mutex> lock(mutex_);
  // Both are replaced under one lock, so a thread holding the mutex does not see new geometry
  // beside old open parameters.
  geometry_ = g;
  open_ = std::move(open);
}

}  // namespace acq
