// The simulated camera: one model with its state, clock, frame generator, call log and faults.
#ifndef ATMCD_SIM_SIM_CAMERA_H
#define ATMCD_SIM_SIM_CAMERA_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CallRecorder.h"
#include "CameraModel.h"
#include "FrameGenerator.h"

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
  int ad_channel = 0;
  int hs_index = 0;
  int vs_index = 0;
  int preamp_index = 0;
  int em_gain = 0;
  int em_gain_mode = 0;
  int cooler_mode = 0;
};

enum class AcquisitionPhase {
  kIdle,      // nothing exposing; a completed frame may wait to be collected
  kArmed,     // started, waiting for a trigger that has no known time yet
  kExposing,  // exposure start and end known (exposure plus readout ends at deadline_)
};

class SimCamera {
 public:
  using Clock = std::chrono::steady_clock;

  SimCamera();

  // The one lock of the simulator: every SDK and control call holds it; waits release it.
  std::mutex &Mutex() { return mutex_; }

  // Logs the call, then decides it without the function's own work: a fault, not initialised
  // or acquiring. Returns true with *code set when the call ends there.
  bool Enter(SdkFunction function, uint32_t *code, const char *format, ...)
      __attribute__((format(printf, 4, 5)));

  // SDK operations; the lock is held by the caller, Enter has passed.
  uint32_t Initialize();
  uint32_t ShutDown();
  uint32_t GetAvailableCameras(int32_t *number);
  uint32_t GetBitDepth(int channel, int *depth);
  uint32_t GetDetector(int *width, int *height);
  uint32_t SetCoolerMode(int mode);
  uint32_t SetReadMode(int mode);
  uint32_t SetAcquisitionMode(int mode);
  uint32_t SetImage(int hbin, int vbin, int hstart, int hend, int vstart, int vend);
  uint32_t PrepareAcquisition();
  uint32_t StartAcquisition();
  uint32_t AbortAcquisition();
  // timeout_ms < 0: no limit. The limit covers the clock; a frame the clock completed is waited
  // for until rendered.
  uint32_t WaitForAcquisition(std::unique_lock<std::mutex> &lock, int timeout_ms);
  uint32_t CancelWait();
  // Waits (releasing the lock) for the rendering of a scene frame the clock completed.
  uint32_t GetMostRecentImage16(std::unique_lock<std::mutex> &lock, uint16_t *buffer,
                                uint32_t pixels);
  uint32_t SetExposureTime(float seconds);
  uint32_t GetAcquisitionTimings(float *exposure, float *accumulate, float *kinetic);
  uint32_t SetTriggerMode(int mode);
  uint32_t IsTriggerModeAvailable(int mode);
  uint32_t SendSoftwareTrigger();
  uint32_t SetShutter(int ttl, int mode, int closing_ms, int opening_ms);
  uint32_t SetFrameTransferMode(int mode);
  uint32_t SetEMAdvanced(int state);
  uint32_t SetBaselineClamp(int state);
  uint32_t CoolerON();
  uint32_t CoolerOFF();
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

  // Control operations (lock held by the caller).
  void Reset();
  bool SelectModel(const std::string &name_or_path, std::string *error);
  void SetSensor(int width, int height);
  void SetBitDepth(int bits);
  void SetCameraCount(int32_t count);
  void SetTimeScale(double scale);
  void SetFrameMode(int mode);
  void SetSeed(uint32_t seed) { seed_ = seed; }
  uint16_t PatternPixel(int x, int y, int hbin, int vbin, int64_t frame) const;
  void SetTemperatureRange(int min_temp, int max_temp);
  void SetEMGainRange(int low, int high);
  void SetIdleLag(double milliseconds);
  void SetExternalTriggerRate(double hertz);
  void PerturbTemperature(double degrees);
  void SetHSSpeeds(int channel, const float *speeds, int count);
  void SetVSSpeeds(const float *speeds, int count);
  void SetPreAmpGains(const float *gains, int count);
  CallRecorder &Recorder() { return recorder_; }
  const CameraModelInfo &Model() const { return model_; }
  bool IsInitialized() const { return initialized_; }
  bool IsAcquiring();
  bool CoolerIsOn() const { return cooler_on_; }
  int CurrentTemperature();
  int64_t FramesAcquired() const { return frames_acquired_; }
  int64_t LastFrameIndex() const { return frame_ready_ ? frame_.index : -1; }
  double ReadoutSeconds() const;
  // Lets the renderer finish the frame still wanted and joins it; later scene frames are
  // rendered on the caller's thread. For library unload; takes the lock itself.
  void StopRenderer();

