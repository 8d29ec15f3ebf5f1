// The live view's camera thread: pipelined grabs, the page's commands between grabs, the
// parameter snapshot the page shows and the recordings written by the tool's frame writers.
#include "LiveCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>

#include "ATMCD32D.h"
#include "ApplySetting.h"
#include "FrameOutput.h"
#include "ParamLimits.h"
#include "ParamNames.h"
#include "StatusText.h"
#include "velmora_control.h"

namespace acq {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The page's rates count the grabs and the camera's frames of this last stretch of time, or of
// this many kinetic cycles when they take longer.
constexpr auto kRateWindow = std::chrono::seconds(2);
constexpr double kRateCycles = 2.5;
// Read-only values (temperature, its status) are read again this often, live or paused.
constexpr auto kRefreshInterval = std::chrono::seconds(1);
// The temperature plot's history.
constexpr auto kTemperatureHistory = std::chrono::minutes(30);
// A command waits this long for the camera thread.
constexpr auto kCommandWait = std::chrono::seconds(60);
// A command that ends the running exposure asks again this often until the grab has returned:
// the grab may not have reached its wait when first asked.
constexpr auto kCutShortInterval = std::chrono::milliseconds(10);
// After a failed grab the next one waits, doubling from the first to the longest pause.
constexpr int kFirstRetryMs = 100;
constexpr int kLongestRetryMs = 1000;
constexpr size_t kFilesKept = 1000;
constexpr int64_t kMostRecordedFrames = 1000000;

// The words of acquisition_mode for the two ways the live view grabs.
constexpr char kStreamWord[] = "run_till_abort";
constexpr char kSingleWord[] = "single_scan";

// What the plug-in's "not available" to crop mode means, beside its status.
constexpr char kCropNotOfferedNote[] =
    "this camera (or its SDK library) has no crop mode; nothing was changed";

// What the state line shows of the parameters.
constexpr const char *kStateNames[] = {
    "frames_acquired", "frames_delivered", "frames_skipped", "frames_lost", "frame_index",
    "kinetic_cycle", "exposure", "temperature", "temperature_status", "target_temperature",
    "cooler", "acquisition_mode", "crop_mode", "frame_transfer"};

// The plug-in's counts and the camera's cycle, read after every grab.
constexpr const char *kCounterNames[] = {"frames_acquired", "frames_delivered", "frames_skipped",
                                         "frames_lost",     "frame_index",      "kinetic_cycle"};

// Settings of the image's geometry: a refused one may leave the camera between two geometries.
constexpr const char *kGeometryNames[] = {"binning", "horizontal_binning", "vertical_binning",
                                          "image_width", "image_height", "start_column",
                                          "start_row"};

bool ChangesGeometry(const std::string &name) {
  return std::any_of(std::begin(kGeometryNames), std::end(kGeometryNames),
                     [&](const char *g) { return EqualsIgnoringCase(name, g); });
}

struct FormatInfo {
  const char *name;
  const char *label;
  OutputFormat format;
  bool stack;     // the writer's one-file layout (plain TIFF stack, FITS cube)
  bool one_file;  // every frame of a recording in one file
};

// Recording formats: the tool's frame writers, as grab --format offers them.
constexpr FormatInfo kFormats[] = {
    {"tiff", "16-bit TIFF, one file per frame", OutputFormat::kTiff, false, false},
    {"tiff-stack", "16-bit multi-page TIFF, one file", OutputFormat::kTiff, true, true},
    {"ome-tiff", "OME-TIFF, one file with the frames' metadata", OutputFormat::kOmeTiff, true,
     true},
    {"fits", "FITS cube, one file", OutputFormat::kFits, true, true},
    {"fits-frames", "FITS, one file per frame", OutputFormat::kFits, false, false},
};

bool Offered(const FormatInfo &f) { return f.format != OutputFormat::kFits || FitsAvailable(); }

const FormatInfo *FindFormat(const std::string &name) {
  for (const FormatInfo &f : kFormats) {
    if (name == f.name && Offered(f)) return &f;
  }
  return nullptr;
}

// The value list (NAME_values, also as text) and description (NAME_description) the plug-in
// answers for a parameter, where it has them.
void AddListAndDescription(velmora::FgHandle &handle, const std::string &name, json *e) {
  std::vector<Vcpar> v;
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

// A binning factor as the plug-in reads it back; 1 when it does not answer.
int32_t BinningFactor(velmora::FgHandle &handle, const char *name) {
  std::vector<Vcpar> v;
  return handle.GetParam(name, &v) == FG_OK && !v.empty() ? v[0].value.i : 1;
}

std::string Numbered(const char *pattern, int n) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, n);
  return name;
}

