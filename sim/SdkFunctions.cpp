// The SDK functions of the simulated ATMCD32D: each logs its call, takes faults and the common
// refusals, and hands the rest to the camera model.
//
// Log entries are "Name(in-arguments)": integers in decimal, reals with %g, out pointers and
// buffers left out. Initialize logs its directory in double quotes, except the empty (or null)
// directory the plug-in always passes, which logs as "Initialize()".
//
// Answers every function shares, in this order: an injected fault (nothing changes, no out value
// is written); ATM_NOT_INITIALIZED before Initialize (all but Initialize and
// GetAvailableCameras); ATM_ACQUIRING from the setters marked in ATMCD_SIM_FUNCTIONS while an
// acquisition exposes or waits for its trigger; ATM_INVALID_ARGUMENT for a null out pointer or a
// value outside what the model accepts.
//
// Answers as the SDK documents them:
// - AbortAcquisition: ATM_SUCCESS while an acquisition exposes or waits for its trigger;
//   ATM_IDLE otherwise, also for a single scan that completed and was never fetched.
// - WaitForAcquisition*: every completed acquisition sets one event, which stays set until one
//   wait takes it (ATM_SUCCESS at once). Without an event WaitForAcquisitionTimeOut waits its
//   whole time-out, then ATM_NO_NEW_DATA, and WaitForAcquisition waits for an event without
//   limit. CancelWait, AbortAcquisition and ShutDown end the waits then in progress with
//   ATM_NO_NEW_DATA; CancelWait is the one call meant for another thread.
// - StartAcquisition discards an event no wait took, and StartAcquisition and
//   PrepareAcquisition answer ATM_ACQUIRING for the model's idle_lag_ms after each frame (on a
//   running clock), as some USB cameras do.
// - The setters and readers marked in ATMCD_SIM_FUNCTIONS answer ATM_ACQUIRING while an
//   acquisition exposes or waits for its trigger; GetTemperature then writes no temperature.
// - GetMostRecentImage16 checks the pixel count against the frame's region (the programmed one
//   before any frame): ATM_INVALID_SIZE (20067, second argument); then ATM_NO_NEW_DATA until
//   the acquisition started last has completed. A frame can be fetched any number of times.
// - A trigger mode the model lacks: ATM_INVALID_ARGUMENT from IsTriggerModeAvailable and
//   SetTriggerMode. SendSoftwareTrigger: ATM_INVALID_MODE outside software trigger mode,
//   ATM_IDLE with nothing acquiring, ATM_ERROR_ACK while the exposure runs, and ATM_INVALID_MODE
//   outside run till abort (so every single scan's trigger is refused).
// - SetBaselineClamp on a camera without a clamp: ATM_NOT_SUPPORTED; SetEMAdvanced on a camera
//   or driver without it: ATM_NOT_AVAILABLE. Frame transfer is accepted in single scan and
//   leaves its cycle as it is.
// - StartAcquisition answers ATM_NOT_SUPPORTED outside image read mode with single scan: the
//   other read and acquisition modes are accepted and stored, not simulated.
// - Initialize fails with ATM_ERROR when the camera count is 0 or less.
// - Scene frames are drawn on the camera's own thread during the exposure and readout; a fetch
//   copies the finished frame. Every answer follows the simulated clock alone, but a wait or
//   fetch that finds the clock's frame still being drawn returns only once it is done, whatever
//   its time-out: on the instant clock a scene wait takes the drawing time.
#include <cstdint>
#include <mutex>

#include "ATMCD32D.h"
#include "SimCamera.h"

using atmcd_sim::Camera;
using atmcd_sim::SdkFunction;

namespace {

using Lock = std::unique_lock<std::mutex>;

Lock LockCamera() { return Lock(Camera().Mutex()); }

}  // namespace

