// Camera lifecycle: programming the readout region, opening and closing a camera.
#include <cstdint>
#include <cstring>

#include "HostBinding.h"

namespace {

// SDK region bounds are ints; a region that cannot be expressed saturates, so the SDK rejects
// it instead of receiving a wrapped value.
int ClampToInt(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

// Undoes an open that failed after Initialize; returns status unchanged. created: this open
// allocated the board record.
int32_t CleanupOpen(Vproc proc_id, InstanceInfo *currInst, bool created, int32_t status) {
  if (currInst->sdk_initialized) {
    SetCoolerMode(1);
    ShutDown();
  }
  for (int i = 0; i < 2; ++i) {
    if (currInst->InstFrameBuffer[i] != nullptr) {
      VFree(proc_id, currInst->InstFrameBuffer[i]);
      currInst->InstFrameBuffer[i] = nullptr;
    }
  }
  if (currInst->board != nullptr) {
    if (created) VFree(proc_id, currInst->board);
    currInst->board = nullptr;
  }
  return status;
}

// Full, half or quarter of the sensor size becomes the factor 1, 2 or 4; the tests run in this
// order, each on what the earlier ones left, so a factor given directly passes unchanged.
void FactorsFromResolution(int32_t width, int32_t height, int32_t *h, int32_t *v) {
  if (*h == width) *h = 1;
  if (*v == height) *v = 1;
  if (*h == width / 2) *h = 2;
  if (*v == height / 2) *v = 2;
  if (*h == width / 4) *h = 4;
  if (*v == height / 4) *v = 4;
}

bool IsFactor(int32_t factor) { return factor >= 1 && factor <= 4; }

// A requested size of 0 is the binned resolution less the start offset on both sides, a centred
// part; any other request is taken as binned pixels, the unit in which the image is delivered
// and in which the grab copies it, so the host gets exactly the size it asked for.
int64_t ImageSizeFromRequest(int32_t requested, int32_t resolution, int32_t start) {
  if (requested == 0) return static_cast<int64_t>(resolution) - 2 * static_cast<int64_t>(start);
  return requested;
}

// Derives image_width and image_height and checks that the part lies on the binned sensor.
bool SetImagePart(FGOpenParams *params) {
  if (params->start_column < 0 || params->start_row < 0) return false;
  const int64_t width = ImageSizeFromRequest(params->image_width, params->horizontal_resolution,
                                             params->start_column);
  const int64_t height = ImageSizeFromRequest(params->image_height, params->vertical_resolution,
                                              params->start_row);
  if (width < 1 || height < 1) return false;
  params->image_width = static_cast<int32_t>(width);
  params->image_height = static_cast<int32_t>(height);
  return params->start_column + width <= params->horizontal_resolution &&
         params->start_row + height <= params->vertical_resolution;
}

// Bytes of one full-sensor frame buffer; false when the size does not fit in size_t.
bool FrameBufferBytes(const FGInstance *fginst, size_t *bytes) {
  const uint64_t per_pixel = static_cast<uint64_t>(fginst->params.bits_per_channel + 7) / 8;
  const uint64_t total = per_pixel * static_cast<uint64_t>(fginst->width_max) *
                         static_cast<uint64_t>(fginst->num_channels) *
                         static_cast<uint64_t>(fginst->height_max);
  if (total > SIZE_MAX) return false;
  *bytes = static_cast<size_t>(total);
  return true;
}

bool DeviceUsedByOtherSlot(const InstanceInfo *currInst, const char *device) {
  for (const InstanceInfo &slot : instances) {
    if (slot.board != nullptr && slot.index != currInst->index &&
        EqualsIgnoringCase(slot.board->name, device))
      return true;
  }
  return false;
}

void ResetOpenFields(FGInstance *fginst, InstanceInfo *currInst) {
  fginst->async_grab = 0;
  currInst->acquiring = false;
  currInst->next_buffer = 0;
  currInst->cooler = 1;
  currInst->baseline_clamp = 0;
  currInst->preamp_gain = -1;
  currInst->binning = 1;
  currInst->grab_timeout = 5000;
  currInst->start_async_after_grab_async = true;
  currInst->sdk_initialized = false;
  currInst->frame_transfer = 0;
  currInst->timeout_derived = false;
  currInst->timeout_user_set = false;
  currInst->temperature_known = false;
  currInst->last_temperature = 0;
}

// What the open sent the camera, so that reading these back tells the camera's real state.
void RecordOpenSettings(const FGInstance *fginst, InstanceInfo *currInst) {
  currInst->shutter_ttl = 0;
  currInst->shutter_mode = 0;
  currInst->shutter_closetime = 1;
  currInst->shutter_opentime = 1;
  currInst->trigger_source =
      fginst->params.external_trigger ? ATM_TRIGGER_EXTERNAL : ATM_TRIGGER_INTERNAL;
}

}  // namespace

// Returns an SDK code: ATM_SUCCESS, or the code of the first step that failed.
uint32_t PrepareAcqParam(FGInstance *fginst) {
  InstanceInfo *currInst = SlotOf(fginst);
  const FGOpenParams &params = fginst->params;
  if (currInst->binning < 1) currInst->binning = 1;
  const int64_t hbin = currInst->horizontal_binning;
  const int64_t vbin = currInst->vertical_binning;
  uint32_t code = SetImage(currInst->horizontal_binning, currInst->vertical_binning,
                           ClampToInt(int64_t{params.start_column} + 1),
                           ClampToInt(params.start_column + params.image_width * hbin),
                           ClampToInt(int64_t{params.start_row} + 1),
                           ClampToInt(params.start_row + params.image_height * vbin));
  if (code != ATM_SUCCESS) {
    PrintLowLevelMessage("Set the image dimension and/or binning parameters failed.");
    return code;
  }
  code = SetReadMode(ATM_READ_MODE_IMAGE);
  if (code != ATM_SUCCESS) {
    PrintLowLevelMessage("Set the read mode to image failed.");
    return code;
  }
  code = SetAcquisitionMode(ATM_ACQ_MODE_SINGLE_SCAN);
  if (code != ATM_SUCCESS) {
    PrintLowLevelMessage("Set the acquisition mode to single scan failed.");
    return code;
  }
  return WhenCameraIdle(currInst, PrepareAcquisition);
}

// Slot 2. Turns the slot reserved by FGOpenRequest into an open camera; a failure after
// Initialize leaves the SDK shut down and the slot free.
int32_t FGOpen(Vproc proc_id, FGInstance *fginst) {
  InstanceInfo *currInst = SlotOf(fginst);
  // A second host record linked to an open slot must not take over its board and buffers.
  if (currInst->board != nullptr) return FG_ERR_DEVICE_USED;
  FGOpenParams &params = fginst->params;
  bool created = false;
  ResetOpenFields(fginst, currInst);

  static char sdk_directory[] = "";
  if (Initialize(sdk_directory) != ATM_SUCCESS) {
    PrintLowLevelMessage("Inititialize the Andor SDK System failed.");
    return FG_ERR_SETUP;
  }
  currInst->sdk_initialized = true;

  if (GetBitDepth(0, &params.bits_per_channel) != ATM_SUCCESS)
    return CleanupOpen(proc_id, currInst, created, FG_ERR_SET_PARAM);
  if (params.bits_per_channel < 9 || params.bits_per_channel > 16) {
    PrintLowLevelCode("Result from GetBitDepth: %d ", params.bits_per_channel);
    return CleanupOpen(proc_id, currInst, created, FG_ERR_BIT_DEPTH);
  }
  if (!EqualsIgnoringCase(params.color_space, "gray"))
    return CleanupOpen(proc_id, currInst, created, FG_ERR_COLOR_SPACE);
  fginst->num_channels = 1;
  if (DeviceUsedByOtherSlot(currInst, params.device)) return FG_ERR_DEVICE_USED;

  if (currInst->board == nullptr) {
    const int32_t status = FG_WRAPPED_RESULT(VAlloc (proc_id,(size_t)sizeof(BoardInfo),&currInst->board));
    if (status != FG_OK) return CleanupOpen(proc_id, currInst, created, status);
    memset(currInst->board, 0, sizeof(BoardInfo));
    CopyText(currInst->board->name, params.device);
    created = true;
  }

  if (params.external_trigger) {
    if (IsTriggerModeAvailable(ATM_TRIGGER_EXTERNAL) != ATM_SUCCESS) {
      PrintLowLevelMessage("The camera doesn't support hardware triggering");
      return CleanupOpen(proc_id, currInst, created, FG_ERR_SET_PARAM);
    }
    if (SetTriggerMode(ATM_TRIGGER_EXTERNAL) != ATM_SUCCESS)
      return CleanupOpen(proc_id, currInst, created, FG_ERR_SET_PARAM);
  }

  int sensor_width = 0;
  int sensor_height = 0;
  if (GetDetector(&sensor_width, &sensor_height) != ATM_SUCCESS)
    return CleanupOpen(proc_id, currInst, created, FG_ERR_GET_PARAM);
  fginst->width_max = sensor_width;
  fginst->height_max = sensor_height;
  if (sensor_width < 1 || sensor_height < 1)
    return CleanupOpen(proc_id, currInst, created, FG_ERR_GET_PARAM);

  int32_t h = params.horizontal_resolution;
  int32_t v = params.vertical_resolution;
  FactorsFromResolution(sensor_width, sensor_height, &h, &v);
  if (!IsFactor(h) || !IsFactor(v))
    return CleanupOpen(proc_id, currInst, created, FG_ERR_RESOLUTION);
  params.horizontal_resolution = sensor_width / h;
  params.vertical_resolution = sensor_height / v;
  currInst->horizontal_binning = h;
  currInst->vertical_binning = v;

  if (!SetImagePart(&params)) return CleanupOpen(proc_id, currInst, created, FG_ERR_IMAGE_PART);

  size_t frame_bytes = 0;
  if (!FrameBufferBytes(fginst, &frame_bytes))
    return CleanupOpen(proc_id, currInst, created, FG_ERR_GET_PARAM);
  for (int i = 0; i < 2; ++i) {
    const int32_t status = VAlloc(proc_id, frame_bytes, &currInst->InstFrameBuffer[i]);
    if (status != FG_OK) return CleanupOpen(proc_id, currInst, created, status);
  }
  currInst->next_buffer = 0;

  CoolerON();
  SetExposureTime(0.1f);
  currInst->exposure = 0.1f;
  if (SetReadMode(ATM_READ_MODE_IMAGE) != ATM_SUCCESS) {
    PrintLowLevelMessage("Failed setting the read out mode.");
    return CleanupOpen(proc_id, currInst, created, FG_ERR_SETUP);
  }
  if (SetAcquisitionMode(ATM_ACQ_MODE_SINGLE_SCAN) != ATM_SUCCESS) {
    PrintLowLevelMessage("Failed setting the acquisition mode.");
    return CleanupOpen(proc_id, currInst, created, FG_ERR_SETUP);
  }
  SetShutter(0, 0, 1, 1);
  if (PrepareAcqParam(fginst) != ATM_SUCCESS) {
    PrintLowLevelMessage("Failed preparing the acquisition.");
    return CleanupOpen(proc_id, currInst, created, FG_ERR_SETUP);
  }

  RecordOpenSettings(fginst, currInst);
  ++open_count;
  ++currInst->board->users;
  return FG_OK;
}

// Slot 3. Releases the buffers and, for its last user, the board; then shuts the SDK down. A
// failed release ends the close at once and leaves the instance open for a retry.
int32_t FGClose(Vproc proc_id, FGInstance *fginst) {
  InstanceInfo *currInst = SlotOf(fginst);
  if (currInst->board == nullptr) return FG_OK;
  // The camera is to be idle when told to keep its cooler running and shut down.
  EndPendingAcquisition(currInst);
  for (int i = 0; i < 2; ++i) {
    if (currInst->InstFrameBuffer[i] == nullptr) continue;
    FG_WRAPPED(VFree(proc_id,currInst->InstFrameBuffer[i]));
    currInst->InstFrameBuffer[i] = nullptr;
  }
  if (currInst->board->users > 1) {
    --currInst->board->users;
  } else {
    FG_WRAPPED(VFree(proc_id,currInst->board));
  }
  --open_count;
  currInst->board = nullptr;
  SetCoolerMode(1);
  ShutDown();
  return FG_OK;
}
