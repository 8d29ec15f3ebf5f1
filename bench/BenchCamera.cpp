// Grab-path benchmark fixtures: plug-in loading, camera set-up, the floor grab and host work.
#include "BenchCamera.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "ATMCD32D.h"
#include "atmcd_sim.h"
#include "velmora_control.h"

namespace emccd_bench {

// Loads the plug-in, opens a simulated camera through it and drives that same camera a second way
// with direct SDK calls, so the two grab paths can be compared. The plug-in pointer and its load
// error are function statics: a failed load is not retried, and each later caller gets the same
// message. A BenchCamera must open without error before a FloorGrab is built on it, because the
// floor copies its geometry and time-out once from the open camera. Both paths report FG_OK or a
// failing code, which Succeeded turns into a skipped benchmark.
velmora::FgPlugin *Plugin(std::string *error) {
  static std::string load_error;
  static velmora::FgPlugin *const plugin = velmora::FgPlugin::Load("emccdgrab", &load_error);
  if (plugin == nullptr) *error = "cannot load emccdgrab: " + load_error;
  return plugin;
}

BenchCamera::BenchCamera(const CameraSetupInfo &setup) {
  // Qualified because the member Plugin() would otherwise hide the free function. On failure
  // handle_ stays null, so only Error() may be used.
  velmora::FgPlugin *plugin = emccd_bench::Plugin(&error_);
  if (plugin == nullptr) return;
  SimReset();
  SimSetSensor(setup.sensor_width, setup.sensor_height);
  SimSetTimeScale(setup.time_scale);

  // Full sensor, unbinned: resolutions given as factor 1, image size 0 for the whole part.
  FGOpenParams params = plugin->Defaults();
  params.horizontal_resolution = 1;
  params.vertical_resolution = 1;
  params.image_width = 0;
  params.image_height = 0;
  params.start_row = 0;
  params.start_column = 0;
  params.external_trigger = 0;
  std::strcpy(params.color_space, "gray");

  handle_ = std::make_unique<velmora::FgHandle>(*plugin);
  int32_t status = handle_->Open(params);
  if (status != FG_OK) {
    error_ = StatusText("open", status);
    return;
  }
  // A failure here leaves the handle open with error_ set; the destructor still closes it.
  status = handle_->SetReal("exposure", setup.exposure);
  if (status != FG_OK) error_ = StatusText("set exposure", status);
}

BenchCamera::~BenchCamera() {
  if (handle_ != nullptr) handle_->Close();
  VReleaseImage(&image_);
}

// Reads the opened record, since the requested size was 0 by 0. Widening before multiplying avoids
// 32-bit overflow.
size_t BenchCamera::FramePixels() {
  const FGOpenParams &params = Record().params;
  return static_cast<size_t>(params.image_width) * static_cast<size_t>(params.image_height);
}

// The time-out is the cycle in ms plus 5 s, so a 0.5 s cycle gives 5500. Later changes to exposure
// or image size are not picked up.
FloorGrab::FloorGrab(BenchCamera &camera)
    : proc_(camera.Plugin().Proc()),
      width_(camera.Record().params.image_width),
      height_(camera.Record().params.image_height),
      pixels_(camera.FramePixels()),
      // The time-out the plug-in derives from the same timings.
      timeout_ms_(static_cast<int>(KineticCycle() * 1000.0 + 5000.0)) {
  for (std::vector<uint16_t> &buffer : frame_buffers_) buffer.assign(pixels_, 0);
}

int32_t FloorGrab::Grab(Vimage *image) {
  uint32_t code = StartAcquisition();
  if (code != ATM_SUCCESS) return static_cast<int32_t>(code);
  code = WaitForAcquisitionTimeOut(timeout_ms_);
  if (code != ATM_SUCCESS) return static_cast<int32_t>(code);
  uint16_t *frame = frame_buffers_[next_buffer_].data();
  code = GetMostRecentImage16(frame, static_cast<uint32_t>(pixels_));
  if (code != ATM_SUCCESS) return static_cast<int32_t>(code);
  // Flips between 0 and 1; frame still points to the buffer just filled.
  next_buffer_ ^= 1;
  return Deliver(image, frame);
}

int32_t FloorGrab::Start() {
  const uint32_t code = StartAcquisition();
  return code == ATM_SUCCESS ? FG_OK : static_cast<int32_t>(code);
}

// Needs a pending acquisition, from Start or the previous successful call.
int32_t FloorGrab::GrabPipelined(Vimage *image) {
  uint32_t code = WaitForAcquisitionTimeOut(timeout_ms_);
  if (code != ATM_SUCCESS) return static_cast<int32_t>(code);
  uint16_t *frame = frame_buffers_[next_buffer_].data();
  code = GetMostRecentImage16(frame, static_cast<uint32_t>(pixels_));
  if (code != ATM_SUCCESS) return static_cast<int32_t>(code);
  next_buffer_ ^= 1;
  // Restarting before the copy lets the exposure overlap copying and host work: a 10 ms cycle with
  // 8 ms of work approaches 10 ms per frame, not 18.
  code = StartAcquisition();
  if (code != ATM_SUCCESS) return static_cast<int32_t>(code);
  return Deliver(image, frame);
}

// The pending acquisition may have completed already; either answer leaves the camera idle.
void FloorGrab::Stop() { AbortAcquisition(); }

int32_t FloorGrab::Deliver(Vimage *image, const uint16_t *frame) {
  const int32_t status = VNewImage(proc_, image, VIMAGE_UINT16, width_, height_);
  if (status != FG_OK) return status;
  std::memcpy(image->pixels, frame, pixels_ * sizeof(uint16_t));
  return FG_OK;
}

double KineticCycle() {
  float exposure = 0.0f;
  float accumulate = 0.0f;
  float kinetic = 0.0f;
  GetAcquisitionTimings(&exposure, &accumulate, &kinetic);
  return kinetic;
}

// Spins instead of sleeping, as a sleep may overrun by a scheduler delay. Zero or less returns at
// once.
void SpinFor(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  while (std::chrono::steady_clock::now() < deadline) {
  }
}

std::string StatusText(const char *what, int32_t status) {
  return std::string(what) + " failed with " + std::to_string(status);
}

bool Succeeded(benchmark::State &state, const char *what, int32_t status) {
  if (status == FG_OK) return true;
  // This only marks the run as skipped; the caller must still leave its loop or return.
  state.SkipWithError(StatusText(what, status).c_str());
  return false;
}

// On false, *number keeps the caller's value.
bool ReadNumber(velmora::FgHandle &handle, const char *name, double *number) {
  std::vector<Vcpar> values;
  if (handle.GetParam(name, &values) != FG_OK || values.size() != 1) return false;
  *number = values[0].type == VPAR_INT ? values[0].value.i : values[0].value.d;
  return true;
}

}  // namespace emccd_bench
