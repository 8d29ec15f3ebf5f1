// The simulated camera: the session with its settings and geometry, owning its parts (readout
// lists, the single scan, the continuous run) beside its clock, cooling, EM gain rules, trigger
// line, scene renderer, call log and faults.
#ifndef ATMCD_SIM_SIM_CAMERA_H
#define ATMCD_SIM_SIM_CAMERA_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "CallRecorder.h"
#include "CameraModel.h"
#include "CircularBuffer.h"
#include "Cooling.h"
#include "EmGain.h"
#include "FrameGenerator.h"
#include "ReadoutLists.h"
#include "SceneRenderer.h"
#include "SimClock.h"
#include "SingleScan.h"
#include "StreamRun.h"
#include "Tracks.h"
#include "Triggers.h"

// Every SDK entry point and the control functions carry default visibility; the rest is hidden.
#define ATMCD_SIM_EXPORT __attribute__((visibility("default")))

namespace atmcd_sim {

// What the SDK functions set; back to these defaults at every Initialize.
struct SettingsInfo {
  int read_mode = 4;
  int acquisition_mode = 1;
  int hbin = 1, vbin = 1;
  int hstart = 1, hend = 1, vstart = 1, vend = 1;  // 1-based, inclusive
  double exposure = 0.01;  // seconds, as set
  int trigger_mode = 0;
  int shutter_ttl = 1, shutter_mode = 0, shutter_closing_ms = 0, shutter_opening_ms = 0;
  int frame_transfer = 0;
  int em_advanced = 0;
  int baseline_clamp = 0;
  int em_gain = 0;
  int em_gain_mode = 0;
  int cooler_mode = 0;
  int metadata = 0;  // per-frame camera time recorded from the next start
  double kinetic_cycle = 0.0;  // seconds asked for; 0: the fastest the camera can do
  int dma_images = 1;          // SetDMAParameters; the model's values at Initialize
  double dma_seconds = 0.0;
  // Isolated crop: rows and columns from the readout corner, and its binning; 0: off.
  int crop_active = 0;
  int crop_height = 0, crop_width = 0, crop_vbin = 1, crop_hbin = 1;
  int fast_ext_trigger = 0;
  int accumulations = 1;       // exposures an accumulated image sums
  double accumulation_cycle = 0.0;  // seconds asked for; 0: the fastest
  int kinetics = 1;
  TrackSettingsInfo tracks;
};

enum class AcquisitionPhase {
  kIdle,      // nothing exposing; a completed frame may wait to be collected
  kArmed,     // started, waiting for a trigger that has no known time yet
  kExposing,  // exposure start and end known (the scan's last readout ends at its deadline)
  kStreaming,  // run till abort: images go into the circular buffer until an abort
};

class SimCamera {
 public:
  using Clock = SimClock::Clock;

  SimCamera();

  // The one lock of the simulator: every SDK and control call holds it; waits release it.
  std::mutex &Mutex() { return mutex_; }

  using Lock = std::unique_lock<std::mutex>;

  // Logs the call with its arguments, then decides it without the function's own work: a
  // fault, not initialised or acquiring. Returns true with *code set when the call ends there.
  template <typename... A>
  bool Enter(SdkFunction function, uint32_t *code, const std::tuple<A...> &arguments) {
    recorder_.Record(function, arguments);
    return AnswerEarly(function, code);
  }

  // SDK operations; the lock is held by the caller, Enter has passed. Those that wait take the
  // lock to release meanwhile.
  //
  // The directory of the SDK's files is only logged: the simulator has none to read.
  uint32_t Initialize(char *directory);
  uint32_t ShutDown();
  uint32_t GetAvailableCameras(int32_t *number);
  uint32_t GetDetector(int *width, int *height);

