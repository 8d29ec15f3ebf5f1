// The live view's recordings: folders numbered per recording, the tool's frame writers through
// the frame recorder, and the state and files the page shows.
#include "LiveRecording.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "ApplySetting.h"
#include "FrameOutput.h"
#include "OutputFormats.h"

namespace acq {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr size_t kFilesKept = 1000;
constexpr int64_t kMostRecordedFrames = 1000000;

// The pattern takes one int: record_%03d gives record_007 for 7 and record_1000 for 1000.
std::string Numbered(const char *pattern, int n) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, n);
  return name;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// Exists only while a recording runs: a null record_ means none. It is used without the mutex,
// while state_, the copy made for the page, is changed under it.
struct LiveRecording::Recording {
  const OutputFormatInfo *format = nullptr;
  int64_t total = 0;
  int64_t done = 0;
  fs::path folder;
  Clock::time_point start;
  double skipped_before = 0, lost_before = 0;  // the plug-in's counts when it started
};

LiveRecording::LiveRecording(Session &session, velmora::FgHandle &handle, std::mutex &mutex,
                             std::string out)
    : mutex_(mutex), out_(std::move(out)), recorder_(session, handle) {}

// Defined here because record_ owns a Recording, whose type is complete only in this file.
LiveRecording::~LiveRecording() = default;

json LiveRecording::Formats() {
  json formats = json::array();
  for (const OutputFormatInfo &f : OutputFormats()) {
    if (Offered(f)) {
      formats.push_back({{"name", f.name}, {"label", f.label}, {"one_file", f.one_file}});
    }
  }
  return formats;
}

// Needs the mutex held, as Locked and StateJson do, since all three read state_. is_object comes
// first because value() throws on any other JSON type.
bool LiveRecording::Runs() const { return state_.is_object() && state_.value("running", false); }

json LiveRecording::Locked() const {
  const std::string what = state_.value("kind", "record") == "snap" ? "a snap" : "a recording";
  return {{"ok", false},
          {"locked", true},
          {"error", what + " is running (" + fs::path(state_.value("place", "")).filename()
                        .string() + ", " + std::to_string(state_.value("done", 0)) + " of " +
                        std::to_string(state_.value("total", 0)) +
                        " frames): settings stay as they are until it ends or is stopped, so "
                        "that all its frames are taken alike"}};
}

json LiveRecording::StateJson(Clock::time_point now) const {
  json state = state_;
  // Worked out at each call, so the time goes on between frames; Write changes the state only when
  // a frame arrives.
  if (Runs()) state["elapsed"] = Seconds(now - start_);
  return state;
}

// The frame exposing when a recording starts is taken with the same settings, so a recording
// waits for no fresh exposure: it takes the next frame delivered.
json LiveRecording::Start(int64_t count, const std::string &format, bool snap, bool stream,
                          double skipped, double lost) {
  if (record_) {
    std::lock_guard<std::mutex> lock(mutex_);
    return FailureJson(Locked()["error"].get<std::string>());
  }
  const OutputFormatInfo *f = FindRecordingFormat(format);
  if (!f) return FailureJson("unknown format '" + format + "'");
  // The count is checked for a snap too, although its total is then 1.
  if (count < 1 || count > kMostRecordedFrames) {
    return FailureJson("the number of frames must be 1 to " + std::to_string(kMostRecordedFrames));
  }
  auto rec = std::make_unique<Recording>();
  rec->format = f;
  rec->total = snap ? 1 : count;
  const fs::path out(out_);
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) return FailureJson("cannot create " + out.string() + ": " + ec.message());
  // Every recording gets a folder of its own, so no two runs mix and nothing is overwritten.
  const char *pattern = snap ? "snap_%03d" : "record_%03d";
  for (int n = 1; n < 100000 && rec->folder.empty(); ++n) {
    const fs::path folder = out / Numbered(pattern, n);
    // create_directory answers false for a folder that exists, so the loop goes on: with
    // record_001 and record_002 there, record_003 is used. Testing and creating are one step, so
    // two runs cannot claim one folder.
    if (fs::create_directory(folder, ec)) rec->folder = folder;
  }
  if (rec->folder.empty()) return FailureJson("no free recording name in " + out.string());
  RunSetupInfo &run = recorder_.Run();
  // The wall clock dates the recording; the steady clock next to it measures elapsed time and
  // rates, which a clock adjustment must not disturb.
  run.utc_start = std::chrono::system_clock::now();
  rec->start = Clock::now();
  run.stream = stream;
  rec->skipped_before = skipped;
  rec->lost_before = lost;
  OutputOptions output;
  output.dir = rec->folder.string();
  output.format = f->format;
  output.stack = f->one_file;  // the writer's one-file layout: TIFF stack, FITS cube
  output.planned_frames = rec->total;
  std::string error;
  if (!recorder_.Open(output, &error)) {
    // Removes only an empty folder, whose number is then free again; a folder with something in it
    // stays.
    fs::remove(rec->folder, ec);
    return FailureJson(error);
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
  // Set only after the steps that can refuse the start, so a refused one leaves no recording
  // running.
  record_ = std::move(rec);
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = state;
  start_ = record_->start;
  return json{{"ok", true}, {"recording", state}};
}

