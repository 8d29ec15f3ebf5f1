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
/* GetStatus: a run stopped by itself (20018 is documented no further; 20019: the internal buffer
 * overflowed). */
#define ATM_ACQ_BUFFER 20018
#define ATM_BUFFER_FULL 20019
#define ATM_KINETIC_TIME_NOT_MET 20022
#define ATM_NO_NEW_DATA 20024
/* GetStatus: a run stopped by itself (documented no further; by its name, the computer could not
 * read in time). */
#define ATM_SPOOL_ERROR 20026
#define ATM_TEMP_OFF 20034
#define ATM_TEMP_NOT_STABILIZED 20035
#define ATM_TEMP_STABILIZED 20036
#define ATM_TEMP_NOT_REACHED 20037
#define ATM_TEMP_DRIFT 20040
/* GetImages16, GetOldestImage16: the series is out of range (overwritten or not yet acquired). */
#define ATM_GENERAL_ERROR 20049
#define ATM_INVALID_ARGUMENT 20066
#define ATM_INVALID_SIZE 20067
#define ATM_ACQUIRING 20072
#define ATM_IDLE 20073
#define ATM_TEMP_CYCLE 20074
#define ATM_NOT_INITIALIZED 20075
#define ATM_INVALID_MODE 20078
#define ATM_NOT_SUPPORTED 20991
#define ATM_NOT_AVAILABLE 20992

/* Arguments of the plug-in's calls. */
#define ATM_READ_MODE_IMAGE 4
#define ATM_ACQ_MODE_SINGLE_SCAN 1
#define ATM_ACQ_MODE_ACCUMULATE 2 /* SetNumberAccumulations exposures summed into one image */
#define ATM_ACQ_MODE_KINETICS 3 /* a series of SetNumberKinetics images, then idle */
#define ATM_ACQ_MODE_RUN_TILL_ABORT 5
#define ATM_TRIGGER_INTERNAL 0
#define ATM_TRIGGER_EXTERNAL 1
#define ATM_TRIGGER_EXTERNAL_START 6    /* one pulse starts a free run */
#define ATM_TRIGGER_EXTERNAL_EXPOSURE 7 /* the pulse's width is the exposure */
#define ATM_TRIGGER_SOFTWARE 10

/* Run till abort: GetImages16's answers for a null buffer and for a size that is not the range's
 * pixel count; GetMetaDataInfo's for an image it does not hold. */
#define ATM_INVALID_THIRD_ARGUMENT 20068
#define ATM_INVALID_FOURTH_ARGUMENT 20069

/* Identity, capabilities and per-frame camera time. */
#define ATM_HEAD_MODEL_LENGTH 260 /* GetHeadModel's buffer, terminator included */

/* GetCapabilities' record: the caller sets ulSize to sizeof(AndorCapabilities) first. The SDK's
 * ULONG is 32 bits on every build. */
typedef struct {
  uint32_t ulSize;
  uint32_t ulAcqModes;
  uint32_t ulReadModes;
  uint32_t ulTriggerModes;
  uint32_t ulCameraType;
  uint32_t ulPixelMode;
  uint32_t ulSetFunctions;
  uint32_t ulGetFunctions;
  uint32_t ulFeatures;
  uint32_t ulPCICard;
  uint32_t ulEMGainCapability;
  uint32_t ulFTReadModes;
} AndorCapabilities;