  // Camera handles (SimHandles.cpp).
  uint32_t GetCameraHandle(int32_t index, int32_t *handle);
  uint32_t GetCurrentCamera(int32_t *handle);
  uint32_t SetCurrentCamera(int32_t handle);
  uint32_t WaitForAcquisitionByHandle(Lock &lock, int32_t handle);
  uint32_t WaitForAcquisitionByHandleTimeOut(Lock &lock, int32_t handle, int timeout_ms);
  // Description and state (SimDescription.cpp).
  uint32_t GetControllerCardModel(char *model);
  uint32_t GetVersionInfo(int id, char *text, uint32_t length);
  uint32_t GetMaximumBinning(int read_mode, int horizontal_vertical, int *max_binning);
  uint32_t IsCoolerOn(int *status);
  uint32_t GetTemperatureF(float *temperature);
  uint32_t GetEMCCDGain(int *gain);
  uint32_t GetEMAdvanced(int *state);
  uint32_t GetAcquisitionProgress(int32_t *accumulations, int32_t *series);
  uint32_t FreeInternalMemory();
  // Modes and tracks (SimModes.cpp).
  uint32_t SetNumberAccumulations(int number);
  uint32_t SetAccumulationCycleTime(float seconds);
  uint32_t SetNumberKinetics(int number);
  uint32_t SetSingleTrack(int centre, int height);
  uint32_t SetMultiTrack(int number, int height, int offset, int *bottom, int *gap);
  uint32_t SetRandomTracks(int number, int *areas);
  uint32_t SetCoolerMode(int mode);
  uint32_t SetReadMode(int mode);
  uint32_t SetAcquisitionMode(int mode);
  uint32_t SetImage(int hbin, int vbin, int hstart, int hend, int vstart, int vend);
  uint32_t PrepareAcquisition();
  uint32_t StartAcquisition();
  uint32_t AbortAcquisition();
  uint32_t WaitForAcquisition(Lock &lock);
  // A negative time-out checks once, as 0 does; only WaitForAcquisition waits without limit.
  uint32_t WaitForAcquisitionTimeOut(Lock &lock, int timeout_ms);
  uint32_t CancelWait();
  // Waits (releasing the lock) for the rendering of a scene frame the clock completed.
  uint32_t GetMostRecentImage16(Lock &lock, uint16_t *buffer, uint32_t pixels);
  uint32_t SetExposureTime(float seconds);
  uint32_t GetAcquisitionTimings(float *exposure, float *accumulate, float *kinetic);
  uint32_t GetMaximumExposure(float *seconds);
  uint32_t SetTriggerMode(int mode);  // Triggers.cpp, as the two below
  uint32_t IsTriggerModeAvailable(int mode);
  uint32_t SendSoftwareTrigger();
  uint32_t SetShutter(int ttl, int mode, int closing_ms, int opening_ms);
  uint32_t SetFrameTransferMode(int mode);
  uint32_t SetEMAdvanced(int state);
  uint32_t SetBaselineClamp(int state);
  uint32_t CoolerON();
  uint32_t CoolerOFF();
  uint32_t GetEMGainRange(int *low, int *high);
  uint32_t SetEMCCDGain(int gain);
  uint32_t SetEMGainMode(int mode);
  uint32_t GetTemperatureRange(int *min_temp, int *max_temp);
  uint32_t SetTemperature(int temperature);
  uint32_t GetTemperature(int *temperature);

  // Identity, capabilities and per-frame camera time (CameraFacts.cpp).
  uint32_t GetHeadModel(char *name);
  uint32_t GetCameraSerialNumber(int *serial);
  uint32_t GetPixelSize(float *x_um, float *y_um);
  uint32_t GetCapabilities(AndorCapabilities *caps);
  uint32_t SetMetaData(int on);
  uint32_t GetMetaDataInfo(SYSTEMTIME *start, float *ms_from_start, uint32_t index);

  // Run till abort and the kinetic series (SimRunSettings.cpp).
  uint32_t SetKineticCycleTime(float seconds);
  uint32_t GetStatus(int *status);
  uint32_t GetTotalNumberImagesAcquired(int32_t *count);
  uint32_t GetSizeOfCircularBuffer(int32_t *count);
  uint32_t SetDMAParameters(int max_images_per_dma, float seconds_per_dma);
  uint32_t GetKeepCleanTime(float *seconds);
  uint32_t GetReadOutTime(float *seconds);

