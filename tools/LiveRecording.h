// The live view's recordings: the next frames (or one, a snap) written by the tool's frame
// recorder into a folder of their own, with the state and the files the page shows.
#ifndef EMCCD_ACQ_LIVE_RECORDING_H
#define EMCCD_ACQ_LIVE_RECORDING_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FrameRecorder.h"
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

// When a grab ran, by the steady clock and in UTC.
struct GrabTimes {
  std::chrono::steady_clock::time_point start, end;
  std::chrono::system_clock::time_point utc_start, utc_end;
};

class LiveRecording {
 public:
  // Recordings and snaps go into numbered folders below out; the mutex is the live view's.
  LiveRecording(Session &session, velmora::FgHandle &handle, std::mutex &mutex, std::string out);
  ~LiveRecording();

  // The recording formats with what each writes.
  static nlohmann::json Formats();
  // The recordings' snapshot of the parameters, frame record and files.
  FrameRecorder &Recorder() { return recorder_; }

  // On the camera thread (the mutex not held). skipped and lost are the plug-in's counts now.
  bool Active() const { return record_ != nullptr; }
  // Starts writing the next count frames (a snap: one, into a file of its own).
  nlohmann::json Start(int64_t count, const std::string &format, bool snap, bool stream,
                       double skipped, double lost);
  void Write(const LiveFrame &frame, const GrabTimes &times, double skipped, double lost);
  // Completes the files (a stack or cube with the frames taken so far); error says why it
  // ended early, stopped that the user ended it.
  void Finish(const std::string &error, bool stopped);
  // The user's stop: the answer to the page.
  nlohmann::json Stop();

  // With the mutex held.
  bool Runs() const;
  // The refusal of a setting while a recording runs.
  nlohmann::json Locked() const;
  // The recording's state as the page shows it, its elapsed time counted to now.
  nlohmann::json StateJson(std::chrono::steady_clock::time_point now) const;
  const std::vector<std::string> &Files() const { return files_; }

 private:
  struct Recording;
  void AddFile(const std::string &path);  // with the mutex held

  std::mutex &mutex_;  // guards what the page reads: state_, files_, start_
  const std::string out_;
  FrameRecorder recorder_;
  std::unique_ptr<Recording> record_;  // camera thread
  nlohmann::json state_;
  std::vector<std::string> files_;
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace acq

#endif  // EMCCD_ACQ_LIVE_RECORDING_H