json Failure(const std::string &error) { return {{"ok", false}, {"error", error}}; }

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

using CountSamples = std::deque<std::pair<std::chrono::steady_clock::time_point, double>>;

// What the count grew by over the samples of the window, and in how many seconds.
struct Rate {
  double count = 0.0;
  double seconds = 0.0;
  double PerSecond() const { return seconds > 0 ? count / seconds : 0.0; }
};

// Nothing when the last sample is older than the window.
Rate RateOf(const CountSamples &samples, std::chrono::steady_clock::time_point now,
            std::chrono::steady_clock::duration window) {
  if (samples.size() < 2 || now - samples.back().first > window) return {};
  return {samples.back().second - samples.front().second,
          Seconds(samples.back().first - samples.front().first)};
}

void AddSample(CountSamples *samples, std::chrono::steady_clock::time_point now, double count,
               std::chrono::steady_clock::duration window) {
  samples->emplace_back(now, count);
  while (samples->size() > 2 && now - samples->front().first > window) samples->pop_front();
}

}  // namespace

struct LiveCamera::Recording {
  const FormatInfo *format = nullptr;
  int64_t total = 0;
  int64_t done = 0;
  fs::path folder;
  Clock::time_point start;
  double skipped_before = 0, lost_before = 0;  // the plug-in's counts when it started
};

// Binning and the sensor area, to go back to when a change is refused.
struct LiveCamera::Geometry {
  int32_t horizontal_binning = 1;
  int32_t vertical_binning = 1;
  SensorRegion area;
};

LiveCamera::LiveCamera(Session &session, velmora::FgHandle &handle, LiveCameraOptions options)
    : session_(session), handle_(handle), options_(std::move(options)), recorder_(session, handle) {}

LiveCamera::~LiveCamera() { Stop(); }

// The parameters are read before the thread starts, so that the first state is complete.
void LiveCamera::Start() {
  recorder_.Prepare(options_.settings);
  ReadDescriptors();
  RefreshParams(Refresh::kAll);
  ChooseStreaming();
  PublishGeometry();
  thread_ = std::thread([this] { Loop(); });
}

void LiveCamera::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  command_ready_.notify_all();
  frame_ready_.notify_all();
  if (thread_.joinable()) {
    // A grab may be waiting out a long exposure: the SDK's one call meant for another thread
    // ends that wait, so stopping takes no longer than the grab's own clean-up.
    std::unique_lock<std::mutex> lock(mutex_);
    while (in_grab_) {
      cutting_short_ = true;
      CancelWait();
      grab_done_.wait_for(lock, kCutShortInterval, [&] { return !in_grab_; });
    }
    lock.unlock();
    thread_.join();
  }
  if (image_.pixels) VReleaseImage(&image_);
}

json LiveCamera::Formats() {
  json formats = json::array();
  for (const FormatInfo &f : kFormats) {
    if (Offered(f)) {
      formats.push_back({{"name", f.name}, {"label", f.label}, {"one_file", f.one_file}});
    }
  }
  return formats;
}

std::shared_ptr<const LiveFrame> LiveCamera::WaitFrame(uint64_t after,
                                                       std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A page from an earlier session may know a higher number: it gets the newest frame at once.
  frame_ready_.wait_for(lock, wait, [&] {
    return stopping_ || (frame_ && frame_->sequence != after);
  });
  if (frame_ && frame_->sequence != after) return frame_;
  return nullptr;
}

