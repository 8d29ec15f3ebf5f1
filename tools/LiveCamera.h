// The camera side of the live view: one thread owns the open camera, grabs pipelined frames on
// the camera's rhythm, runs the page's commands between grabs and records frames to files.
#ifndef EMCCD_ACQ_LIVE_CAMERA_H
#define EMCCD_ACQ_LIVE_CAMERA_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "FrameRecorder.h"
#include "Options.h"
#include "Session.h"

namespace acq {

// One grabbed frame as the page receives it; shared, never changed once published.
struct LiveFrame {
  uint64_t sequence = 0;  // 1 for the first frame of the session
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 16;
  double grab_ms = 0.0;
  std::vector<uint16_t> pixels;
};

// A region of the sensor in sensor pixels (start counted from 0).
struct SensorRegion {
  int32_t start_column = 0;
  int32_t start_row = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Crop mode as the page asks for it: on or off, and for on the image it reads out (binned
// pixels, from the sensor's corner) and its binning; 0 keeps what is set.
struct CropRequest {
  bool on = false;
  int32_t width = 0;
  int32_t height = 0;
  int32_t binning = 0;
};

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
  void SetRun(const RunSetupInfo &run) { recorder_.Run() = run; }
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
  static nlohmann::json Formats();

  // Commands, run on the camera thread between grabs; each answers a JSON result with the
  // plug-in's status, its meaning and messages (see StatusJson in ApplySetting.h). Settings end
  // a running exposure at once, and are refused while a recording runs.
  nlohmann::json SetParam(const std::string &name, const std::string &text);
  nlohmann::json SetRegion(const SensorRegion &region);
  nlohmann::json FullSensor();
  nlohmann::json SetBinning(int32_t factor);
  // Crop mode on (with its image and binning) or off; the camera switches frame transfer on
  // with it. A camera without crop mode refuses before anything changes.
  nlohmann::json SetCrop(const CropRequest &crop);
  // Streaming (run till abort) or single scans.
  nlohmann::json SetStreaming(bool stream);
  nlohmann::json SetLive(bool on);
  // Writes the next `count` frames (a snap: one frame into a file of its own).
  nlohmann::json Record(int64_t count, const std::string &format, bool snap);
  // Ends the recording now, its files completed with the frames taken.
  nlohmann::json StopRecording();

 private:
  struct Recording;
  struct Geometry;
  using Clock = std::chrono::steady_clock;
  struct GrabTimes {
    Clock::time_point start, end;
    std::chrono::system_clock::time_point utc_start, utc_end;
  };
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
  enum class Refresh { kAll, kReadOnly, kCounters };

  nlohmann::json Run(std::function<nlohmann::json()> command, unsigned needs);
  // A change of the camera's settings: refused while a recording runs, else made at once.
  nlohmann::json Change(std::function<nlohmann::json()> change);
  bool RecordingRuns() const;     // with mutex_ held
  nlohmann::json Locked() const;  // with mutex_ held: the refusal while a recording runs
  void Loop();
  bool RunCommands();
  void EndPendingAcquisition();
  void GrabOnce();
  void Publish(const Vimage &image, const GrabTimes &times);
  void NoteFailure(int32_t status, const std::vector<std::string> &messages);
  void WriteToRecording(const LiveFrame &frame, const GrabTimes &times);
  void FinishRecording(const std::string &error, bool stopped);
  void AddFile(const std::string &path);  // with mutex_ held
  nlohmann::json SetParamNow(const std::string &name, const std::string &text);
  nlohmann::json SetOne(const Setting &setting);  // a value of the tool's, unchecked
  nlohmann::json ApplyRegion(const SensorRegion &region);
  nlohmann::json SetArea(const SensorRegion &region);
  nlohmann::json ApplyCrop(const CropRequest &crop);
  bool CropOn() const;  // with mutex_ held
  Geometry ReadGeometry();
  void RestoreGeometry(const Geometry &before, nlohmann::json *result);
  void ChooseStreaming();
  void ReadDescriptors();
  void RefreshParams(Refresh which);
  void NoteTemperature();  // with mutex_ held
  void PublishGeometry();
  bool Streaming() const;  // with mutex_ held
  Clock::duration RateWindow() const;  // with mutex_ held
  double ParamNumber(const std::string &name) const;  // with mutex_ held; 0 when unknown

  Session &session_;
  velmora::FgHandle &handle_;
  const LiveCameraOptions options_;

  std::thread thread_;
  mutable std::mutex mutex_;  // guards everything below that the camera thread publishes
  std::condition_variable frame_ready_;
  std::condition_variable command_ready_;
  std::condition_variable grab_done_;
  std::deque<Command> commands_;
  bool stopping_ = false;
  bool live_ = true;
  bool in_grab_ = false;
  bool retrying_ = false;  // a failed grab's pause before the next
  std::shared_ptr<const LiveFrame> frame_;
  nlohmann::json params_ = nlohmann::json::array();
  std::map<std::string, size_t> param_index_;  // place of each name in params_
  nlohmann::json geometry_ = nlohmann::json::object();
  nlohmann::json open_ = nlohmann::json::array();
  nlohmann::json error_;  // null while grabs succeed
  nlohmann::json recording_;
  std::vector<std::string> files_;
  int64_t grabbed_ = 0;
  int64_t failed_ = 0;
  int64_t cut_short_ = 0;  // grabs whose exposure a change ended
  // Grabs and the camera's frames_acquired as counted after each grab, for the rates.
  std::deque<std::pair<Clock::time_point, double>> grab_times_, acquired_times_;
  Clock::time_point exposure_start_{};  // when the camera's present exposure began
  Clock::time_point record_start_{};
  struct TemperatureSample {
    Clock::time_point time;
    double temperature;
    double target;  // NaN: this run set none, the camera cools to its own default
  };
  std::deque<TemperatureSample> temperatures_;

  // Set by a command's thread before it ends the running exposure: the grab that fails next is
  // a cut-short exposure, not a camera fault.
  std::atomic<bool> cutting_short_{false};

  // Camera-thread state.
  Vimage image_{};  // the host recycles its pixel block from grab to grab
  std::unique_ptr<Recording> record_;
  // The recordings' snapshot of the parameters, frame record and files.
  FrameRecorder recorder_;
  std::vector<std::string> readable_;
  std::vector<std::string> write_only_;
  std::vector<std::string> read_only_;
  std::vector<std::string> counters_;  // read after every grab
  bool pending_ = false;     // the last grab left an acquisition running
  int consecutive_failures_ = 0;
  Clock::time_point last_refresh_{};
};

}  // namespace acq

#endif  // EMCCD_ACQ_LIVE_CAMERA_H
