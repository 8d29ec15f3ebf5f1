// The live view's camera thread: pipelined grabs, the page's commands between grabs, the
// parameter snapshot the page shows and the recordings written by the tool's frame writers.
#include "LiveCamera.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>

#include "FrameOutput.h"
#include "ParamLimits.h"
#include "ParamNames.h"
#include "StatusText.h"
#include "velmora_control.h"
#ifndef EMCCD_ACQ_NO_SIM
#include "ATMCD32D.h"
#endif

namespace acq {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The page's camera rate counts the grabs of this last stretch of time.
constexpr auto kRateWindow = std::chrono::seconds(2);
// Read-only values (temperature, its status) are read again this often, live or paused.
constexpr auto kRefreshInterval = std::chrono::seconds(1);
// A command waits this long for the camera thread, which may be inside a long exposure.
constexpr auto kCommandWait = std::chrono::seconds(60);
// After a failed grab the next one waits, doubling from the first to the longest pause.
constexpr int kFirstRetryMs = 100;
// Caps the doubling in GrabOnce: the pauses run 100, 200, 400 and 800 ms, then stay at 1000 ms.
constexpr int kLongestRetryMs = 1000;
// AddFile drops the oldest path once the list grows beyond this.
constexpr size_t kFilesKept = 1000;
// The largest frame count that Record accepts for one recording.
constexpr int64_t kMostRecordedFrames = 1000000;

// One recording format: the name a request carries, the label that goes with it in Formats, and
// the settings for the frame writer. OutputFormat alone does not tell the rows apart: tiff and
// tiff-stack are both kTiff and differ in stack.
struct FormatInfo {
  const char *name;
  const char *label;
  OutputFormat format;
  bool stack;     // the writer's one-file layout (plain TIFF stack, FITS cube)
  // Also decides when paths enter the file list: after each written frame when false, at the end
  // of the recording when true.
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

// FITS rows count only when FitsAvailable says so; the other formats are offered in any case.
bool Offered(const FormatInfo &f) { return f.format != OutputFormat::kFits || FitsAvailable(); }

// Returns a pointer into the constant table, or null. A FITS name without FITS support gives null
// just like an unknown name, so Record refuses both with the same message.
const FormatInfo *FindFormat(const std::string &name) {
  for (const FormatInfo &f : kFormats) {
    if (name == f.name && Offered(f)) return &f;
  }
  return nullptr;
}

// The value list (NAME_values) and description (NAME_description) the plug-in answers for a
// parameter, where it has them.
void AddListAndDescription(velmora::FgHandle &handle, const std::string &name, json *e) {
  std::vector<Vcpar> v;
  if (handle.GetParam((name + "_values").c_str(), &v) == FG_OK) {
    json list = json::array();
    for (const Vcpar &item : v) list.push_back(ValueToJson(item));
    (*e)["values"] = list;
  }
  // The first element is used, so an empty answer must be ruled out too. Where the plug-in does
  // not answer, the entry keeps what it held before.
  if (handle.GetParam((name + "_description").c_str(), &v) == FG_OK && !v.empty()) {
    (*e)["description"] = ValueToJson(v[0]);
  }
}

// A binning factor as the plug-in reads it back; 1 when it does not answer.
int32_t BinningFactor(velmora::FgHandle &handle, const char *name) {
  std::vector<Vcpar> v;
  return handle.GetParam(name, &v) == FG_OK && !v.empty() ? v[0].value.i : 1;
}

// The pattern must hold exactly one int conversion: "snap_%03d" with 7 gives snap_007, and with
// 1000 it gives snap_1000, since the width is a minimum.
std::string Numbered(const char *pattern, int n) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, n);
  return name;
}

// The status of a plug-in call as the page shows it.
json StatusJson(int32_t status, const std::vector<std::string> &messages) {
  const char *meaning = StatusMeaning(status);
  json annotated = json::array();
  for (const std::string &m : messages) annotated.push_back(AnnotateMessage(m));
  // A status without a known meaning comes as a null pointer, which must not be turned into a
  // string; the page gets an empty one.
  return {{"ok", status == FG_OK},
          {"status", status},
          {"meaning", meaning ? meaning : ""},
          {"messages", annotated}};
}