double LiveCamera::ParamNumber(const std::string &name) const {
  const auto it = param_index_.find(name);
  if (it == param_index_.end()) return 0.0;
  const json &value = params_[it->second].value("value", json());
  return value.is_number() ? value.get<double>() : 0.0;
}

LiveCamera::Clock::duration LiveCamera::RateWindow() const {
  const auto cycles = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(kRateCycles * ParamNumber("kinetic_cycle")));
  return std::max<Clock::duration>(kRateWindow, cycles);
}

bool LiveCamera::CropOn() const {
  const auto it = param_index_.find("crop_mode");
  return it != param_index_.end() && params_[it->second].value("value", json()) == "on";
}

bool LiveCamera::Streaming() const {
  const auto it = param_index_.find("acquisition_mode");
  return it != param_index_.end() && params_[it->second].value("value", json()) == kStreamWord;
}

json LiveCamera::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  const double grab_rate = RateOf(grab_times_, now, RateWindow()).PerSecond();
  // The camera's own rate is the growth of its frame count, whatever the grabs take of it,
  // counted in the camera's seconds (a simulator may run its clock faster), as its cycle is.
  const Rate acquired = RateOf(acquired_times_, now, RateWindow());
  const double scale = session_.TimeScale();
  const double camera_rate =
      scale > 0 ? Rate{acquired.count, acquired.seconds * scale}.PerSecond()
                : acquired.PerSecond();
  const double cycle = ParamNumber("kinetic_cycle");

  // The values the state line shows, as JSON and as text; a read that failed keeps its last
  // value and says why.
  json values = json::object(), texts = json::object(), unread = json::object();
  for (const char *name : kStateNames) {
    const auto it = param_index_.find(name);
    if (it == param_index_.end()) continue;
    const json &p = params_[it->second];
    values[name] = p.value("value", json());
    texts[name] = p.value("text", "");
    if (!p.value("read", json::object()).value("ok", true)) unread[name] = p["read"];
  }
  bool stream_offered = false;
  if (const auto it = param_index_.find("acquisition_mode"); it != param_index_.end()) {
    const json &list = params_[it->second].value("values", json::array());
    stream_offered = std::find(list.begin(), list.end(), kStreamWord) != list.end();
  }
  const bool recording = RecordingRuns();
  const bool acquiring = (live_ || recording) && !retrying_ && !stopping_;
  json exposure = {{"seconds", values.value("exposure", json())}, {"cycle", cycle}};
  if (acquiring) exposure["elapsed"] = Seconds(now - exposure_start_);
  json record = recording_;
  if (recording) record["elapsed"] = Seconds(now - record_start_);

  return {{"live", live_},
          {"mode", Streaming() ? "stream" : "single"},
          {"stream_offered", stream_offered},
          {"acquiring", acquiring},
          {"exposure", exposure},
          {"values", values},
          {"texts", texts},
          {"unread", unread},
          {"grabbed", grabbed_},
          {"failed", failed_},
          {"cut_short", cut_short_},
          {"frame", frame_ ? frame_->sequence : 0},
          {"grab_fps", grab_rate},
          {"camera_fps", camera_rate},
          {"max_fps", cycle > 0 ? 1.0 / cycle : 0.0},
          {"rate", {{"frames", acquired.count},
                    {"seconds", acquired.seconds},
                    {"time_scale", scale}}},
          {"crop", CropOn()},
          {"error", error_},
          {"geometry", geometry_},
          {"recording", record},
          {"locked", recording ? Locked()["error"] : json(nullptr)},
          {"files", files_},
          {"out", fs::absolute(options_.out).string()}};
}

json LiveCamera::Params() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return params_;
}

json LiveCamera::OpenParams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

json LiveCamera::Temperatures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  json samples = json::array();
  for (const TemperatureSample &s : temperatures_) {
    samples.push_back({-Seconds(now - s.time), s.temperature,
                       std::isnan(s.target) ? json() : json(s.target)});
  }
  return {{"samples", samples}};
}

