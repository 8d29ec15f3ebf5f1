// The frame recorder every command that writes frames uses: the run's set-up, one snapshot of
// the plug-in's parameters with one policy for what is read when, the frame record and the
// frame files.
#ifndef EMCCD_ACQ_FRAME_RECORDER_H
#define EMCCD_ACQ_FRAME_RECORDER_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FrameOutput.h"
#include "FrameRecord.h"
#include "Session.h"

namespace acq {

// Read policy: every readable name once the camera is open and set up, and again after every
// setting; with each frame only what a frame changes (the counts, the camera's frame index and,
// while the camera times its frames, its frame time); the temperature and its status at most
// once a second while the camera answers them (idle, or where it reads them while acquiring),
// else the reading before the run stands, with the time it was made.
class FrameRecorder {
 public:
  FrameRecorder(Session &session, velmora::FgHandle &handle);

  // After the open and the user's settings (NAME=VALUE, as given), with the camera idle:
  // switches the camera's own frame time on where the plug-in has it and the user did not
  // choose, learns the readable names and reads every one.
  void Prepare(const std::vector<std::string> &settings);
  // The run set the cooling target; before the snapshot is read again.
  void NoteTargetSet() { run_.target_set = true; }
  // Every name read again, with the camera idle: after every setting.
  void ReadSnapshot();
  // The temperature and its status read now (the caller knows the camera answers).
  void ReadTemperature();

  // The run as the files describe it; the command fills in the version and its mode before Open.
  RunSetupInfo &Run() { return run_; }
  bool Open(const OutputOptions &options, std::string *error);
  // Records one frame: grab holds what the command measured (index, status, times, size); the
  // rest comes from the snapshot and the reads the frame needs. camera_idle: no acquisition is
  // pending, so the camera answers its temperature.
  bool Write(const FrameInfo &grab, const uint16_t *pixels, bool camera_idle, std::string *error);
  bool Finish(std::string *error);
  void Discard() { output_.Discard(); }
  const FrameOutput &Output() const { return output_; }

  // The last reading of every readable name (null: its read failed).
  const nlohmann::json &Snapshot() const { return snapshot_; }
  const std::vector<std::string> &ReadableNames() const { return readable_; }
  bool TargetSet() const { return run_.target_set; }

 private:
  // The temperature is read again when this much time has passed since the last reading.
  static constexpr std::chrono::seconds kTemperatureInterval{1};

  nlohmann::json ReadName(const std::string &name);
  void NoteTemperatureTime();

  Session &session_;
  velmora::FgHandle &handle_;
  RunSetupInfo run_;
  FrameOutput output_;
  std::vector<std::string> readable_;
  std::vector<std::string> per_frame_;  // the readable ones of the per-frame names
  std::vector<std::string> temperature_;  // the readable ones of the temperature names
  nlohmann::json snapshot_ = nlohmann::json::object();
  bool reads_temperature_acquiring_ = false;  // its capabilities say so
  std::optional<std::chrono::system_clock::time_point> temperature_utc_;
  std::chrono::steady_clock::time_point temperature_read_{};
  std::vector<Vcpar> values_;
};

}  // namespace acq

#endif  // EMCCD_ACQ_FRAME_RECORDER_H
