// The frame recorder: the snapshot of the plug-in's parameters, the reads each frame needs and
// the frame files they go to.
#include "FrameRecorder.h"

#include "ParamLimits.h"
#include "ParamNames.h"
#include "ParamValues.h"

namespace acq {
namespace {

using nlohmann::json;

// What a frame changes, read with every frame.
constexpr const char *kPerFrameNames[] = {"frames_acquired", "frames_delivered", "frames_skipped",
                                          "frames_lost", "frame_index"};
// The camera's time of the frame, read with every frame while the camera times its frames.
constexpr const char kCameraTimestamps[] = "camera_timestamps";
constexpr const char *kCameraTimeNames[] = {"frame_time", "acquisition_start"};
constexpr const char *kTemperatureNames[] = {"temperature", "temperature_status"};
constexpr const char kTargetTemperature[] = "target_temperature";

bool IsText(const json &j, const char *name, const char *text) {
  const auto found = j.find(name);
  return found != j.end() && found->is_string() && found->get<std::string>() == text;
}

}  // namespace

FrameRecorder::FrameRecorder(Session &session, velmora::FgHandle &handle)
    : session_(session), handle_(handle) {}

void FrameRecorder::Prepare(const std::vector<std::string> &settings) {
  run_.plugin = session_.PluginName();
  run_.target_set = SettingsName(settings, kTargetTemperature);
  readable_ = ReadableParams(session_, handle_);
  if (ContainsName(readable_, kCameraTimestamps) && !SettingsName(settings, kCameraTimestamps)) {
    // A camera without its own frame times refuses; its frames then carry the host's times.
    Setting on;
    on.name = kCameraTimestamps;
    on.text = "on";
    session_.Set(&handle_, on);
  }
  reads_temperature_acquiring_ = ReadsTemperatureWhileAcquiring();
  temperature_.clear();
  for (const char *name : kTemperatureNames) {
    if (ContainsName(readable_, name)) temperature_.emplace_back(name);
  }
  ReadSnapshot();
}

void FrameRecorder::ReadSnapshot() {
  snapshot_ = json::object();
  for (const std::string &name : readable_) snapshot_[name] = ReadName(name);
  if (!run_.target_set && snapshot_.contains(kTargetTemperature)) {
    snapshot_[kTargetTemperature] = kTargetNotSet;
  }
  NoteTemperatureTime();
  run_.open = OpenRecordJson(handle_.Record());
  per_frame_.clear();
  for (const char *name : kPerFrameNames) {
    if (ContainsName(readable_, name)) per_frame_.emplace_back(name);
  }
  if (IsText(snapshot_, kCameraTimestamps, "on")) {
    for (const char *name : kCameraTimeNames) {
      if (ContainsName(readable_, name)) per_frame_.emplace_back(name);
    }
  }
}

void FrameRecorder::ReadTemperature() {
  // A failed read leaves the last reading, with its time.
  for (const std::string &name : temperature_) {
    json value = ReadName(name);
    if (!value.is_null()) snapshot_[name] = std::move(value);
  }
  NoteTemperatureTime();
}

void FrameRecorder::NoteTemperatureTime() {
  // The time of the attempt paces the next one; the time of a reading goes into the files.
  temperature_read_ = std::chrono::steady_clock::now();
  const auto found = snapshot_.find("temperature");
  if (found != snapshot_.end() && !found->is_null()) {
    temperature_utc_ = std::chrono::system_clock::now();
  }
}

json FrameRecorder::ReadName(const std::string &name) {
  return handle_.GetParam(name.c_str(), &values_) == FG_OK ? ValuesToJson(values_)
                                                           : json(nullptr);
}

bool FrameRecorder::Open(const OutputOptions &options, std::string *error) {
  const FGOpenParams &p = handle_.Record().params;
  return output_.Open(options, int64_t{2} * p.image_width * p.image_height, error);
}

bool FrameRecorder::Write(const FrameInfo &grab, const uint16_t *pixels, bool camera_idle,
                          std::string *error) {
  if ((camera_idle || reads_temperature_acquiring_) &&
      std::chrono::steady_clock::now() - temperature_read_ >= kTemperatureInterval) {
    ReadTemperature();
  }
  FrameInfo frame;
  frame.index = grab.index;
  frame.status = grab.status;
  frame.utc_start = grab.utc_start;
  frame.utc_end = grab.utc_end;
  frame.run_seconds_start = grab.run_seconds_start;
  frame.run_seconds_end = grab.run_seconds_end;
  frame.width = grab.width;
  frame.height = grab.height;
  frame.params = snapshot_;
  for (const std::string &name : per_frame_) frame.params[name] = ReadName(name);
  FillReportedFields(frame.params, run_.open, run_.target_set, &frame);
  if (frame.temperature_c) frame.temperature_utc = temperature_utc_;
  return output_.Write(run_, frame, pixels, error);
}

bool FrameRecorder::Finish(std::string *error) { return output_.Finish(run_, error); }

}  // namespace acq