 private:
  double SimNow() const;
  Clock::time_point RealTimeAt(double sim_time) const;
  // Brings temperature and acquisition up to the simulated clock's present.
  void Advance();
  void UpdateTemperature(double now);
  // The sensor temperature at a later simulated time if nothing changes the cooler meanwhile.
  double TemperatureAt(double when) const;
  uint32_t TemperatureStatus() const;
  void CompleteAcquisition();
  void InterruptWaits();
  // The camera still reports acquiring for the model's idle lag after a frame completed.
  bool InIdleLag() const;
  void EndAcquisition();
  void BeginExposure(double start);
  void ApplyModel(const CameraModelInfo &model);
  void ResetSettings();
  double UsedExposure() const;
  double EmFactor() const;
  bool EmRange(int *low, int *high) const;
  int BitDepth() const;
  FrameInfo DescribeFrame() const;
  // Scene frames: the renderer thread draws the wanted frame into store_ while the lock is free.
  uint64_t RequestRender(const FrameInfo &frame);
  void DiscardRender();
  bool FrameDeliverable() const { return frame_job_ == 0 || store_job_ == frame_job_; }
  bool StartRenderer();
  void RenderFrames();
  bool RenderIntoStore(const FrameInfo &frame, const std::atomic<bool> &cancel);

  std::mutex mutex_;
  std::condition_variable changed_;  // acquisition ended or aborted, clock changed, frame rendered
  std::condition_variable render_wanted_;  // a frame to render, or the renderer to stop
  CallRecorder recorder_;

  CameraModelInfo model_;
  bool em_range_override_ = false;
  int em_low_override_ = 0, em_high_override_ = 0;
  SettingsInfo settings_;
  bool initialized_ = false;

  // Clock: simulated seconds = sim_base_ + scale_ * (real now - real_base_).
  double scale_ = 1.0;
  double sim_base_ = 0.0;
  Clock::time_point real_base_;
  double external_rate_ = 20.0;  // pulses per simulated second of the stand-in trigger line

  // Acquisition.
  AcquisitionPhase phase_ = AcquisitionPhase::kIdle;
  double deadline_ = 0.0;     // simulated time the exposing acquisition completes
  FrameInfo pending_{};       // the frame being taken
  bool frame_ready_ = false;  // frame_ holds the last completed acquisition's frame
  bool event_set_ = false;    // frame_ completed and no wait has taken its event yet
  double completed_at_ = -1e300;  // simulated time the last acquisition completed
  // Counts the events that end every wait in progress without a frame: CancelWait, an abort,
  // ShutDown, a reset.
  uint64_t interruptions_ = 0;
  FrameInfo frame_{};
  bool pending_scene_ = false;  // the acquisition takes a scene frame (frame mode at its start)
  uint64_t pending_job_ = 0;    // render job of the pending acquisition's frame; 0: pattern
  uint64_t frame_job_ = 0;      // render job of frame_; 0: a pattern frame, made at fetch
  int64_t next_index_ = 0;
  double scene_time_ = 0.0;  // exposure plus readout of every acquisition started since reset
  int64_t frames_acquired_ = 0;

  // Frames.
  int frame_mode_ = 0;
  uint32_t seed_ = 1;
  PatternGenerator pattern_;

  // Scene rendering. At most one frame is wanted at a time (a new acquisition makes the last
  // frame unfetchable), so one store suffices: the renderer writes it only between taking a job
  // and publishing it in store_job_, and a fetch reads it only while store_job_ is frame_job_.
  SceneGenerator scene_;       // used by the rendering thread only (or inline when stopped)
  std::vector<uint16_t> store_;  // resized when the region's size changes, otherwise reused
  uint64_t last_job_ = 0;      // job numbers are never reused, not even across resets
  uint64_t wanted_job_ = 0;    // the job to render; 0: none
  uint64_t taken_job_ = 0;     // the job the renderer took last
  uint64_t store_job_ = 0;     // the job whose finished frame store_ holds; 0: none
  FrameInfo wanted_frame_{};
  std::atomic<bool> cancel_render_{false};  // the job being rendered is no longer wanted
  std::thread renderer_;
  bool renderer_running_ = false;
  bool renderer_stopped_ = false;  // for good: scene frames are rendered inline from then on

  // Cooling.
  double temperature_ = 20.0;
  double temperature_time_ = 0.0;  // simulated time of the last update
  bool cooler_on_ = false;
  bool cooler_kept_ = false;       // cooler left running by ShutDown with cooler mode 1
  int target_ = 0;
  double at_target_since_ = 0.0;  // simulated time the sensor reached the target band
  bool at_target_ = false;
  bool was_stable_ = false;
};

// The process's one camera, created at first use and never destroyed, so that a thread still
// waiting at exit finds it intact.
SimCamera &Camera();

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_SIM_CAMERA_H
