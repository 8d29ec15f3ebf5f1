// The grab command: frames grabbed synchronously or pipelined, written as TIFF, OME-TIFF or FITS
// with their applied state, a PNG preview of the last frame and a timing summary.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>

#include "ATMCD32D.h"
#include "Commands.h"
#include "ExitCodes.h"
#include "FrameRecorder.h"
#include "GrabStats.h"
#include "ImageFiles.h"
#include "Interrupts.h"
#include "OutputFolder.h"
#include "ParamLimits.h"
#include "ParamNames.h"
#include "StatusText.h"
#include "TextTable.h"
#include "velmora_control.h"

namespace acq {
namespace {

using Clock = std::chrono::steady_clock;

// A second signal cancels the grab's wait for up to a second, the watcher's grace time.
constexpr int kCancelTries = 50;
constexpr std::chrono::milliseconds kCancelInterval{20};

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Progress on stderr: a bar redrawn in place on a terminal, a line every second otherwise.
class Progress {
 public:
  explicit Progress(int64_t total) : total_(total), tty_(isatty(STDERR_FILENO) == 1) {}

  void Update(int64_t done, int64_t failed, double seconds, int64_t frames) {
    const Clock::time_point now = Clock::now();
    const bool last = done >= total_;
    const auto every = tty_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
    if (!last && shown_ && now - last_shown_ < every) return;
    if (!shown_ && !tty_ && !last) {
      // The first line comes after a second, as every other.
      if (first_update_ == Clock::time_point{}) first_update_ = now;
      if (now - first_update_ < every) return;
    }
    last_shown_ = now;
    shown_ = true;
    ProgressInfo info;
    info.done = done;
    info.total = total_;
    info.failed = failed;
    info.grabbed = frames;
    info.elapsed = seconds;
    const std::string text = ProgressText(info);
    if (tty_) {
      constexpr int kWidth = 30;
      const int filled = total_ > 0 ? int(kWidth * done / total_) : kWidth;
      std::fprintf(stderr, "\r[%s%s] %s\033[K", std::string(filled, '#').c_str(),
                   std::string(kWidth - filled, '.').c_str(), text.c_str());
      std::fflush(stderr);
      drawn_ = true;
      return;
    }
    std::fprintf(stderr, "grab: %s\n", text.c_str());
  }