json LiveCamera::Locked() const {
  const std::string what = recording_.value("kind", "record") == "snap" ? "a snap" : "a recording";
  return {{"ok", false},
          {"locked", true},
          {"error", what + " is running (" + fs::path(recording_.value("place", "")).filename()
                        .string() + ", " + std::to_string(recording_.value("done", 0)) + " of " +
                        std::to_string(recording_.value("total", 0)) +
                        " frames): settings stay as they are until it ends or is stopped, so "
                        "that all its frames are taken alike"}};
}

json LiveCamera::Run(std::function<json()> command, unsigned needs) {
  auto promise = std::make_shared<std::promise<json>>();
  std::future<json> answer = promise->get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return Failure("the live view is stopping");
    commands_.push_back({[promise, command = std::move(command)](bool run) {
                           if (!run) {
                             promise->set_value(
                                 Failure("the live view stopped before the command ran"));
                             return;
                           }
                           try {
                             promise->set_value(command());
                           } catch (const std::exception &e) {
                             promise->set_value(Failure(e.what()));
                           }
                         },
                         needs});
  }
  command_ready_.notify_all();
  const Clock::time_point deadline = Clock::now() + kCommandWait;
  if (needs & kEndExposure) {
    // The plug-in serves one call at a time, so nothing is sent to it while the grab runs; the
    // SDK's CancelWait ends the grab's wait from here, and the plug-in ends the exposure.
    // The lock is held across the cancel: the grab seen running cannot end and another begin
    // meanwhile, so the cancel reaches only the grab that the flag marks.
    while (answer.wait_for(kCutShortInterval) != std::future_status::ready &&
           Clock::now() < deadline) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!in_grab_) continue;
      cutting_short_ = true;
      CancelWait();
    }
  }
  if (answer.wait_until(deadline) != std::future_status::ready) {
    return Failure("the camera did not take the command within 60 s");
  }
  return answer.get();
}

bool LiveCamera::RecordingRuns() const {
  return recording_.is_object() && recording_.value("running", false);
}

json LiveCamera::Change(std::function<json()> change) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (RecordingRuns()) return Locked();
  }
  return Run(
      [this, change = std::move(change)] {
        if (record_) {
          std::lock_guard<std::mutex> lock(mutex_);
          return Locked();
        }
        return change();
      },
      kChange);
}

json LiveCamera::SetParam(const std::string &name, const std::string &text) {
  return Change([this, name, text] { return SetParamNow(name, text); });
}

json LiveCamera::SetParamNow(const std::string &name, const std::string &text) {
  Setting setting;
  std::string error;
  if (!ParseSetting(name + "=" + text, &setting, &error)) return Failure(error);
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
  RefreshParams(Refresh::kAll);
  PublishGeometry();
  return result;
}

json LiveCamera::SetRegion(const SensorRegion &region) {
  return Change([this, region] { return ApplyRegion(region); });
}

json LiveCamera::FullSensor() {
  return Change([this] {
    const FGInstance &r = handle_.Record();
    return ApplyRegion({0, 0, r.width_max, r.height_max});
  });
}

json LiveCamera::SetBinning(int32_t factor) {
  return Change([this, factor] {
    // The sensor area stays what it was; only its division into binned pixels changes.
    const Geometry before = ReadGeometry();
    json result = SetOne(IntegerSetting("binning", factor));
    if (!result["ok"].get<bool>()) {
      RestoreGeometry(before, &result);
      return result;
    }
    RefreshParams(Refresh::kAll);
    PublishGeometry();
    const FGInstance &r = handle_.Record();
    const SensorRegion &area = before.area;
    const bool whole = area.start_column == 0 && area.start_row == 0 &&
                       area.width == r.width_max && area.height == r.height_max;
    if (whole) return result;
    return ApplyRegion(area);
  });
}

json LiveCamera::SetCrop(const CropRequest &crop) {
  return Change([this, crop] { return ApplyCrop(crop); });
}

