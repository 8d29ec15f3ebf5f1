// Camera lifecycle: opening and closing a camera.
#include <cstdint>
#include <cstring>

#include "Acquisition.h"
#include "Callbacks.h"
#include "Geometry.h"
#include "WrappedCalls.h"

namespace {

// What an open gives the camera and the instance before the host changes anything.
struct OpenSettingsInfo {
  float exposure;            // s
  int32_t grab_timeout;      // ms, until the first grab derives one
  int32_t cooler;            // on
  int32_t baseline_clamp;
  int32_t frame_transfer;
  int32_t binning;
  int32_t shutter_ttl;       // low
  int32_t shutter_mode;      // auto
  int32_t shutter_closetime; // ms
  int32_t shutter_opentime;  // ms
  bool start_async_after_grab_async;
  int32_t acquisition_mode;
  float frame_period;        // s; 0: the fastest the camera can do
  int32_t number_kinetics;
  int32_t number_accumulations;
  float accumulation_cycle;  // s; 0: the fastest the camera can do
};

constexpr OpenSettingsInfo kOpenSettings = {
    0.1f,  // exposure
    5000,  // grab_timeout
    1,     // cooler
    0,     // baseline_clamp
    0,     // frame_transfer
    1,     // binning
    0,     // shutter_ttl
    0,     // shutter_mode
    1,     // shutter_closetime
    1,     // shutter_opentime
    true,  // start_async_after_grab_async
    ATM_ACQ_MODE_SINGLE_SCAN,  // acquisition_mode
    0.0f,  // frame_period
    1,     // number_kinetics
    1,     // number_accumulations
    0.0f,  // accumulation_cycle
};

// Bits per pixel the plug-in delivers in its 16-bit images.
constexpr int32_t kMinBitDepth = 9;
constexpr int32_t kMaxBitDepth = 16;

// The cooler mode that keeps the cooler running after ShutDown.
constexpr int kCoolerKeepsRunning = 1;

// Undoes an open that failed after Initialize and returns status; created: it made the board.
int32_t CleanupOpen(Vproc proc_id, InstanceInfo *currInst, bool created, int32_t status) {
  if (currInst->sdk_initialized) {
    SetCoolerMode(kCoolerKeepsRunning);
    ShutDown();
  }
  for (int i = 0; i < kFrameBufferCount; ++i) {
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
  currInst->cooler = kOpenSettings.cooler;
  currInst->baseline_clamp = kOpenSettings.baseline_clamp;
  currInst->preamp_gain = -1;
  currInst->binning = kOpenSettings.binning;
  currInst->grab_timeout = kOpenSettings.grab_timeout;
  currInst->start_async_after_grab_async = kOpenSettings.start_async_after_grab_async;
  currInst->sdk_initialized = false;
  currInst->frame_transfer = kOpenSettings.frame_transfer;
  currInst->timeout_derived = false;
  currInst->timeout_user_set = false;
  currInst->temperature_known = false;
  currInst->last_temperature = 0;
  currInst->acquisition_mode = kOpenSettings.acquisition_mode;
  currInst->camera_mode = 0;
  currInst->sdk_acquisition_mode = 0;
  currInst->frame_period = kOpenSettings.frame_period;
  currInst->number_kinetics = kOpenSettings.number_kinetics;
  currInst->number_accumulations = kOpenSettings.number_accumulations;
  currInst->accumulation_cycle = kOpenSettings.accumulation_cycle;
  currInst->frames = StreamInfo{};
  currInst->facts = CameraFactsInfo{};
  currInst->camera_time = CameraTimeInfo{};
  // The SDK's start switches these off, and Initialize the camera's time stamps.
  currInst->crop_mode = 0;
  currInst->fast_external_trigger = 0;
  currInst->camera_timestamps = 0;
}

// What the open sent the camera, so that reading these back tells the camera's real state.
void RecordOpenSettings(const FGInstance *fginst, InstanceInfo *currInst) {
  currInst->shutter_ttl = kOpenSettings.shutter_ttl;
  currInst->shutter_mode = kOpenSettings.shutter_mode;
  currInst->shutter_closetime = kOpenSettings.shutter_closetime;
  currInst->shutter_opentime = kOpenSettings.shutter_opentime;
  currInst->trigger_source =
      fginst->params.external_trigger ? ATM_TRIGGER_EXTERNAL : ATM_TRIGGER_INTERNAL;
}

// The image format the host asked for, against the camera's bit depth.
int32_t CheckImageFormat(FGInstance *fginst) {
  FGOpenParams &params = fginst->params;
  if (GetBitDepth(0, &params.bits_per_channel) != ATM_SUCCESS) return FG_ERR_SET_PARAM;
  if (params.bits_per_channel < kMinBitDepth || params.bits_per_channel > kMaxBitDepth) {
    PrintLowLevelCode("Result from GetBitDepth: %d ", params.bits_per_channel);
    return FG_ERR_BIT_DEPTH;
  }
  if (!EqualsIgnoringCase(params.color_space, "gray")) return FG_ERR_COLOR_SPACE;
  fginst->num_channels = 1;
  return FG_OK;
}

// The steps of an open after the device check, each returning the status the open fails with;
// *created: this open allocated the board record.
int32_t SetUpCamera(Vproc proc_id, FGInstance *fginst, InstanceInfo *currInst, bool *created) {
  const FGOpenParams &params = fginst->params;
  if (currInst->board == nullptr) {
    const int32_t status =
        FG_WRAPPED_RESULT(VAlloc (proc_id,(size_t)sizeof(BoardInfo),&currInst->board));
    if (status != FG_OK) return status;
    memset(currInst->board, 0, sizeof(BoardInfo));
    CopyText(currInst->board->name, params.device);
    *created = true;
  }

  if (params.external_trigger) {
    if (IsTriggerModeAvailable(ATM_TRIGGER_EXTERNAL) != ATM_SUCCESS) {
      PrintLowLevelMessage("The camera doesn't support hardware triggering");
      return FG_ERR_SET_PARAM;
    }
    if (SetTriggerMode(ATM_TRIGGER_EXTERNAL) != ATM_SUCCESS) return FG_ERR_SET_PARAM;
  }

  const int32_t status = OpenGeometry(fginst, currInst);
  if (status != FG_OK) return status;

  size_t frame_bytes = 0;
  if (!FrameBufferBytes(fginst, &frame_bytes)) return FG_ERR_GET_PARAM;
  for (int i = 0; i < kFrameBufferCount; ++i) {
    const int32_t alloc_status = VAlloc(proc_id, frame_bytes, &currInst->InstFrameBuffer[i]);
    if (alloc_status != FG_OK) return alloc_status;
  }
  currInst->next_buffer = 0;

  CoolerON();
  SetExposureTime(kOpenSettings.exposure);
  currInst->exposure = kOpenSettings.exposure;
  if (SetReadMode(ATM_READ_MODE_IMAGE) != ATM_SUCCESS) {
    PrintLowLevelMessage("Failed setting the read out mode.");
    return FG_ERR_SETUP;
  }
  if (SetAcquisitionMode(kOpenSettings.acquisition_mode) != ATM_SUCCESS) {
    PrintLowLevelMessage("Failed setting the acquisition mode.");
    return FG_ERR_SETUP;
  }
  // A camera starts in single scan, so this mode changes nothing and the exposure sent before
  // it stands.
  currInst->camera_mode = kOpenSettings.acquisition_mode;
  currInst->sdk_acquisition_mode = kOpenSettings.acquisition_mode;
  SetShutter(kOpenSettings.shutter_ttl, kOpenSettings.shutter_mode,
             kOpenSettings.shutter_closetime, kOpenSettings.shutter_opentime);
  if (PrepareAcqParam(fginst) != ATM_SUCCESS) {
    PrintLowLevelMessage("Failed preparing the acquisition.");
    return FG_ERR_SETUP;
  }
  return FG_OK;
}

}  // namespace

// Slot 2. Turns the slot reserved by FGOpenRequest into an open camera; a failure after
// Initialize leaves the SDK shut down and the slot free, except that a device another slot
// uses leaves the SDK as it is.
int32_t FGOpen(Vproc proc_id, FGInstance *fginst) {
  InstanceInfo *currInst = SlotOf(fginst);
  // A second host record linked to an open slot must not take over its board and buffers.
  if (currInst->board != nullptr) return FG_ERR_DEVICE_USED;
  ResetOpenFields(fginst, currInst);

  static char sdk_directory[] = "";
  if (Initialize(sdk_directory) != ATM_SUCCESS) {
    PrintLowLevelMessage("Inititialize the Andor SDK System failed.");
    return FG_ERR_SETUP;
  }
  currInst->sdk_initialized = true;

  bool created = false;
  int32_t status = CheckImageFormat(fginst);
  if (status == FG_OK && DeviceUsedByOtherSlot(currInst, fginst->params.device)) {
    return FG_ERR_DEVICE_USED;
  }
  if (status == FG_OK) status = SetUpCamera(proc_id, fginst, currInst, &created);
  if (status != FG_OK) return CleanupOpen(proc_id, currInst, created, status);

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
  for (int i = 0; i < kFrameBufferCount; ++i) {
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
  // A camera settling after the abort would refuse the cooler mode and warm up once shut down.
  WhenCameraIdle(currInst, [] { return SetCoolerMode(kCoolerKeepsRunning); });
  ShutDown();
  return FG_OK;
}