  // Ends a drawn bar's line so that other output starts on a line of its own.
  void Break() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  int64_t total_;
  bool tty_;
  bool drawn_ = false;
  bool shown_ = false;
  Clock::time_point last_shown_{};
  Clock::time_point first_update_{};
};

std::string FormatName(OutputFormat format) {
  switch (format) {
    case OutputFormat::kOmeTiff:
      return "OME-TIFF";
    case OutputFormat::kFits:
      return "FITS";
    default:
      return "16-bit TIFF";
  }
}

std::string Fixed(double v, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// What the camera took and what became of it, as the plug-in counts it at the end of the run.
struct CameraFramesInfo {
  bool read = false;  // the plug-in answered every count
  int32_t acquired = 0, delivered = 0, skipped = 0, lost = 0, frame_index = 0;
  double kinetic_cycle_s = 0.0;  // 0: not answered
};

// The counts at the end of the run, which is ended first: the plug-in counts the frames a run
// still held only when it ends. The kinetic cycle as the camera gave it before the run, as it
// answers none while it acquires.
CameraFramesInfo ReadCameraFrames(velmora::FgHandle &handle, const nlohmann::json &snapshot) {
  handle.SetParam("do_abort_grab", velmora::IntPar(1));
  auto read = [&handle](const char *name, Vcpar *value) {
    std::vector<Vcpar> values;
    if (handle.GetParam(name, &values) != FG_OK || values.size() != 1) return false;
    *value = values[0];
    return true;
  };
  CameraFramesInfo info;
  Vcpar acquired{}, delivered{}, skipped{}, lost{}, index{};
  if (!read("frames_acquired", &acquired) || !read("frames_delivered", &delivered) ||
      !read("frames_skipped", &skipped) || !read("frames_lost", &lost) ||
      !read("frame_index", &index)) {
    return info;
  }
  info.read = true;
  info.acquired = acquired.value.i;
  info.delivered = delivered.value.i;
  info.skipped = skipped.value.i;
  info.lost = lost.value.i;
  info.frame_index = index.value.i;
  const auto cycle = snapshot.find("kinetic_cycle");
  if (cycle != snapshot.end() && cycle->is_number() && cycle->get<double>() > 0) {
    info.kinetic_cycle_s = cycle->get<double>();
  }
  return info;
}

std::string CameraFramesText(const CameraFramesInfo &info) {
  if (!info.read) return std::string();
  std::string text = "acquired " + std::to_string(info.acquired) + ", delivered " +
                     std::to_string(info.delivered) + ", skipped " +
                     std::to_string(info.skipped) + ", lost " + std::to_string(info.lost) +
                     "; last frame index " + std::to_string(info.frame_index);
  if (info.kinetic_cycle_s > 0) {
    text += "; kinetic cycle " + Fixed(info.kinetic_cycle_s * 1000, 3) + " ms (at most " +
            Fixed(1 / info.kinetic_cycle_s, 2) + " frames/s)";
  }
  return text;
}

// Writes under a temporary name and renames, so the file is either whole or absent; when only
// the rename fails the summary stays in the .part file, which the error names.
bool WriteJsonFile(const std::string &path, const nlohmann::json &j, std::string *error) {
  const std::string part = path + ".part";
  std::FILE *file = std::fopen(part.c_str(), "w");
  if (!file) {
    *error = "cannot create " + part + ": " + std::strerror(errno);
    return false;
  }
  const std::string text = j.dump(2) + "\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int saved = errno;
  if (std::fclose(file) != 0 || !written) {
    *error = "cannot write " + part + ": " + std::strerror(written ? errno : saved);
    std::remove(part.c_str());
    return false;
  }
  return CommitPart(path, false, "the summary is in", error);
}

// The oldest age of a frame the plug-in accepts when the user gives none: two kinetic cycles,
// so that a pending frame is never too old only because the camera is slow, and 5000 ms at
// the least. Run till abort counts the age in the camera's cycles (its own milliseconds);
// pipelined single scans by the host's clock (real milliseconds).
double DefaultMaxDelay(const Session &session, bool stream, std::optional<double> cycle_s) {
  constexpr double kLeastMs = 5000.0;
  if (!cycle_s) return kLeastMs;
  double cycle_ms = *cycle_s * 1000.0;
  if (!stream) cycle_ms = session.TimeScale() > 0 ? cycle_ms / session.TimeScale() : 0.0;
  return std::max(kLeastMs, std::ceil(2 * cycle_ms));
}

// Settings that make every grab fail or cost double, said before the run starts. The camera's
// cycle is in its own seconds; the plug-in's time-out and age limit are in real milliseconds.
void WarnAboutTiming(Session &session, velmora::FgHandle &handle, const GrabOptions &o,
                     std::optional<double> cycle) {
  if (session.TimeScale() <= 0) return;
  if (!cycle) return;
  const double cycle_ms = *cycle * 1000.0 / session.TimeScale();
  const bool timeout_set = SettingsName(o.settings, "grab_timeout");
  std::vector<Vcpar> timeout;
  // Without a time-out of the user's the plug-in derives one from the cycle.
  if (timeout_set && handle.GetParam("grab_timeout", &timeout) == FG_OK && timeout.size() == 1 &&
      timeout[0].type == VPAR_INT && timeout[0].value.i != -1 && timeout[0].value.i < cycle_ms) {
    std::fprintf(stderr,
                 "warning: grab_timeout %d ms is shorter than the kinetic cycle (%s ms): every "
                 "grab will time out\n",
                 timeout[0].value.i, ShortReal(std::round(cycle_ms)).c_str());
  }
  // Run till abort counts a frame's age in cycles behind the newest: none is ever replaced. The
  // default follows the cycle; only a limit the user gave can be too short.
  if (o.async && !o.stream && o.max_delay && cycle_ms > *o.max_delay) {
    std::fprintf(stderr,
                 "warning: --async: the kinetic cycle (%s ms) exceeds --max-delay %s ms, so every "
                 "pending frame is too old and a fresh one is grabbed in its place: each frame "
                 "costs two exposures; give --max-delay above the cycle\n",
                 ShortReal(std::round(cycle_ms)).c_str(), ShortReal(*o.max_delay).c_str());
  }
}

// The tallies of a run's grabs.
struct GrabTally {
  int64_t failed = 0, grabbed = 0, attempted = 0;
  int64_t failed_in_a_row = 0;
  Clock::time_point failing_since{};  // start of the first failed grab in a row
  double failing_seconds = 0.0;       // from the first grab of each failed row to the next frame
  std::map<int32_t, int64_t> failures;  // failed grabs by status
  std::vector<double> latencies;        // ms, one per grabbed frame
  bool aborted = false;                 // a signal aborted the frame in progress
  bool output_failed = false, write_failed = false;
  double seconds = 0.0;                 // the grabs' time, writing included
};

// The last frame grabbed, for the preview.
struct LastFrameInfo {
  std::vector<uint16_t> pixels;
  int32_t width = 0, height = 0;
};

// One run of the grab command, in the order its steps run: Prepare, GrabFrames, Finish, then
// the summary and its exit status.
class GrabRun {
 public:
  GrabRun(Session &session, const GrabOptions &o)
      : session_(session),
        o_(o),
        handle_(session.Plugin()),
        preview_path_((std::filesystem::path(o.out) / kPreviewName).string()),
        recorder_(session, handle_),
        write_frames_(o.tiff != TiffLayout::kNone),
        progress_(o.count) {}

  // The output directory, the camera with its settings and the frame files; kExitOk, or the
  // status the run ends with before any grab.
  int Prepare();
  // Grabs until the count is reached, a signal stops the run, too many grabs failed or a frame
  // could not be written.
  void GrabFrames();
  // Closes the frame files and the camera and writes the preview of the last frame.
  void Finish();
  void PrintSummary();
  int ExitCode() const;
  // Every figure of the summary, for scripts; returns the exit status, kExitOutput when the file
  // cannot be written.
  int WriteSummaryJson(int code);

 private:
  int OpenCamera();
  void FillRunSetup();
  int OpenFrameFiles();
  // From here on a second signal cancels the grab in progress and closes the files.
  void WatchSecondSignal();
  // One grab and its frame file; false when the run stops.
  bool GrabFrame(int64_t i);
  // Counts a failed grab and waits before the next when grabs fail in a row; false when the
  // run stops.
  bool CountFailure(int64_t i, int32_t status, Clock::time_point t0);
  // The time grabs failed in a row so far, ended at until.
  void EndFailingRow(Clock::time_point until);
  // The frame's file, its timing in *frame; false when it could not be written.
  bool WriteFrame(int64_t i, FrameInfo *frame, const uint16_t *pixels);

  Session &session_;
  const GrabOptions &o_;
  double max_delay_ = 5000.0;  // ms: the user's, or the default that follows the camera
  velmora::FgHandle handle_;
  bool software_trigger_ = false;
  Setting force_;
  const std::string preview_path_;
  // Frame files: the record of each frame is filled once and every writer takes it.
  FrameRecorder recorder_;
  const bool write_frames_;
  // Held while a file is written or closed, so that an exit on a second signal never cuts one.
  std::mutex output_mutex_;
  std::atomic<bool> in_grab_{false};
  Progress progress_;
  Vimage image_{};
  LastFrameInfo last_;
  GrabTally tally_;
  Clock::time_point start_{};
  CameraFramesInfo camera_frames_;
  bool preview_written_ = false;
};

int GrabRun::Prepare() {
  if (int code = SelectSimulatorFrames(o_.pattern, o_.seed)) return code;
  // Checked before the camera is opened, so a refused directory or summary file costs nothing.
  if (!o_.summary_json.empty()) {
    if (int code = CheckWritableFile(o_.summary_json, "--summary-json")) return code;
  }
  const bool writes = o_.tiff != TiffLayout::kNone || o_.preview;
  if (writes) {
    if (int code = PrepareOutputDirectory(o_.out, o_.overwrite)) return code;
  }
  // A signal from here on stops the run after the current frame.
  StopAfterSignal();
  if (int code = OpenCamera()) return code;
  FillRunSetup();
  if (int code = OpenFrameFiles()) return code;
  WatchSecondSignal();
  return kExitOk;
}

int GrabRun::OpenCamera() {
  if (int code = session_.Open(&handle_, o_.open)) return code;
  if (o_.series) {
    const std::vector<std::string> series = {"acquisition_mode=kinetic_series",
                                             "number_kinetics=" + std::to_string(o_.count)};
    if (int code = session_.ApplySettings(&handle_, series)) return code;
  } else if (o_.stream) {
    if (int code = session_.ApplySettings(&handle_, {"acquisition_mode=run_till_abort"})) {
      return code;
    }
  }
  if (int code = session_.ApplySettings(&handle_, o_.settings)) return code;
  // Read with the camera idle, before the first grab starts an acquisition.
  const std::optional<double> cycle = KineticCycleSeconds();
  max_delay_ = o_.max_delay ? *o_.max_delay : DefaultMaxDelay(session_, o_.stream, cycle);
  WarnAboutTiming(session_, handle_, o_, cycle);
  recorder_.Prepare(o_.settings);
  // With the software trigger each acquisition waits for do_force_trigger; only a pending
  // acquisition (asynchronous grabs) can be triggered before the grab waits for it.
  std::vector<Vcpar> trigger;
  software_trigger_ = handle_.GetParam("trigger_source", &trigger) == FG_OK &&
                      trigger.size() == 1 && FormatValue(trigger[0]) == "software";
  if (software_trigger_ && !o_.async) {
    std::fprintf(stderr,
                 "error: trigger_source software needs --mode stream (or --async): the tool "
                 "then triggers each pending acquisition, and the camera takes software "
                 "triggers only while it runs till abort\n");
    return kExitUsage;
  }
  force_.name = "do_force_trigger";
  force_.text = "1";
  force_.type = VPAR_INT;
  force_.integer = 1;
  return kExitOk;
}

void GrabRun::FillRunSetup() {
  RunSetupInfo &run = recorder_.Run();
  run.version = EMCCD_ACQ_VERSION;
  run.async = o_.async;
  run.stream = o_.stream;
  if (o_.async) run.max_delay_ms = max_delay_;
  run.simulator = SimulatorDescription(o_.pattern, o_.seed);
  run.pixel_size_um = o_.pixel_size_um;
  run.magnification = o_.magnification;
}

int GrabRun::OpenFrameFiles() {
  OutputOptions output_options;
  output_options.dir = o_.out;
  output_options.format = o_.format;
  output_options.stack = o_.format == OutputFormat::kFits ? !o_.fits_per_frame
                                                          : o_.tiff == TiffLayout::kMultiPage;
  output_options.planned_frames = o_.count;
  output_options.sync_frame_files = o_.sync;
  std::string error;
  if (write_frames_ && !recorder_.Open(output_options, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kExitOutput;
  }
  return kExitOk;
}

void GrabRun::WatchSecondSignal() {
  StopAfterSignal(
      [this] {
        // The plug-in serves one call at a time, so nothing may be sent to it while the grab
        // runs; the SDK's CancelWait is the one call meant for another thread. The cancelled
        // wait fails the grab, and the plug-in aborts the exposure on its own thread. Repeated
        // because the grab may not have reached its wait yet.
        for (int tries = 0; in_grab_ && tries < kCancelTries; ++tries) {
          CancelWait();
          std::this_thread::sleep_for(kCancelInterval);
        }
      },
      [this] {
        std::lock_guard<std::mutex> lock(output_mutex_);
        std::string ignored;
        if (write_frames_) recorder_.Finish(&ignored);
        std::fprintf(stderr, "exiting at once: %lld frames written, every file complete\n",
                     static_cast<long long>(recorder_.Output().Written()));
      });
}

void GrabRun::GrabFrames() {
  start_ = Clock::now();
  recorder_.Run().utc_start = std::chrono::system_clock::now();
  if (o_.async) {
    session_.MarkMessages();
    const int32_t status = handle_.GrabStartAsync(max_delay_);
    if (status != FG_OK) {
      session_.ReportFailure("starting the first asynchronous acquisition failed", status);
      ++tally_.failures[status];
      ++tally_.failed;
    }
  }
  for (int64_t i = 0; i < o_.count && !StopSignal(); ++i) {
    if (!GrabFrame(i)) break;
  }
  const Clock::time_point end = Clock::now();
  EndFailingRow(end);
  tally_.seconds = Milliseconds(end - start_) / 1000;
}

void GrabRun::EndFailingRow(Clock::time_point until) {
  if (tally_.failed_in_a_row > 0) {
    tally_.failing_seconds += std::chrono::duration<double>(until - tally_.failing_since).count();
  }
  tally_.failed_in_a_row = 0;
}

bool GrabRun::CountFailure(int64_t i, int32_t status, Clock::time_point t0) {
  ++tally_.failed;
  ++tally_.failures[status];
  if (tally_.failed_in_a_row++ == 0) tally_.failing_since = t0;
  progress_.Break();
  session_.ReportFailure("grab " + std::to_string(i) + " failed", status);
  if (o_.max_failures > 0 && tally_.failed >= o_.max_failures) {
    std::fprintf(stderr, "stopping after %lld failed grabs (--max-failures %lld)\n",
                 (long long)tally_.failed, (long long)o_.max_failures);
    return false;
  }
  progress_.Update(tally_.attempted, tally_.failed, Milliseconds(Clock::now() - start_) / 1000,
                   tally_.grabbed);
  // A camera that fails again is given time to come back, so that a short outage costs time
  // rather than the rest of the run's grabs.
  std::vector<Vcpar> timeout;
  const double timeout_ms = handle_.GetParam("grab_timeout", &timeout) == FG_OK &&
                                    timeout.size() == 1 && timeout[0].type == VPAR_INT
                                ? double(timeout[0].value.i)
                                : -1.0;
  const double wait_ms = BackoffMilliseconds(tally_.failed_in_a_row, timeout_ms);
  if (wait_ms > 0 && i + 1 < o_.count) {
    WaitForStop(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(wait_ms)));
  }
  return true;
}

bool GrabRun::GrabFrame(int64_t i) {
  const Clock::time_point t0 = Clock::now();
  FrameInfo frame;
  frame.utc_start = std::chrono::system_clock::now();
  int32_t status = software_trigger_ ? session_.Set(&handle_, force_) : FG_OK;
  if (status == FG_OK) {
    session_.MarkMessages();
    in_grab_ = true;
    status = o_.async ? handle_.GrabAsync(max_delay_, &image_) : handle_.Grab(&image_);
    in_grab_ = false;
  }
  const Clock::time_point t1 = Clock::now();
  frame.utc_end = std::chrono::system_clock::now();
  if (status != FG_OK && StopSignal()) {
    // The grab the signal aborted is no failure of the camera.
    tally_.aborted = true;
    return false;
  }
  ++tally_.attempted;
  if (status != FG_OK) return CountFailure(i, status, t0);
  EndFailingRow(t0);
  ++tally_.grabbed;
  tally_.latencies.push_back(Milliseconds(t1 - t0));
  const uint16_t *pixels = static_cast<const uint16_t *>(image_.pixels);
  const size_t count = size_t(image_.width) * size_t(image_.height);
  if (write_frames_) {
    frame.status = status;
    frame.run_seconds_start = std::chrono::duration<double>(t0 - start_).count();
    frame.run_seconds_end = std::chrono::duration<double>(t1 - start_).count();
    if (!WriteFrame(i, &frame, pixels)) return false;
  }
  last_.pixels.assign(pixels, pixels + count);
  last_.width = image_.width;
  last_.height = image_.height;
  progress_.Update(tally_.attempted, tally_.failed, Milliseconds(Clock::now() - start_) / 1000,
                   tally_.grabbed);
  return true;
}

bool GrabRun::WriteFrame(int64_t i, FrameInfo *frame, const uint16_t *pixels) {
  frame->index = i;
  frame->width = image_.width;
  frame->height = image_.height;
  std::unique_lock<std::mutex> lock(output_mutex_);
  std::string error;
  // A synchronous grab leaves the camera idle; a pipelined one has started the next frame.
  if (!recorder_.Write(*frame, pixels, !o_.async, &error)) {
    lock.unlock();
    progress_.Break();
    std::fprintf(stderr,
                 "error: %s\n  the run stops; the %lld frame(s) written before it are kept\n",
                 error.c_str(), (long long)recorder_.Output().Written());
    tally_.write_failed = true;
    return false;
  }
  return true;
}

void GrabRun::Finish() {
  progress_.Break();
  if (image_.pixels) VReleaseImage(&image_);
  std::lock_guard<std::mutex> output_lock(output_mutex_);
  std::string error;
  if (write_frames_ && !recorder_.Finish(&error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    tally_.write_failed = true;
  }
  camera_frames_ = ReadCameraFrames(handle_, recorder_.Snapshot());
  session_.MarkMessages();
  if (const int32_t status = handle_.Close(); status != FG_OK) {
    session_.ReportFailure("closing the camera failed", status);
  }
  if (o_.preview && !last_.pixels.empty()) {
    preview_written_ = WritePreviewPng(preview_path_, last_.pixels.data(), last_.width,
                                       last_.height, &error);
    if (!preview_written_) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      tally_.output_failed = true;
    }
  }
}

void GrabRun::PrintSummary() {
  const GrabTally &t = tally_;
  std::string stop_text;
  if (StopSignal()) {
    stop_text = std::string(", stopped by ") + SignalName(StopSignal()) +
                (t.aborted ? ", the frame in progress aborted" : "");
  }
  TextTable summary;
  std::string mode = o_.async ? "async, max delay " + Fixed(max_delay_, 0) + " ms" : "sync";
  if (o_.stream) mode = "stream: run till abort, max delay " + Fixed(max_delay_, 0) + " ms";
  if (o_.series) mode = "series: a kinetic series, in order";
  summary.Add({"grabbed", std::to_string(t.grabbed) + " of " + std::to_string(o_.count) +
                              " frames (" + mode + ")" + stop_text});
  std::string failed_text = std::to_string(t.failed);
  for (const auto &[status, n] : t.failures) {
    failed_text += (failed_text.find(':') == std::string::npos ? ": " : ", ") +
                   DescribeStatus(status) + " x" + std::to_string(n);
  }
  if (t.failed) {
    failed_text += "; grabs failed for " + Fixed(t.failing_seconds, 3) + " s";
  }
  summary.Add({"failed", failed_text});
  summary.Add({"rate", Fixed(t.seconds > 0 ? double(t.grabbed) / t.seconds : 0.0, 2) +
                           " frames/s (" + std::to_string(t.grabbed) + " frames in " +
                           Fixed(t.seconds, 3) + " s, writing included)"});
  const std::string frames_text = CameraFramesText(camera_frames_);
  if (!frames_text.empty()) summary.Add({"camera", frames_text});
  if (!t.latencies.empty()) {
    const LatencySummary l = SummarizeLatencies(t.latencies);
    summary.Add({"latency ms", "min " + Fixed(l.min, 2) + "  median " + Fixed(l.median, 2) +
                                   "  p99 " + Fixed(l.p99, 2) + "  max " + Fixed(l.max, 2)});
  }
  if (last_.width) {
    const int32_t bits = handle_.Record().params.bits_per_channel;
    summary.Add({"image", std::to_string(last_.width) + " x " + std::to_string(last_.height) +
                              " pixels, " + std::to_string(bits) + " bits, " +
                              (write_frames_ ? FormatName(o_.format)
                                             : std::string("no frame files (--tiff none)"))});
  }
  const FrameOutput &output = recorder_.Output();
  if (output.Written()) summary.Add({"written", output.Describe()});
  if (preview_written_) summary.Add({"preview", preview_path_});
  summary.Print(stdout);
  std::fflush(stdout);
}

int GrabRun::ExitCode() const {
  int code = tally_.failed ? kExitGrab : kExitOk;
  if (tally_.output_failed) code = kExitOutput;
  if (tally_.write_failed) code = kExitWrite;
  if (StopSignal()) code = StopExitCode();
  return code;
}

int GrabRun::WriteSummaryJson(int code) {
  const GrabTally &t = tally_;
  nlohmann::json j = {{"plugin", session_.PluginName()},
                      {"mode", o_.stream ? "stream" : o_.async ? "async" : "sync"},
                      {"max_delay_ms", o_.async ? nlohmann::json(max_delay_) : nullptr},
                      {"requested", o_.count},
                      {"attempted", t.attempted},
                      {"grabbed", t.grabbed},
                      {"failed", t.failed},
                      {"failing_seconds", t.failing_seconds},
                      {"seconds", t.seconds},
                      {"rate_fps", t.seconds > 0 ? double(t.grabbed) / t.seconds : 0.0},
                      {"stopped_by", StopSignal() ? nlohmann::json(SignalName(StopSignal()))
                                                  : nullptr},
                      {"frame_aborted", t.aborted},
                      {"output_dir", o_.out},
                      {"output_failed", t.output_failed},
                      {"write_failed", t.write_failed},
                      {"exit_code", code}};
  nlohmann::json by_status = nlohmann::json::array();
  for (const auto &[status, n] : t.failures) {
    const char *meaning = StatusMeaning(status);
    by_status.push_back({{"status", status},
                         {"meaning", meaning ? nlohmann::json(meaning) : nullptr},
                         {"count", n}});
  }
  j["failures"] = by_status;
  if (!t.latencies.empty()) {
    const LatencySummary l = SummarizeLatencies(t.latencies);
    j["latency_ms"] = {{"min", l.min}, {"median", l.median}, {"p99", l.p99}, {"max", l.max}};
  } else {
    j["latency_ms"] = nullptr;
  }
  j["image"] = last_.width ? nlohmann::json{{"width", last_.width},
                                            {"height", last_.height},
                                            {"bits", handle_.Record().params.bits_per_channel}}
                           : nlohmann::json(nullptr);
  const CameraFramesInfo &c = camera_frames_;
  j["camera"] = c.read ? nlohmann::json{{"acquired", c.acquired},
                                        {"delivered", c.delivered},
                                        {"skipped", c.skipped},
                                        {"lost", c.lost},
                                        {"frame_index", c.frame_index},
                                        {"kinetic_cycle_s", c.kinetic_cycle_s > 0
                                                                ? nlohmann::json(c.kinetic_cycle_s)
                                                                : nlohmann::json(nullptr)}}
                       : nlohmann::json(nullptr);
  const FrameOutput &output = recorder_.Output();
  j["written"] = {{"frames", output.Written()},
                  {"description", output.Describe()},
                  {"path", output.DataPath().empty() ? nlohmann::json(nullptr)
                                                     : nlohmann::json(output.DataPath())}};
  j["preview"] = preview_written_ ? nlohmann::json(preview_path_) : nlohmann::json(nullptr);
  std::string error;
  if (!WriteJsonFile(o_.summary_json, j, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    if (!StopSignal()) return kExitOutput;
  }
  return code;
}

}  // namespace

int RunGrab(Session &session, const GrabOptions &options) {
  GrabRun run(session, options);
  if (int code = run.Prepare()) return code;
  run.GrabFrames();
  run.Finish();
  run.PrintSummary();
  int code = run.ExitCode();
  if (!options.summary_json.empty()) code = run.WriteSummaryJson(code);
  Finished();
  return code;
}

}  // namespace acq
