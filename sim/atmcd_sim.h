/* Control API of the simulated camera SDK (not SDK functions): model choice, clock, faults, log. */
#ifndef ATMCD_SIM_H
#define ATMCD_SIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Selects a model by name ("emccd512", "emccd1024", "ccd2048", ...) or, for a text containing
 * a '/', from a model file. Returns 0, or -1 for an unknown name or unreadable file. Takes
 * effect at once; the camera's settings return to the model's defaults. */
int SimSelectModel(const char *name_or_path);
/* Why the last SimSelectModel failed ("path:line: key name: ..." for a model file); empty after
 * one that succeeded. Valid until the thread's next call. */
const char *SimModelError(void);
/* Name of the current model (a file's path for a model file), valid until the thread's next
 * call; built-in model names by index from 0, NULL past the last. */
const char *SimModelName(void);
const char *SimBuiltInModel(int index);

/* Names every SDK function at once in SimFail: its rule counts the calls of all of them. */
#define SIM_ANY_FUNCTION "*"
/* Fault injection. Calls of function (its SDK name, or SIM_ANY_FUNCTION) return code without
 * effect: after `skip` further calls that behave normally, the next `count` calls (count -1:
 * every later call); SimFail(SIM_ANY_FUNCTION, code, n - 1, 1) fails the nth call from now.
 * One rule per function and one for any function: a new one replaces it, count 0 removes it;
 * an unknown name matches no call. Both rules count every call; when both fail a call, it
 * answers the code of any function's rule. A faulted call is logged and counted like any
 * other. */
void SimFail(const char *function, uint32_t code, int32_t skip, int32_t count);

/* Call log since SimReset: every SDK call as "Name(arg,...)" with its in-arguments (integers
 * in decimal, reals with %g), and counts (SimCallCount, SimCallCountOf). */
int64_t SimCallCountOf(const char *function);
/* Entry index from 0 (negative: from the end, -1 the latest); NULL outside the last 100000
 * calls. The text stays valid until the thread's next SimCallLog. Counts cover every call. */
const char *SimCallLog(int64_t index);

/* The controls that take the simulator's lock and hand their arguments to the camera, one row
 * each: X(result, name, (parameters), (argument names), the camera's operation). The
 * declarations below are made from these rows. */
