/* Camera SDK interface: the functions and result codes of ATMCD32D that the plug-in calls. */
#ifndef ATMCD32D_H
#define ATMCD32D_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. ATM_SUCCESS is success; the temperature codes report the cooling state. */
#define ATM_ERROR 20001            /* unspecified failure */
#define ATM_SUCCESS 20002
#define ATM_ERROR_ACK 20013        /* no answer from the camera; the last exposure still runs */
#define ATM_NO_NEW_DATA 20024      /* a wait ended without a frame (time-out or abort) */
#define ATM_TEMP_OFF 20034         /* cooler off */
#define ATM_TEMP_NOT_STABILIZED 20035
#define ATM_TEMP_STABILIZED 20036
#define ATM_TEMP_NOT_REACHED 20037
#define ATM_TEMP_DRIFT 20040
#define ATM_INVALID_ARGUMENT 20066 /* an argument outside what the camera accepts */
#define ATM_INVALID_SIZE 20067     /* second argument: a buffer size that is not the frame's */
#define ATM_ACQUIRING 20072        /* an acquisition is in progress */
#define ATM_IDLE 20073             /* no acquisition is in progress */
#define ATM_NOT_INITIALIZED 20075
#define ATM_INVALID_MODE 20078     /* the call does not fit the trigger or acquisition mode */
#define ATM_NOT_SUPPORTED 20991    /* feature not supported by this camera */
#define ATM_NOT_AVAILABLE 20992    /* feature not available (driver) */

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

#ifdef __cplusplus
}
#endif

#endif /* ATMCD32D_H */
