// The grab command: frames grabbed synchronously or pipelined, written as TIFF, OME-TIFF or FITS
// with their applied state, a PNG preview of the last frame and a timing summary.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

#include "AcqTool.h"
#include "FrameRecord.h"
#include "GrabStats.h"
#include "ImageFiles.h"
#include "StatusText.h"
#include "TextTable.h"
#include "velmora_control.h"

namespace acq {
namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Progress on stderr: a bar redrawn in place on a terminal, a line per tenth of the run otherwise.
class Progress {
 public:
  explicit Progress(int64_t total) : total_(total), tty_(isatty(STDERR_FILENO) == 1) {}

  void Update(int64_t done, int64_t failed, double seconds, int64_t frames) {
    const double rate = seconds > 0 ? double(frames) / seconds : 0.0;
    if (tty_) {
      const Clock::time_point now = Clock::now();
      if (done < total_ && drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
      last_draw_ = now;
      constexpr int kWidth = 30;
      const int filled = total_ > 0 ? int(kWidth * done / total_) : kWidth;
      std::fprintf(stderr, "\r[%s%s] %lld/%lld  %.1f frames/s", std::string(filled, '#').c_str(),
                   std::string(kWidth - filled, '.').c_str(), (long long)done, (long long)total_,
                   rate);
      if (failed) std::fprintf(stderr, "  %lld failed", (long long)failed);
      std::fflush(stderr);
      drawn_ = true;
      return;
    }
    const int64_t step = std::max<int64_t>(1, total_ / 10);
    if (done % step != 0 && done != total_) return;
    std::fprintf(stderr, "grab: %lld/%lld, %.1f frames/s, %lld failed\n", (long long)done,
                 (long long)total_, rate, (long long)failed);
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
  Clock::time_point last_draw_{};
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

}  // namespace

int RunGrab(Session &session, const GrabOptions &o) {
  namespace fs = std::filesystem;
  if (int code = SelectSimulatorFrames(o.pattern, o.seed)) return code;
  velmora::FgHandle handle(session.Plugin());
  if (int code = session.Open(&handle, o.open)) return code;
  if (int code = session.ApplySettings(&handle, o.settings)) return code;
  const std::vector<std::string> names = ReadableParams(session, handle);
  const FGInstance &record = handle.Record();
  // With the software trigger each acquisition waits for do_force_trigger; only a pending
  // acquisition (asynchronous grabs) can be triggered before the grab waits for it.
  std::vector<Vcpar> trigger;
  const bool software_trigger = handle.GetParam("trigger_source", &trigger) == FG_OK &&
                                trigger.size() == 1 && FormatValue(trigger[0]) == "software";
  if (software_trigger && !o.async) {
    std::fprintf(stderr,
                 "error: trigger_source software needs --async: the tool then triggers each "
                 "pending acquisition\n");
    return kExitUsage;
  }
  Setting force;
  force.name = "do_force_trigger";
  force.text = "1";
  force.type = VPAR_INT;
  force.integer = 1;

  const fs::path out(o.out);
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "error: cannot create output directory %s: %s\n", o.out.c_str(),
                 ec.message().c_str());
    return kExitOutput;
  }
  const std::string preview_path = (out / "preview.png").string();

  // Frame files: the record of each frame is filled once and every writer takes it.
  RunSetupInfo run;
  run.version = EMCCD_ACQ_VERSION;
  run.plugin = session.PluginName();
  run.async = o.async;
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

  interrupted = 0;
  std::signal(SIGINT, OnInterrupt);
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
  for (int64_t i = 0; i < o.count && !interrupted; ++i) {
    const Clock::time_point t0 = Clock::now();
    const auto wall_start = std::chrono::system_clock::now();
    int32_t status = software_trigger ? session.Set(&handle, force) : FG_OK;
    if (status == FG_OK) {
      session.MarkMessages();
      status = o.async ? handle.GrabAsync(o.max_delay, &image) : handle.Grab(&image);
    }
    const Clock::time_point t1 = Clock::now();
    const auto wall = std::chrono::system_clock::now();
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
      if (!output.Write(run, frame, pixels, &error)) {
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
  std::signal(SIGINT, SIG_DFL);
  progress.Break();
  if (image.pixels) VReleaseImage(&image);
  if (write_frames && !output.Finish(run, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    write_failed = true;
  }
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

  TextTable summary;
  std::string mode = o.async ? "async, max delay " + Fixed(o.max_delay, 0) + " ms" : "sync";
  summary.Add({"grabbed", std::to_string(grabbed) + " of " + std::to_string(o.count) +
                              " frames (" + mode + ")" + (interrupted ? ", interrupted" : "")});
  std::string failed_text = std::to_string(failed);
  for (const auto &[status, n] : failures) {
    failed_text += (failed_text.find(':') == std::string::npos ? ": " : ", ") +
                   DescribeStatus(status) + " x" + std::to_string(n);
  }
  summary.Add({"failed", failed_text});
  summary.Add({"rate", Fixed(seconds > 0 ? double(grabbed) / seconds : 0.0, 2) +
                           " frames/s (" + std::to_string(grabbed) + " frames in " +
                           Fixed(seconds, 3) + " s, writing included)"});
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

  if (write_failed) return kExitWrite;
  if (output_failed) return kExitOutput;
  return failed ? kExitGrab : kExitOk;
}

}  // namespace acq