#define ATMCD_SIM_CONTROLS(X)                                                                      \
  /* Back to power-on: model from ATMCD_SIM_CAMERA or the default "emccd512", not initialised,     \
   * time scale from ATMCD_SIM_TIME_SCALE or 1, faults, log and counters cleared, pattern          \
   * frames. */                                                                                    \
  X(void, SimReset, (void), (), Reset)                                                             \
  /* Overrides of the current model for tests; the next SimSelectModel or SimReset drops them. */  \
  X(void, SimSetSensor, (int width, int height), (width, height), SetSensor)                       \
  X(void, SimSetBitDepth, (int bits), (bits), Readout().SetBitDepth)                               \
  X(void, SimSetCameraCount, (int32_t count), (count), SetCameraCount)                             \
  /* Replace a list of the current model: channel's horizontal speeds (MHz; a channel past the     \
   * last adds channels), vertical speeds (us per row), pre-amplifier gains. */                    \
  X(void, SimSetHSSpeeds, (int channel, const float *speeds, int count),                           \
    (channel, speeds, count), Readout().SetHSSpeeds)                                               \
  X(void, SimSetVSSpeeds, (const float *speeds, int count), (speeds, count),                       \
    Readout().SetVSSpeeds)                                                                         \
  X(void, SimSetPreAmpGains, (const float *gains, int count), (gains, count),                      \
    Readout().SetPreAmpGains)                                                                      \
  /* Images the circular buffer holds in run till abort, 1 or more, whatever their size (in        \
   * place of the model's circular_buffer_bytes); taken at the next StartAcquisition. */           \
  X(void, SimSetCircularBufferSize, (int images), (images), SetCircularBufferSize)                 \
  /* Simulated seconds per real second; 0 runs instantly: every acquisition is complete when       \
   * started, cooling reaches its target at once. A negative or NaN scale is ignored. The          \
   * camera's calendar (GetMetaDataInfo's start) is UTC at the last SimReset plus simulated        \
   * seconds, so on the instant clock it stands still. */                                          \
  X(void, SimSetTimeScale, (double scale), (scale), SetTimeScale)                                  \
  /* Pulse rate of the stand-in for the external trigger line, per simulated second (default       \
   * 20; 0: the line never pulses). In external trigger mode an exposure starts at the next        \
   * pulse. */                                                                                     \
  X(void, SimSetExternalTriggerRate, (double hertz), (hertz), SetExternalTriggerRate)              \
  /* Width of the line's pulses in simulated seconds (default 0.01): the exposure under            \
   * external exposure triggering (trigger mode 7). A negative or NaN width is ignored. */         \
  X(void, SimSetExternalTriggerWidth, (double seconds), (seconds), SetExternalTriggerWidth)        \
  /* Frames: 0 pattern (default), 1 scene with noise. The pattern's sensor pixel at 0-based        \
   * column x, row y of acquisition number f (counted from 0 since SimReset) is                    \
   * (x + 2*y + f) mod 1024; a binned pixel is the sum of its sensor pixels, clipped to            \
   * 2^bits - 1. Scene frames are drawn by the camera itself while it exposes (on a thread of      \
   * its own; in run till abort each image from the start of its exposure), so a wait or fetch     \
   * may outlast the clock by the drawing time; answers follow the clock alone. The frame mode     \
   * is taken when an acquisition starts. */                                                       \
  X(void, SimSetFrameMode, (int mode), (mode), SetFrameMode)                                       \
  /* Scene images of runs till abort that the camera delivered as a cheaper frame (the spots       \
   * without shot noise, the background's noise in sequence) because the drawing fell more         \
   * than a cycle behind the camera, since SimReset. The camera's clock never waits for the        \
   * drawing. */                                                                                   \
  X(int64_t, SimCheapFrames, (void), (), CheapFrames)                                              \
  /* For tests: while on, the drawing thread draws no run image and parks with a single scan's     \
   * frame it took, before drawing it (SimRenderingParked then answers 1); fetches that need       \
   * such a frame wait. Off again, or SimReset, lets it go on. */                                  \
  X(void, SimHoldRendering, (int on), (on != 0), HoldRendering)                                    \
  X(int, SimRenderingParked, (void), (), RenderingParked)                                          \
  X(void, SimSetSeed, (uint32_t seed), (seed), SetSeed)                                            \
  /* x, y: 0-based sensor column and row of the binned pixel's first sensor pixel; clipped to      \
   * the bit depth of the current A/D channel. */                                                  \
  X(uint16_t, SimPatternPixel, (int x, int y, int hbin, int vbin, int64_t frame),                  \
    (x, y, hbin, vbin, frame), PatternPixel)                                                       \
  /* Acquisition number of the frame GetMostRecentImage16 delivers now; -1 when there is none. */  \
  X(int64_t, SimLastFrameIndex, (void), (), LastFrameIndex)                                        \
  /* Out values for tests: a function's out value replaced, e.g. GetBitDepth depth 8. */           \
  X(void, SimSetTemperatureRange, (int min_temp, int max_temp), (min_temp, max_temp),              \
    SetTemperatureRange)                                                                           \
  X(void, SimSetEMGainRange, (int low, int high), (low, high), SetEMGainRange)                     \
  /* The current model's idle lag: for this many milliseconds after each frame                     \
   * StartAcquisition and PrepareAcquisition answer ATM_ACQUIRING (on a running clock).            \
   * Negative or NaN: ignored. */                                                                  \
  X(void, SimSetIdleLag, (double milliseconds), (milliseconds), SetIdleLag)                        \
  X(double, SimIdleLag, (void), (), IdleLag)                                                       \
  /* Ends the running acquisition as the camera would by itself: from now GetStatus reports        \
   * `status` (e.g. ATM_BUFFER_FULL, ATM_SPOOL_ERROR, ATM_ACQ_BUFFER, ATM_ERROR_ACK) until the     \
   * next StartAcquisition or AbortAcquisition; no further image completes; an abort answers       \
   * ATM_IDLE; WaitForAcquisitionTimeOut runs to its time-out and answers ATM_NO_NEW_DATA;         \
   * WaitForAcquisition() sleeps until CancelWait (or abort/ShutDown) as documented. Images        \
   * already acquired stay readable. No effect when nothing acquires. */                           \
  X(void, SimStopRun, (int status), (status), StopRun)                                             \
  /* Settling after AbortAcquisition (model key abort_settle_ms): for this many simulated ms       \
   * after an abort that stopped an acquisition, GetStatus reports ATM_ACQUIRING and the           \
   * setters and StartAcquisition/PrepareAcquisition answer ATM_ACQUIRING. Negative or NaN:        \
   * ignored; on the instant clock the settling has passed at once. */                             \
  X(void, SimSetAbortSettle, (double milliseconds), (milliseconds), SetAbortSettle)                \
  /* Model key mode_resets_exposure: an actual change of the acquisition mode by                   \
   * SetAcquisitionMode sets the exposure back to the model's default exposure. */                 \
  X(void, SimSetModeResetsExposure, (int on), (on != 0), SetModeResetsExposure)                    \
  /* Arming after a start (model key external_arm_ms): pulses of the external trigger line         \
   * within this many simulated ms after StartAcquisition are missed. Negative or NaN:             \
   * ignored. */                                                                                   \
  X(void, SimSetTriggerArming, (double milliseconds), (milliseconds), SetTriggerArming)            \
  X(int64_t, SimFaultsInjected, (void), (), Recorder().FaultsInjected)                             \
  X(int64_t, SimCallCount, (void), (), Recorder().CallCount)                                       \
  X(void, SimClearLog, (void), (), Recorder().ClearLog)                                            \
  /* State for tests. */                                                                           \
  X(int, SimIsInitialized, (void), (), IsInitialized)                                              \
  X(int, SimIsAcquiring, (void), (), IsAcquiring)                                                  \
  /* Threads inside WaitForAcquisition or WaitForAcquisitionTimeOut now: a test that ends a        \
   * wait from another thread waits for this first. */                                             \
  X(int, SimWaitsInProgress, (void), (), WaitsInProgress)                                          \
  X(int, SimCoolerOn, (void), (), CoolerIsOn)                                                      \
  X(int, SimTemperature, (void), (), CurrentTemperature)                                           \
  /* Kicks the sensor temperature by degrees (a heat load): after it had stabilised, the           \
   * temperature status drifts until the cooler brings it back. */                                 \
  X(void, SimPerturbTemperature, (double degrees), (degrees), PerturbTemperature)                  \
  /* Readout time in simulated seconds of the current settings, region and binning. */             \
  X(double, SimReadoutTime, (void), (), ReadoutSeconds)                                            \
  X(int64_t, SimFramesAcquired, (void), (), FramesAcquired)

#define ATMCD_SIM_DECLARE(result, name, parameters, arguments, operation) result name parameters;
ATMCD_SIM_CONTROLS(ATMCD_SIM_DECLARE)
#undef ATMCD_SIM_DECLARE

#ifdef __cplusplus
}
#endif

#endif /* ATMCD_SIM_H */
