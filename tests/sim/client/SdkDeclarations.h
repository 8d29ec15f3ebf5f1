/* The camera SDK's functions as its function reference documents them, declared by a program
 * written for the real library: nothing here comes from the simulator's own header. */
#ifndef SDK_CLIENT_SDK_DECLARATIONS_H
#define SDK_CLIENT_SDK_DECLARATIONS_H

#include <stdint.h>

/* The SDK's long is 32 bits on every build. */
typedef int32_t sdk_long;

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
