// The tool's own camera SDK calls. The plug-in checks em_gain and target_temperature against
// ranges it does not report and gives no timing or capabilities, so the tool asks the SDK the
// plug-in drives, read-only; a cancelled wait is how a grab is cut short from another thread;
// the simulated SDK takes the tool's camera, time and frame choices.
#include "CameraSdk.h"

#include <dlfcn.h>

#include "ATMCD32D.h"
#ifndef EMCCD_ACQ_NO_SIM
#include "atmcd_sim.h"
#endif

namespace acq {
namespace {

bool IntRange(uint32_t (*read)(int *, int *), double *low, double *high) {
  int l = 0, h = 0;
  if (read(&l, &h) != ATM_SUCCESS) return false;
  *low = l;
  *high = h;
  return true;
}

// Bound by name, so that an SDK library without the function still serves the tool: the range
// is then not shown.
bool ExposureRange(double *low, double *high) {
  using MaximumExposureFunction = uint32_t (*)(float *);
  static const auto maximum_exposure = reinterpret_cast<MaximumExposureFunction>(
      dlsym(RTLD_DEFAULT, "GetMaximumExposure"));
  float seconds = 0;
  if (!maximum_exposure || maximum_exposure(&seconds) != ATM_SUCCESS || !(seconds >= 0)) {
    return false;
  }
  *low = 0;
  *high = seconds;
  return true;
}

}  // namespace

bool ReadCameraRange(CameraRange which, double *low, double *high) {
  switch (which) {
    case CameraRange::kEmGain:
      return IntRange(GetEMGainRange, low, high);
    case CameraRange::kTemperature:
      return IntRange(GetTemperatureRange, low, high);
    case CameraRange::kExposure:
      return ExposureRange(low, high);
    case CameraRange::kNone:
      break;
  }
  return false;
}

std::optional<double> KineticCycleSeconds() {
  float exposure = 0, accumulate = 0, kinetic = 0;
  if (GetAcquisitionTimings(&exposure, &accumulate, &kinetic) != ATM_SUCCESS) return std::nullopt;
  if (!(kinetic >= 0)) return std::nullopt;
  return static_cast<double>(kinetic);
}

bool ReadsTemperatureWhileAcquiring() {
  // Bound by name, as GetMaximumExposure: an SDK library without it loads all the same.
  using CapabilitiesFunction = uint32_t (*)(AndorCapabilities *);
  static const auto capabilities =
      reinterpret_cast<CapabilitiesFunction>(dlsym(RTLD_DEFAULT, "GetCapabilities"));
  AndorCapabilities caps{};
  caps.ulSize = sizeof caps;
  return capabilities && capabilities(&caps) == ATM_SUCCESS &&
         (caps.ulFeatures & ATM_CAP_TEMPERATURE_DURING_ACQUISITION) != 0;
}

void CancelCameraWait() { CancelWait(); }

#ifndef EMCCD_ACQ_NO_SIM
bool HaveSimulator() { return true; }

bool SelectSimulatedCamera(const std::string &name_or_path, std::string *reason) {
  if (SimSelectModel(name_or_path.c_str()) == 0) return true;
  *reason = SimModelError();
  return false;
}

std::vector<std::string> SimulatedBuiltInModels() {
  std::vector<std::string> models;
  for (int i = 0; SimBuiltInModel(i); ++i) models.emplace_back(SimBuiltInModel(i));
  return models;
}

void SetSimulatedTimeScale(double scale) { SimSetTimeScale(scale); }

void SetSimulatedFrames(bool pattern, std::optional<uint32_t> seed) {
  SimSetFrameMode(pattern ? 0 : 1);
  if (seed) SimSetSeed(*seed);
}

void ResetSimulator() { SimReset(); }
#else
bool HaveSimulator() { return false; }

bool SelectSimulatedCamera(const std::string &, std::string *reason) {
  *reason = "this tool was built against a vendor SDK";
  return false;
}

std::vector<std::string> SimulatedBuiltInModels() { return {}; }
void SetSimulatedTimeScale(double) {}
void SetSimulatedFrames(bool, std::optional<uint32_t>) {}
void ResetSimulator() {}
#endif

}  // namespace acq
