// The host session of emccd-acq: plug-in loading, simulator choices, opening, settings and the
// failure reports that quote the plug-in's low-level messages.
#include "Session.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ApplySetting.h"
#include "CameraSdk.h"
#include "ExitCodes.h"
#include "ParamLimits.h"
#include "ParamNames.h"
#include "StatusText.h"
#include "velmora_control.h"

namespace acq {
namespace {

// The whole text has to be one number: strtod stops at the first character it cannot use, so "2x"
// fails on the leftover x and an empty text on end == text. Zero passes, while negative values,
// nan and inf do not.
std::optional<double> ReadTimeScale(const char *text) {
  char *end = nullptr;
  const double scale = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(scale) || scale < 0) return std::nullopt;
  return scale;
}

// The simulator falls back to its default camera on a bad environment; the tool refuses it
// instead, so that a run never uses another camera than the one asked for.
int ApplySimulatorChoices(const GlobalOptions &options, double *time_scale) {
  // Without the simulator there is nothing to choose, so an explicit option is an error, while the
  // ATMCD_SIM_ variables are not even read.
  if (!HaveSimulator()) {
    if (!options.camera.empty() || options.time_scale) {
      std::fprintf(stderr,
                   "error: --camera and --time-scale need the simulated camera SDK; this tool "
                   "was built against a vendor SDK\n");
      return kExitSetup;
    }
    return kExitOk;
  }
  const char *env_camera = std::getenv("ATMCD_SIM_CAMERA");
  // The option wins over the environment; with neither, the text is empty and no camera is
  // selected here.
  const std::string camera =
      !options.camera.empty() ? options.camera : env_camera ? env_camera : "";
  const char *source = !options.camera.empty() ? "--camera " : "ATMCD_SIM_CAMERA=";
  std::string reason;
  if (!camera.empty() && !SelectSimulatedCamera(camera, &reason)) {
    // A '/' marks a model file, so the built-in names are added to the message just for a word,
    // where they help with a misspelt model.
    if (camera.find('/') == std::string::npos) {
      reason += " (built in:";
      for (const std::string &model : SimulatedBuiltInModels()) reason += " " + model;
      reason += "; a model file is a path with a '/')";
    }
    std::fprintf(stderr, "error: %s%s: %s\n", source, camera.c_str(), reason.c_str());
    return kExitSetup;
  }
  // When --time-scale is given the environment variable is not looked at, so a bad value in it
  // does not stop the run.
  if (options.time_scale) {
    SetSimulatedTimeScale(*options.time_scale);
    *time_scale = *options.time_scale;
  } else if (const char *env_scale = std::getenv("ATMCD_SIM_TIME_SCALE"); env_scale && *env_scale) {
    // An empty variable counts as unset. A valid one is recorded for TimeScale(), a bad one ends
    // the start.
    const std::optional<double> scale = ReadTimeScale(env_scale);
    if (scale) *time_scale = *scale;
    if (!scale) {
      std::fprintf(stderr,
                   "error: ATMCD_SIM_TIME_SCALE=%s is not a time scale (a finite number, 0 or "
                   "more)\n",
                   env_scale);
      return kExitSetup;
    }
  }
  return kExitOk;
}

}  // namespace

// Without the simulator the default choice (no pattern, no seed) still succeeds, so a caller can
// pass its options through whichever SDK the tool was built against.
int SelectSimulatorFrames(bool pattern, std::optional<uint32_t> seed) {
  if (HaveSimulator()) {
    SetSimulatedFrames(pattern, seed);
    return kExitOk;
  }
  if (!pattern && !seed) return kExitOk;
  std::fprintf(stderr, "error: --pattern and --seed need the simulated camera SDK\n");
  return kExitSetup;
}

nlohmann::json SimulatorDescription(bool pattern, std::optional<uint32_t> seed) {
  if (!HaveSimulator()) return nullptr;
  nlohmann::json sim = {{"frames", pattern ? "pattern" : "scene"}};
  // The optional is tested, not its value, so a seed of 0 is recorded too.
  if (seed) sim["seed"] = *seed;
  return sim;
}

// Plugin, OpenParams and Open dereference plugin_, so Start has to succeed before they are called.
int Session::Start(const GlobalOptions &options) {
  std::string error;
  plugin_ = velmora::FgPlugin::Load(options.plugin, &error);
  if (!plugin_) {
    std::fprintf(stderr, "error: cannot load plug-in '%s': status %s\n  %s\n",
                 options.plugin.c_str(), DescribeStatus(velmora::kPluginNotFound).c_str(),
                 error.c_str());
    return kExitSetup;
  }
  plugin_name_ = options.plugin;
  const int32_t version = plugin_->Record().interface_version;
  // A plug-in with another record version is turned away before a handle is opened. The hint names
  // the tool that fits: a version-3 record points to emccd-acq-mt, another one to emccd-acq.
  if (version != FG_INTERFACE_VERSION) {
    std::fprintf(stderr,
                 "error: plug-in '%s' fills a version-%d class record, this host drives version "
                 "%d: use %s\n",
                 options.plugin.c_str(), version, FG_INTERFACE_VERSION,
                 version == 3 ? "emccd-acq-mt (or --plugin emccdgrabmt)"
                              : "emccd-acq (or --plugin emccdgrab)");
    return kExitSetup;
  }
  // Low-level texts are printed only while this flag is set; the tool captures and quotes them.
  VDoLowError = 1;
  if (options.trace) {
    VROInfo.spy_on = 1;
    VROInfo.spy_proc = 1;
    VTestSetEcho(1, 0);
  }
  return ApplySimulatorChoices(options, &time_scale_);
}

