// The simulated camera's shutter, frame transfer, baseline clamp, EM gain and cooling settings.
#include <algorithm>
#include <cmath>

#include "ATMCD32D.h"
#include "SimCamera.h"

namespace atmcd_sim {

namespace {

bool IsSwitch(int value) { return value == 0 || value == 1; }

}  // namespace

// The model is asked first, so a camera without a shutter answers ATM_NOT_SUPPORTED even to bad
// arguments. Nothing is stored until every argument has passed, so a refused call leaves the old
// shutter settings whole.
uint32_t SimCamera::SetShutter(int ttl, int mode, int closing_ms, int opening_ms) {
  if (!model_.has_shutter) return ATM_NOT_SUPPORTED;
  if (!IsSwitch(ttl)) return ATM_INVALID_FIRST_ARGUMENT;
  if (mode < 0 || mode > 2) return ATM_INVALID_SECOND_ARGUMENT;
  if (closing_ms < 0) return ATM_INVALID_THIRD_ARGUMENT;
  if (opening_ms < 0) return ATM_INVALID_FOURTH_ARGUMENT;
  settings_.shutter_ttl = ttl;
  settings_.shutter_mode = mode;
  settings_.shutter_closing_ms = closing_ms;
  settings_.shutter_opening_ms = opening_ms;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetFrameTransferMode(int mode) {
  if (!IsSwitch(mode)) return ATM_INVALID_FIRST_ARGUMENT;
  // Switching off is accepted by every camera. The mode shortens the cycle: in a stream with 0.02
  // s exposure and 0.03 s readout, StreamCycle starts from 0.03 s instead of the clean plus 0.05
  // s.
  if (mode == 1 && !model_.has_frame_transfer) return ATM_NOT_SUPPORTED;
  settings_.frame_transfer = mode;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetEMAdvanced(int state) {
  // Cameras without it and drivers without it answer alike.
  if (model_.em_advanced != EmAdvancedSupport::kAvailable) return ATM_NOT_AVAILABLE;
  if (!IsSwitch(state)) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.em_advanced = state;
  int low, high;
  // The new state must be stored before this, since EmRange reads it. Leaving the extended range
  // can put the present gain out of bounds: 600 becomes 300 if the range now ends there.
  if (EmRange(&low, &high)) settings_.em_gain = std::clamp(settings_.em_gain, low, high);
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetBaselineClamp(int state) {
  // Unlike frame transfer, even switching off is refused by a camera without the clamp.
  if (!model_.has_baseline_clamp) return ATM_NOT_SUPPORTED;
  if (!IsSwitch(state)) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.baseline_clamp = state;
  return ATM_SUCCESS;
}

// ---- EM gain ---------------------------------------------------------------------------------

bool SimCamera::EmRange(int *low, int *high) const {
  // The range follows the gain mode and the extended setting, so callers ask again after changing
  // either. When this is false they do not use low and high.
  return em_gain_.Range(settings_.em_gain_mode, settings_.em_advanced != 0, low, high);
}

uint32_t SimCamera::GetEMGainRange(int *low, int *high) {
  if (low == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (high == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  // Read into locals first, so a refusal leaves the caller's variables untouched.
  int range_low, range_high;
  if (!EmRange(&range_low, &range_high)) return ATM_NOT_SUPPORTED;
  *low = range_low;
  *high = range_high;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetEMCCDGain(int gain) {
  int low, high;
  if (!EmRange(&low, &high)) return ATM_NOT_SUPPORTED;
  // A gain out of range is refused, not clamped. The limits are those of the present mode, so a
  // program sets the mode before the gain.
  if (gain < low || gain > high) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.em_gain = gain;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetEMGainMode(int mode) {
  if (!model_.has_em) return ATM_NOT_SUPPORTED;
  if (mode < 0 || mode > 3) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.em_gain_mode = mode;
  int low, high;
  // As in SetEMAdvanced, the gain is pulled into the new mode's range, so the stored gain stays
  // one that SetEMCCDGain would accept.
  if (EmRange(&low, &high)) settings_.em_gain = std::clamp(settings_.em_gain, low, high);
  return ATM_SUCCESS;
}

// ---- Cooling ---------------------------------------------------------------------------------

void SimCamera::PerturbTemperature(double degrees) {
  // A NaN or infinity added to the temperature could not be undone by later offsets.
  if (!std::isfinite(degrees)) return;
  Advance();
  cooling_.Perturb(degrees);
}

int SimCamera::CurrentTemperature() {
  Advance();
  // Rounds to the nearest degree: -69.7 reads as -70, where a bare cast would cut it to -69.
  return static_cast<int>(std::lround(cooling_.Temperature()));
}

uint32_t SimCamera::CoolerON() {
  cooling_.TurnOn();
  Advance();
  return ATM_SUCCESS;
}

uint32_t SimCamera::CoolerOFF() {
  cooling_.TurnOff();
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetTemperatureRange(int *min_temp, int *max_temp) {
  if (min_temp == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (max_temp == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  *min_temp = model_.temperature_min;
  *max_temp = model_.temperature_max;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetTemperature(int temperature) {
  // Both limits are allowed targets. A refused one leaves the earlier target in force.
  if (temperature < model_.temperature_min || temperature > model_.temperature_max) {
    return ATM_INVALID_FIRST_ARGUMENT;
  }
  cooling_.SetTarget(temperature);
  Advance();
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetTemperature(int *temperature) {
  if (temperature == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *temperature = static_cast<int>(std::lround(cooling_.Temperature()));
  // The temperature is written whatever the answer: the code returned is the cooling's state, so a
  // caller must not take a code other than ATM_SUCCESS as a failed read.
  return cooling_.Status();
}

}  // namespace atmcd_sim