// Needs a running recording, as record_ is dereferenced unchecked. The last frame or a failed
// write ends it here, so record_ may be null on return.
void LiveRecording::Write(const LiveFrame &pixels, const GrabTimes &times, double skipped_now,
                          double lost_now) {
  Recording &rec = *record_;
  FrameInfo frame;
  frame.index = rec.done;
  frame.status = FG_OK;
  frame.utc_start = times.utc_start;
  frame.utc_end = times.utc_end;
  // Negative when the grab began before the recording did.
  frame.run_seconds_start = Seconds(times.start - rec.start);
  frame.run_seconds_end = Seconds(times.end - rec.start);
  frame.width = pixels.width;
  frame.height = pixels.height;
  // Only the growth since the start counts: 40 before and 43 now make 3 skipped.
  const double skipped = skipped_now - rec.skipped_before;
  const double lost = lost_now - rec.lost_before;
  // Every grab here leaves the next acquisition pending.
  std::string error;
  if (!recorder_.Write(frame, pixels.pixels.data(), false, &error)) {
    Finish(error, false);
    return;
  }
  ++rec.done;
  {
    const double elapsed = Seconds(times.end - rec.start);
    const double fps = elapsed > 0 ? rec.done / elapsed : 0.0;
    // The lock must end before Finish below, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    state_["done"] = rec.done;
    state_["fps"] = fps;
    // With 30 of 100 frames done in 15 s, fps is 2 and 35 s are left; null while there is no rate.
    state_["seconds_left"] = fps > 0 ? json((rec.total - rec.done) / fps) : json(nullptr);
    state_["skipped"] = int64_t(skipped);
    state_["lost"] = int64_t(lost);
    if (!rec.format->one_file) AddFile(recorder_.Output().FramePath(frame.index));
  }
  if (rec.done == rec.total) Finish("", false);
}

void LiveRecording::AddFile(const std::string &path) {
  files_.push_back(fs::absolute(path).string());
  if (files_.size() > kFilesKept) files_.erase(files_.begin());
}

void LiveRecording::Finish(const std::string &error, bool stopped) {
  Recording &rec = *record_;
  std::string finish_error;
  // Comes before the listing below, which is to show the folder as the recorder left it.
  const bool finished = recorder_.Finish(&finish_error);
  std::vector<std::string> files;
  // Only one-file formats are looked up in the folder; for the others Write has added each frame's
  // path already.
  if (rec.format->one_file) {
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(rec.folder, ec)) {
      if (entry.is_regular_file() && entry.path().extension() != ".part") {
        files.push_back(entry.path().string());
      }
    }
    // directory_iterator gives no fixed order.
    std::sort(files.begin(), files.end());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string &f : files) AddFile(f);
  state_["running"] = false;
  state_["stopped"] = stopped;
  state_.erase("seconds_left");
  // An error from writing a frame goes before one from finishing the recorder.
  if (!error.empty()) {
    state_["error"] = error;
  } else if (!finished) {
    state_["error"] = finish_error;
  }
  // rec refers to the object freed here, so nothing may use it after this line.
  record_.reset();
}

json LiveRecording::Stop() {
  if (!record_) return FailureJson("no recording is running");
  Finish("", true);
  std::lock_guard<std::mutex> lock(mutex_);
  return json{{"ok", true}, {"recording", state_}};
}

}  // namespace acq
