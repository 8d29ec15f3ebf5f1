/* The camera SDK's functions as its function reference documents them, declared by a program
 * written for the real library: nothing here comes from the simulator's own header. */
#ifndef SDK_CLIENT_SDK_DECLARATIONS_H
#define SDK_CLIENT_SDK_DECLARATIONS_H

#include <stdint.h>

/* The SDK's long is 32 bits on every build, and so is its ULONG. */
typedef int32_t sdk_long;
typedef uint32_t sdk_ulong;

/* The capabilities record: the caller sets ulSize first. */
typedef struct {
  sdk_ulong ulSize;
  sdk_ulong ulAcqModes;
  sdk_ulong ulReadModes;
  sdk_ulong ulTriggerModes;
  sdk_ulong ulCameraType;
  sdk_ulong ulPixelMode;
  sdk_ulong ulSetFunctions;
  sdk_ulong ulGetFunctions;
  sdk_ulong ulFeatures;
  sdk_ulong ulPCICard;
  sdk_ulong ulEMGainCapability;
  sdk_ulong ulFTReadModes;
} SdkCapabilities;

#define SDK_ACQ_MODE_SINGLE 1u
#define SDK_READ_MODE_FULL_IMAGE 1u
#define SDK_TRIGGER_MODE_INTERNAL 1u
#define SDK_SET_EM_GAIN 0x10u
#define SDK_HEAD_MODEL_LENGTH 260

#define SDK_SUCCESS 20002
#define SDK_NO_NEW_DATA 20024
#define SDK_TEMPERATURE_OFF 20034
#define SDK_TEMPERATURE_DRIFT 20040
#define SDK_FIRST_ARGUMENT_INVALID 20066
#define SDK_ACQUIRING 20072
#define SDK_IDLE 20073
#define SDK_NOT_INITIALIZED 20075

unsigned int GetAvailableCameras(sdk_long *total_cameras);
unsigned int GetCameraHandle(sdk_long camera_index, sdk_long *camera_handle);
unsigned int SetCurrentCamera(sdk_long camera_handle);
unsigned int GetCurrentCamera(sdk_long *camera_handle);
unsigned int Initialize(char *dir);
unsigned int ShutDown(void);
unsigned int GetDetector(int *xpixels, int *ypixels);
unsigned int GetCapabilities(SdkCapabilities *caps);
unsigned int GetHeadModel(char *name);
unsigned int GetCameraSerialNumber(int *number);
unsigned int GetPixelSize(float *xsize, float *ysize);
unsigned int SetReadMode(int mode);
unsigned int SetAcquisitionMode(int mode);
unsigned int SetExposureTime(float time);
unsigned int SetKineticCycleTime(float time);
unsigned int SetImage(int hbin, int vbin, int hstart, int hend, int vstart, int vend);
unsigned int StartAcquisition(void);
unsigned int AbortAcquisition(void);
unsigned int GetStatus(int *status);
unsigned int WaitForAcquisitionByHandle(sdk_long camera_handle);
unsigned int WaitForAcquisitionTimeOut(int timeout_ms);
unsigned int GetAcquisitionProgress(sdk_long *acc, sdk_long *series);
unsigned int GetMostRecentImage16(uint16_t *arr, uint32_t size);
unsigned int GetNumberNewImages(sdk_long *first, sdk_long *last);
unsigned int GetOldestImage16(uint16_t *arr, uint32_t size);
unsigned int GetTemperatureF(float *temperature);
unsigned int GetTemperatureRange(int *mintemp, int *maxtemp);
unsigned int IsCoolerOn(int *status);
unsigned int SetCoolerMode(int mode);

#endif /* SDK_CLIENT_SDK_DECLARATIONS_H */
