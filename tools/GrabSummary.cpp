// The grab run's summary: the table a user reads and the JSON a script reads, from one record.
#include "GrabSummary.h"

#include <cstdio>

#include "GrabStats.h"
#include "Interrupts.h"
#include "StatusText.h"
#include "TextTable.h"
#include "velmora_control.h"

namespace acq {
namespace {

// Formats without a case of their own are reported as 16-bit TIFF, so a new one needs its case
// here to be named correctly.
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

// An empty result means the counters could not be read, and the caller then leaves the whole row
// out.
std::string CameraFramesText(const CameraFramesInfo &info) {
  if (!info.read) return std::string();
  std::string text = "acquired " + std::to_string(info.acquired) + ", delivered " +
                     std::to_string(info.delivered) + ", skipped " +
                     std::to_string(info.skipped) + ", lost " + std::to_string(info.lost) +
                     "; last frame index " + std::to_string(info.frame_index);
  // A cycle of 0 stands for unknown and would divide by zero below. A cycle of 0.0335 s reads as
  // 33.500 ms and at most 29.85 frames/s.
  if (info.kinetic_cycle_s > 0) {
    text += "; kinetic cycle " + Fixed(info.kinetic_cycle_s * 1000, 3) + " ms (at most " +
            Fixed(1 / info.kinetic_cycle_s, 2) + " frames/s)";
  }
  return text;
}

}  // namespace

// Needs the handle still open, so the grab run calls it before closing the camera. The counters
// are read from the camera now; the kinetic cycle comes from the recorder's snapshot.
CameraFramesInfo ReadCameraFrames(velmora::FgHandle &handle, const nlohmann::json &snapshot) {
  // Comes before the counters are read because a pipelined grab has already started the next
  // frame. The status is ignored, so the counters are tried even when this call fails.
  handle.SetParam("do_abort_grab", velmora::IntPar(1));
  auto read = [&handle](const char *name, Vcpar *value) {
    std::vector<Vcpar> values;
    // Anything but exactly one value counts as a failed read and leaves *value untouched.
    if (handle.GetParam(name, &values) != FG_OK || values.size() != 1) return false;
    *value = values[0];
    return true;
  };
  CameraFramesInfo info;
  Vcpar acquired{}, delivered{}, skipped{}, lost{}, index{};
  // All or nothing: the first failed read ends the chain and returns info with read still false,
  // so no partial set of counters is reported.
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
  // The snapshot holds null for a name whose read failed, and get<double>() throws on null, so the
  // type is tested first.
  if (cycle != snapshot.end() && cycle->is_number() && cycle->get<double>() > 0) {
    info.kinetic_cycle_s = cycle->get<double>();
  }
  return info;
}

// The report only points to the options, the tally and the frame output, so the run that owns them
// must still exist here and in GrabSummaryJson.
void PrintGrabSummary(const GrabReport &r) {
  const GrabOptions &o = *r.options;
  const GrabTally &t = *r.tally;
  std::string stop_text;
  if (StopSignal()) {
    stop_text = std::string(", stopped by ") + SignalName(StopSignal()) +
                (t.aborted ? ", the frame in progress aborted" : "");
  }
  TextTable summary;
  // Later assignments win: stream replaces the async or sync text, and series replaces them all.
  std::string mode = o.async ? "async, max delay " + Fixed(r.max_delay_ms, 0) + " ms" : "sync";
  if (o.stream) mode = "stream: run till abort, max delay " + Fixed(r.max_delay_ms, 0) + " ms";
  if (o.series) mode = "series: a kinetic series, in order";
  summary.Add({"grabbed", std::to_string(t.grabbed) + " of " + std::to_string(o.count) +
                              " frames (" + mode + ")" + stop_text});
  std::string failed_text = std::to_string(t.failed);
  for (const auto &[status, n] : t.failures) {
    // The text starts as a bare number, so the missing colon marks the first entry: two statuses
    // give "3: A x2, B x1".
    failed_text += (failed_text.find(':') == std::string::npos ? ": " : ", ") +
                   DescribeStatus(status) + " x" + std::to_string(n);
  }
  if (t.failed) {
    // This time runs from the start of the first failed grab in a row to the start of the next
    // good one or the end of the run, so it includes the waits between retries.
    failed_text += "; grabs failed for " + Fixed(t.failing_seconds, 3) + " s";
  }
  summary.Add({"failed", failed_text});
  // The divisor is the time of the whole grab loop, with failed grabs, waits and file writing, so
  // the rate can be well below what the latencies suggest. A run of no length gives 0.
  summary.Add({"rate", Fixed(t.seconds > 0 ? double(t.grabbed) / t.seconds : 0.0, 2) +
                           " frames/s (" + std::to_string(t.grabbed) + " frames in " +
                           Fixed(t.seconds, 3) + " s, writing included)"});
  const std::string frames_text = CameraFramesText(r.camera);
  if (!frames_text.empty()) summary.Add({"camera", frames_text});
  // Only successful grabs add a latency, so a run in which every grab failed prints no row instead
  // of zeros.
  if (!t.latencies.empty()) {
    const LatencySummary l = SummarizeLatencies(t.latencies);
    summary.Add({"latency ms", "min " + Fixed(l.min, 2) + "  median " + Fixed(l.median, 2) +
                                   "  p99 " + Fixed(l.p99, 2) + "  max " + Fixed(l.max, 2)});
  }
  // The width stays 0 until a frame has been grabbed and, where frame files are on, written.
  if (r.width) {
    summary.Add({"image", std::to_string(r.width) + " x " + std::to_string(r.height) +
                              " pixels, " + std::to_string(r.bits) + " bits, " +
                              (r.frame_files ? FormatName(o.format)
                                             : std::string("no frame files (--tiff none)"))});
  }
  if (r.output->Written()) summary.Add({"written", r.output->Describe()});
  if (!r.preview.empty()) summary.Add({"preview", r.preview});
  summary.Print(stdout);
  // Flushed here so that the table is out before any later error about the summary file goes to
  // stderr.
  std::fflush(stdout);
}

// The caller passes in the exit status, which is decided before this JSON is written. Values that
// do not apply are null rather than left out, so a script finds the same top-level keys after
// every run.
nlohmann::json GrabSummaryJson(const GrabReport &r, int code) {
  const GrabOptions &o = *r.options;
  const GrabTally &t = *r.tally;
  nlohmann::json j = {{"plugin", r.plugin},
                      {"mode", o.stream ? "stream" : o.async ? "async" : "sync"},
                      {"max_delay_ms", o.async ? nlohmann::json(r.max_delay_ms) : nullptr},
                      {"requested", o.count},
                      {"attempted", t.attempted},
                      {"grabbed", t.grabbed},
                      {"failed", t.failed},
                      {"failing_seconds", t.failing_seconds},
                      {"seconds", t.seconds},
                      {"rate_fps", t.seconds > 0 ? double(t.grabbed) / t.seconds : 0.0},
                      {"stopped_by", StopSignal() ? nlohmann::json(SignalName(StopSignal()))
                                                  : nullptr},
                      {"frame_aborted", t.aborted},
                      {"output_dir", o.out},
                      {"output_failed", t.output_failed},
                      {"write_failed", t.write_failed},
                      {"exit_code", code}};
  // Created as an array so that a run without failures yields [] and not null.
  nlohmann::json by_status = nlohmann::json::array();
  for (const auto &[status, n] : t.failures) {
    // A status without a known meaning gives a null pointer, which must become JSON null and not
    // be read as a string.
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
    // Summarizing an empty list would give zeros, which a script could take for real latencies.
    j["latency_ms"] = nullptr;
  }
  j["image"] = r.width ? nlohmann::json{{"width", r.width}, {"height", r.height}, {"bits", r.bits}}
                       : nlohmann::json(nullptr);
  const CameraFramesInfo &c = r.camera;
  // The same read flag that hides the table's camera row turns the whole object into null here, so
  // zero counters always mean zeros that were read.
  j["camera"] = c.read ? nlohmann::json{{"acquired", c.acquired},
                                        {"delivered", c.delivered},
                                        {"skipped", c.skipped},
                                        {"lost", c.lost},
                                        {"frame_index", c.frame_index},
                                        {"kinetic_cycle_s", c.kinetic_cycle_s > 0
                                                                ? nlohmann::json(c.kinetic_cycle_s)
                                                                : nlohmann::json(nullptr)}}
                       : nlohmann::json(nullptr);
  const FrameOutput &output = *r.output;
  // This object is present even when no frame files were asked for; only its path becomes null.
  j["written"] = {{"frames", output.Written()},
                  {"description", output.Describe()},
                  {"path", output.DataPath().empty() ? nlohmann::json(nullptr)
                                                     : nlohmann::json(output.DataPath())}};
  // The path is set only after the preview was written, so null covers both a preview that was not
  // requested and one that failed.
  j["preview"] = r.preview.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.preview);
  return j;
}

}  // namespace acq
