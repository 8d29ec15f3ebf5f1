// The camera side of the live view: one thread owns the open camera, grabs pipelined frames on
// the camera's rhythm and runs the page's commands between grabs; the parameter panel, the
// settings and the recordings are its parts.
#ifndef EMCCD_ACQ_LIVE_CAMERA_H
#define EMCCD_ACQ_LIVE_CAMERA_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "LivePanel.h"
#include "LiveRates.h"
#include "LiveRecording.h"
#include "LiveSettings.h"
#include "Options.h"
#include "Session.h"

namespace acq {

struct LiveCameraOptions {
  std::string out = "emccd-live";  // recordings and snaps go below this folder
  double max_delay = 5000.0;       // ms, oldest acceptable age of a pending frame
  // Start streaming (run till abort) when the camera offers it; false keeps the mode as opened.
  bool stream = true;
  std::vector<std::string> settings;  // the command line's NAME=VALUE settings, as given
};

class LiveCamera {
 public:
  // The handle must be open; the camera thread is its only user from Start to Stop.
  LiveCamera(Session &session, velmora::FgHandle &handle, LiveCameraOptions options);
  ~LiveCamera();
  LiveCamera(const LiveCamera &) = delete;
  LiveCamera &operator=(const LiveCamera &) = delete;

  // What the recordings' files say of the session that no query answers (grab mode,
  // simulator); before Start.
  void SetRun(const RunSetupInfo &run) { recording_.Recorder().Run() = run; }
  // Reads the parameters (streaming where offered) and starts the camera thread.
  void Start();
  // Ends the current grab, a recording (its files closed) and the pending acquisition; the
  // camera stays open. Waiting callers are released.
  void Stop();

  // The newest frame after sequence `after`, or null when none came within the time.
  std::shared_ptr<const LiveFrame> WaitFrame(uint64_t after, std::chrono::milliseconds wait);

  // Mode, what the camera does now, rates, counts, the current error, cooling, geometry,
  // recording and written files.
  nlohmann::json State() const;
  // Every parameter: name, access, value (or the status of its read) in JSON and as text, value
  // list, range, unit and description.
  nlohmann::json Params() const;
  // The open parameters: name, the plug-in's default and the value now.
  nlohmann::json OpenParams() const;
  // Temperature and target, one sample a reading, seconds before now.
  nlohmann::json Temperatures() const;
  // The recording formats with what each writes.
  static nlohmann::json Formats() { return LiveRecording::Formats(); }

  // Commands, run on the camera thread between grabs; each answers a JSON result with the
  // plug-in's status, its meaning and messages (see StatusJson in ApplySetting.h). Settings end
  // a running exposure at once, and are refused while a recording runs.
  nlohmann::json SetParam(const std::string &name, const std::string &text) {
    return Change([this, name, text] { return settings_.SetParam(name, text); });
  }
  nlohmann::json SetRegion(const SensorRegion &region) {
    return Change([this, region] { return settings_.SetRegion(region); });
  }
  nlohmann::json FullSensor() {
    return Change([this] { return settings_.FullSensor(); });
  }
  nlohmann::json SetBinning(int32_t factor) {
    return Change([this, factor] { return settings_.SetBinning(factor); });
  }
  // Crop mode on (with its image and binning) or off; the camera switches frame transfer on
  // with it. A camera without crop mode refuses before anything changes.
  nlohmann::json SetCrop(const CropRequest &crop) {
    return Change([this, crop] { return settings_.SetCrop(crop); });
  }
  // Streaming (run till abort) or single scans.
  nlohmann::json SetStreaming(bool stream) {
    return Change([this, stream] { return settings_.SetStreaming(stream); });
  }
  nlohmann::json SetLive(bool on);
  // Writes the next `count` frames (a snap: one frame into a file of its own).
  nlohmann::json Record(int64_t count, const std::string &format, bool snap);
  // Ends the recording now, its files completed with the frames taken.
  nlohmann::json StopRecording();

 private:
  using Clock = std::chrono::steady_clock;
  // What a command needs of the camera thread.
  enum CommandNeeds : unsigned {
    kBetweenGrabs = 0,    // runs after the current grab
    kIdleCamera = 1,      // the pending acquisition ended first
    kEndExposure = 2,     // the running exposure cut short, so that it runs at once
    kChange = kIdleCamera | kEndExposure,
  };
  struct Command {
    std::function<void(bool run)> run;  // run false: cancelled
    unsigned needs;
  };

  nlohmann::json Run(std::function<nlohmann::json()> command, unsigned needs);
  // A change of the camera's settings: refused while a recording runs, else made at once.
  nlohmann::json Change(std::function<nlohmann::json()> change);
  void Loop();
  bool RunCommands();
  void EndPendingAcquisition();
  void GrabOnce();
  void Publish(const Vimage &image, const GrabTimes &times);
  void NoteFailure(int32_t status, const std::vector<std::string> &messages);
  // The plug-in's frames_skipped and frames_lost as the panel last read them.
  std::pair<double, double> MissedCounts() const;
  // The rates' window for the camera's cycle; with mutex_ held.
  Clock::duration RateWindow() const { return RateSamples::Window(panel_.Number("kinetic_cycle")); }

  Session &session_;
  velmora::FgHandle &handle_;
  const LiveCameraOptions options_;

  std::thread thread_;
  mutable std::mutex mutex_;  // guards everything the camera thread publishes, in every part
  std::condition_variable frame_ready_;
  std::condition_variable command_ready_;
  std::condition_variable grab_done_;
  std::deque<Command> commands_;
  bool stopping_ = false;
  bool live_ = true;
  bool in_grab_ = false;
  bool retrying_ = false;  // a failed grab's pause before the next
  std::shared_ptr<const LiveFrame> frame_;
  nlohmann::json error_;  // null while grabs succeed
  int64_t grabbed_ = 0;
  int64_t failed_ = 0;
  int64_t cut_short_ = 0;  // grabs whose exposure a change ended
  // Grabs and the camera's frames_acquired as counted after each grab, for the rates.
  RateSamples grab_times_, acquired_times_;
  Clock::time_point exposure_start_{};  // when the camera's present exposure began

  // Set by a command's thread before it ends the running exposure: the grab that fails next is
  // a cut-short exposure, not a camera fault.
  std::atomic<bool> cutting_short_{false};

  // The parts, each publishing under mutex_.
  LiveRecording recording_;
  LivePanel panel_;
  LiveSettings settings_;

  // Camera-thread state.
  Vimage image_{};  // the host recycles its pixel block from grab to grab
  bool pending_ = false;  // the last grab left an acquisition running
  int consecutive_failures_ = 0;
};

}  // namespace acq

#endif  // EMCCD_ACQ_LIVE_CAMERA_H
