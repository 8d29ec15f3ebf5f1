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
#include "FrameRecord.h"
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

CameraFramesInfo ReadCameraFrames(velmora::FgHandle &handle) {
  auto read = [&handle](const char *name, Vcpar *value) {
    std::vector<Vcpar> values;
    if (handle.GetParam(name, &values) != FG_OK || values.size() != 1) return false;
    *value = values[0];
    return true;
  };
  CameraFramesInfo info;
  Vcpar acquired{}, delivered{}, skipped{}, lost{}, index{}, cycle{};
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
  if (read("kinetic_cycle", &cycle) && cycle.value.d > 0) info.kinetic_cycle_s = cycle.value.d;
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

// Writes under a temporary name and renames, so the file is either whole or absent.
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
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    *error = "cannot rename " + part + " to " + path + ": " + std::strerror(errno);
    std::remove(part.c_str());
    return false;
  }
  return true;
}

// Settings that make every grab fail or cost double, said before the run starts. The camera's
// cycle is in its own seconds; the plug-in's time-out and age limit are in real milliseconds.
void WarnAboutTiming(Session &session, velmora::FgHandle &handle, const GrabOptions &o) {
  if (session.TimeScale() <= 0) return;
  const std::optional<double> cycle = KineticCycleSeconds();
  if (!cycle) return;
  const double cycle_ms = *cycle * 1000.0 / session.TimeScale();
  bool timeout_set = false;
  for (const std::string &s : o.settings) {
    Setting parsed;
    std::string ignored;
    if (ParseSetting(s, &parsed, &ignored) && EqualsIgnoringCase(parsed.name, "grab_timeout")) {
      timeout_set = true;
    }
  }
  std::vector<Vcpar> timeout;
  // Without a time-out of the user's the plug-in derives one from the cycle.
  if (timeout_set && handle.GetParam("grab_timeout", &timeout) == FG_OK && timeout.size() == 1 &&
      timeout[0].type == VPAR_INT && timeout[0].value.i != -1 && timeout[0].value.i < cycle_ms) {
    std::fprintf(stderr,
                 "warning: grab_timeout %d ms is shorter than the kinetic cycle (%s ms): every "
                 "grab will time out\n",
                 timeout[0].value.i, ShortReal(std::round(cycle_ms)).c_str());
  }
  // Run till abort counts a frame's age in cycles behind the newest: none is ever replaced.
  if (o.async && !o.stream && cycle_ms > o.max_delay) {
    std::fprintf(stderr,
                 "warning: --async: the kinetic cycle (%s ms) exceeds --max-delay %s ms, so every "
                 "pending frame is too old and a fresh one is grabbed in its place: each frame "
                 "costs two exposures; give --max-delay above the cycle\n",
                 ShortReal(std::round(cycle_ms)).c_str(), ShortReal(o.max_delay).c_str());
  }
}

}  // namespace

