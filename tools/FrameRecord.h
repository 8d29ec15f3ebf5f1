// The frame record: what the plug-in reported and the host measured for one frame, filled once
// per frame; every output format takes its fields from it.
#ifndef EMCCD_ACQ_FRAME_RECORD_H
#define EMCCD_ACQ_FRAME_RECORD_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace acq {

// What the cooling target reads as when this run did not set it: the plug-in reports the value
// its slot keeps, which no one set, while the camera cools to its own default.
inline constexpr char kTargetNotSet[] = "not set (camera default)";

// What stays the same over a run: the tool, the plug-in, the grab mode, the open parameters and
// the user's choices that no query answers.
struct RunSetupInfo {
  std::string program = "emccd-acq";
  std::string version;
  std::string plugin;
  bool async = false;
  bool stream = false;  // run till abort (grabs are asynchronous too)
  std::optional<double> max_delay_ms;
  nlohmann::json open;       // the open parameters as the plug-in left them
  nlohmann::json simulator;  // null without the simulator
  std::optional<double> pixel_size_um;  // sensor pixel pitch, given by the user
  std::optional<double> magnification;  // of the optics in front of the sensor, given by the user
  bool target_set = false;  // a target temperature was set in this run
  std::chrono::system_clock::time_point utc_start{};
};

// One frame. Every optional field is left out of every file when the plug-in did not report it:
// a made-up value misleads the software that reads the files. The counts (since the open) and
// the camera's index of the frame are what the plug-in reports, in single scan as in run till
// abort.
struct FrameInfo {
  int64_t index = 0;  // frame index in the run
  int32_t status = 0;  // status of the grab, 1 when the frame was delivered
  std::chrono::system_clock::time_point utc_start{}, utc_end{};  // host clock at the grab's ends
  double run_seconds_start = 0.0, run_seconds_end = 0.0;  // monotonic, since the run's start
  int32_t width = 0, height = 0;  // delivered image, binned pixels

  // The light integrated into the frame: the exposure, times the exposures summed in it when the
  // camera accumulates; a file that gave one exposure would understate a summed frame n times.
  std::optional<double> exposure_s;
  std::optional<int64_t> accumulations;  // exposures summed into the frame, in accumulate mode
  std::optional<double> kinetic_cycle_s;
  std::optional<int64_t> em_gain;
  std::optional<std::string> em_gain_mode;
  std::optional<double> preamp_gain;
  std::optional<double> hs_speed_mhz;
  std::optional<double> vs_speed_us;
  std::optional<int64_t> ad_channel;
  std::optional<int32_t> horizontal_binning, vertical_binning;
  std::optional<int32_t> start_column, start_row;  // sensor pixels from 0
  std::optional<int32_t> sensor_width, sensor_height;
  std::optional<int32_t> bits_per_channel;
  std::optional<double> temperature_c;
  std::optional<std::string> temperature_status;
  // When the temperature and its status were read: a camera reads them only while idle or
  // where it can while acquiring, so a frame may carry an earlier reading.
  std::optional<std::chrono::system_clock::time_point> temperature_utc;
  std::optional<double> target_temperature_c;  // only when a target was set in this run
  std::optional<std::string> cooler;
  std::optional<std::string> trigger_source;
  std::optional<std::string> shutter_mode;
  std::optional<std::string> camera_model, camera_serial;
  std::optional<std::string> camera_type;  // "emccd" or "ccd"
  std::optional<double> pixel_width_um, pixel_height_um;  // the sensor's, unbinned
  std::optional<double> readout_time_s;
  // The camera's own time of the frame: seconds from the start of the acquisition that delivered
  // it (UTC text with milliseconds), and the two together, when the frame's exposure began.
  std::optional<double> frame_time_s;
  std::optional<std::string> acquisition_start;
  std::optional<std::chrono::system_clock::time_point> camera_start;

  std::optional<int64_t> acquired, delivered, skipped, lost;
  std::optional<int64_t> camera_frame_index;

  nlohmann::json params;  // every readable parameter as read back for this frame
};

// Fills the reported fields of frame from the parameters read back (name to value, null for a
// failed read) and the open record (OpenRecordJson); fields without an answer stay empty.
void FillReportedFields(const nlohmann::json &params, const nlohmann::json &open, bool target_set,
                        FrameInfo *frame);

// The plain TIFF's ImageDescription: one line of JSON with the run's and the frame's fields.
std::string FrameDescriptionJson(const RunSetupInfo &run, const FrameInfo &frame);

// Host clock time in UTC, ISO 8601 with the given number of decimals (3 or 6) and, when zone is
// set, a closing "Z".
std::string IsoUtc(std::chrono::system_clock::time_point t, int decimals, bool zone);

// The detector's type in OME's words: "EMCCD" or "CCD" as the plug-in reports it, else "EMCCD"
// when the frame was taken with EM gain; empty when nothing says.
std::string DetectorType(const FrameInfo &frame);

// The sensor's pixel pitch in micrometres, horizontal and vertical: the user's, else the
// plug-in's; none when neither says.
std::optional<std::pair<double, double>> SensorPixelSize(const RunSetupInfo &run,
                                                          const FrameInfo &frame);

// UTC text "YYYY-MM-DDThh:mm:ss[.fff][Z]" as a time point; none when it does not read so.
std::optional<std::chrono::system_clock::time_point> ParseIsoUtc(const std::string &text);

}  // namespace acq

#endif  // EMCCD_ACQ_FRAME_RECORD_H