// The answer for a command that failed before or outside a plug-in call: it has an error text and
// no status, unlike the answers of StatusJson.
json Failure(const std::string &error) { return {{"ok", false}, {"error", error}}; }

}  // namespace

// A running recording. It belongs to the camera thread, which creates, fills and resets it without
// the mutex; recording_ is the copy that State reads under the mutex.
struct LiveCamera::Recording {
  const FormatInfo *format = nullptr;
  int64_t total = 0;
  // Frames written so far, which makes it the index of the next frame as well. Failed grabs do not
  // count, so a recording goes on until total frames are written or something ends it early.
  int64_t done = 0;
  fs::path folder;
  RunSetupInfo run;
  Clock::time_point start;
  FrameOutput output;
};

LiveCamera::LiveCamera(Session &session, velmora::FgHandle &handle, LiveCameraOptions options)
    : session_(session), handle_(handle), options_(std::move(options)) {}

// The thread works on the members, so it must be joined before they go; destroying a std::thread
// that is still joinable would end the process.
LiveCamera::~LiveCamera() { Stop(); }

// Call it once: assigning to a std::thread that is still joinable ends the process.
void LiveCamera::Start() { thread_ = std::thread([this] { Loop(); }); }

void LiveCamera::Stop() {
  {
    // Set under the mutex so that a thread between testing its condition and going to sleep cannot
    // miss the wake-up. From here on Run refuses new commands.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // The first condition wakes the camera thread from its idle wait or retry pause, the second the
  // callers of WaitFrame.
  command_ready_.notify_all();
  frame_ready_.notify_all();
#ifndef EMCCD_ACQ_NO_SIM
  // A grab may be waiting out a long exposure: the SDK's one call meant for another thread
  // ends that wait, so stopping takes no longer than the grab's own clean-up.
  if (thread_.joinable()) CancelWait();
#endif
  if (thread_.joinable()) thread_.join();
  // Only after the join, because until then the camera thread grabs into image_.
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
  // Tested again after the wait: on a timeout there is nothing new and the caller gets null, while
  // a stop still hands out a frame the caller has not seen.
  if (frame_ && frame_->sequence != after) return frame_;
  return nullptr;
}

json LiveCamera::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  double rate = 0.0;
  // A rate needs two grabs, and n times enclose n - 1 intervals: 21 grabs over 2 s give 20 / 2 =
  // 10 frames per second.
  if (grab_times_.size() >= 2) {
    const double span =
        std::chrono::duration<double>(grab_times_.back() - grab_times_.front()).count();
    // Two equal times would divide by zero, so the rate stays 0.
    if (span > 0) rate = double(grab_times_.size() - 1) / span;
  }
  json cooling = json::object();
  for (const json &p : params_) {
    const std::string name = p.value("name", "");
    if (name == "temperature" || name == "temperature_status" || name == "target_temperature" ||
        name == "cooler") {
      cooling[name] = p;
    }
  }
  return {{"live", live_},
          {"grabbed", grabbed_},
          {"failed", failed_},
          {"frame", frame_ ? frame_->sequence : 0},
          {"camera_fps", rate},
          {"error", error_},
          {"geometry", geometry_},
          {"cooling", cooling},
          {"recording", recording_},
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

// Hands a command to the camera thread and waits for its answer, so that plug-in calls stay on one
// thread. It must not be called from a command itself: the camera thread would then wait for its
// own queue. Commands take the mutex when they need it, so the caller must not hold it either.
json LiveCamera::Run(std::function<json()> command) {
  // Shared between the caller and the queued command, because the caller may give up after
  // kCommandWait while the command is still queued and will set its answer later.
  auto promise = std::make_shared<std::promise<json>>();
  std::future<json> answer = promise->get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the same lock as the push. A command is therefore either refused here or in the
    // queue before Loop empties it for the last time, and none stays without an answer.
    if (stopping_) return Failure("the live view is stopping");
    commands_.push_back([promise, command = std::move(command)](bool run) {
      // Loop passes false for commands left over when it ends, so that their callers do not have
      // to wait for the timeout.
      if (!run) {
        promise->set_value(Failure("the live view stopped before the command ran"));
        return;
      }
      try {
        promise->set_value(command());
      } catch (const std::exception &e) {
        // An exception turns into an error answer here; leaving the thread function, it would end
        // the process.
        promise->set_value(Failure(e.what()));
      }
    });
  }
  command_ready_.notify_all();
  if (answer.wait_for(kCommandWait) != std::future_status::ready) {
    return Failure("the camera did not take the command within 60 s");
  }
  return answer.get();
}

json LiveCamera::SetParam(const std::string &name, const std::string &text) {
  return Run([this, name, text] {
    Setting setting;
    std::string error;
    if (!ParseSetting(name + "=" + text, &setting, &error)) return Failure(error);
    // A listed value is sent as the plug-in lists it, so that no rounding picks another one;
    // any other goes to the plug-in as typed, and its answer (or a differing read-back) shows.
    const AllowedInfo allowed = AllowedFor(handle_, setting.name);
    TypeSetting(allowed.values, &setting);
    MatchListed(allowed.values, &setting);
    json result = SetOne(setting.name, ToVcpar(setting), setting.text);
    std::vector<Vcpar> read;
    // Names that begin with do_ are not read back. The comparison is made only after an accepted
    // setting and a successful read, and a difference adds a warning without turning the answer
    // into a failure.
    if (result["ok"] == true && setting.name.rfind("do_", 0) != 0 &&
        ReadParam(handle_, setting.name, &read) == FG_OK &&
        !ReadsBackAsAsked(setting, read, allowed.values)) {
      result["warning"] = "reads back as " + FormatValues(read) + ", not " + setting.text +
                          " as asked";
    }
    if (result["ok"] == true && EqualsIgnoringCase(setting.name, "target_temperature")) {
      // Record copies this into the run information of each recording started from then on.
      target_set_ = true;
    }
    // One setting may change other values and limits, so everything is read again before the
    // answer goes out.
    RefreshParams(false);
    PublishGeometry();
    return result;
  });
}

json LiveCamera::SetRegion(const SensorRegion &region) {
  return Run([this, region] { return ApplyRegion(region); });
}

json LiveCamera::FullSensor() {
  return Run([this] {
    const FGInstance &r = handle_.Record();
    // Given in sensor pixels; ApplyRegion divides by the binning, so 1024 sensor columns at factor
    // 2 become an image width of 512.
    return ApplyRegion({0, 0, r.width_max, r.height_max});
  });
}

json LiveCamera::SetBinning(int32_t factor) {
  return Run([this, factor] {
    // The sensor area stays what it was; only its division into binned pixels changes.
    const FGOpenParams &p = handle_.Record().params;
    int32_t hbin, vbin;
    {
      // The lock ends with this block, because RefreshParams and PublishGeometry below take the
      // same mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      hbin = geometry_.value("horizontal_binning", 1);
      vbin = geometry_.value("vertical_binning", 1);
    }
    // Must be worked out before the factor changes, since p refers to the record in use. For
    // example, 256 binned pixels at factor 2 cover 512 sensor pixels, which ApplyRegion turns into
    // 128 at factor 4.
    const SensorRegion area{p.start_column, p.start_row, p.image_width * hbin,
                            p.image_height * vbin};
    json result = SetOne("binning", velmora::IntPar(factor), std::to_string(factor));
    RefreshParams(false);
    PublishGeometry();
    const FGInstance &r = handle_.Record();
    const bool whole = area.start_column == 0 && area.start_row == 0 &&
                       area.width == r.width_max && area.height == r.height_max;
    // After a refused factor, or when the area was the whole sensor, no region is set. Otherwise
    // the answer is that of ApplyRegion, with its steps and the new geometry.
    if (!result["ok"].get<bool>() || whole) return result;
    return ApplyRegion(area);
  });
}

json LiveCamera::SetLive(bool on) {
  return Run([this, on] {
    std::lock_guard<std::mutex> lock(mutex_);
    // Switching live off does not stop a recording, since Loop goes on grabbing while record_ is
    // set.
    live_ = on;
    return json{{"ok", true}, {"live", on}};
  });
}

json LiveCamera::Record(int64_t count, const std::string &format, bool snap) {
  return Run([this, count, format, snap] {
    // Commands run on the camera thread, which owns record_, so this test needs no lock.
    if (record_) return Failure("a recording is running");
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
    // An existing folder is no error for create_directories; only a real failure sets ec.
    if (ec) return Failure("cannot create " + out.string() + ": " + ec.message());
    // Every recording gets a folder of its own, so no two runs mix and nothing is overwritten.
    const char *pattern = snap ? "snap_%03d" : "record_%03d";
    for (int n = 1; n < 100000 && rec->folder.empty(); ++n) {
      const fs::path folder = out / Numbered(pattern, n);
      // create_directory returns true only if it made the folder, so a number already taken moves
      // on to the next one, and creating and claiming the name are one step.
      if (fs::create_directory(folder, ec)) rec->folder = folder;
    }
    if (rec->folder.empty()) return Failure("no free recording name in " + out.string());
    rec->run = run_;
    rec->run.open = OpenRecordJson(handle_.Record());
    rec->run.target_set = target_set_;
    rec->run.utc_start = std::chrono::system_clock::now();
    rec->start = Clock::now();
    OutputOptions output;
    output.dir = rec->folder.string();
    output.format = f->format;
    output.stack = f->stack;
    output.planned_frames = rec->total;
    const FGOpenParams &p = handle_.Record().params;
    std::string error;
    // Bytes of one frame at 2 bytes per pixel; the 64-bit factor comes first so that the product
    // is not formed in 32 bits.
    if (!rec->output.Open(output, int64_t{2} * p.image_width * p.image_height, &error)) {
      // Removes the folder only if it is empty; the error code keeps a refusal from throwing.
      fs::remove(rec->folder, ec);
      return Failure(error);
    }
    json state = {{"kind", snap ? "snap" : "record"},
                  {"format", f->name},
                  {"total", rec->total},
                  {"done", 0},
                  {"running", true},
                  {"place", fs::absolute(rec->folder).string()}};
    record_ = std::move(rec);
    // Taken only now, so that creating folders and opening files does not hold up State and the
    // frame readers.
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = state;
    return json{{"ok", true}, {"recording", state}};
  });
}

void LiveCamera::Loop() {
  // The name lists must be there before RefreshParams, which goes through them, and the geometry
  // before the first command, as SetBinning takes the binning from it.
  ReadDescriptors();
  RefreshParams(false);
  PublishGeometry();
  for (;;) {
    RunCommands();
    bool grab;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_) break;
      // A recording needs frames even when the live view is switched off.
      grab = live_ || record_;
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
      // grab starts another: the cooling stays current at the cost of a few milliseconds.
      if (grab) EndPendingAcquisition();
      // While grabbing, only the read-only values are read again; when idle, everything is.
      RefreshParams(grab);
    }
  }
  // Closes the files with the frames written so far, as nothing would complete them once the loop
  // has ended.
  if (record_) FinishRecording("the live view stopped");
  EndPendingAcquisition();
  std::deque<std::function<void(bool)>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is set by now, so Run adds nothing after this swap and each remaining caller gets
    // an answer.
    left.swap(commands_);
  }
  for (auto &command : left) command(false);
}

