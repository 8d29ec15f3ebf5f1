// Shared declarations of emccd-acq: exit codes, option records, the host session and commands.
#ifndef EMCCD_ACQ_TOOL_H
#define EMCCD_ACQ_TOOL_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FgOperator.h"
#include "FrameOutput.h"
#include "ParamValues.h"

namespace acq {

// Exit statuses of the tool; the --help footer and tools/README.md list them.
enum ExitCode : int {
  kExitOk = 0,
  kExitInternal = 1,       // unexpected error inside the tool
  kExitUsage = 2,          // bad command line
  kExitSetup = 3,          // plug-in not loadable, wrong host build, simulator choice refused
  kExitOpen = 4,           // opening the camera failed
  kExitSetting = 5,        // a --set (or the cooler/target setting) was refused
  kExitGrab = 6,           // at least one grab failed
  kExitNotStabilized = 7,  // cool: the temperature did not stabilise within the time limit
  kExitOutput = 8,         // an output file or directory could not be written
  kExitQuery = 9,          // an information query or a parameter read failed
  kExitWrite = 10,         // writing a frame failed: the run stopped, frames written so far kept
};

struct ExitCodeInfo {
  int code;
  const char *meaning;
};
extern const ExitCodeInfo kExitCodes[];
extern const size_t kExitCodeCount;

struct GlobalOptions {
  std::string plugin;
  std::string camera;                 // simulator model name or model file; empty: simulator's
  std::optional<double> time_scale;   // simulated seconds per real second
  bool trace = false;
};

// Open parameters given on the command line; unset ones take the plug-in's open defaults.
struct OpenOptions {
  std::optional<int32_t> horizontal_resolution;
  std::optional<int32_t> vertical_resolution;
  std::optional<int32_t> resolution;  // both resolutions at once
  std::optional<int32_t> image_width;
  std::optional<int32_t> image_height;
  std::optional<int32_t> start_row;
  std::optional<int32_t> start_column;
  bool external_trigger = false;
  std::optional<std::string> device;
};

struct ParamsOptions {
  OpenOptions open;
  std::vector<std::string> settings;
  bool json = false;
};

enum class TiffLayout { kPerFrame, kMultiPage, kNone };

struct GrabOptions {
  OpenOptions open;
  std::vector<std::string> settings;
  int64_t count = 10;
  bool async = false;
  // Run till abort: the camera runs at its own rate and the (asynchronous) grabs take its frames
  // in order; implies async.
  bool stream = false;
  double max_delay = 5000.0;  // ms
  int64_t max_failures = 3;
  std::string out = "emccd-out";
  bool overwrite = false;  // replace another run's files in out
  std::string summary_json;  // file for the summary as JSON; empty: none
  TiffLayout tiff = TiffLayout::kPerFrame;
  OutputFormat format = OutputFormat::kTiff;
  bool fits_per_frame = false;
  std::optional<double> pixel_size_um;  // sensor pixel pitch for the files' physical sizes
  bool preview = true;
  bool pattern = false;
  std::optional<uint32_t> seed;
};

struct CoolOptions {
  OpenOptions open;
  std::optional<double> target;
  bool off = false;
  double timeout = 600.0;  // real seconds
  double interval = 1.0;   // real seconds between readings
};

struct LiveOptions {
  OpenOptions open;
  std::vector<std::string> settings;
  std::optional<std::string> bind;  // unset: loopback only
  int port = 8765;                  // 0: any free port
  bool open_browser = false;
  std::string out = "emccd-live";
  double max_delay = 5000.0;  // ms
  bool pattern = false;
  std::optional<uint32_t> seed;
};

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
  // Applies the settings in order; stops at the first refusal (printed) with kExitSetting.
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

// Simulator frames: the deterministic pattern or the scene (with a seed). Prints and returns
// kExitSetup when the SDK is not the simulator and a choice was made.
int SelectSimulatorFrames(bool pattern, std::optional<uint32_t> seed);
// What the simulator was asked for, for the frame descriptions; null without the simulator.
nlohmann::json SimulatorDescription(bool pattern, std::optional<uint32_t> seed);

// Names FGGetParam answers: the parameter list less the write-only names, plus the names the
// plug-in answers without listing them; names it refuses (5321) are left out.
std::vector<std::string> ReadableParams(Session &session, velmora::FgHandle &handle);

// The open parameters as the plug-in left them in the host's instance record after opening.
nlohmann::json OpenRecordJson(const FGInstance &record);
// Every named parameter read back; a failed read is null.
nlohmann::json ReadParamsJson(velmora::FgHandle &handle, const std::vector<std::string> &names);

int RunInfo(Session &session);
int RunParams(Session &session, const ParamsOptions &options);
int RunGrab(Session &session, const GrabOptions &options);
int RunCool(Session &session, const CoolOptions &options);
int RunLive(Session &session, const LiveOptions &options);

}  // namespace acq

#endif  // EMCCD_ACQ_TOOL_H
