// What the simulated camera tells of itself beyond the plug-in's calls: versions, binning
// limits, and the readers of its cooler, temperature, gain and progress.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ATMCD32D.h"
#include "SimCamera.h"

namespace atmcd_sim {

namespace {

// The simulator's own version, as the SDK's and as its driver's.
constexpr const char *kVersion = "4.0.0.0";

}  // namespace

// The caller's buffer holds the text; its size is not passed.
uint32_t SimCamera::GetControllerCardModel(char *model) {
  if (model == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  std::strcpy(model, model_.controller_card.c_str());
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetVersionInfo(int id, char *text, uint32_t length) {
  if (id != ATM_VERSION_SDK && id != ATM_VERSION_DEVICE_DRIVER) return ATM_INVALID_FIRST_ARGUMENT;
  if (text == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  if (length <= std::strlen(kVersion)) return ATM_INVALID_THIRD_ARGUMENT;
  std::strcpy(text, kVersion);
  return ATM_SUCCESS;
}

// Image: the model's binning either way. Tracks are read out unbinned across and sum up to the
// whole sensor height.
uint32_t SimCamera::GetMaximumBinning(int read_mode, int horizontal_vertical, int *max_binning) {
  if (!HasReadMode(read_mode)) return ATM_INVALID_FIRST_ARGUMENT;
  if (horizontal_vertical != 0 && horizontal_vertical != 1) return ATM_INVALID_SECOND_ARGUMENT;
  if (max_binning == nullptr) return ATM_INVALID_THIRD_ARGUMENT;
  if (read_mode == ATM_READ_MODE_IMAGE) {
    *max_binning = model_.max_bin;
  } else {
    *max_binning = horizontal_vertical == 0 ? 1 : std::max(model_.height, 1);
  }
  return ATM_SUCCESS;
}

uint32_t SimCamera::IsCoolerOn(int *status) {
  if (status == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *status = cooling_.IsOn() ? 1 : 0;
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetTemperatureF(float *temperature) {
  if (temperature == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *temperature = static_cast<float>(cooling_.Temperature());
  return cooling_.Status();
}

// A camera without an EM register answers as SetEMCCDGain does.
uint32_t SimCamera::GetEMCCDGain(int *gain) {
  if (gain == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  int low, high;
  if (!EmRange(&low, &high)) return ATM_NOT_SUPPORTED;
  *gain = settings_.em_gain;
  return ATM_SUCCESS;
}

// Cameras and drivers without the extended range answer as SetEMAdvanced does.
uint32_t SimCamera::GetEMAdvanced(int *state) {
  if (state == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (model_.em_advanced != EmAdvancedSupport::kAvailable) return ATM_NOT_AVAILABLE;
  *state = settings_.em_advanced;
  return ATM_SUCCESS;
}

// Every simulated image is one exposure, so both counts are the images completed since the
// start (the last acquisition's when idle).
uint32_t SimCamera::GetAcquisitionProgress(int32_t *accumulations, int32_t *series) {
  if (accumulations == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (series == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  const int32_t images = static_cast<int32_t>(std::min<int64_t>(last_run_total_, INT32_MAX));
  // A scan under way counts the exposures it has read out; an accumulated image all of its own.
  *accumulations = phase_ == AcquisitionPhase::kExposing ? scan_.ExposuresDone()
                                                         : images * scan_.Summed();
  *series = images;
  return ATM_SUCCESS;
}

uint32_t SimCamera::FreeInternalMemory() {
  scan_.FreeFrame();
  renderer_.Discard();
  stream_.Buffer().Clear();
  return ATM_SUCCESS;
}

}  // namespace atmcd_sim
