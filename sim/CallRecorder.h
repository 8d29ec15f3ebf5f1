// Call log, call counts and deterministic fault injection of the simulated SDK.
#ifndef ATMCD_SIM_CALL_RECORDER_H
#define ATMCD_SIM_CALL_RECORDER_H

#include <cstdint>
#include <memory>
#include <string>

namespace atmcd_sim {

// Every SDK function: name, needs Initialize first, refused with ATM_ACQUIRING while an
// acquisition is exposing or waiting for its trigger.
#define ATMCD_SIM_FUNCTIONS(X)               \
  X(Initialize, false, false)                \
  X(ShutDown, true, false)                   \
  X(GetAvailableCameras, false, false)       \
  X(GetBitDepth, true, false)                \
  X(GetDetector, true, false)                \
  X(SetCoolerMode, true, true)               \
  X(SetReadMode, true, true)                 \
  X(SetAcquisitionMode, true, true)          \
  X(SetImage, true, true)                    \
  X(PrepareAcquisition, true, true)          \
  X(StartAcquisition, true, false)           \
  X(AbortAcquisition, true, false)           \
  X(WaitForAcquisition, true, false)         \
  X(WaitForAcquisitionTimeOut, true, false)  \
  X(CancelWait, true, false)                 \
  X(GetMostRecentImage16, true, false)       \
  X(SetExposureTime, true, true)             \
  X(GetAcquisitionTimings, true, true)       \
  X(SetTriggerMode, true, true)              \
  X(IsTriggerModeAvailable, true, false)     \
  X(SendSoftwareTrigger, true, false)        \
  X(SetShutter, true, true)                  \
  X(SetFrameTransferMode, true, true)        \
  X(SetEMAdvanced, true, true)               \
  X(SetBaselineClamp, true, true)            \
  X(CoolerON, true, true)                    \
  X(CoolerOFF, true, true)                   \
  X(GetNumberADChannels, true, false)        \
  X(SetADChannel, true, true)                \
  X(GetNumberHSSpeeds, true, false)          \
  X(GetHSSpeed, true, false)                 \
  X(SetHSSpeed, true, true)                  \
  X(GetNumberVSSpeeds, true, false)          \
  X(GetVSSpeed, true, true)                  \
  X(SetVSSpeed, true, true)                  \
  X(GetNumberPreAmpGains, true, true)        \
  X(GetPreAmpGain, true, true)               \
  X(SetPreAmpGain, true, true)               \
  X(GetEMGainRange, true, false)             \
  X(SetEMCCDGain, true, true)                \
  X(SetEMGainMode, true, true)               \
  X(GetTemperatureRange, true, true)         \
  X(SetTemperature, true, true)              \
  X(GetTemperature, true, true)

enum class SdkFunction {
#define ATMCD_SIM_ENUM(name, needs_init, refused_while_acquiring) k##name,
  ATMCD_SIM_FUNCTIONS(ATMCD_SIM_ENUM)
#undef ATMCD_SIM_ENUM
  kCount
};

struct SdkFunctionInfo {
  const char *name;
  bool needs_init;
  bool refused_while_acquiring;
};

const SdkFunctionInfo &FunctionInfo(SdkFunction function);
// By SDK name (exact); kCount when unknown.
SdkFunction FindFunction(const char *name);

class CallRecorder {
 public:
  // The log keeps the most recent entries; counts cover every call since the last clear.
  static constexpr int64_t kLogCapacity = 100000;
  static constexpr size_t kEntrySize = 96;

  void Reset();  // log, counts and faults
  void ClearLog();
  // Starts a log entry "Name(" and returns where the arguments go and how much room is left;
  // FinishEntry closes it with ")".
  char *BeginEntry(SdkFunction function, size_t *room);
  void FinishEntry(char *arguments_end, size_t room);
  int64_t CallCount() const { return total_calls_; }
  int64_t CallCountOf(SdkFunction function) const;
  // Entry index (0 = first since the last clear); null when outside the kept range.
  const char *Entry(int64_t index) const;

  void Fail(SdkFunction function, uint32_t code, int32_t skip, int32_t count);
  void FailNthCall(int64_t nth, uint32_t code);
  // Counts down every rule for this call; true with *code when the call is to fail.
  bool TakeFault(SdkFunction function, uint32_t *code);
  int64_t FaultsInjected() const { return faults_injected_; }

 private:
  struct LogEntry {
    char text[kEntrySize];
  };
  struct FaultRule {
    bool active = false;
    uint32_t code = 0;
    int32_t skip = 0;
    int32_t count = 0;  // -1: every later call
  };

  std::unique_ptr<LogEntry[]> log_;  // ring of kLogCapacity entries, allocated at the first call
  int64_t total_calls_ = 0;
  int64_t counts_[static_cast<int>(SdkFunction::kCount)] = {};
  FaultRule rules_[static_cast<int>(SdkFunction::kCount)];
  int64_t nth_remaining_ = 0;
  uint32_t nth_code_ = 0;
  int64_t faults_injected_ = 0;
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_CALL_RECORDER_H