/* Bits of the record used here. */
#define ATM_CAP_ACQ_SINGLE 0x1u
#define ATM_CAP_ACQ_ACCUMULATE 0x4u
#define ATM_CAP_ACQ_KINETIC 0x8u
#define ATM_CAP_ACQ_FRAME_TRANSFER 0x10u
#define ATM_CAP_READ_FULL_IMAGE 0x1u
#define ATM_CAP_READ_SUB_IMAGE 0x2u
#define ATM_CAP_TRIGGER_INTERNAL 0x1u
#define ATM_CAP_TRIGGER_EXTERNAL 0x2u
#define ATM_CAP_TRIGGER_CONTINUOUS 0x8u /* the software trigger */
#define ATM_CAP_TRIGGER_EXTERNAL_START 0x10u
#define ATM_CAP_TRIGGER_EXTERNAL_EXPOSURE 0x20u
#define ATM_CAP_SET_EM_GAIN 0x10u /* ulSetFunctions: an EMCCD */
#define ATM_CAP_TEMPERATURE_DURING_ACQUISITION 0x200u /* ulFeatures */
#define ATM_CAP_METADATA 0x8000u /* ulFeatures: per-frame camera time */
/* Further bits: run till abort, the track read modes, the EM gain modes (0 to 3 in order). */
#define ATM_CAP_ACQ_VIDEO 0x2u
#define ATM_CAP_READ_SINGLE_TRACK 0x4u
#define ATM_CAP_READ_FVB 0x8u
#define ATM_CAP_READ_MULTI_TRACK 0x10u
#define ATM_CAP_READ_RANDOM_TRACK 0x20u
#define ATM_CAP_EM_GAIN_8BIT 0x1u
#define ATM_CAP_EM_GAIN_12BIT 0x2u
#define ATM_CAP_EM_GAIN_LINEAR_12BIT 0x4u
#define ATM_CAP_EM_GAIN_REAL_12BIT 0x8u

/* The start of an acquisition as GetMetaDataInfo reports it: eight 16-bit fields. */
typedef struct {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek; /* 0 Sunday */
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
} SYSTEMTIME;

/* A bad argument is answered with its position's code (the third and fourth above);
 * ATM_INVALID_ARGUMENT and ATM_INVALID_SIZE are the first and second. */
#define ATM_INVALID_FIRST_ARGUMENT 20066
#define ATM_INVALID_SECOND_ARGUMENT 20067
#define ATM_INVALID_FIFTH_ARGUMENT 20076
#define ATM_INVALID_SIXTH_ARGUMENT 20077

/* The rest of the SDK's surface that drivers of other hosts bind; the plug-in calls none of it.
 * Camera handles: GetCameraHandle works before Initialize and names the installed camera of an
 * index from 0; every other call goes to the current camera. Read modes 0 full vertical binning,
 * 1 multi track, 2 random track, 3 single track: one row of the sensor's width per track, each
 * pixel the sum of its column over the track's rows. Rows are 1-based. */
#define ATM_READ_MODE_FVB 0
#define ATM_READ_MODE_MULTI_TRACK 1
#define ATM_READ_MODE_RANDOM_TRACK 2
#define ATM_READ_MODE_SINGLE_TRACK 3
/* GetVersionInfo's ids. */
#define ATM_VERSION_SDK 0x40000000
#define ATM_VERSION_DEVICE_DRIVER 0x40000001
#define ATM_AMP_DESC_MIN_LENGTH 21 /* GetAmpDesc's shortest buffer, terminator included */

/* Every SDK function, one row each: X(result, name, (parameters), (argument names), needs_init,
 * refused_while_acquiring). needs_init 1: the function answers ATM_NOT_INITIALIZED before
 * Initialize; refused_while_acquiring 1: it answers ATM_ACQUIRING while an acquisition exposes
 * or waits for its trigger. The declarations below are made from these rows. */
