// The live view's camera thread: pipelined grabs, the page's commands between grabs, the rates
// and the state the page polls, with the parameter panel, settings and recordings as parts.
#include "LiveCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>

#include "ApplySetting.h"
#include "CameraSdk.h"
#include "StatusText.h"
#include "velmora_control.h"

namespace acq {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Read-only values (temperature, its status) are read again this often, live or paused.
constexpr auto kRefreshInterval = std::chrono::seconds(1);
// A command waits this long for the camera thread.
constexpr auto kCommandWait = std::chrono::seconds(60);
// A command that ends the running exposure asks again this often until the grab has returned:
// the grab may not have reached its wait when first asked.
constexpr auto kCutShortInterval = std::chrono::milliseconds(10);
// After a failed grab the next one waits, doubling from the first to the longest pause.
constexpr int kFirstRetryMs = 100;
constexpr int kLongestRetryMs = 1000;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

LiveCamera::LiveCamera(Session &session, velmora::FgHandle &handle, LiveCameraOptions options)
    : session_(session),
      handle_(handle),
      options_(std::move(options)),
      recording_(session, handle, mutex_, options_.out),
      panel_(session, handle, recording_.Recorder(), mutex_),
      settings_(session, handle, recording_.Recorder(), panel_, mutex_) {}

// The thread works on the members, so it must be joined before they go; destroying a std::thread
// that is still joinable would end the process.
LiveCamera::~LiveCamera() { Stop(); }

// The parameters are read before the thread starts, so that the first state is complete.
void LiveCamera::Start() {
  recording_.Recorder().Prepare(options_.settings);
  panel_.ReadDescriptors();
  panel_.RefreshParams(LivePanel::Refresh::kAll);
  if (options_.stream) settings_.ChooseStreaming();
  panel_.PublishGeometry();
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
      CancelCameraWait();
      grab_done_.wait_for(lock, kCutShortInterval, [&] { return !in_grab_; });
    }
    lock.unlock();
    thread_.join();
  }
  if (image_.pixels) VReleaseImage(&image_);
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
  const Clock::time_point now = Clock::now();
  const double grab_rate = grab_times_.Over(now, RateWindow()).PerSecond();
  // The camera's own rate is the growth of its frame count, whatever the grabs take of it,
  // counted in the camera's seconds (a simulator may run its clock faster), as its cycle is.
  const Rate acquired = acquired_times_.Over(now, RateWindow());
  const double scale = session_.TimeScale();
  const double camera_rate =
      scale > 0 ? Rate{acquired.count, acquired.seconds * scale}.PerSecond()
                : acquired.PerSecond();
  const double cycle = panel_.Number("kinetic_cycle");

  // The values the state line shows, as JSON and as text; a read that failed keeps its last
  // value and says why.
  json values = json::object(), texts = json::object(), unread = json::object();
  panel_.StateValues(&values, &texts, &unread);
  const bool recording = recording_.Runs();
  const bool acquiring = (live_ || recording) && !retrying_ && !stopping_;
  json exposure = {{"seconds", values.value("exposure", json())}, {"cycle", cycle}};
  if (acquiring) exposure["elapsed"] = Seconds(now - exposure_start_);

  return {{"live", live_},
          {"mode", panel_.Streaming() ? "stream" : "single"},
          {"stream_offered", panel_.StreamOffered()},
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
          {"crop", panel_.CropOn()},
          {"error", error_},
          {"geometry", panel_.Geometry()},
          {"recording", recording_.StateJson(now)},
          {"locked", recording ? recording_.Locked()["error"] : json(nullptr)},
          {"files", recording_.Files()},
          {"out", fs::absolute(options_.out).string()}};
}

json LiveCamera::Params() const { return panel_.Params(); }

json LiveCamera::OpenParams() const { return panel_.OpenParams(); }

json LiveCamera::Temperatures() const { return panel_.Temperatures(); }

json LiveCamera::Run(std::function<json()> command, unsigned needs) {
  auto promise = std::make_shared<std::promise<json>>();
  std::future<json> answer = promise->get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return FailureJson("the live view is stopping");
    commands_.push_back({[promise, command = std::move(command)](bool run) {
                           if (!run) {
                             promise->set_value(
                                 FailureJson("the live view stopped before the command ran"));
                             return;
                           }
                           try {
                             promise->set_value(command());
                           } catch (const std::exception &e) {
                             promise->set_value(FailureJson(e.what()));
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
      CancelCameraWait();
    }
  }
  if (answer.wait_until(deadline) != std::future_status::ready) {
    return FailureJson("the camera did not take the command within 60 s");
  }
  return answer.get();
}

json LiveCamera::Change(std::function<json()> change) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (recording_.Runs()) return recording_.Locked();
  }
  return Run(
      [this, change = std::move(change)] {
        if (recording_.Active()) {
          std::lock_guard<std::mutex> lock(mutex_);
          return recording_.Locked();
        }
        return change();
      },
      kChange);
}

json LiveCamera::SetLive(bool on) {
  bool recording;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recording = recording_.Runs();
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
  return Run([this] { return recording_.Stop(); }, kEndExposure);
}

json LiveCamera::Record(int64_t count, const std::string &format, bool snap) {
  return Run(
      [this, count, format, snap] {
        bool stream;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          stream = panel_.Streaming();
        }
        const auto [skipped, lost] = MissedCounts();
        return recording_.Start(count, format, snap, stream, skipped, lost);
      },
      kBetweenGrabs);
}

void LiveCamera::Loop() {
  for (;;) {
    RunCommands();
    bool grab;
    bool stream_recording;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_) break;
      grab = live_ || recording_.Active();
      stream_recording = recording_.Active() && panel_.Streaming();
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
    if (Clock::now() - panel_.LastRefresh() >= kRefreshInterval) {
      // A camera answers no temperature while it acquires. The acquisition the last grab has
      // just started is ended for the reading (it has barely begun to expose), and the next
      // grab starts another: the cooling stays current at the cost of a few milliseconds. A
      // streaming recording is not broken for it: the plug-in then answers its last reading.
      if (grab && !stream_recording) EndPendingAcquisition();
      panel_.RefreshParams(LivePanel::Refresh::kReadOnly);
      if (!(grab && stream_recording)) {
        recording_.Recorder().ReadTemperature();
        std::lock_guard<std::mutex> lock(mutex_);
        panel_.NoteTemperature();
      }
    }
  }
  if (recording_.Active()) recording_.Finish("the live view stopped", false);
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
    grab_times_.Clear();
    acquired_times_.Clear();
  }
  for (Command &command : batch) command.run(true);
  return true;
}

void LiveCamera::EndPendingAcquisition() {
  session_.MarkMessages();
  handle_.SetParam("do_abort_grab", velmora::IntPar(1));
  pending_ = false;
  // The run's end counts the frames no grab took: the page shows the counts as they now stand.
  panel_.RefreshParams(LivePanel::Refresh::kCounters);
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
    panel_.RefreshParams(LivePanel::Refresh::kCounters);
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
    grab_times_.Add(now, double(grabbed_), RateWindow());
    if (panel_.Has("frames_acquired")) {
      acquired_times_.Add(now, panel_.Number("frames_acquired"), RateWindow());
    }
  }
  frame_ready_.notify_all();
  if (!recording_.Active()) return;
  const auto [skipped, lost] = MissedCounts();
  recording_.Write(*frame, times, skipped, lost);
}

std::pair<double, double> LiveCamera::MissedCounts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {panel_.Number("frames_skipped"), panel_.Number("frames_lost")};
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

}  // namespace acq