bool LiveCamera::RunCommands() {
  std::deque<std::function<void(bool)>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out so that the commands run without the mutex, which they take themselves. Commands
    // that arrive meanwhile wait for the next round.
    batch.swap(commands_);
  }
  if (batch.empty()) return false;
  // A setting must reach an idle camera; the next grab starts a fresh acquisition with it.
  EndPendingAcquisition();
  for (auto &command : batch) command(true);
  return true;
}

void LiveCamera::EndPendingAcquisition() {
  session_.MarkMessages();
  handle_.SetParam("do_abort_grab", velmora::IntPar(1));
}

void LiveCamera::GrabOnce() {
  session_.MarkMessages();
  GrabTimes times;
  times.start = Clock::now();
  times.utc_start = std::chrono::system_clock::now();
  const int32_t status = handle_.GrabAsync(options_.max_delay, &image_);
  times.end = Clock::now();
  times.utc_end = std::chrono::system_clock::now();
  if (status == FG_OK) {
    consecutive_failures_ = 0;
    Publish(image_, times);
    return;
  }
  ++consecutive_failures_;
  NoteFailure(status, session_.MessagesSinceMark());
  // The first failure gives 100 << 0 = 100 ms, the fourth 800, the fifth 1600, cut to 1000.
  // Limiting the shift to 4 keeps a long run of failures from overflowing the int.
  const int pause =
      std::min(kLongestRetryMs, kFirstRetryMs << std::min(consecutive_failures_ - 1, 4));
  std::unique_lock<std::mutex> lock(mutex_);
  // A new command or a stop ends the pause early.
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
  // A copy, because the next grab uses image_ again while readers may still hold this frame.
  frame->pixels.assign(pixels, pixels + size_t(image.width) * size_t(image.height));
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbers start at 1, so the 0 that State reports means no frame yet. The number is set before
    // the frame is shared; afterwards the frame does not change.
    frame->sequence = frame_ ? frame_->sequence + 1 : 1;
    frame_ = frame;
    ++grabbed_;
    error_ = nullptr;
    grab_times_.push_back(now);
    // Two times always stay, so that slow grabs have a rate too: with one every 5 s, the last two
    // give 1 / 5 = 0.2 frames per second.
    while (grab_times_.size() > 2 && now - grab_times_.front() > kRateWindow) {
      grab_times_.pop_front();
    }
  }
  frame_ready_.notify_all();
  // Outside the lock and after the wake-up, so that writing to disk does not delay the viewers.
  if (record_) WriteToRecording(*frame, times);
}

