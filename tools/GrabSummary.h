// What a grab run reports when it ends: the summary table on stdout and the summary JSON, made
// from one record of the run's tallies, the camera's counts and the files written.
#ifndef EMCCD_ACQ_GRAB_SUMMARY_H
#define EMCCD_ACQ_GRAB_SUMMARY_H

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FgOperator.h"
#include "FrameOutput.h"
#include "Options.h"

namespace acq {

// The tallies of a run's grabs.
struct GrabTally {
  int64_t failed = 0, grabbed = 0, attempted = 0;
  int64_t failed_in_a_row = 0;
  std::chrono::steady_clock::time_point failing_since{};  // start of the first failed grab in a row
  double failing_seconds = 0.0;  // from the first grab of each failed row to the next frame
  std::map<int32_t, int64_t> failures;  // failed grabs by status
  std::vector<double> latencies;        // ms, one per grabbed frame
  bool aborted = false;                 // a signal aborted the frame in progress
  bool output_failed = false, write_failed = false;
  double seconds = 0.0;  // the grabs' time, writing included
};

// What the camera took and what became of it, as the plug-in counts it at the end of the run.
struct CameraFramesInfo {
  bool read = false;  // the plug-in answered every count
  int32_t acquired = 0, delivered = 0, skipped = 0, lost = 0, frame_index = 0;
  double kinetic_cycle_s = 0.0;  // 0: not answered
};

// The counts at the end of the run, which is ended first: the plug-in counts the frames a run
// still held only when it ends. The kinetic cycle as the camera gave it before the run (the
// snapshot's), as it answers none while it acquires.
CameraFramesInfo ReadCameraFrames(velmora::FgHandle &handle, const nlohmann::json &snapshot);

// Everything the summary says of a finished run.
struct GrabReport {
  std::string plugin;
  const GrabOptions *options = nullptr;
  double max_delay_ms = 0.0;
  const GrabTally *tally = nullptr;
  CameraFramesInfo camera;
  int32_t width = 0, height = 0, bits = 0;  // the last frame grabbed; width 0: none
  bool frame_files = false;                 // frames were written (not --tiff none)
  const FrameOutput *output = nullptr;
  std::string preview;  // the preview written; empty when none
};

void PrintGrabSummary(const GrabReport &report);
// Every figure of the summary, for scripts; code is the run's exit status.
nlohmann::json GrabSummaryJson(const GrabReport &report, int code);

}  // namespace acq

#endif  // EMCCD_ACQ_GRAB_SUMMARY_H
