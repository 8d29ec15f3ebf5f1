// Control API of the simulated SDK (atmcd_sim.h): what tests and tools use to steer the camera.
#include <cstring>
#include <mutex>
#include <string>

#include "atmcd_sim.h"
#include "SimCamera.h"

using atmcd_sim::Camera;
using atmcd_sim::CameraModelInfo;
using atmcd_sim::FindFunction;
using atmcd_sim::SdkFunction;

namespace {

using Guard = std::lock_guard<std::mutex>;

// Reads the simulator's environment when the library is loaded.
struct LoadTimeSetup {
  LoadTimeSetup() { Camera(); }
} load_time_setup;

}  // namespace

extern "C" {

ATMCD_SIM_EXPORT void SimReset(void) {
  Guard guard(Camera().Mutex());
  Camera().Reset();
}

// The reason of the last failed model choice, for SimModelError.
std::string model_error;

ATMCD_SIM_EXPORT int SimSelectModel(const char *name_or_path) {
  Guard guard(Camera().Mutex());
  model_error.clear();
  if (name_or_path == nullptr) {
    model_error = "no model named";
    return -1;
  }
  return Camera().SelectModel(name_or_path, &model_error) ? 0 : -1;
}

ATMCD_SIM_EXPORT const char *SimModelError(void) {
  thread_local std::string text;
  Guard guard(Camera().Mutex());
  text = model_error;
  return text.c_str();
}

ATMCD_SIM_EXPORT const char *SimModelName(void) {
  thread_local std::string name;
  Guard guard(Camera().Mutex());
  name = Camera().Model().name;
  return name.c_str();
}

ATMCD_SIM_EXPORT const char *SimBuiltInModel(int index) {
  const auto &models = atmcd_sim::BuiltInModels();
  if (index < 0 || static_cast<size_t>(index) >= models.size()) return nullptr;
  return models[index].name.c_str();
}

ATMCD_SIM_EXPORT void SimSetSensor(int width, int height) {
  Guard guard(Camera().Mutex());
  Camera().SetSensor(width, height);
}

ATMCD_SIM_EXPORT void SimSetBitDepth(int bits) {
  Guard guard(Camera().Mutex());
  Camera().SetBitDepth(bits);
}

ATMCD_SIM_EXPORT void SimSetCameraCount(int32_t count) {
  Guard guard(Camera().Mutex());
  Camera().SetCameraCount(count);
}

ATMCD_SIM_EXPORT void SimSetHSSpeeds(int channel, const float *speeds, int count) {
  Guard guard(Camera().Mutex());
  Camera().SetHSSpeeds(channel, speeds, count);
}

ATMCD_SIM_EXPORT void SimSetVSSpeeds(const float *speeds, int count) {
  Guard guard(Camera().Mutex());
  Camera().SetVSSpeeds(speeds, count);
}

ATMCD_SIM_EXPORT void SimSetPreAmpGains(const float *gains, int count) {
  Guard guard(Camera().Mutex());
  Camera().SetPreAmpGains(gains, count);
}

ATMCD_SIM_EXPORT void SimSetCircularBufferSize(int images) {
  Guard guard(Camera().Mutex());
  Camera().SetCircularBufferSize(images);
}

ATMCD_SIM_EXPORT void SimSetTimeScale(double scale) {
  Guard guard(Camera().Mutex());
  Camera().SetTimeScale(scale);
}

ATMCD_SIM_EXPORT void SimSetExternalTriggerRate(double hertz) {
  Guard guard(Camera().Mutex());
  Camera().SetExternalTriggerRate(hertz);
}

ATMCD_SIM_EXPORT void SimSetExternalTriggerWidth(double seconds) {
  Guard guard(Camera().Mutex());
  Camera().SetExternalTriggerWidth(seconds);
}

ATMCD_SIM_EXPORT void SimSetFrameMode(int mode) {
  Guard guard(Camera().Mutex());
  Camera().SetFrameMode(mode);
}

ATMCD_SIM_EXPORT void SimSetSeed(uint32_t seed) {
  Guard guard(Camera().Mutex());
  Camera().SetSeed(seed);
}

ATMCD_SIM_EXPORT uint16_t SimPatternPixel(int x, int y, int hbin, int vbin, int64_t frame) {
  Guard guard(Camera().Mutex());
  return Camera().PatternPixel(x, y, hbin, vbin, frame);
}

ATMCD_SIM_EXPORT void SimFail(const char *function, uint32_t code, int32_t skip, int32_t count) {
  const bool any = function != nullptr && std::strcmp(function, SIM_ANY_FUNCTION) == 0;
  const SdkFunction found = FindFunction(function);
  if (!any && found == SdkFunction::kCount) return;
  Guard guard(Camera().Mutex());
  Camera().Recorder().Fail(found, code, skip, count);
}

ATMCD_SIM_EXPORT void SimSetTemperatureRange(int min_temp, int max_temp) {
  Guard guard(Camera().Mutex());
  Camera().SetTemperatureRange(min_temp, max_temp);
}

ATMCD_SIM_EXPORT void SimSetIdleLag(double milliseconds) {
  Guard guard(Camera().Mutex());
  Camera().SetIdleLag(milliseconds);
}

ATMCD_SIM_EXPORT double SimIdleLag(void) {
  Guard guard(Camera().Mutex());
  return Camera().Model().idle_lag_ms;
}

ATMCD_SIM_EXPORT void SimStopRun(int status) {
  Guard guard(Camera().Mutex());
  Camera().StopRun(status);
}

ATMCD_SIM_EXPORT void SimSetAbortSettle(double milliseconds) {
  Guard guard(Camera().Mutex());
  Camera().SetAbortSettle(milliseconds);
}

ATMCD_SIM_EXPORT void SimSetModeResetsExposure(int on) {
  Guard guard(Camera().Mutex());
  Camera().SetModeResetsExposure(on != 0);
}

ATMCD_SIM_EXPORT void SimSetTriggerArming(double milliseconds) {
  Guard guard(Camera().Mutex());
  Camera().SetTriggerArming(milliseconds);
}

ATMCD_SIM_EXPORT int SimWaitsInProgress(void) {
  Guard guard(Camera().Mutex());
  return Camera().WaitsInProgress();
}

ATMCD_SIM_EXPORT void SimHoldRendering(int on) {
  Guard guard(Camera().Mutex());
  Camera().HoldRendering(on != 0);
}

ATMCD_SIM_EXPORT int SimRenderingParked(void) {
  Guard guard(Camera().Mutex());
  return Camera().RenderingParked() ? 1 : 0;
}

ATMCD_SIM_EXPORT int64_t SimCheapFrames(void) {
  Guard guard(Camera().Mutex());
  return Camera().CheapFrames();
}

ATMCD_SIM_EXPORT void SimSetEMGainRange(int low, int high) {
  Guard guard(Camera().Mutex());
  Camera().SetEMGainRange(low, high);
}

ATMCD_SIM_EXPORT int64_t SimFaultsInjected(void) {
  Guard guard(Camera().Mutex());
  return Camera().Recorder().FaultsInjected();
}

ATMCD_SIM_EXPORT int64_t SimCallCount(void) {
  Guard guard(Camera().Mutex());
  return Camera().Recorder().CallCount();
}

ATMCD_SIM_EXPORT int64_t SimCallCountOf(const char *function) {
  Guard guard(Camera().Mutex());
  return Camera().Recorder().CallCountOf(FindFunction(function));
}

ATMCD_SIM_EXPORT const char *SimCallLog(int64_t index) {
  // A copy per thread: the ring may be overwritten by another thread's calls meanwhile.
  thread_local std::string entry;
  Guard guard(Camera().Mutex());
  const atmcd_sim::CallRecorder &recorder = Camera().Recorder();
  if (index < 0) index += recorder.CallCount();
  const char *text = recorder.Entry(index);
  if (text == nullptr) return nullptr;
  entry = text;
  return entry.c_str();
}

ATMCD_SIM_EXPORT void SimClearLog(void) {
  Guard guard(Camera().Mutex());
  Camera().Recorder().ClearLog();
}

ATMCD_SIM_EXPORT int SimIsInitialized(void) {
  Guard guard(Camera().Mutex());
  return Camera().IsInitialized() ? 1 : 0;
}

ATMCD_SIM_EXPORT int SimIsAcquiring(void) {
  Guard guard(Camera().Mutex());
  return Camera().IsAcquiring() ? 1 : 0;
}

ATMCD_SIM_EXPORT int SimCoolerOn(void) {
  Guard guard(Camera().Mutex());
  return Camera().CoolerIsOn() ? 1 : 0;
}

ATMCD_SIM_EXPORT int SimTemperature(void) {
  Guard guard(Camera().Mutex());
  return Camera().CurrentTemperature();
}

ATMCD_SIM_EXPORT void SimPerturbTemperature(double degrees) {
  Guard guard(Camera().Mutex());
  Camera().PerturbTemperature(degrees);
}

ATMCD_SIM_EXPORT int64_t SimFramesAcquired(void) {
  Guard guard(Camera().Mutex());
  return Camera().FramesAcquired();
}

ATMCD_SIM_EXPORT int64_t SimLastFrameIndex(void) {
  Guard guard(Camera().Mutex());
  return Camera().LastFrameIndex();
}

ATMCD_SIM_EXPORT double SimReadoutTime(void) {
  Guard guard(Camera().Mutex());
  return Camera().ReadoutSeconds();
}

}  // extern "C"