// failed_ counts the failures of the whole session, in_a_row those since the last good frame. The
// error stays in State until Publish clears it.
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
  frame.run_seconds_start = std::chrono::duration<double>(times.start - rec.start).count();
  frame.run_seconds_end = std::chrono::duration<double>(times.end - rec.start).count();
  frame.width = pixels.width;
  frame.height = pixels.height;
  // The values the page shows: read back after every setting, the temperature every second.
  frame.params = json::object();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const json &p : params_) {
      // A parameter that has never been read has no value and is left out.
      if (p.contains("value")) frame.params[p["name"].get<std::string>()] = p["value"];
    }
  }
  FillReportedFields(frame.params, rec.run.open, rec.run.target_set, &frame);
  std::string error;
  if (!rec.output.Write(rec.run, frame, pixels.pixels.data(), &error)) {
    // FinishRecording destroys the object rec refers to, so nothing may use rec afterwards; hence
    // the return here and the same call as the last statement below.
    FinishRecording(error);
    return;
  }
  ++rec.done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recording_["done"] = rec.done;
    if (!rec.format->one_file) AddFile(rec.output.FramePath(frame.index));
  }
  if (rec.done == rec.total) FinishRecording("");
}

// The caller must hold the mutex, since State reads files_.
void LiveCamera::AddFile(const std::string &path) {
  files_.push_back(fs::absolute(path).string());
  if (files_.size() > kFilesKept) files_.erase(files_.begin());
}

