// Grab-path benchmark fixtures: the loaded plug-in, a simulated camera opened through it, the
// hand-written floor grab and the spin that stands for host work.
#ifndef EMCCD_BENCH_CAMERA_H
#define EMCCD_BENCH_CAMERA_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FgOperator.h"
#include "velmora.h"

namespace benchmark {
class State;
}  // namespace benchmark

namespace emccd_bench {

// The plug-in emccdgrab, loaded once per process; null with *error set when it cannot be.
velmora::FgPlugin *Plugin(std::string *error);

struct CameraSetupInfo {
  int32_t sensor_width;
  int32_t sensor_height;
  double time_scale;  // simulated seconds per real second; 0 completes every acquisition at once
  double exposure;    // seconds
};

// One camera opened through the plug-in on a freshly reset simulator, with one host image
// element that every grab reuses, as a host that recycles image memory does.
class BenchCamera {
 public:
  explicit BenchCamera(const CameraSetupInfo &setup);
  ~BenchCamera();
  BenchCamera(const BenchCamera &) = delete;
  BenchCamera &operator=(const BenchCamera &) = delete;

  // Empty when the camera is open, else what failed.
  const std::string &Error() const { return error_; }

  int32_t Grab() { return handle_->Grab(&image_); }
  int32_t GrabStartAsync(double max_delay) { return handle_->GrabStartAsync(max_delay); }
  int32_t GrabAsync(double max_delay) { return handle_->GrabAsync(max_delay, &image_); }
  int32_t Abort() { return handle_->SetInt("do_abort_grab", 1); }

  velmora::FgPlugin &Plugin() { return handle_->Plugin(); }
  velmora::FgHandle &Handle() { return *handle_; }
  const FGInstance &Record() { return handle_->Record(); }
  Vimage *Image() { return &image_; }
  size_t FramePixels();

 private:
  std::unique_ptr<velmora::FgHandle> handle_;
  Vimage image_{};
  std::string error_;
};

// The least a synchronous grab has to do, written by hand against the same open camera: the
// SDK calls the plug-in makes (start, wait, fetch into one of two frame buffers in turn), one
// host image through VNewImage and one copy of the frame into it.
class FloorGrab {
 public:
  explicit FloorGrab(BenchCamera &camera);

  // FG_OK, or the failing SDK code or host status.
  int32_t Grab(Vimage *image);

  // The pipelined floor of asynchronous grabs: Start begins the first acquisition; each
  // GrabPipelined waits for the pending one, fetches it, starts the next and only then makes
  // the host image and copies, as the plug-in orders its steps; Stop aborts the pending one.
  int32_t Start();
  int32_t GrabPipelined(Vimage *image);
  void Stop();

 private:
  int32_t Deliver(Vimage *image, const uint16_t *frame);

  Vproc proc_;
  int32_t width_;
  int32_t height_;
  size_t pixels_;
  int timeout_ms_;
  std::vector<uint16_t> frame_buffers_[2];
  int next_buffer_ = 0;
};

// The camera's kinetic cycle time in seconds, as the SDK reports it for the current settings.
double KineticCycle();

// Busy host work of the given length, measured on the monotonic clock.
void SpinFor(double seconds);

// A grab status as text for benchmark error reports.
std::string StatusText(const char *what, int32_t status);

// True on FG_OK; otherwise the benchmark is skipped with the status as text.
bool Succeeded(benchmark::State &state, const char *what, int32_t status);

// A parameter of one number, integer or real, read through the plug-in; false when unreadable.
bool ReadNumber(velmora::FgHandle &handle, const char *name, double *number);

}  // namespace emccd_bench

#endif  // EMCCD_BENCH_CAMERA_H