// Opens the body of an SDK function: lock held, call logged, early answers returned.
#define SIM_ENTER(function, ...)                                                \
  Lock lock = LockCamera();                                                     \
  uint32_t early;                                                               \
  if (Camera().Enter(SdkFunction::k##function, &early, __VA_ARGS__)) return early

extern "C" {

ATMCD_SIM_EXPORT uint32_t Initialize(char *dir) {
  bool named = dir != nullptr && dir[0] != '\0';
  SIM_ENTER(Initialize, named ? "\"%s\"" : "%s", named ? dir : "");
  return Camera().Initialize();
}

ATMCD_SIM_EXPORT uint32_t ShutDown(void) {
  SIM_ENTER(ShutDown, "%s", "");
  return Camera().ShutDown();
}

ATMCD_SIM_EXPORT uint32_t GetAvailableCameras(int32_t *number) {
  SIM_ENTER(GetAvailableCameras, "%s", "");
  return Camera().GetAvailableCameras(number);
}

ATMCD_SIM_EXPORT uint32_t GetBitDepth(int channel, int *depth) {
  SIM_ENTER(GetBitDepth, "%d", channel);
  return Camera().GetBitDepth(channel, depth);
}

ATMCD_SIM_EXPORT uint32_t GetDetector(int *width, int *height) {
  SIM_ENTER(GetDetector, "%s", "");
  return Camera().GetDetector(width, height);
}

ATMCD_SIM_EXPORT uint32_t SetCoolerMode(int mode) {
  SIM_ENTER(SetCoolerMode, "%d", mode);
  return Camera().SetCoolerMode(mode);
}

ATMCD_SIM_EXPORT uint32_t SetReadMode(int mode) {
  SIM_ENTER(SetReadMode, "%d", mode);
  return Camera().SetReadMode(mode);
}

ATMCD_SIM_EXPORT uint32_t SetAcquisitionMode(int mode) {
  SIM_ENTER(SetAcquisitionMode, "%d", mode);
  return Camera().SetAcquisitionMode(mode);
}

ATMCD_SIM_EXPORT uint32_t SetImage(int hbin, int vbin, int hstart, int hend, int vstart,
                                   int vend) {
  SIM_ENTER(SetImage, "%d,%d,%d,%d,%d,%d", hbin, vbin, hstart, hend, vstart, vend);
  return Camera().SetImage(hbin, vbin, hstart, hend, vstart, vend);
}

ATMCD_SIM_EXPORT uint32_t PrepareAcquisition(void) {
  SIM_ENTER(PrepareAcquisition, "%s", "");
  return Camera().PrepareAcquisition();
}

ATMCD_SIM_EXPORT uint32_t StartAcquisition(void) {
  SIM_ENTER(StartAcquisition, "%s", "");
  return Camera().StartAcquisition();
}

ATMCD_SIM_EXPORT uint32_t AbortAcquisition(void) {
  SIM_ENTER(AbortAcquisition, "%s", "");
  return Camera().AbortAcquisition();
}

ATMCD_SIM_EXPORT uint32_t WaitForAcquisition(void) {
  SIM_ENTER(WaitForAcquisition, "%s", "");
  return Camera().WaitForAcquisition(lock, -1);
}

ATMCD_SIM_EXPORT uint32_t WaitForAcquisitionTimeOut(int timeout_ms) {
  SIM_ENTER(WaitForAcquisitionTimeOut, "%d", timeout_ms);
  // A negative time-out checks once, as 0 does; only WaitForAcquisition waits without limit.
  return Camera().WaitForAcquisition(lock, timeout_ms < 0 ? 0 : timeout_ms);
}

ATMCD_SIM_EXPORT uint32_t CancelWait(void) {
  SIM_ENTER(CancelWait, "%s", "");
  return Camera().CancelWait();
}

ATMCD_SIM_EXPORT uint32_t GetMostRecentImage16(uint16_t *buffer, uint32_t pixels) {
  SIM_ENTER(GetMostRecentImage16, "%u", pixels);
  return Camera().GetMostRecentImage16(lock, buffer, pixels);
}

ATMCD_SIM_EXPORT uint32_t SetExposureTime(float seconds) {
  SIM_ENTER(SetExposureTime, "%g", static_cast<double>(seconds));
  return Camera().SetExposureTime(seconds);
}

ATMCD_SIM_EXPORT uint32_t GetAcquisitionTimings(float *exposure, float *accumulate,
                                                float *kinetic) {
  SIM_ENTER(GetAcquisitionTimings, "%s", "");
  return Camera().GetAcquisitionTimings(exposure, accumulate, kinetic);
}

ATMCD_SIM_EXPORT uint32_t SetTriggerMode(int mode) {
  SIM_ENTER(SetTriggerMode, "%d", mode);
  return Camera().SetTriggerMode(mode);
}

ATMCD_SIM_EXPORT uint32_t IsTriggerModeAvailable(int mode) {
  SIM_ENTER(IsTriggerModeAvailable, "%d", mode);
  return Camera().IsTriggerModeAvailable(mode);
}

ATMCD_SIM_EXPORT uint32_t SendSoftwareTrigger(void) {
  SIM_ENTER(SendSoftwareTrigger, "%s", "");
  return Camera().SendSoftwareTrigger();
}

ATMCD_SIM_EXPORT uint32_t SetShutter(int ttl, int mode, int closing_ms, int opening_ms) {
  SIM_ENTER(SetShutter, "%d,%d,%d,%d", ttl, mode, closing_ms, opening_ms);
  return Camera().SetShutter(ttl, mode, closing_ms, opening_ms);
}

ATMCD_SIM_EXPORT uint32_t SetFrameTransferMode(int mode) {
  SIM_ENTER(SetFrameTransferMode, "%d", mode);
  return Camera().SetFrameTransferMode(mode);
}

ATMCD_SIM_EXPORT uint32_t SetEMAdvanced(int state) {
  SIM_ENTER(SetEMAdvanced, "%d", state);
  return Camera().SetEMAdvanced(state);
}

ATMCD_SIM_EXPORT uint32_t SetBaselineClamp(int state) {
  SIM_ENTER(SetBaselineClamp, "%d", state);
  return Camera().SetBaselineClamp(state);
}

ATMCD_SIM_EXPORT uint32_t CoolerON(void) {
  SIM_ENTER(CoolerON, "%s", "");
  return Camera().CoolerON();
}

ATMCD_SIM_EXPORT uint32_t CoolerOFF(void) {
  SIM_ENTER(CoolerOFF, "%s", "");
  return Camera().CoolerOFF();
}

ATMCD_SIM_EXPORT uint32_t GetNumberADChannels(int *channels) {
  SIM_ENTER(GetNumberADChannels, "%s", "");
  return Camera().GetNumberADChannels(channels);
}

ATMCD_SIM_EXPORT uint32_t SetADChannel(int channel) {
  SIM_ENTER(SetADChannel, "%d", channel);
  return Camera().SetADChannel(channel);
}

ATMCD_SIM_EXPORT uint32_t GetNumberHSSpeeds(int channel, int type, int *speeds) {
  SIM_ENTER(GetNumberHSSpeeds, "%d,%d", channel, type);
  return Camera().GetNumberHSSpeeds(channel, type, speeds);
}

ATMCD_SIM_EXPORT uint32_t GetHSSpeed(int channel, int type, int index, float *speed) {
  SIM_ENTER(GetHSSpeed, "%d,%d,%d", channel, type, index);
  return Camera().GetHSSpeed(channel, type, index, speed);
}

ATMCD_SIM_EXPORT uint32_t SetHSSpeed(int type, int index) {
  SIM_ENTER(SetHSSpeed, "%d,%d", type, index);
  return Camera().SetHSSpeed(type, index);
}

ATMCD_SIM_EXPORT uint32_t GetNumberVSSpeeds(int *speeds) {
  SIM_ENTER(GetNumberVSSpeeds, "%s", "");
  return Camera().GetNumberVSSpeeds(speeds);
}

ATMCD_SIM_EXPORT uint32_t GetVSSpeed(int index, float *speed) {
  SIM_ENTER(GetVSSpeed, "%d", index);
  return Camera().GetVSSpeed(index, speed);
}

ATMCD_SIM_EXPORT uint32_t SetVSSpeed(int index) {
  SIM_ENTER(SetVSSpeed, "%d", index);
  return Camera().SetVSSpeed(index);
}

ATMCD_SIM_EXPORT uint32_t GetNumberPreAmpGains(int *gains) {
  SIM_ENTER(GetNumberPreAmpGains, "%s", "");
  return Camera().GetNumberPreAmpGains(gains);
}

ATMCD_SIM_EXPORT uint32_t GetPreAmpGain(int index, float *gain) {
  SIM_ENTER(GetPreAmpGain, "%d", index);
  return Camera().GetPreAmpGain(index, gain);
}

ATMCD_SIM_EXPORT uint32_t SetPreAmpGain(int index) {
  SIM_ENTER(SetPreAmpGain, "%d", index);
  return Camera().SetPreAmpGain(index);
}

ATMCD_SIM_EXPORT uint32_t GetEMGainRange(int *low, int *high) {
  SIM_ENTER(GetEMGainRange, "%s", "");
  return Camera().GetEMGainRange(low, high);
}

ATMCD_SIM_EXPORT uint32_t SetEMCCDGain(int gain) {
  SIM_ENTER(SetEMCCDGain, "%d", gain);
  return Camera().SetEMCCDGain(gain);
}

ATMCD_SIM_EXPORT uint32_t SetEMGainMode(int mode) {
  SIM_ENTER(SetEMGainMode, "%d", mode);
  return Camera().SetEMGainMode(mode);
}

ATMCD_SIM_EXPORT uint32_t GetTemperatureRange(int *min_temp, int *max_temp) {
  SIM_ENTER(GetTemperatureRange, "%s", "");
  return Camera().GetTemperatureRange(min_temp, max_temp);
}

ATMCD_SIM_EXPORT uint32_t SetTemperature(int temperature) {
  SIM_ENTER(SetTemperature, "%d", temperature);
  return Camera().SetTemperature(temperature);
}

ATMCD_SIM_EXPORT uint32_t GetTemperature(int *temperature) {
  SIM_ENTER(GetTemperature, "%s", "");
  return Camera().GetTemperature(temperature);
}

}  // extern "C"