// The crop is asked of the camera first, so that one without it refuses before anything
// changes; then the binning and the image, from the sensor's corner where the crop reads. A
// refused image brings back the crop, frame transfer and geometry as they were.
json LiveCamera::ApplyCrop(const CropRequest &crop) {
  const Geometry before = ReadGeometry();
  std::vector<Vcpar> word;
  const auto read_word = [&](const char *name) {
    return ReadParam(handle_, name, &word) == FG_OK && !word.empty() && word[0].type == VPAR_STRING
               ? std::string(word[0].value.s)
               : std::string();
  };
  const std::string crop_before = read_word("crop_mode");
  const std::string transfer_before = read_word("frame_transfer");

  json result = SetParamNow("crop_mode", crop.on ? "on" : "off");
  json steps = json::array({result});
  const auto finish = [&](json r) {
    r["steps"] = steps;
    r["crop_mode"] = read_word("crop_mode");
    r["frame_transfer"] = read_word("frame_transfer");
    std::lock_guard<std::mutex> lock(mutex_);
    r["geometry"] = geometry_;
    r["kinetic_cycle"] = ParamNumber("kinetic_cycle");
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
  RefreshParams(Refresh::kAll);
  PublishGeometry();
  return finish(result);
}

json LiveCamera::SetStreaming(bool stream) {
  return Change([this, stream] {
    json result = SetParamNow("acquisition_mode", stream ? kStreamWord : kSingleWord);
    std::lock_guard<std::mutex> lock(mutex_);
    result["mode"] = Streaming() ? "stream" : "single";
    return result;
  });
}

json LiveCamera::SetLive(bool on) {
  bool recording;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recording = RecordingRuns();
  }
  // Pausing ends the exposure at once, unless a recording goes on with it.
  const unsigned needs = on || recording ? kBetweenGrabs : kChange;
  return Run(
      [this, on] {
        std::lock_guard<std::mutex> lock(mutex_);
        live_ = on;
        return json{{"ok", true}, {"live", on}};
      },
      needs);
}

json LiveCamera::StopRecording() {
  return Run(
      [this] {
        if (!record_) return Failure("no recording is running");
        FinishRecording("", true);
        std::lock_guard<std::mutex> lock(mutex_);
        return json{{"ok", true}, {"recording", recording_}};
      },
      kEndExposure);
}

// The frame exposing when a recording starts is taken with the same settings, so a recording
// waits for no fresh exposure: it takes the next frame delivered.
json LiveCamera::Record(int64_t count, const std::string &format, bool snap) {
  return Run([this, count, format, snap] {
    if (record_) {
      std::lock_guard<std::mutex> lock(mutex_);
      return Failure(Locked()["error"].get<std::string>());
    }
    const FormatInfo *f = FindFormat(format);
    if (!f) return Failure("unknown format '" + format + "'");
    if (count < 1 || count > kMostRecordedFrames) {
      return Failure("the number of frames must be 1 to " + std::to_string(kMostRecordedFrames));
    }
    auto rec = std::make_unique<Recording>();
    rec->format = f;
    rec->total = snap ? 1 : count;
    const fs::path out(options_.out);
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) return Failure("cannot create " + out.string() + ": " + ec.message());
    // Every recording gets a folder of its own, so no two runs mix and nothing is overwritten.
    const char *pattern = snap ? "snap_%03d" : "record_%03d";
    for (int n = 1; n < 100000 && rec->folder.empty(); ++n) {
      const fs::path folder = out / Numbered(pattern, n);
      if (fs::create_directory(folder, ec)) rec->folder = folder;
    }
    if (rec->folder.empty()) return Failure("no free recording name in " + out.string());
    RunSetupInfo &run = recorder_.Run();
    run.utc_start = std::chrono::system_clock::now();
    rec->start = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      run.stream = Streaming();
      rec->skipped_before = ParamNumber("frames_skipped");
      rec->lost_before = ParamNumber("frames_lost");
    }
    OutputOptions output;
    output.dir = rec->folder.string();
    output.format = f->format;
    output.stack = f->stack;
    output.planned_frames = rec->total;
    std::string error;
    if (!recorder_.Open(output, &error)) {
      fs::remove(rec->folder, ec);
      return Failure(error);
    }
    json state = {{"kind", snap ? "snap" : "record"},
                  {"format", f->name},
                  {"total", rec->total},
                  {"done", 0},
                  {"running", true},
                  {"fps", 0.0},
                  {"skipped", 0},
                  {"lost", 0},
                  {"place", fs::absolute(rec->folder).string()}};
    record_ = std::move(rec);
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = state;
    record_start_ = record_->start;
    return json{{"ok", true}, {"recording", state}};
  }, kBetweenGrabs);
}

