// Handlers of the isolated crop and the fast external trigger, and the crop's part of preparing
// the acquisition.
#include <cstdint>

#include "Acquisition.h"
#include "Geometry.h"
#include "ModeBinding.h"
#include "ParameterTable.h"
#include "SlotRecords.h"
#include "Values.h"
#include "WrappedCalls.h"

namespace {

constexpr const char kNoCropFunctionText[] =
    "Not supported by this camera SDK library (no SetIsolatedCropMode).";
constexpr const char kNoFastTriggerFunctionText[] =
    "Not supported by this camera SDK library (no SetFastExtTrigger).";

// An SDK library without the function answers as a camera without the feature, and says so.
template <typename Call>
uint32_t CallIfBound(bool bound, const char *missing_text, Call call) {
  if (bound) return call();
  PrintLowLevelMessage(missing_text);
  return ATM_NOT_SUPPORTED;
}

uint32_t SendCrop(const InstanceInfo *currInst, const FGOpenParams &params, int active) {
  const int hbin = currInst->horizontal_binning;
  const int vbin = currInst->vertical_binning;
  const int height = ClampToInt(int64_t{params.image_height} * vbin);
  const int width = ClampToInt(int64_t{params.image_width} * hbin);
  // Without the function there is no crop to switch off.
  if (active == 0 && !HasModeFunction(SetIsolatedCropMode)) return ATM_SUCCESS;
  return CallIfBound(HasModeFunction(SetIsolatedCropMode), kNoCropFunctionText, [&] {
    return WhenCameraIdle(currInst,
                          [&] { return SetIsolatedCropMode(active, height, width, vbin, hbin); });
  });
}

}  // namespace

// No capability bit lists the crop: the camera's answer to it tells whether it has the mode,
// before anything changes. The crop needs frame transfer, which is switched on with it (and
// reads back "on").
int32_t handlers::SetCropMode(SetContext &c) {
  uint32_t code = SendCrop(c.inst, c.fginst->params, c.code);
  if (code != ATM_SUCCESS) return StatusFromSdk(code);
  if (c.code == 1) {
    code = WhenCameraIdle(c.inst, [] { return SetFrameTransferMode(1); });
    if (code != ATM_SUCCESS) {
      SendCrop(c.inst, c.fginst->params, 0);
      return StatusFromSdk(code);
    }
    c.inst->frame_transfer = 1;
  }
  c.inst->crop_mode = c.code;
  return FG_OK;
}

// The fast external trigger is a setting of the external trigger: a camera without that has none.
// No capability bit lists the fast trigger itself, so the external trigger's bit decides, or
// the camera's answer where its capabilities are not known; nothing is sent before.
int32_t handlers::CheckFastExternalTrigger(SetContext &c) {
  const AndorCapabilities *caps = KnownCapabilities(c.inst);
  const bool external = caps != nullptr
                            ? (caps->ulTriggerModes & ATM_CAP_TRIGGER_EXTERNAL) != 0
                            : IsTriggerModeAvailable(ATM_TRIGGER_EXTERNAL) == ATM_SUCCESS;
  return external ? FG_OK : StatusFromSdk(ATM_NOT_SUPPORTED);
}

int32_t handlers::SetFastExternalTrigger(SetContext &c) {
  // Without the function there is no fast trigger to switch off.
  if (c.code == 0 && !HasModeFunction(SetFastExtTrigger)) return FG_OK;
  const uint32_t code =
      CallIfBound(HasModeFunction(SetFastExtTrigger), kNoFastTriggerFunctionText, [&] {
        return WhenCameraIdle(c.inst, [&] { return SetFastExtTrigger(c.code); });
      });
  if (code != ATM_SUCCESS) return StatusFromSdk(code);
  c.inst->fast_external_trigger = c.code;
  return FG_OK;
}

// In crop mode the image part is the crop: its size from the sensor's readout corner, the start
// offsets kept but not used until the crop is off again.
uint32_t PrepareCrop(const FGInstance *fginst, const InstanceInfo *currInst, int32_t *first_column,
                     int32_t *first_row) {
  if (currInst->crop_mode == 0) return ATM_SUCCESS;
  *first_column = 0;
  *first_row = 0;
  return SendCrop(currInst, fginst->params, 1);
}
