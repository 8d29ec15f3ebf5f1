// A scripted host session over every callback of the plug-in, run clean or under one injected
// fault; it records every status and whatever looks wrong about it.
#ifndef EMCCD_TESTS_ROBUST_SCRIPTED_SESSION_H
#define EMCCD_TESTS_ROBUST_SCRIPTED_SESSION_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "robust/Invariants.h"
#include "robust/RobustHarness.h"

namespace robust {

// Sensor of the simulated camera during the session.
inline constexpr int kSessionWidth = 64;
inline constexpr int kSessionHeight = 48;

// The real-time session's time-out, and an exposure that outlasts it (ms, s).
inline constexpr int32_t kRealTimeTimeoutMs = 40;
inline constexpr double kShortExposure = 0.002;
inline constexpr double kLongExposure = 0.08;
// Idle lag of the lagging camera of the real-time session, ms: longer than an exposure and
// readout, shorter than the plug-in's 50 ms of retries.
inline constexpr double kRealTimeIdleLagMs = 20.0;

// Expected status of a step that the clean run does not pin down.
inline constexpr int32_t kAnyStatus = INT32_MIN;

struct StepRecord {
  std::string what;
  int32_t status;
  int32_t clean_status;  // kAnyStatus when the clean run may give any status
};

class ScriptedSession {
 public:
  // faulty: a fault is armed, so statuses other than the clean ones are allowed, as long as they
  // are the plug-in's own or the injected host status.
  // faults: every rule armed for the run went through it, so the invariants know which calls
  // an injected fault answered.
  ScriptedSession(velmora::FgPlugin &plugin, Watchdog &watchdog, FaultShadow &faults,
                  bool faulty);

  // open, parameter changes over every handler, grabs in both modes, reads, queries, close,
  // open again, close while streaming; then closes whatever an injected fault left open, a
  // bounded number of times.
  void Run();
  // On a camera with a real clock: short exposures and a short time-out, grabs that wait out
  // the time-out (an exposure longer than it, a software trigger nobody sends) and then
  // succeed again, back-to-back grabs, a close while exposing; then the same clean-up.
  void RunRealTime();

  // The camera answers no call from this SDK call on (counted from the simulator's reset): a
  // step whose every SDK call came after it must fail, except a close, which must succeed.
  void LoseCameraFrom(int64_t call) { lost_from_ = call; }

  const std::vector<StepRecord> &Steps() const { return steps_; }
  const std::vector<std::string> &Problems() const { return problems_; }
  // Calls of services that the host's allocation counter does not show one by one.
  int64_t DefaultsQueries() const { return defaults_queries_; }
  int64_t ImagesDelivered() const { return images_delivered_; }
  // Everything the session recorded, one step a line, for a failure message.
  std::string Transcript() const;

 private:
  // Runs call unless needs_open is given and not open; in a faulty run also_allowed passes
  // besides the plug-in's statuses and the injected one.
  int32_t Step(const std::string &what, int32_t clean_status, velmora::FgHandle *needs_open,
               const std::function<int32_t()> &call, int32_t also_allowed = kAnyStatus);
  void Problem(const std::string &what, const std::string &why);
  bool AnyOpen() const;

  void Open(velmora::FgHandle &handle, const FGOpenParams &params, const char *what);
  void Close(velmora::FgHandle &handle, const char *what);
  void CheckLostCamera(const std::string &what, int32_t status, bool is_close);
  void ImagePartAndBinning(velmora::FgHandle &handle);
  void AcquisitionControl(velmora::FgHandle &handle);
  void SensorAndCooling(velmora::FgHandle &handle);
  void Grabs(velmora::FgHandle &handle);
  void Streaming(velmora::FgHandle &handle);
  void Reads(velmora::FgHandle &handle);
  void Queries(const char *when);
  void CloseWhatIsOpen();

  int32_t Grab(velmora::FgHandle &handle);
  int32_t GrabAsync(velmora::FgHandle &handle, double max_delay);
  int32_t StartAsync(velmora::FgHandle &handle, double max_delay);
  void Findings(const std::vector<std::string> &found);
  int32_t Read(velmora::FgHandle &handle, const char *name, std::vector<Vcpar> *values);
  int32_t Info(int32_t query);
  // First element of a real-valued list read from the camera, or fallback.
  double FirstListed(velmora::FgHandle &handle, const char *list_name, double fallback);

  velmora::FgPlugin &plugin_;
  Watchdog &watchdog_;
  const bool faulty_;
  velmora::FgHandle first_;
  velmora::FgHandle second_;
  InvariantChecker invariants_;
  // What the checks of the step in progress found, and whether a grab's own check ran.
  std::vector<std::string> step_findings_;
  bool step_checked_ = false;
  int64_t lost_from_ = -1;
  bool closing_ = false;
  Vimage image_{};
  std::vector<StepRecord> steps_;
  std::vector<std::string> problems_;
  int64_t defaults_queries_ = 0;
  int64_t images_delivered_ = 0;
};

}  // namespace robust

#endif  // EMCCD_TESTS_ROBUST_SCRIPTED_SESSION_H