// Completes the recording's files (a stack or cube with the frames taken so far); error says
// why it ended early.
void LiveCamera::FinishRecording(const std::string &error) {
  Recording &rec = *record_;
  std::string finish_error;
  const bool finished = rec.output.Finish(rec.run, &finish_error);
  std::vector<std::string> files;
  // One-file formats are listed from the folder, sorted by name, without leftovers still named
  // .part. Files of the other formats were added frame by frame.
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
  // The reason the recording ended early takes precedence over an error from closing the files,
  // which often follows from it.
  if (!error.empty()) {
    recording_["error"] = error;
  } else if (!finished) {
    recording_["error"] = finish_error;
  }
  record_.reset();
}

// Sets one parameter and reports both sides: the status and messages of the call, what was sent,
// and the value read back, null if it cannot be read. The messages are taken before the read-back,
// so that its own do not mix in.
json LiveCamera::SetOne(const std::string &name, const Vcpar &value, const std::string &shown) {
  session_.MarkMessages();
  const int32_t status = handle_.SetParam(name.c_str(), value);
  json result = StatusJson(status, session_.MessagesSinceMark());
  result["name"] = name;
  result["sent"] = shown;
  result["type"] = ValueTypeName(value.type);
  std::vector<Vcpar> back;
  result["value"] =
      handle_.GetParam(name.c_str(), &back) == FG_OK ? ValuesToJson(back) : json(nullptr);
  return result;
}

