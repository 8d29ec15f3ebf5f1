// The camera SDK calls the tool makes itself, beside the plug-in: facts the plug-in does not
// report, the one call meant for another thread, and the simulated SDK's controls.
#ifndef EMCCD_ACQ_CAMERA_SDK_H
#define EMCCD_ACQ_CAMERA_SDK_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ParamFacts.h"

namespace acq {

// The range the camera gives (EM gain for the current gain mode, target temperature, exposure
// up to its longest); false when the SDK library does not answer it.
bool ReadCameraRange(CameraRange which, double *low, double *high);

// The camera's kinetic cycle in its own seconds (exposure plus readout); none when it does not
// say.
std::optional<double> KineticCycleSeconds();

// Whether the camera's capabilities say it reads its temperature while it acquires; false where
// the SDK library cannot say.
bool ReadsTemperatureWhileAcquiring();

// Ends a wait for a frame that another thread is in; the SDK's one call meant for that.
void CancelCameraWait();

// Whether the SDK is the simulated one, whose controls follow; with a vendor's SDK they do
// nothing and a model choice fails.
bool HaveSimulator();
// Chooses a built-in model or a model file; false with the simulator's reason.
bool SelectSimulatedCamera(const std::string &name_or_path, std::string *reason);
std::vector<std::string> SimulatedBuiltInModels();
void SetSimulatedTimeScale(double scale);
// A test pattern or the scene, whose noise has the seed when one is given.
void SetSimulatedFrames(bool pattern, std::optional<uint32_t> seed);
void ResetSimulator();

}  // namespace acq

#endif  // EMCCD_ACQ_CAMERA_SDK_H