void LiveCamera::ChooseStreaming() {
  if (!options_.stream) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = param_index_.find("acquisition_mode");
    if (it == param_index_.end() || Streaming()) return;
    const json &list = params_[it->second].value("values", json::array());
    if (std::find(list.begin(), list.end(), kStreamWord) == list.end()) return;
  }
  SetOne(WordSetting("acquisition_mode", kStreamWord));
  RefreshParams(Refresh::kAll);
}

void LiveCamera::Loop() {
  for (;;) {
    RunCommands();
    bool grab;
    bool stream_recording;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_) break;
      grab = live_ || record_;
      stream_recording = record_ && Streaming();
      if (!grab) {
        command_ready_.wait_for(lock, kRefreshInterval,
                                [&] { return stopping_ || !commands_.empty(); });
      }
    }
    if (grab) {
      GrabOnce();
    } else {
      EndPendingAcquisition();
    }
    if (Clock::now() - last_refresh_ >= kRefreshInterval) {
      // A camera answers no temperature while it acquires. The acquisition the last grab has
      // just started is ended for the reading (it has barely begun to expose), and the next
      // grab starts another: the cooling stays current at the cost of a few milliseconds. A
      // streaming recording is not broken for it: the plug-in then answers its last reading.
      if (grab && !stream_recording) EndPendingAcquisition();
      RefreshParams(Refresh::kReadOnly);
      if (!(grab && stream_recording)) {
        recorder_.ReadTemperature();
        std::lock_guard<std::mutex> lock(mutex_);
        NoteTemperature();
      }
    }
  }
  if (record_) FinishRecording("the live view stopped", false);
  EndPendingAcquisition();
  std::deque<Command> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(commands_);
  }
  for (Command &command : left) command.run(false);
}

bool LiveCamera::RunCommands() {
  std::deque<Command> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(commands_);
  }
  cutting_short_ = false;
  if (batch.empty()) return false;
  // A setting must reach an idle camera; the next grab starts a fresh acquisition with it.
  const bool idle = std::any_of(batch.begin(), batch.end(),
                                [](const Command &c) { return c.needs & kIdleCamera; });
  if (idle) {
    EndPendingAcquisition();
    std::lock_guard<std::mutex> lock(mutex_);
    grab_times_.clear();
    acquired_times_.clear();
  }
  for (Command &command : batch) command.run(true);
  return true;
}

void LiveCamera::EndPendingAcquisition() {
  session_.MarkMessages();
  handle_.SetParam("do_abort_grab", velmora::IntPar(1));
  pending_ = false;
  // The run's end counts the frames no grab took: the page shows the counts as they now stand.
  RefreshParams(Refresh::kCounters);
}

void LiveCamera::GrabOnce() {
  session_.MarkMessages();
  GrabTimes times;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    in_grab_ = true;
    retrying_ = false;
    if (!pending_) exposure_start_ = Clock::now();
  }
  times.start = Clock::now();
  times.utc_start = std::chrono::system_clock::now();
  const int32_t status = handle_.GrabAsync(options_.max_delay, &image_);
  times.end = Clock::now();
  times.utc_end = std::chrono::system_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    in_grab_ = false;
    if (status == FG_OK) exposure_start_ = times.end;
  }
  grab_done_.notify_all();
  pending_ = status == FG_OK;
  if (status == FG_OK) {
    consecutive_failures_ = 0;
    RefreshParams(Refresh::kCounters);
    Publish(image_, times);
    return;
  }
  if (cutting_short_.exchange(false)) {
    // A change ended this exposure; the command runs next and the grabs go on.
    std::lock_guard<std::mutex> lock(mutex_);
    ++cut_short_;
    return;
  }
  ++consecutive_failures_;
  NoteFailure(status, session_.MessagesSinceMark());
  const int pause =
      std::min(kLongestRetryMs, kFirstRetryMs << std::min(consecutive_failures_ - 1, 4));
  std::unique_lock<std::mutex> lock(mutex_);
  retrying_ = true;
  command_ready_.wait_for(lock, std::chrono::milliseconds(pause),
                          [&] { return stopping_ || !commands_.empty(); });
}