  // Isolated crop and the fast external trigger (SimCrop.cpp).
  uint32_t SetIsolatedCropMode(int active, int height, int width, int vbin, int hbin);
  uint32_t SetFastExtTrigger(int mode);

  // Control operations (lock held by the caller).
  void Reset();
  bool SelectModel(const std::string &name_or_path, std::string *error);
  void SetSensor(int width, int height);
  void SetCameraCount(int32_t count);
  void SetTimeScale(double scale);
  void SetFrameMode(int mode);
  void SetSeed(uint32_t seed) { seed_ = seed; }
  uint16_t PatternPixel(int x, int y, int hbin, int vbin, int64_t frame) const;
  void SetTemperatureRange(int min_temp, int max_temp);
  void SetEMGainRange(int low, int high);
  void SetIdleLag(double milliseconds);
  double IdleLag() const { return model_.idle_lag_ms; }
  void StopRun(int status);
  void SetAbortSettle(double milliseconds);
  void SetModeResetsExposure(bool on) { model_.mode_resets_exposure = on; }
  void SetTriggerArming(double milliseconds);
  int WaitsInProgress() const { return waits_in_progress_; }
  void HoldRendering(bool on) { renderer_.Hold(on); }
  bool RenderingParked() const { return renderer_.Parked(); }
  int64_t CheapFrames() const { return stream_.CheapFrames(); }
  void SetExternalTriggerRate(double hertz);  // Triggers.cpp
  void SetExternalTriggerWidth(double seconds);  // SimCrop.cpp
  void PerturbTemperature(double degrees);
  void SetCircularBufferSize(int images);
  CallRecorder &Recorder() { return recorder_; }
  // The parts that answer SDK functions of their own (SdkFunctions.cpp).
  ReadoutLists &Readout() { return readout_; }
  StreamRun &Stream() { return stream_; }
  const CameraModelInfo &Model() const { return model_; }
  bool IsInitialized() const { return initialized_; }
  bool IsAcquiring();
  bool CoolerIsOn() const { return cooling_.IsOn(); }
  int CurrentTemperature();
  int64_t FramesAcquired() const { return frames_acquired_; }
  int64_t LastFrameIndex() const;
  double ReadoutSeconds() const;
  // For library unload (SceneRenderer::Stop); takes the lock itself.
  void StopRenderer() { renderer_.Stop(); }

 private:
  // The scan and the run read the camera's settings, clock and counts and move its acquisition
  // phase.
  friend class SingleScan;
  friend class StreamRun;

