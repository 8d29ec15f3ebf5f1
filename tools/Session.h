// The host session of emccd-acq: the loaded plug-in, its message capture, opening, settings and
// the simulator's choices.
#ifndef EMCCD_ACQ_SESSION_H
#define EMCCD_ACQ_SESSION_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FgOperator.h"
#include "Options.h"
#include "ParamValues.h"

namespace acq {

// The loaded plug-in with the host's message capture; one per process.
class Session {
 public:
  // Loads the plug-in, checks it fits this host build, applies the simulator choices and switches
  // low-level messages (and, with trace, spy tracing) on. Prints and returns kExitSetup on failure.
  int Start(const GlobalOptions &options);

  velmora::FgPlugin &Plugin() { return *plugin_; }
  const std::string &PluginName() const { return plugin_name_; }
  // Camera seconds per real second: the simulator's time scale, 1 for a camera; 0 instant.
  double TimeScale() const { return time_scale_; }

  // The plug-in's open defaults overridden by the command line.
  FGOpenParams OpenParams(const OpenOptions &options) const;
  // Opens the camera; prints the failure and returns kExitOpen when the plug-in refuses.
  int Open(velmora::FgHandle *handle, const OpenOptions &options);
  // Applies the settings in order, each as ApplySetting does; stops at the first refusal
  // (printed) with kExitSetting.
  int ApplySettings(velmora::FgHandle *handle, const std::vector<std::string> &settings);
  int32_t Set(velmora::FgHandle *handle, const Setting &setting);

  // Low-level messages the plug-in printed since the last mark.
  void MarkMessages();
  std::vector<std::string> MessagesSinceMark() const;
  // "error: <what>: status N (meaning)" and the messages since the mark, on stderr.
  void ReportFailure(const std::string &what, int32_t status) const;

 private:
  velmora::FgPlugin *plugin_ = nullptr;
  std::string plugin_name_;
  int32_t message_mark_ = 0;
  double time_scale_ = 1.0;
};

// "error: <what>: status N (meaning)" and the plug-in's messages, on stderr.
void PrintFailure(const std::string &what, int32_t status,
                  const std::vector<std::string> &messages);

// Simulator frames: the deterministic pattern or the scene (with a seed). Prints and returns
// kExitSetup when the SDK is not the simulator and a choice was made.
int SelectSimulatorFrames(bool pattern, std::optional<uint32_t> seed);
// What the simulator was asked for, for the frame descriptions; null without the simulator.
nlohmann::json SimulatorDescription(bool pattern, std::optional<uint32_t> seed);

}  // namespace acq

#endif  // EMCCD_ACQ_SESSION_H
