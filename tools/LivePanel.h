// The live view's parameter panel: every parameter as the page shows it, the image's geometry
// and open parameters, and the temperature history, read on the camera thread and published.
#ifndef EMCCD_ACQ_LIVE_PANEL_H
#define EMCCD_ACQ_LIVE_PANEL_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FrameRecorder.h"
#include "Session.h"

namespace acq {

// The word of acquisition_mode for streaming (run till abort).
constexpr char kStreamWord[] = "run_till_abort";

// A binning factor as the plug-in reads it back; 1 when it does not answer.
int32_t BinningFactor(velmora::FgHandle &handle, const char *name);

// The camera thread reads; the page's threads read what it published, under the live view's one
// mutex (the camera's), which the panel shares.
class LivePanel {
 public:
  enum class Refresh { kAll, kReadOnly, kCounters };

  // The recorder's snapshot follows every full read.
  LivePanel(Session &session, velmora::FgHandle &handle, FrameRecorder &recorder,
            std::mutex &mutex);

  // On the camera thread (the mutex not held).
  void ReadDescriptors();  // which names are readable, write-only, read-only, counters
  void RefreshParams(Refresh which);
  void PublishGeometry();
  std::chrono::steady_clock::time_point LastRefresh() const { return last_refresh_; }

  // With the mutex held.
  double Number(const std::string &name) const;  // 0 when unknown or not a number
  bool Has(const std::string &name) const { return param_index_.count(name) != 0; }
  bool CropOn() const;
  bool Streaming() const;
  bool StreamOffered() const;
  // The state line's values, as JSON and as text; a read that failed keeps its last value and
  // says why in unread.
  void StateValues(nlohmann::json *values, nlohmann::json *texts, nlohmann::json *unread) const;
  const nlohmann::json &Geometry() const { return geometry_; }
  void NoteTemperature();  // the temperature just read, into the history

  // Taking the mutex.
  nlohmann::json Params() const;
  nlohmann::json OpenParams() const;
  nlohmann::json Temperatures() const;

 private:
  using Clock = std::chrono::steady_clock;

  Session &session_;
  velmora::FgHandle &handle_;
  FrameRecorder &recorder_;
  std::mutex &mutex_;  // guards everything below that the camera thread publishes

  nlohmann::json params_ = nlohmann::json::array();
  std::map<std::string, size_t> param_index_;  // place of each name in params_
  nlohmann::json geometry_ = nlohmann::json::object();
  nlohmann::json open_ = nlohmann::json::array();
  struct TemperatureSample {
    Clock::time_point time;
    double temperature;
    double target;  // NaN: this run set none, the camera cools to its own default
  };
  std::deque<TemperatureSample> temperatures_;

  // Camera-thread state.
  std::vector<std::string> readable_;
  std::vector<std::string> write_only_;
  std::vector<std::string> read_only_;
  std::vector<std::string> counters_;  // read after every grab
  Clock::time_point last_refresh_{};
};

}  // namespace acq

#endif  // EMCCD_ACQ_LIVE_PANEL_H
