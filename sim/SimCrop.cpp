// The simulated camera's isolated crop, its external start and exposure triggers and the fast
// external trigger setting.
#include <cmath>

#include "ATMCD32D.h"
#include "SimCamera.h"

namespace atmcd_sim {

namespace {

bool IsSwitchValue(int value) { return value == 0 || value == 1; }

}  // namespace

// The crop is given in sensor pixels from the readout corner and must be whole bins (a crop
// that is not is its binning's fault); a camera without the mode answers ATM_NOT_SUPPORTED to
// switching it on and accepts switching it off.
uint32_t SimCamera::SetIsolatedCropMode(int active, int height, int width, int vbin, int hbin) {
  if (!IsSwitchValue(active)) return ATM_INVALID_FIRST_ARGUMENT;
  if (active == 1 && !model_.has_crop_mode) return ATM_NOT_SUPPORTED;
  if (active == 1) {
    auto whole_bins = [this](int size, int bin) {
      return bin >= 1 && bin <= model_.max_bin && size % bin == 0;
    };
    if (height < 1 || height > model_.height) return ATM_INVALID_SECOND_ARGUMENT;
    if (width < 1 || width > model_.width) return ATM_INVALID_THIRD_ARGUMENT;
    if (!whole_bins(height, vbin)) return ATM_INVALID_FOURTH_ARGUMENT;
    if (!whole_bins(width, hbin)) return ATM_INVALID_FIFTH_ARGUMENT;
    settings_.crop_height = height;
    settings_.crop_width = width;
    settings_.crop_vbin = vbin;
    settings_.crop_hbin = hbin;
  }
  settings_.crop_active = active;
  return ATM_SUCCESS;
}

// Only frame transfer isolates the crop from the rest of the sensor; without it the camera
// reads the whole sensor as it otherwise would.
bool SimCamera::CropReadsOut() const {
  return settings_.crop_active == 1 && settings_.frame_transfer == 1;
}

uint32_t SimCamera::SetFastExtTrigger(int mode) {
  if (!IsSwitchValue(mode)) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.fast_ext_trigger = mode;
  return ATM_SUCCESS;
}

bool SimCamera::PulseStartsExposure(bool first) const {
  switch (settings_.trigger_mode) {
    case ATM_TRIGGER_EXTERNAL:
    case ATM_TRIGGER_EXTERNAL_EXPOSURE:
      return true;
    case ATM_TRIGGER_EXTERNAL_START:
      return first;
    default:
      return false;
  }
}

double SimCamera::CleanBeforeExposure() const {
  const bool external = settings_.trigger_mode == ATM_TRIGGER_EXTERNAL ||
                        settings_.trigger_mode == ATM_TRIGGER_EXTERNAL_EXPOSURE;
  return external && settings_.fast_ext_trigger == 1 ? 0.0 : KeepCleanSeconds();
}

// The exposure under way keeps its width; the next one takes the new width.
void SimCamera::SetExternalTriggerWidth(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return;
  line_.SetWidth(seconds);
}

}  // namespace atmcd_sim
