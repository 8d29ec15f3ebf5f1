// Triggers of the simulated camera: the modes a model has, the software trigger of a single
// scan, and the stand-in external line's rate.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ATMCD32D.h"
#include "SimCamera.h"

namespace atmcd_sim {

void SimCamera::SetExternalTriggerRate(double hertz) {
  if (!std::isfinite(hertz) || hertz < 0) return;
  Advance();
  line_.SetRate(hertz);
  scan_.Reschedule();
  if (phase_ == AcquisitionPhase::kStreaming) stream_.Reschedule();
  changed_.notify_all();
}

uint32_t SimCamera::SendSoftwareTrigger() {
  // Set before frame transfer was switched on, on a camera that cannot combine the two.
  if (settings_.trigger_mode == ATM_TRIGGER_SOFTWARE && !SoftwareTriggerUsable()) {
    return ATM_INVALID_MODE;
  }
  if (IsStreamMode() || phase_ == AcquisitionPhase::kStreaming) return stream_.SendTrigger();
  return scan_.SendTrigger();
}

bool SimCamera::SoftwareTriggerUsable() const {
  return model_.software_trigger_with_frame_transfer || !settings_.frame_transfer;
}

uint32_t SimCamera::IsTriggerModeAvailable(int mode) {
  const std::vector<int> &modes = model_.trigger_modes;
  const bool has = std::find(modes.begin(), modes.end(), mode) != modes.end();
  if (!has || (mode == ATM_TRIGGER_SOFTWARE && !SoftwareTriggerUsable())) {
    return ATM_INVALID_FIRST_ARGUMENT;
  }
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetTriggerMode(int mode) {
  uint32_t code = IsTriggerModeAvailable(mode);
  if (code == ATM_SUCCESS) settings_.trigger_mode = mode;
  return code;
}

}  // namespace atmcd_sim