#define ATMCD_FUNCTIONS(X)                                                                         \
  X(uint32_t, Initialize, (char *dir), (dir), 0, 0)                                                \
  X(uint32_t, ShutDown, (void), (), 1, 0)                                                          \
  X(uint32_t, GetAvailableCameras, (int32_t *number), (number), 0, 0)                              \
  X(uint32_t, GetBitDepth, (int channel, int *depth), (channel, depth), 1, 0)                      \
  X(uint32_t, GetDetector, (int *width, int *height), (width, height), 1, 0)                       \
  /* Beyond the plug-in's calls: the surface drivers of other hosts open a camera with. */      \
  X(uint32_t, GetCameraHandle, (int32_t index, int32_t *handle), (index, handle), 0, 0)            \
  X(uint32_t, GetCurrentCamera, (int32_t *handle), (handle), 0, 0)                                 \
  X(uint32_t, SetCurrentCamera, (int32_t handle), (handle), 0, 0)                                  \
  X(uint32_t, WaitForAcquisitionByHandle, (int32_t handle), (handle), 1, 0)                        \
  X(uint32_t, WaitForAcquisitionByHandleTimeOut, (int32_t handle, int timeout_ms),                 \
    (handle, timeout_ms), 1, 0)                                                                    \
  /* The texts are written into the caller's buffers. */                                         \
  X(uint32_t, GetControllerCardModel, (char *model), (model), 1, 0)                                \
  X(uint32_t, GetVersionInfo, (int id, char *text, uint32_t length), (id, text, length), 1, 0)     \
  X(uint32_t, GetNumberAmp, (int *amplifiers), (amplifiers), 1, 0)                                 \
  X(uint32_t, GetAmpDesc, (int index, char *name, int length), (index, name, length), 1, 0)        \
  X(uint32_t, SetOutputAmplifier, (int type), (type), 1, 1)                                        \
  X(uint32_t, IsPreAmpGainAvailable, (int channel, int amplifier, int index, int preamp,           \
    int *status), (channel, amplifier, index, preamp, status), 1, 1)                               \
  X(uint32_t, GetFastestRecommendedVSSpeed, (int *index, float *speed), (index, speed), 1, 1)      \
  X(uint32_t, GetMaximumBinning, (int read_mode, int horizontal_vertical, int *max_binning),       \
    (read_mode, horizontal_vertical, max_binning), 1, 0)                                           \
  X(uint32_t, IsCoolerOn, (int *status), (status), 1, 0)                                           \
  X(uint32_t, GetTemperatureF, (float *temperature), (temperature), 1, 1)                          \
  X(uint32_t, GetEMCCDGain, (int *gain), (gain), 1, 0)                                             \
  X(uint32_t, GetEMAdvanced, (int *state), (state), 1, 0)                                          \
  /* Accumulations and images completed since the start (the last acquisition's when idle). */  \
  X(uint32_t, GetAcquisitionProgress, (int32_t *accumulations, int32_t *series),                   \
    (accumulations, series), 1, 0)                                                                 \
  /* The last acquisition's data is no longer readable after it. */                              \
  X(uint32_t, FreeInternalMemory, (void), (), 1, 1)                                                \
  X(uint32_t, SetNumberAccumulations, (int number), (number), 1, 1)                                \
  X(uint32_t, SetAccumulationCycleTime, (float seconds), (seconds), 1, 1)                          \
  X(uint32_t, SetNumberKinetics, (int number), (number), 1, 1)                                     \
  X(uint32_t, SetSingleTrack, (int centre, int height), (centre, height), 1, 1)                    \
  /* Lays number tracks of height rows evenly over the sensor, moved by offset rows; writes the  \
   * first row of the lowest track and the rows between tracks. */                                \
  X(uint32_t, SetMultiTrack, (int number, int height, int offset, int *bottom, int *gap),          \
    (number, height, offset, bottom, gap), 1, 1)                                                   \
  /* areas: first and last row of each track, tracks ascending and apart. */                     \
  X(uint32_t, SetRandomTracks, (int number, int *areas), (number, areas), 1, 1)                    \
  X(uint32_t, SetCoolerMode, (int mode), (mode), 1, 1)                                             \
  X(uint32_t, SetReadMode, (int mode), (mode), 1, 1)                                               \
  X(uint32_t, SetAcquisitionMode, (int mode), (mode), 1, 1)                                        \
  X(uint32_t, SetImage, (int hbin, int vbin, int hstart, int hend, int vstart, int vend),          \
    (hbin, vbin, hstart, hend, vstart, vend), 1, 1)                                                \
  X(uint32_t, PrepareAcquisition, (void), (), 1, 1)                                                \
  X(uint32_t, StartAcquisition, (void), (), 1, 0)                                                  \
  X(uint32_t, AbortAcquisition, (void), (), 1, 0)                                                  \
  X(uint32_t, WaitForAcquisition, (void), (), 1, 0)                                                \
  X(uint32_t, WaitForAcquisitionTimeOut, (int timeout_ms), (timeout_ms), 1, 0)                     \
  /* The one call meant for another thread: ends a wait in progress with ATM_NO_NEW_DATA. */       \
  X(uint32_t, CancelWait, (void), (), 1, 0)                                                        \
  X(uint32_t, GetMostRecentImage16, (uint16_t *buffer, uint32_t pixels), (buffer, pixels), 1, 0)   \
  X(uint32_t, SetExposureTime, (float seconds), (seconds), 1, 1)                                   \
  X(uint32_t, GetAcquisitionTimings, (float *exposure, float *accumulate, float *kinetic),         \
    (exposure, accumulate, kinetic), 1, 1)                                                         \
  /* Longest exposure SetExposureTime accepts, in seconds. */                                      \
  X(uint32_t, GetMaximumExposure, (float *seconds), (seconds), 1, 0)                               \
  X(uint32_t, SetTriggerMode, (int mode), (mode), 1, 1)                                            \
  X(uint32_t, IsTriggerModeAvailable, (int mode), (mode), 1, 0)                                    \
  X(uint32_t, SendSoftwareTrigger, (void), (), 1, 0)                                               \
  X(uint32_t, SetShutter, (int ttl, int mode, int closing_ms, int opening_ms),                     \
    (ttl, mode, closing_ms, opening_ms), 1, 1)                                                     \
  X(uint32_t, SetFrameTransferMode, (int mode), (mode), 1, 1)                                      \
  X(uint32_t, SetEMAdvanced, (int state), (state), 1, 1)                                           \
  X(uint32_t, SetBaselineClamp, (int state), (state), 1, 1)                                        \
  X(uint32_t, CoolerON, (void), (), 1, 1)                                                          \
  X(uint32_t, CoolerOFF, (void), (), 1, 1)                                                         \
  X(uint32_t, GetNumberADChannels, (int *channels), (channels), 1, 0)                              \
  X(uint32_t, SetADChannel, (int channel), (channel), 1, 1)                                        \
  X(uint32_t, GetNumberHSSpeeds, (int channel, int type, int *speeds),                             \
    (channel, type, speeds), 1, 0)                                                                 \
  X(uint32_t, GetHSSpeed, (int channel, int type, int index, float *speed),                        \
    (channel, type, index, speed), 1, 0)                                                           \
  X(uint32_t, SetHSSpeed, (int type, int index), (type, index), 1, 1)                              \
  X(uint32_t, GetNumberVSSpeeds, (int *speeds), (speeds), 1, 0)                                    \
  X(uint32_t, GetVSSpeed, (int index, float *speed), (index, speed), 1, 1)                         \
  X(uint32_t, SetVSSpeed, (int index), (index), 1, 1)                                              \
  X(uint32_t, GetNumberPreAmpGains, (int *gains), (gains), 1, 1)                                   \
  X(uint32_t, GetPreAmpGain, (int index, float *gain), (index, gain), 1, 1)                        \
  X(uint32_t, SetPreAmpGain, (int index), (index), 1, 1)                                           \
  X(uint32_t, GetEMGainRange, (int *low, int *high), (low, high), 1, 0)                            \
  X(uint32_t, SetEMCCDGain, (int gain), (gain), 1, 1)                                              \
  X(uint32_t, SetEMGainMode, (int mode), (mode), 1, 1)                                             \
  X(uint32_t, GetTemperatureRange, (int *min_temp, int *max_temp), (min_temp, max_temp), 1, 1)     \
  X(uint32_t, SetTemperature, (int temperature), (temperature), 1, 1)                              \
  X(uint32_t, GetTemperature, (int *temperature), (temperature), 1, 1)                             \
  /* Newer than the functions above: SDK libraries without them still serve the plug-in, which  \
   * binds them weakly. The head model fills a buffer of ATM_HEAD_MODEL_LENGTH characters; the  \
   * pixel size is in micrometres. Per-frame camera time: SetMetaData before the acquisition     \
   * starts; GetMetaDataInfo gives the start of the current or last acquisition (UTC) and image  \
   * index's time from it in ms, images counted from 1 as GetImages16 counts them. */           \
  X(uint32_t, GetHeadModel, (char *name), (name), 1, 0)                                            \
  X(uint32_t, GetCameraSerialNumber, (int *serial), (serial), 1, 0)                                \
  X(uint32_t, GetPixelSize, (float *x_um, float *y_um), (x_um, y_um), 1, 0)                        \
  X(uint32_t, GetCapabilities, (AndorCapabilities *caps), (caps), 1, 0)                            \
  X(uint32_t, SetMetaData, (int on), (on), 1, 1)                                                   \
  X(uint32_t, GetMetaDataInfo, (SYSTEMTIME *start, float *ms_from_start, uint32_t index),          \
    (start, ms_from_start, index), 1, 0)                                                           \
  /* Run till abort: continuous acquisition into the SDK's circular buffer, images numbered from   \
   * 1 at each start. The SDK's long is 32 bits on every build. */                                 \
  /* Cycle of modes 3 and 5 in seconds; 0 asks for the fastest the camera can do. */               \
  X(uint32_t, SetKineticCycleTime, (float seconds), (seconds), 1, 1)                               \
  /* *status: ATM_IDLE or ATM_ACQUIRING (or another state code); the result is the call's own. */  \
  X(uint32_t, GetStatus, (int *status), (status), 1, 0)                                            \
  /* Images acquired since the current acquisition started (the last one's when idle). */          \
  X(uint32_t, GetTotalNumberImagesAcquired, (int32_t *count), (count), 1, 0)                       \
  X(uint32_t, GetSizeOfCircularBuffer, (int32_t *count), (count), 1, 0)                            \
  /* Range not yet retrieved (overwritten images count as retrieved); ATM_NO_NEW_DATA if none. */  \
  X(uint32_t, GetNumberNewImages, (int32_t *first, int32_t *last), (first, last), 1, 0)            \
  /* Range still held in the buffer, retrieved or not. */                                          \
  X(uint32_t, GetNumberAvailableImages, (int32_t *first, int32_t *last), (first, last), 1, 0)      \
  /* Copies the oldest image not yet retrieved and marks it retrieved. */                          \
  X(uint32_t, GetOldestImage16, (uint16_t *buffer, uint32_t pixels), (buffer, pixels), 1, 0)       \
  /* Copies images first..last and writes the range copied; ATM_GENERAL_ERROR for a range         \
   * overwritten or not yet acquired. */                                                           \
  X(uint32_t, GetImages16, (int32_t first, int32_t last, uint16_t *buffer, uint32_t size,          \
    int32_t *validfirst, int32_t *validlast),                                                      \
    (first, last, buffer, size, validfirst, validlast), 1, 0)                                      \
  /* Delivery and timing of continuous acquisition. Images reach the computer in transfers of at   \
   * most max_images_per_dma images or seconds_per_dma seconds, one acquisition event each. */     \
  X(uint32_t, SetDMAParameters, (int max_images_per_dma, float seconds_per_dma),                   \
    (max_images_per_dma, seconds_per_dma), 1, 1)                                                   \
  /* The sensor's clean before an exposure and the readout of the current settings, seconds. */   \
  X(uint32_t, GetKeepCleanTime, (float *seconds), (seconds), 1, 0)                                 \
  X(uint32_t, GetReadOutTime, (float *seconds), (seconds), 1, 0)                                   \
  /* Newer than the functions above: the plug-in binds them weakly. Isolated crop: only the       \
   * crop (rows and columns from the sensor's readout corner, binned) is read out; it needs frame \
   * transfer. Fast external trigger: no keep-clean wait between external triggers. */           \
  X(uint32_t, SetIsolatedCropMode, (int active, int height, int width, int vbin, int hbin),        \
    (active, height, width, vbin, hbin), 1, 1)                                                     \
  X(uint32_t, SetFastExtTrigger, (int mode), (mode), 1, 1)

#define ATMCD_DECLARE(result, name, parameters, arguments, needs_init, refused_while_acquiring) \
  result name parameters;
ATMCD_FUNCTIONS(ATMCD_DECLARE)
#undef ATMCD_DECLARE

#ifdef __cplusplus
}
#endif

#endif /* ATMCD32D_H */