void LiveCamera::Publish(const Vimage &image, const GrabTimes &times) {
  auto frame = std::make_shared<LiveFrame>();
  frame->width = image.width;
  frame->height = image.height;
  frame->bits = handle_.Record().params.bits_per_channel;
  frame->grab_ms = std::chrono::duration<double, std::milli>(times.end - times.start).count();
  const uint16_t *pixels = static_cast<const uint16_t *>(image.pixels);
  frame->pixels.assign(pixels, pixels + size_t(image.width) * size_t(image.height));
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frame->sequence = frame_ ? frame_->sequence + 1 : 1;
    frame_ = frame;
    ++grabbed_;
    error_ = nullptr;
    AddSample(&grab_times_, now, double(grabbed_), RateWindow());
    if (param_index_.count("frames_acquired")) {
      AddSample(&acquired_times_, now, ParamNumber("frames_acquired"), RateWindow());
    }
  }
  frame_ready_.notify_all();
  if (record_) WriteToRecording(*frame, times);
}

void LiveCamera::NoteFailure(int32_t status, const std::vector<std::string> &messages) {
  json error = StatusJson(status, messages);
  error["in_a_row"] = consecutive_failures_;
  error["time"] = IsoUtc(std::chrono::system_clock::now(), 3, true);
  std::lock_guard<std::mutex> lock(mutex_);
  ++failed_;
  error_ = error;
}

void LiveCamera::WriteToRecording(const LiveFrame &pixels, const GrabTimes &times) {
  Recording &rec = *record_;
  FrameInfo frame;
  frame.index = rec.done;
  frame.status = FG_OK;
  frame.utc_start = times.utc_start;
  frame.utc_end = times.utc_end;
  frame.run_seconds_start = Seconds(times.start - rec.start);
  frame.run_seconds_end = Seconds(times.end - rec.start);
  frame.width = pixels.width;
  frame.height = pixels.height;
  double skipped = 0, lost = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    skipped = ParamNumber("frames_skipped") - rec.skipped_before;
    lost = ParamNumber("frames_lost") - rec.lost_before;
  }
  // Every grab here leaves the next acquisition pending.
  std::string error;
  if (!recorder_.Write(frame, pixels.pixels.data(), false, &error)) {
    FinishRecording(error, false);
    return;
  }
  ++rec.done;
  {
    const double elapsed = Seconds(times.end - rec.start);
    const double fps = elapsed > 0 ? rec.done / elapsed : 0.0;
    std::lock_guard<std::mutex> lock(mutex_);
    recording_["done"] = rec.done;
    recording_["fps"] = fps;
    recording_["seconds_left"] = fps > 0 ? json((rec.total - rec.done) / fps) : json(nullptr);
    recording_["skipped"] = int64_t(skipped);
    recording_["lost"] = int64_t(lost);
    if (!rec.format->one_file) AddFile(recorder_.Output().FramePath(frame.index));
  }
  if (rec.done == rec.total) FinishRecording("", false);
}

void LiveCamera::AddFile(const std::string &path) {
  files_.push_back(fs::absolute(path).string());
  if (files_.size() > kFilesKept) files_.erase(files_.begin());
}

