/* Camera SDK interface: the functions and result codes of ATMCD32D that the plug-in calls. */
#ifndef ATMCD32D_H
#define ATMCD32D_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. ATM_SUCCESS is success; the temperature codes report the cooling state.
 * kSdkResultMeanings (host/StatusCodes.h) gives what each means. */
#define ATM_ERROR 20001
#define ATM_SUCCESS 20002
#define ATM_ERROR_ACK 20013
#define ATM_NO_NEW_DATA 20024
#define ATM_TEMP_OFF 20034
#define ATM_TEMP_NOT_STABILIZED 20035
#define ATM_TEMP_STABILIZED 20036
#define ATM_TEMP_NOT_REACHED 20037
#define ATM_TEMP_DRIFT 20040
#define ATM_INVALID_ARGUMENT 20066
#define ATM_INVALID_SIZE 20067
#define ATM_ACQUIRING 20072
#define ATM_IDLE 20073
#define ATM_NOT_INITIALIZED 20075
#define ATM_INVALID_MODE 20078
#define ATM_NOT_SUPPORTED 20991
#define ATM_NOT_AVAILABLE 20992

/* Arguments of the plug-in's calls. */
#define ATM_READ_MODE_IMAGE 4
#define ATM_ACQ_MODE_SINGLE_SCAN 1
#define ATM_ACQ_MODE_RUN_TILL_ABORT 5
#define ATM_TRIGGER_INTERNAL 0
#define ATM_TRIGGER_EXTERNAL 1
#define ATM_TRIGGER_SOFTWARE 10

uint32_t Initialize(char *dir);
uint32_t ShutDown(void);
uint32_t GetAvailableCameras(int32_t *number);
uint32_t GetBitDepth(int channel, int *depth);
uint32_t GetDetector(int *width, int *height);
uint32_t SetCoolerMode(int mode);
uint32_t SetReadMode(int mode);
uint32_t SetAcquisitionMode(int mode);
uint32_t SetImage(int hbin, int vbin, int hstart, int hend, int vstart, int vend);
uint32_t PrepareAcquisition(void);
uint32_t StartAcquisition(void);
uint32_t AbortAcquisition(void);
uint32_t WaitForAcquisition(void);
uint32_t WaitForAcquisitionTimeOut(int timeout_ms);
/* The one call meant for another thread: ends a wait in progress with ATM_NO_NEW_DATA. */
uint32_t CancelWait(void);
uint32_t GetMostRecentImage16(uint16_t *buffer, uint32_t pixels);
uint32_t SetExposureTime(float seconds);
uint32_t GetAcquisitionTimings(float *exposure, float *accumulate, float *kinetic);
uint32_t SetTriggerMode(int mode);
uint32_t IsTriggerModeAvailable(int mode);
uint32_t SendSoftwareTrigger(void);
uint32_t SetShutter(int ttl, int mode, int closing_ms, int opening_ms);
uint32_t SetFrameTransferMode(int mode);
uint32_t SetEMAdvanced(int state);
uint32_t SetBaselineClamp(int state);
uint32_t CoolerON(void);
uint32_t CoolerOFF(void);
uint32_t GetNumberADChannels(int *channels);
uint32_t SetADChannel(int channel);
uint32_t GetNumberHSSpeeds(int channel, int type, int *speeds);
uint32_t GetHSSpeed(int channel, int type, int index, float *speed);
uint32_t SetHSSpeed(int type, int index);
uint32_t GetNumberVSSpeeds(int *speeds);
uint32_t GetVSSpeed(int index, float *speed);
uint32_t SetVSSpeed(int index);
uint32_t GetNumberPreAmpGains(int *gains);
uint32_t GetPreAmpGain(int index, float *gain);
uint32_t SetPreAmpGain(int index);
uint32_t GetEMGainRange(int *low, int *high);
uint32_t SetEMCCDGain(int gain);
uint32_t SetEMGainMode(int mode);
uint32_t GetTemperatureRange(int *min_temp, int *max_temp);
uint32_t SetTemperature(int temperature);
uint32_t GetTemperature(int *temperature);

/* Run till abort: continuous acquisition into the SDK's circular buffer, images numbered from
 * 1 at each start. The SDK's long is 32 bits on every build. */
#define ATM_INVALID_LAST ATM_INVALID_SIZE /* GetImages16: the last image not yet acquired */
#define ATM_INVALID_FOURTH_ARGUMENT 20069

/* Cycle of modes 3 and 5 in seconds; 0 asks for the fastest the camera can do. */
uint32_t SetKineticCycleTime(float seconds);
/* *status: ATM_IDLE or ATM_ACQUIRING (or another state code); the result is the call's own. */
uint32_t GetStatus(int *status);
/* Images acquired since the current acquisition started (the last one's when idle). */
uint32_t GetTotalNumberImagesAcquired(int32_t *count);
uint32_t GetSizeOfCircularBuffer(int32_t *count);
/* Range not yet retrieved (overwritten images count as retrieved); ATM_NO_NEW_DATA if none. */
uint32_t GetNumberNewImages(int32_t *first, int32_t *last);
/* Range still held in the buffer, retrieved or not. */
uint32_t GetNumberAvailableImages(int32_t *first, int32_t *last);
/* Copies the oldest image not yet retrieved and marks it retrieved. */
uint32_t GetOldestImage16(uint16_t *buffer, uint32_t pixels);
/* Copies images first..last; ATM_INVALID_ARGUMENT or ATM_INVALID_LAST for a range
 * overwritten or not yet acquired; writes the range copied. */
uint32_t GetImages16(int32_t first, int32_t last, uint16_t *buffer, uint32_t size,
                     int32_t *validfirst, int32_t *validlast);

#ifdef __cplusplus
}
#endif

#endif /* ATMCD32D_H */
