// An open camera for Python: the tool's session code (opening, settings, read-back, frame records,
// writers) behind emccdgrab.Camera.
#ifndef EMCCDGRAB_PY_CAMERA_H
#define EMCCDGRAB_PY_CAMERA_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "ApplySetting.h"
#include "Errors.h"
#include "FgOperator.h"
#include "FrameOutput.h"
#include "HostImages.h"
#include "Options.h"

namespace emccdpy {

enum class GrabMode { kSync, kAsync, kStream };
// "sync", "async" or "stream"; ValueError for any other.
GrabMode ParseMode(const std::string &text);
// "tiff", "ome-tiff" or "fits"; ValueError for any other.
acq::OutputFormat ParseFormat(const std::string &text);

struct OpenArgs {
  acq::GlobalOptions global;
  acq::OpenOptions open;
  bool pattern = false;  // the simulator's deterministic pattern instead of the scene
  std::optional<uint32_t> seed;
};

// One parameter as the plug-in answers for it.
struct ParamInfo {
  std::string name;
  std::string access;  // "rw", "ro" (read-only) or "wo" (write-only)
  pybind11::object value;  // None when not read
  std::optional<int32_t> status;  // of a read that failed
  std::string unit;
  pybind11::object values;  // the plug-in's value list, or None
  pybind11::object range;   // (low, high) with high None for no bound, or None
  std::string note;         // where the range comes from, or what a special value means
  pybind11::object description;  // the plug-in's NAME_description, or None
};

// A frame's record: what the host measured and the plug-in counted for it.
struct FrameRecord {
  int64_t index = 0;  // in the call (the stream or the recording)
  int32_t status = 0;
  double time = 0, time_end = 0;  // POSIX seconds (UTC) at the grab's start and end
  double run_s = 0, run_s_end = 0;  // monotonic seconds since the call began
  int32_t width = 0, height = 0;
  std::optional<int64_t> camera_frame_index;
  std::optional<int64_t> acquired, delivered, skipped, lost;
  std::optional<double> kinetic_cycle_s;
};

struct Frame {
  pybind11::array pixels;
  FrameRecord record;
};

// A Python value as the text a --set gives, so that the tool's typing decides what is sent.
struct AskedValue {
  std::string text;
  std::optional<bool> truth;  // a truth value: the parameter's word for it is sent
};

struct RecordOptions {
  std::string path;
  int64_t count = 0;
  acq::OutputFormat format = acq::OutputFormat::kOmeTiff;
  std::optional<bool> stack;  // plain TIFF: one multi-page file; FITS: a cube (its default)
  GrabMode mode = GrabMode::kSync;
  double max_delay = 5000.0;
  std::optional<double> pixel_size_um;
  bool overwrite = false;
  int64_t max_failures = 3;  // 0: never stop
};

class Camera : public std::enable_shared_from_this<Camera> {
 public:
  // Starts the session (plug-in, simulator choices) and opens the camera; OpenError on failure.
  static std::shared_ptr<Camera> Open(const OpenArgs &args);
  // Closes every camera still open: at interpreter exit.
  static void CloseAll();
  ~Camera();
  Camera(const Camera &) = delete;
  Camera &operator=(const Camera &) = delete;

  void Close();
  bool IsClosed() const { return closed_; }
  std::string Describe();

  // Parameters. Names: the readable ones and the region settings, as the plug-in lists them.
  std::vector<std::string> Names();
  bool Has(const std::string &name);
  pybind11::object Get(const std::string &name);
  // Get, but None for a value the camera or its SDK library does not have (status 5327, 5331).
  pybind11::object GetIfAvailable(const std::string &name);
  void Set(const std::string &name, const pybind11::handle &value);
  // Several settings, region first in the tool's order (binning, size, start), then as given.
  void Update(const std::vector<std::pair<std::string, pybind11::object>> &settings);
  ParamInfo Param(const std::string &name);
  pybind11::dict Info();
  std::pair<int32_t, int32_t> Shape();  // (height, width) of a frame

  // One frame (count none) as height x width, or count frames as count x height x width.
  pybind11::array Grab(std::optional<int64_t> count, GrabMode mode, double max_delay);

  // A stream: started by its first frame; another acquisition ends it.
  uint64_t NewStream();
  // The next frame of the stream, its first (started false) starting it; StopIteration after
  // count frames.
  Frame NextFrame(uint64_t stream, bool started, std::optional<int64_t> count, GrabMode mode,
                  double max_delay);
  void EndStream(uint64_t stream);

  pybind11::dict Record(const RecordOptions &options);

 private:
  using Clock = std::chrono::steady_clock;
  // One acquisition run: its mode and what ends it.
  struct RunInfo {
    GrabMode mode = GrabMode::kSync;
    double max_delay = 0;
    std::string restore_mode;  // acquisition_mode to set back at the end; empty: none
    uint64_t stream = 0;       // the stream that runs it; 0: a grab or a recording
    int64_t frames = 0;        // frames delivered so far (a stream's next index)
    Clock::time_point start;
  };
  // Ends the run should the call leave by an exception it does not handle itself.
  class RunGuard {
   public:
    explicit RunGuard(Camera *camera) : camera_(camera) {}
    ~RunGuard();
    void Keep() { camera_ = nullptr; }  // the run goes on: a stream's
   private:
    Camera *camera_;
  };

  Camera(const OpenArgs &args, std::shared_ptr<HostImagePool> pool);
  std::unique_lock<std::recursive_mutex> Lock();
  void CheckOpen() const;
  pybind11::object Read(const std::string &name, bool missing_as_none);
  // The setting's round trip through the tool's setting path, a truth value first made the
  // parameter's word for it; *no_truth_word when its words name none (nothing is sent).
  acq::SettingResult SendSetting(const std::string &name, const AskedValue &asked,
                                 bool *no_truth_word);
  void SetLocked(const std::string &name, const pybind11::handle &value);
  void BeginRun(GrabMode mode, double max_delay, uint64_t stream);
  // Ends the run: the pending acquisition aborted, acquisition_mode restored. The failure, if
  // any, is raised unless unwinding.
  void EndRun(bool unwinding);
  // One grab into *image in the run's mode; *messages gets the plug-in's messages on failure.
  int32_t GrabInto(Vimage *image, std::vector<std::string> *messages);
  [[noreturn]] void RaiseGrab(const std::string &what, int32_t status,
                              const std::vector<std::string> &messages, int64_t frame,
                              const pybind11::dict &extra = pybind11::dict());

  OpenArgs args_;
  std::shared_ptr<HostImagePool> pool_;
  std::recursive_mutex mutex_;
  std::unique_ptr<velmora::FgHandle> handle_;
  bool closed_ = false;
  std::vector<std::string> readable_;  // what the frame files' records read back
  std::vector<std::string> names_;     // readable_ and the region settings
  std::vector<std::string> read_only_, write_only_;
  bool target_set_ = false;  // a target temperature was set since the open
  Vimage image_{};  // the host recycles its block from grab to grab where frames are copied
  std::optional<RunInfo> run_;
  uint64_t last_stream_ = 0;
};

}  // namespace emccdpy

#endif  // EMCCDGRAB_PY_CAMERA_H
