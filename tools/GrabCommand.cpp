// The grab command: frames grabbed synchronously or pipelined, written as TIFF, OME-TIFF or FITS
// with their applied state, a PNG preview of the last frame and a timing summary.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "AtomicFile.h"
#include "CameraSdk.h"
#include "Commands.h"
#include "ExitCodes.h"
#include "FrameRecorder.h"
#include "GrabStats.h"
#include "GrabSummary.h"
#include "GrabTiming.h"
#include "Interrupts.h"
#include "OutputFolder.h"
#include "ParamLimits.h"
#include "ParamNames.h"
#include "Progress.h"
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
  // What the summary says of the run.
  GrabReport Report();
  int ExitCode() const;
  // The summary JSON; returns the exit status, kExitOutput when the file cannot be written.
  int WriteSummaryJson(const GrabReport &report, int code);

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
          CancelCameraWait();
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

GrabReport GrabRun::Report() {
  GrabReport r;
  r.plugin = session_.PluginName();
  r.options = &o_;
  r.max_delay_ms = max_delay_;
  r.tally = &tally_;
  r.camera = camera_frames_;
  r.width = last_.width;
  r.height = last_.height;
  r.bits = handle_.Record().params.bits_per_channel;
  r.frame_files = write_frames_;
  r.output = &recorder_.Output();
  if (preview_written_) r.preview = preview_path_;
  return r;
}

int GrabRun::ExitCode() const {
  int code = tally_.failed ? kExitGrab : kExitOk;
  if (tally_.output_failed) code = kExitOutput;
  if (tally_.write_failed) code = kExitWrite;
  if (StopSignal()) code = StopExitCode();
  return code;
}

int GrabRun::WriteSummaryJson(const GrabReport &report, int code) {
  std::string error;
  const std::string text = GrabSummaryJson(report, code).dump(2) + "\n";
  if (!WriteWholeFile(o_.summary_json, text, "the summary is in", &error)) {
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
  const GrabReport report = run.Report();
  PrintGrabSummary(report);
  int code = run.ExitCode();
  if (!options.summary_json.empty()) code = run.WriteSummaryJson(report, code);
  Finished();
  return code;
}

}  // namespace acq