json LiveCamera::ApplyRegion(const SensorRegion &wanted) {
  const FGInstance &r = handle_.Record();
  const int32_t hbin = BinningFactor(handle_, "horizontal_binning");
  const int32_t vbin = BinningFactor(handle_, "vertical_binning");
  // BinningFactor gives 1 for a missing answer, but an answer of 0 would get through and divide by
  // zero below.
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
    // At least one binned pixel must fit behind the start: on 1024 sensor pixels at factor 2, a
    // wanted start of 1023 becomes 1022. Negative starts become 0.
    start = std::clamp(start, 0, std::max(0, sensor - bin));
    // Cut at the sensor edge, then rounded down to whole binned pixels: an extent of 101 at factor
    // 2 gives 50. Zero or negative extents give 1.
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
      json step = SetOne(name, velmora::IntPar(value), std::to_string(value));
      steps.push_back(step);
      if (!step["ok"].get<bool>()) {
        // The refused step becomes the whole answer and ends both loops. Steps already taken stay
        // in force, which the steps list and the geometry read again below make visible.
        result = step;
        break;
      }
    }
    if (!result["ok"].get<bool>()) break;
  }
  result["steps"] = steps;
  RefreshParams(false);
  PublishGeometry();
  std::lock_guard<std::mutex> lock(mutex_);
  result["geometry"] = geometry_;
  return result;
}

void LiveCamera::ReadDescriptors() {
  // Read once when the thread starts; RefreshParams relies on these lists from then on.
  readable_ = ReadableParams(session_, handle_);
  write_only_ = QueryNames(session_.Plugin(), kQueryWriteOnly);
  read_only_ = QueryNames(session_.Plugin(), kQueryReadOnly);
}

void LiveCamera::RefreshParams(bool read_only) {
  json entries;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Works on a copy, so that the slow plug-in reads happen without the lock. No update is lost,
    // as only the camera thread writes params_.
    entries = params_;
  }
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < entries.size(); ++i) index[entries[i]["name"].get<std::string>()] = i;
  // Finds the entry of a name or appends one. The reference holds only until the next append,
  // which may move the entries, so it must not be kept across calls.
  auto entry = [&](const std::string &name, const char *access) -> json & {
    auto it = index.find(name);
    if (it != index.end()) return entries[it->second];
    index[name] = entries.size();
    entries.push_back({{"name", name}, {"access", access}});
    return entries.back();
  };

  std::vector<Vcpar> v;
  for (const std::string &name : readable_) {
    const bool ro = ContainsName(read_only_, name);
    if (read_only && !ro) continue;
    json &e = entry(name, ro ? "ro" : "rw");
    session_.MarkMessages();
    const int32_t status = handle_.GetParam(name.c_str(), &v);
    if (status == FG_OK) {
      e["value"] = ValuesToJson(v);
      if (!v.empty()) e["type"] = ValueTypeName(v[0].type);
      e["read"] = StatusJson(status, {});
    } else {
      // The last value read stays on the page, marked with the refusal.
      e["read"] = StatusJson(status, session_.MessagesSinceMark());
    }
    // The quick refresh stops here: value lists, limits and units stay as the last full refresh
    // left them.
    if (read_only) continue;
    AddListAndDescription(handle_, name, &e);
    const json allowed = AllowedJson(AllowedFor(handle_, name));
    if (!allowed.is_null()) e["allowed"] = allowed;
    // UnitOf gives an empty string for a parameter without a unit, and the entry then has no unit
    // key.
    if (const char *unit = UnitOf(name); *unit) e["unit"] = unit;
  }
  if (!read_only) {
    for (const std::string &name : write_only_) {
      AddListAndDescription(handle_, name, &entry(name, "wo"));
    }
  }
  // Taken after the reads, so the interval runs from the end of one refresh, however long it took.
  last_refresh_ = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  params_ = entries;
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
  // The members are JSON values, so numbers, strings and flags fit into one table; the trigger is
  // compared with 0 to appear as true or false.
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
    // Reads the integer member, so entries of another type are passed over.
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
  // All plug-in calls are done by now, and both copies change under one lock, so readers never see
  // a new geometry_ beside an old open_ while holding the mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  geometry_ = g;
  open_ = std::move(open);
}

}  // namespace acq