int RunGrab(Session &session, const GrabOptions &o) {
  namespace fs = std::filesystem;
  if (int code = SelectSimulatorFrames(o.pattern, o.seed)) return code;
  // Checked before the camera is opened, so a refused directory costs nothing.
  const bool writes = o.tiff != TiffLayout::kNone || o.preview;
  if (writes) {
    if (int code = PrepareOutputDirectory(o.out, o.overwrite)) return code;
  }
  // A signal from here on stops the run after the current frame.
  StopAfterSignal();
  velmora::FgHandle handle(session.Plugin());
  if (int code = session.Open(&handle, o.open)) return code;
  if (o.stream) {
    if (int code = session.ApplySettings(&handle, {"acquisition_mode=run_till_abort"})) return code;
  }
  if (int code = session.ApplySettings(&handle, o.settings)) return code;
  WarnAboutTiming(session, handle, o);
  const std::vector<std::string> names = ReadableParams(session, handle);
  const FGInstance &record = handle.Record();
  // With the software trigger each acquisition waits for do_force_trigger; only a pending
  // acquisition (asynchronous grabs) can be triggered before the grab waits for it.
  std::vector<Vcpar> trigger;
  const bool software_trigger = handle.GetParam("trigger_source", &trigger) == FG_OK &&
                                trigger.size() == 1 && FormatValue(trigger[0]) == "software";
  if (software_trigger && !o.async) {
    std::fprintf(stderr,
                 "error: trigger_source software needs --mode stream (or --async): the tool "
                 "then triggers each pending acquisition, and the camera takes software "
                 "triggers only while it runs till abort\n");
    return kExitUsage;
  }
  Setting force;
  force.name = "do_force_trigger";
  force.text = "1";
  force.type = VPAR_INT;
  force.integer = 1;

  const fs::path out(o.out);
  const std::string preview_path = (out / "preview.png").string();

  // Frame files: the record of each frame is filled once and every writer takes it.
  RunSetupInfo run;
  run.version = EMCCD_ACQ_VERSION;
  run.plugin = session.PluginName();
  run.async = o.async;
  run.stream = o.stream;
  if (o.async) run.max_delay_ms = o.max_delay;
  run.open = OpenRecordJson(record);
  run.simulator = SimulatorDescription(o.pattern, o.seed);
  run.pixel_size_um = o.pixel_size_um;
  for (const std::string &s : o.settings) {
    if (EqualsIgnoringCase(s.substr(0, s.find('=')).c_str(), "target_temperature")) {
      run.target_set = true;
    }
  }
  const bool write_frames = o.tiff != TiffLayout::kNone;
  OutputOptions output_options;
  output_options.dir = o.out;
  output_options.format = o.format;
  output_options.stack = o.format == OutputFormat::kFits ? !o.fits_per_frame
                                                         : o.tiff == TiffLayout::kMultiPage;
  output_options.planned_frames = o.count;
  std::string error;
  FrameOutput output;
  if (write_frames &&
      !output.Open(output_options,
                   int64_t{2} * record.params.image_width * record.params.image_height, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kExitOutput;
  }

  // Held while a file is written or closed, so that an exit on a second signal never cuts one.
  std::mutex output_mutex;
  std::atomic<bool> in_grab{false};
  StopAfterSignal(
      [&] {
        // The plug-in serves one call at a time, so nothing may be sent to it while the grab
        // runs; the SDK's CancelWait is the one call meant for another thread. The cancelled
        // wait fails the grab, and the plug-in aborts the exposure on its own thread. Repeated
        // because the grab may not have reached its wait yet.
        for (int tries = 0; in_grab && tries < kCancelTries; ++tries) {
          CancelWait();
          std::this_thread::sleep_for(kCancelInterval);
        }
      },
      [&] {
        std::lock_guard<std::mutex> lock(output_mutex);
        std::string ignored;
        if (write_frames) output.Finish(run, &ignored);
        std::fprintf(stderr, "exiting at once: %lld frames written, every file complete\n",
                     static_cast<long long>(output.Written()));
      });
  Progress progress(o.count);
  Vimage image{};
  std::vector<uint16_t> last;
  int32_t last_width = 0, last_height = 0;
  std::vector<double> latencies;
  std::map<int32_t, int64_t> failures;
  int64_t failed = 0, grabbed = 0, attempted = 0;
  bool output_failed = false, write_failed = false;
  const Clock::time_point start = Clock::now();
  run.utc_start = std::chrono::system_clock::now();

  if (o.async) {
    session.MarkMessages();
    const int32_t status = handle.GrabStartAsync(o.max_delay);
    if (status != FG_OK) {
      session.ReportFailure("starting the first asynchronous acquisition failed", status);
      ++failures[status];
      ++failed;
    }
  }
  bool aborted = false;
  for (int64_t i = 0; i < o.count && !StopSignal(); ++i) {
    const Clock::time_point t0 = Clock::now();
    const auto wall_start = std::chrono::system_clock::now();
    int32_t status = software_trigger ? session.Set(&handle, force) : FG_OK;
    if (status == FG_OK) {
      session.MarkMessages();
      in_grab = true;
      status = o.async ? handle.GrabAsync(o.max_delay, &image) : handle.Grab(&image);
      in_grab = false;
    }
    const Clock::time_point t1 = Clock::now();
    const auto wall = std::chrono::system_clock::now();
    if (status != FG_OK && StopSignal()) {
      // The grab the signal aborted is no failure of the camera.
      aborted = true;
      break;
    }
    ++attempted;
    if (status != FG_OK) {
      ++failed;
      ++failures[status];
      progress.Break();
      session.ReportFailure("grab " + std::to_string(i) + " failed", status);
      if (o.max_failures > 0 && failed >= o.max_failures) {
        std::fprintf(stderr, "stopping after %lld failed grabs (--max-failures %lld)\n",
                     (long long)failed, (long long)o.max_failures);
        break;
      }
      progress.Update(attempted, failed, Milliseconds(Clock::now() - start) / 1000, grabbed);
      continue;
    }
    ++grabbed;
    const double latency = Milliseconds(t1 - t0);
    latencies.push_back(latency);
    const uint16_t *pixels = static_cast<const uint16_t *>(image.pixels);
    const size_t count = size_t(image.width) * size_t(image.height);
    if (write_frames) {
      FrameInfo frame;
      frame.index = i;
      frame.status = status;
      frame.utc_start = wall_start;
      frame.utc_end = wall;
      frame.run_seconds_start = std::chrono::duration<double>(t0 - start).count();
      frame.run_seconds_end = std::chrono::duration<double>(t1 - start).count();
      frame.width = image.width;
      frame.height = image.height;
      frame.params = ReadParamsJson(handle, names);
      FillReportedFields(frame.params, OpenRecordJson(record), run.target_set, &frame);
      std::unique_lock<std::mutex> lock(output_mutex);
      if (!output.Write(run, frame, pixels, &error)) {
        lock.unlock();
        progress.Break();
        std::fprintf(stderr, "error: %s\n  the run stops; the %lld frame(s) written before it are kept\n",
                     error.c_str(), (long long)output.Written());
        write_failed = true;
        break;
      }
    }
    last.assign(pixels, pixels + count);
    last_width = image.width;
    last_height = image.height;
    progress.Update(attempted, failed, Milliseconds(Clock::now() - start) / 1000, grabbed);
  }
  const double seconds = Milliseconds(Clock::now() - start) / 1000;
  progress.Break();
  if (image.pixels) VReleaseImage(&image);
  std::unique_lock<std::mutex> output_lock(output_mutex);
  if (write_frames && !output.Finish(run, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    write_failed = true;
  }
  const CameraFramesInfo camera_frames = ReadCameraFrames(handle);
  const std::string frames_text = CameraFramesText(camera_frames);
  session.MarkMessages();
  if (const int32_t status = handle.Close(); status != FG_OK) {
    session.ReportFailure("closing the camera failed", status);
  }

  bool preview_written = false;
  if (o.preview && !last.empty()) {
    preview_written = WritePreviewPng(preview_path, last.data(), last_width, last_height, &error);
    if (!preview_written) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      output_failed = true;
    }
  }
  output_lock.unlock();

  std::string stop_text;
  if (StopSignal()) {
    stop_text = std::string(", stopped by ") + SignalName(StopSignal()) +
                (aborted ? ", the frame in progress aborted" : "");
  }
  TextTable summary;
  std::string mode = o.async ? "async, max delay " + Fixed(o.max_delay, 0) + " ms" : "sync";
  if (o.stream) mode = "stream: run till abort, max delay " + Fixed(o.max_delay, 0) + " ms";
  summary.Add({"grabbed", std::to_string(grabbed) + " of " + std::to_string(o.count) +
                              " frames (" + mode + ")" + stop_text});
  std::string failed_text = std::to_string(failed);
  for (const auto &[status, n] : failures) {
    failed_text += (failed_text.find(':') == std::string::npos ? ": " : ", ") +
                   DescribeStatus(status) + " x" + std::to_string(n);
  }
  summary.Add({"failed", failed_text});
  summary.Add({"rate", Fixed(seconds > 0 ? double(grabbed) / seconds : 0.0, 2) +
                           " frames/s (" + std::to_string(grabbed) + " frames in " +
                           Fixed(seconds, 3) + " s, writing included)"});
  if (!frames_text.empty()) summary.Add({"camera", frames_text});
  if (!latencies.empty()) {
    const LatencySummary l = SummarizeLatencies(latencies);
    summary.Add({"latency ms", "min " + Fixed(l.min, 2) + "  median " + Fixed(l.median, 2) +
                                   "  p99 " + Fixed(l.p99, 2) + "  max " + Fixed(l.max, 2)});
  }
  if (last_width) {
    summary.Add({"image", std::to_string(last_width) + " x " + std::to_string(last_height) +
                              " pixels, " + std::to_string(record.params.bits_per_channel) +
                              " bits, " + FormatName(o.format)});
  }
  if (output.Written()) summary.Add({"written", output.Describe()});
  if (preview_written) summary.Add({"preview", preview_path});
  summary.Print(stdout);
  std::fflush(stdout);

  int code = failed ? kExitGrab : kExitOk;
  if (output_failed) code = kExitOutput;
  if (write_failed) code = kExitWrite;
  if (StopSignal()) code = StopExitCode();
  if (!o.summary_json.empty()) {
    // Every figure of the summary, for scripts.
    nlohmann::json j = {{"plugin", session.PluginName()},
                        {"mode", o.stream ? "stream" : o.async ? "async" : "sync"},
                        {"max_delay_ms", o.async ? nlohmann::json(o.max_delay) : nullptr},
                        {"requested", o.count},
                        {"attempted", attempted},
                        {"grabbed", grabbed},
                        {"failed", failed},
                        {"seconds", seconds},
                        {"rate_fps", seconds > 0 ? double(grabbed) / seconds : 0.0},
                        {"stopped_by", StopSignal() ? nlohmann::json(SignalName(StopSignal()))
                                                    : nullptr},
                        {"frame_aborted", aborted},
                        {"output_dir", o.out},
                        {"output_failed", output_failed},
                        {"write_failed", write_failed},
                        {"exit_code", code}};
    nlohmann::json by_status = nlohmann::json::array();
    for (const auto &[status, n] : failures) {
      const char *meaning = StatusMeaning(status);
      by_status.push_back({{"status", status},
                           {"meaning", meaning ? nlohmann::json(meaning) : nullptr},
                           {"count", n}});
    }
    j["failures"] = by_status;
    if (!latencies.empty()) {
      const LatencySummary l = SummarizeLatencies(latencies);
      j["latency_ms"] = {{"min", l.min}, {"median", l.median}, {"p99", l.p99}, {"max", l.max}};
    } else {
      j["latency_ms"] = nullptr;
    }
    j["image"] = last_width ? nlohmann::json{{"width", last_width},
                                             {"height", last_height},
                                             {"bits", record.params.bits_per_channel}}
                            : nlohmann::json(nullptr);
    j["camera"] = camera_frames.read
                      ? nlohmann::json{{"acquired", camera_frames.acquired},
                                       {"delivered", camera_frames.delivered},
                                       {"skipped", camera_frames.skipped},
                                       {"lost", camera_frames.lost},
                                       {"frame_index", camera_frames.frame_index},
                                       {"kinetic_cycle_s", camera_frames.kinetic_cycle_s > 0
                                                               ? nlohmann::json(camera_frames.kinetic_cycle_s)
                                                               : nlohmann::json(nullptr)}}
                      : nlohmann::json(nullptr);
    j["written"] = {{"frames", output.Written()}, {"description", output.Describe()}};
    j["preview"] = preview_written ? nlohmann::json(preview_path) : nlohmann::json(nullptr);
    if (!WriteJsonFile(o.summary_json, j, &error)) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      if (!StopSignal()) code = kExitOutput;
    }
  }
  Finished();
  return code;
}

}  // namespace acq