// Completes the recording's files (a stack or cube with the frames taken so far); error says
// why it ended early, stopped that the user ended it.
void LiveCamera::FinishRecording(const std::string &error, bool stopped) {
  Recording &rec = *record_;
  std::string finish_error;
  const bool finished = recorder_.Finish(&finish_error);
  std::vector<std::string> files;
  if (rec.format->one_file) {
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(rec.folder, ec)) {
      if (entry.is_regular_file() && entry.path().extension() != ".part") {
        files.push_back(entry.path().string());
      }
    }
    std::sort(files.begin(), files.end());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string &f : files) AddFile(f);
  recording_["running"] = false;
  recording_["stopped"] = stopped;
  recording_.erase("seconds_left");
  if (!error.empty()) {
    recording_["error"] = error;
  } else if (!finished) {
    recording_["error"] = finish_error;
  }
  record_.reset();
}

json LiveCamera::SetOne(const Setting &setting) {
  return SettingJson(SendValue(session_, handle_, setting, kLiveViewPolicy));
}

LiveCamera::Geometry LiveCamera::ReadGeometry() {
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
void LiveCamera::RestoreGeometry(const Geometry &before, json *result) {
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
  RefreshParams(Refresh::kAll);
  PublishGeometry();
  std::lock_guard<std::mutex> lock(mutex_);
  (*result)["geometry"] = geometry_;
}

json LiveCamera::ApplyRegion(const SensorRegion &wanted) {
  SensorRegion area = wanted;
  {
    // A crop is read from the sensor's corner: the region keeps its size and starts there.
    std::lock_guard<std::mutex> lock(mutex_);
    if (CropOn()) area.start_column = area.start_row = 0;
  }
  const Geometry before = ReadGeometry();
  json result = SetArea(area);
  if (!result["ok"].get<bool>() && result.contains("status")) {
    RestoreGeometry(before, &result);
    return result;
  }
  RefreshParams(Refresh::kAll);
  PublishGeometry();
  std::lock_guard<std::mutex> lock(mutex_);
  result["geometry"] = geometry_;
  return result;
}

// Sets the image part to the wanted sensor area, within the sensor, at the present binning.
json LiveCamera::SetArea(const SensorRegion &wanted) {
  const FGInstance &r = handle_.Record();
  const int32_t hbin = BinningFactor(handle_, "horizontal_binning");
  const int32_t vbin = BinningFactor(handle_, "vertical_binning");
  if (hbin < 1 || vbin < 1) return Failure("the binning reads back below 1");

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

void LiveCamera::ReadDescriptors() {
  readable_ = ReadableParams(session_, handle_);
  write_only_ = QueryNames(session_.Plugin(), kQueryWriteOnly);
  read_only_ = QueryNames(session_.Plugin(), kQueryReadOnly);
  counters_.clear();
  for (const char *name : kCounterNames) {
    if (ContainsName(readable_, name)) counters_.emplace_back(name);
  }
}

void LiveCamera::RefreshParams(Refresh which) {
  const std::vector<std::string> &names = which == Refresh::kCounters ? counters_ : readable_;
  std::vector<std::pair<std::string, json>> updates;
  std::vector<Vcpar> v;
  for (const std::string &name : names) {
    const bool ro = ContainsName(read_only_, name);
    if (which == Refresh::kReadOnly && !ro) continue;
    json e = json::object();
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
      entry = std::move(e);
    } else {
      entry.update(e);
    }
  }
  if (which != Refresh::kCounters) last_refresh_ = Clock::now();
  // Every setting ends in a full read: the recordings' snapshot follows it.
  if (which == Refresh::kAll) recorder_.ReadSnapshot();
}

void LiveCamera::NoteTemperature() {
  const auto t = param_index_.find("temperature");
  if (t == param_index_.end()) return;
  const json &entry = params_[t->second];
  if (!entry.value("read", json::object()).value("ok", false) ||
      !entry.value("value", json()).is_number()) {
    return;
  }
  const Clock::time_point now = Clock::now();
  const double target =
      recorder_.TargetSet() ? ParamNumber("target_temperature") : std::nan("");
  temperatures_.push_back({now, entry["value"].get<double>(), target});
  while (!temperatures_.empty() && now - temperatures_.front().time > kTemperatureHistory) {
    temperatures_.pop_front();
  }
}

namespace {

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

void LiveCamera::PublishGeometry() {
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
  geometry_ = g;
  open_ = std::move(open);
}

}  // namespace acq