FGOpenParams Session::OpenParams(const OpenOptions &o) const {
  FGOpenParams p = plugin_->Defaults();
  // The common value goes in first so that one axis can still override it: --resolution 2
  // --vertical-resolution 1 gives 2 horizontally and 1 vertically.
  if (o.resolution) p.horizontal_resolution = p.vertical_resolution = *o.resolution;
  if (o.horizontal_resolution) p.horizontal_resolution = *o.horizontal_resolution;
  if (o.vertical_resolution) p.vertical_resolution = *o.vertical_resolution;
  if (o.image_width) p.image_width = *o.image_width;
  if (o.image_height) p.image_height = *o.image_height;
  if (o.start_row) p.start_row = *o.start_row;
  if (o.start_column) p.start_column = *o.start_column;
  // The flag can switch the trigger on; without it the plug-in's default stands.
  if (o.external_trigger) p.external_trigger = 1;
  if (o.device) std::snprintf(p.device, sizeof p.device, "%s", o.device->c_str());
  return p;
}

int Session::Open(velmora::FgHandle *handle, const OpenOptions &options) {
  // The plug-in takes any device text; only the ones it lists name a camera.
  std::string text;
  std::vector<Vcpar> devices;
  // The check is skipped when the query fails or lists nothing; the plug-in alone then decides
  // about the text.
  if (options.device && plugin_->Info(kQueryDevices, &text, &devices) == FG_OK &&
      !devices.empty()) {
    bool listed = false;
    for (const Vcpar &d : devices) listed = listed || FormatValue(d) == *options.device;
    if (!listed) {
      std::fprintf(stderr, "error: --device %s is not one the plug-in lists: %s\n",
                   options.device->c_str(), FormatValues(devices).c_str());
      return kExitUsage;
    }
  }
  const FGOpenParams p = OpenParams(options);
  // The mark goes right before the call, so that ReportFailure quotes what the plug-in printed
  // during this open and nothing older.
  MarkMessages();
  const int32_t status = handle->Open(p);
  if (status == FG_OK) return kExitOk;
  ReportFailure("opening the camera failed", status);
  std::fprintf(stderr,
               "  open parameters: resolution %d x %d, image %d x %d at column %d row %d, "
               "external trigger %s, device '%s'\n",
               p.horizontal_resolution, p.vertical_resolution, p.image_width, p.image_height,
               p.start_column, p.start_row, p.external_trigger ? "true" : "false", p.device);
  return kExitOpen;
}

int Session::ApplySettings(velmora::FgHandle *handle, const std::vector<std::string> &settings) {
  // The texts are all parsed before the first is sent, so one malformed setting leaves the camera
  // untouched.
  std::vector<Setting> parsed(settings.size());
  for (size_t i = 0; i < settings.size(); ++i) {
    std::string error;
    if (!ParseSetting(settings[i], &parsed[i], &error)) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      return kExitUsage;
    }
  }
  for (const Setting &s : OrderSettings(parsed)) {
    const SettingResult result = ApplySetting(*this, *handle, s, kCommandLinePolicy);
    PrintSettingResult(result);
    // A refusal ends the loop, but the settings sent before it are not taken back here.
    if (!result.Applied()) return kExitSetting;
  }
  return kExitOk;
}

// Returns the plug-in's status without printing it; the fresh mark lets the caller fetch this
// setting's messages with MessagesSinceMark.
int32_t Session::Set(velmora::FgHandle *handle, const Setting &setting) {
  MarkMessages();
  return handle->SetParam(setting.name.c_str(), ToVcpar(setting));
}

void Session::MarkMessages() {
  // Called without an entry to fill, VTestCaptured serves for its count, which is the index the
  // next message will get.
  message_mark_ = VTestCaptured(VTEST_MESSAGES, 0, nullptr, nullptr);
}

// Reads the captures from the mark up to the present count: mark 3 and count 5 give entries 3 and
// 4. The mark does not move, so a second call returns them again.
std::vector<std::string> Session::MessagesSinceMark() const {
  std::vector<std::string> texts;
  const int32_t count = VTestCaptured(VTEST_MESSAGES, 0, nullptr, nullptr);
  for (int32_t i = message_mark_; i < count; ++i) {
    VTestCapture entry{};
    VTestCaptured(VTEST_MESSAGES, i, &entry, nullptr);
    // A capture without text becomes an empty string, since a std::string must not be built from
    // null.
    texts.emplace_back(entry.text ? entry.text : "");
  }
  return texts;
}

void Session::ReportFailure(const std::string &what, int32_t status) const {
  PrintFailure(what, status, MessagesSinceMark());
}

// Takes the messages as an argument, so a caller that collected them earlier can still print them
// after the mark has moved on.
void PrintFailure(const std::string &what, int32_t status,
                  const std::vector<std::string> &messages) {
  std::fprintf(stderr, "error: %s: status %s\n", what.c_str(), DescribeStatus(status).c_str());
  for (const std::string &text : messages) {
    std::fprintf(stderr, "  plug-in message: %s\n", AnnotateMessage(text).c_str());
  }
}

}  // namespace acq