  bool AnswerEarly(SdkFunction function, uint32_t *code);
  // A reader the model answers while acquiring although the SDK marks it refused then.
  bool AnswersWhileAcquiring(SdkFunction function) const;
  // The acquisition starting now is the one GetMetaDataInfo reports on.
  void NoteAcquisitionStart(double now);
  // The image of the current or last acquisition GetMetaDataInfo names; null when none.
  const FrameInfo *TimedImage(uint32_t index) const;
  // Modes and tracks (SimModes.cpp): what the model reads and acquires, and the output.
  bool HasReadMode(int mode) const;
  bool HasAcquisitionMode(int mode) const;
  // Exposure starts a cycle apart outside the stream modes; the accumulation cycle; the
  // exposures a scan sums (1 but in accumulate); a scan's time from its first exposure on.
  double ScanCycle() const;
  double AccumulateCycle() const;
  int ScanExposures() const;
  double ScanSeconds() const;
  // The frame's rows are tracks: the read mode is not image.
  bool Tracked() const { return settings_.read_mode != ATM_READ_MODE_IMAGE; }
  // Pixels across and rows of the frame the settings give: the region binned, or the tracks.
  void OutputSize(int *width, int *height) const;
  // Writes a frame of the current or last acquisition: its tracks, or its region.
  void GenerateFrame(const FrameInfo &frame, FrameGenerator &generator, uint16_t *out);
  // timeout_ms < 0: no limit; the single scan's or the run's wait, counted.
  uint32_t WaitForFrame(Lock &lock, int timeout_ms);
  // Brings temperature and acquisition up to the simulated clock's present.
  void Advance();
  void InterruptWaits();
  // The camera still reports acquiring for the model's idle lag after a frame completed.
  bool InIdleLag() const;
  // The camera still reports acquiring for the model's abort_settle_ms after an abort.
  bool InAbortSettle() const;
  void EndAcquisition();
  void ApplyModel(const CameraModelInfo &model);
  void ResetSettings();
  double UsedExposure() const;
  double KeepCleanSeconds() const { return model_.keep_clean_ms / 1000.0; }
  double ArmSeconds() const { return model_.external_arm_ms / 1000.0; }
  // Software trigger mode is possible with the present settings.
  bool SoftwareTriggerUsable() const;
  // The isolated crop is what the sensor reads out: it is on, with frame transfer (SimCrop.cpp).
  bool CropReadsOut() const;
  // The line's pulse starts the next exposure: external and external exposure triggering
  // always, external start only for the first (SimCrop.cpp).
  bool PulseStartsExposure(bool first) const;
  // The sensor's clean before each exposure; none between external triggers with the fast
  // external trigger on (SimCrop.cpp).
  double CleanBeforeExposure() const;
  bool EmRange(int *low, int *high) const;
  FrameInfo DescribeFrame() const;
  // Run till abort and the kinetic series (SimRunSettings.cpp; the run itself is StreamRun).
  bool IsStreamMode() const;
  double StreamCycle() const;
  // Images the circular buffer holds with the present region (or the model's fixed number).
  int CircularBufferImages() const;

  std::mutex mutex_;
  std::condition_variable changed_;  // acquisition ended or aborted, clock changed, frame rendered
  CallRecorder recorder_;

  CameraModelInfo model_;
  EmGainRules em_gain_{model_};
  ReadoutLists readout_{model_};
  SettingsInfo settings_;
  bool initialized_ = false;

  SimClock clock_;
  TriggerLine line_;  // the stand-in external trigger line

  // Acquisition.
  AcquisitionPhase phase_ = AcquisitionPhase::kIdle;
  // Counts the events that end every wait in progress without a frame: CancelWait, an abort,
  // ShutDown, a reset.
  uint64_t interruptions_ = 0;
  double completed_at_ = -1e300;  // simulated time the last frame or transfer completed
  int waits_in_progress_ = 0;
  // The run stopped by itself with this GetStatus code; 0: it did not.
  int stopped_status_ = 0;
  double settle_until_ = -1e300;  // simulated time the settling after the last abort ends
  int64_t next_index_ = 0;
  double scene_time_ = 0.0;  // exposure plus readout of every acquisition started since reset
  int64_t frames_acquired_ = 0;

  // Frames.
  int frame_mode_ = 0;
  uint32_t seed_ = 1;
  PatternGenerator pattern_;
  SceneRenderer renderer_{mutex_, changed_};

  Cooling cooling_{model_, clock_};

  // Draws scene frames on the fetching thread: tracked ones, and a run's when no thread does.
  SceneGenerator stream_generator_;
  SingleScan scan_{*this};   // single scan and accumulate
  StreamRun stream_{*this};  // run till abort and the kinetic series
  int64_t last_run_total_ = 0;      // images of the current or last acquisition

  // Per-frame camera time of the current or last acquisition since Initialize.
  bool acquisition_timed_ = false;  // one was started with metadata on
  double acquisition_start_ = 0.0;  // simulated time it started
  // The tracks of the current or last acquisition, taken at its start; empty in image read mode.
  std::vector<TrackInfo> frame_tracks_;
  int current_camera_ = 0;  // index of the camera every call goes to
};

// The process's one camera, created at first use and never destroyed, so that a thread still
// waiting at exit finds it intact.
SimCamera &Camera();

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_SIM_CAMERA_H
