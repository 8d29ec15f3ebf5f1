// emccd-acq: command-line acquisition tool that drives the emccdgrab plug-in through the host's
// operator layer; options, commands and exit codes.
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ExitCodes.h"
#include "Interrupts.h"
#include "OutputFormats.h"
#include "ParamValues.h"

namespace {

#ifdef FG_PARALLEL
// The two builds mirror each other: what is the own plug-in and tool in one is the other pair in
// the second. main compares --plugin with kOtherPlugin and RunOtherTool starts kOtherTool, so a
// name changed in one branch has to change in the other.
constexpr const char kToolName[] = "emccd-acq-mt";
constexpr const char kOwnPlugin[] = "emccdgrabmt";
constexpr const char kOtherPlugin[] = "emccdgrab";
constexpr const char kOtherTool[] = "emccd-acq";
#else
constexpr const char kToolName[] = "emccd-acq";
constexpr const char kOwnPlugin[] = "emccdgrab";
constexpr const char kOtherPlugin[] = "emccdgrabmt";
constexpr const char kOtherTool[] = "emccd-acq-mt";
#endif

// A finite number within low..high (high optional). CLI11's own range validators let nan
// through and print the limits of double in full.
CLI::Validator Number(double low, std::optional<double> high = std::nullopt, bool above = false) {
  // %g writes at most 13 characters for a double, so two limits and the words between them fit
  // well within 64.
  char range[64];
  if (high) {
    std::snprintf(range, sizeof range, "%g to %g", low, *high);
  } else {
    // The wording follows the comparison made below: "above 0" when the limit itself is refused,
    // "0 or more" when it is accepted.
    std::snprintf(range, sizeof range, above ? "above %g" : "%g or more", low);
  }
  const std::string description = range;
  // The lambda captures by value because the validator is run during parsing, long after this
  // function's locals are gone.
  return CLI::Validator(
      [=](std::string &text) -> std::string {
        char *end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // An empty text needs its own test, since strtod leaves end at its terminating zero and
        // returns 0. "10ms" stops at the m, and "1e999" overflows to infinity; both are refused.
        if (text.empty() || *end != '\0' || !std::isfinite(v)) {
          return "'" + text + "' is not a finite number";
        }
        // Both limits are inclusive unless above is set: Number(0) accepts 0, while Number(0,
        // std::nullopt, true) refuses 0 and accepts 0.001.
        if (v < low || (above && v == low) || (high && v > *high)) {
          return "'" + text + "' is not " + description;
        }
        return std::string();
      },
      description);
}

// Used for the cooling target, which has no limits here: -60 passes and the range is left to the
// code that sets it.
const CLI::Validator kFinite(
    [](std::string &text) -> std::string {
      char *end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !std::isfinite(v)) {
        return "'" + text + "' is not a finite number";
      }
      return std::string();
    },
    "finite");

// The list is built from the kExitCodes table, so a code added there shows up in --help without a
// change here.
std::string ExitCodeFooter() {
  std::string text = "Exit codes:\n";
  for (const velmora::CodeInfo &e : acq::kExitCodes) {
    text += "  " + std::to_string(e.code) + "  " + e.meaning + "\n";
  }
  // Wrapping kOtherPlugin in a std::string makes the first + a string concatenation; two character
  // pointers cannot be added.
  return text +
         "\nEach plug-in is loaded by its own host library: " + std::string(kOtherPlugin) +
         " is driven by " + kOtherTool + ", which --plugin " + kOtherPlugin + " runs.";
}

// The resolution's words: the sensor size they name is the binning factor the plug-in takes.
struct ResolutionWordInfo {
  const char *word;
  // Kept as text because the validator puts it in place of the argument's own text.
  const char *factor;
};

// The factor is how many sensor pixels are binned along an axis, so a smaller size has a larger
// one: half gives 2. Factor 3 has no word and is given as a number.
constexpr ResolutionWordInfo kResolutionWords[] = {
    {"full", "1"}, {"half", "2"}, {"quarter", "4"}};

// A resolution word becomes its factor; the plug-in checks the number.
const CLI::Validator kResolutionWord(
    [](std::string &text) -> std::string {
      // The loop needs no break: once the text is "1", "2" or "4" it equals none of the later
      // words. The comparison is exact, so "Half" is not replaced and fails below.
      for (const ResolutionWordInfo &w : kResolutionWords) {
        if (text == w.word) text = w.factor;
      }
      char *end = nullptr;
      // Just the form is checked and the value thrown away: "2x" is refused here, while "7" goes
      // on to the plug-in.
      std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0') {
        return "'" + text + "' is not full, half, quarter or a factor 1 to 4";
      }
      // An empty string is how a CLI11 validator says that the text is accepted.
      return std::string();
    },
    "");

// One row describes one integer open option. A row makes the option parse, but its value reaches
// the plug-in through Session::OpenParams, which copies each field by name and needs a line for a
// new one.
struct OpenOptionInfo {
  const char *flag;
  // A pointer to member rather than an address, so that the same table fills the OpenOptions of
  // each command that has them.
  std::optional<int32_t> acq::OpenOptions::*field;
  const char *help;
  const char *shown_default;  // the plug-in's open default as --help shows it; null: none
  bool resolution;            // takes the words full, half and quarter
};

// --resolution shows no default because it stands for two parameters, whose own rows show theirs.
constexpr OpenOptionInfo kOpenOptions[] = {
    {"--resolution", &acq::OpenOptions::resolution,
     "Horizontal and vertical resolution: full, half or quarter sensor size, or the binning "
     "factor 1 to 4",
     nullptr, true},
    {"--horizontal-resolution", &acq::OpenOptions::horizontal_resolution,
     "Horizontal resolution (as --resolution)", "1", true},
    {"--vertical-resolution", &acq::OpenOptions::vertical_resolution,
     "Vertical resolution (as --resolution)", "1", true},
    {"--image-width", &acq::OpenOptions::image_width,
     "Image width in binned pixels; 0: the resolution less twice the start", "0", false},
    {"--image-height", &acq::OpenOptions::image_height,
     "Image height in binned pixels; 0: the resolution less twice the start", "0", false},
    {"--start-row", &acq::OpenOptions::start_row, "First sensor row of the image part", "0",
     false},
    {"--start-column", &acq::OpenOptions::start_column, "First sensor column of the image part",
     "0", false},
};

// CLI11 keeps references to the fields, so *o has to outlive the parse. An option that is not
// given leaves its optional empty, which is how OpenParams knows to keep the plug-in's default.
void AddOpenOptions(CLI::App *command, acq::OpenOptions *o) {
  const char *group = "Open parameters (unset: the plug-in's open defaults)";
  for (const OpenOptionInfo &row : kOpenOptions) {
    CLI::Option *option = command->add_option(row.flag, o->*row.field, row.help)->group(group);
    // This text is for --help and does not fill the field.
    if (row.shown_default) option->default_str(row.shown_default);
    // A transform rewrites the text before it is converted to an integer, so "half" arrives in the
    // field as 2.
    if (row.resolution) option->transform(kResolutionWord)->type_name("WORD|FACTOR");
  }
  command->add_flag("--external-trigger", o->external_trigger, "Trigger by hardware")
      ->group(group);
  command->add_option("--device", o->device, "Device of the camera")
      ->group(group)
      ->default_str("0");
}

// The simulator's frames: the pattern or the scene, and the scene's seed.
void AddSimulatorFrameOptions(CLI::App *command, bool *pattern, std::optional<uint32_t> *seed) {
  command->add_flag("--pattern", *pattern,
                    "Simulator: deterministic test pattern instead of the scene");
  command->add_option("--seed", *seed, "Simulator: seed of the scene's noise");
}

// Keeps the raw texts in the order given. CheckSettings parses them once to refuse bad ones early,
// and Session::ApplySettings parses them again to send them.
void AddSettings(CLI::App *command, std::vector<std::string> *settings) {
  command
      ->add_option("--set", *settings,
                   "Set a parameter after opening, NAME=VALUE, repeatable, applied in order. "
                   "The value takes the type the parameter expects: words as text "
                   "(shutter_mode=open), exposure, hs_speed, vs_speed, preamp_gain and "
                   "target_temperature as reals, counts as integers")
      ->type_name("NAME=VALUE")
      ->default_str("")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// Every --set value is read before the camera opens, so that a value the tool would never send
// costs nothing.
void CheckSettings(const std::vector<std::string> &settings) {
  for (const std::string &argument : settings) {
    // The parsed setting is dropped; what counts is whether ParseSetting accepts the text. The
    // exception ends in main's ParseError handler, so a bad value exits as a usage error.
    acq::Setting setting;
    std::string error;
    if (!acq::ParseSetting(argument, &setting, &error)) throw CLI::ValidationError("--set", error);
  }
}

// Runs the sibling tool for the other host library with the same arguments.
int RunOtherTool(char **argv) {
  std::error_code ec;
  // The link gives the executable's real folder even when the shell found the tool through PATH
  // and argv[0] is a bare name; argv[0] is the fallback when the link cannot be read. The sibling
  // is expected in that same folder.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path other = (ec ? std::filesystem::path(argv[0]) : self)
                                          .parent_path() / kOtherTool;
  const std::string path = other.string();
  argv[0] = const_cast<char *>(path.c_str());
  // execv returns only on failure, so the lines below are the error path. The arguments go over
  // unchanged, --plugin included; for the sibling that name is its own plug-in, so it does not
  // hand the run back.
  execv(path.c_str(), argv);
  std::fprintf(stderr, "error: --plugin %s needs %s, which cannot be run: %s\n", kOtherPlugin,
               path.c_str(), std::strerror(errno));
  return acq::kExitSetup;
}

}  // namespace

int main(int argc, char **argv) {
  // A write past the file size limit then fails with EFBIG and takes the write-error path
  // (message, files completed, camera closed) instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Before any thread exists, so that no thread but the watcher ever takes these signals.
  acq::WatchSignals();
  CLI::App app{"Acquires images from a cooled CCD/EMCCD camera through the emccdgrab plug-in.",
               kToolName};
  // Must come before the options are added, because each new option copies these defaults. It
  // makes --help show the initial values of the bound variables.
  app.option_defaults()->always_capture_default();
  // Exactly one command is required; the dispatch at the end of main relies on it.
  app.require_subcommand(1);
  // Lets the global options stand after the command too, as in "grab --plugin NAME". Subcommands
  // inherit this when they are created, so it is set before them.
  app.fallthrough();
  app.footer(ExitCodeFooter());
  app.set_version_flag("--version", std::string(kToolName) + " " + EMCCD_ACQ_VERSION,
                       "Print the tool's version and exit");

  acq::GlobalOptions global;
  // Set before add_option, which captures the value as the default shown in --help.
  global.plugin = kOwnPlugin;
  app.add_option("--plugin", global.plugin,
                 "Plug-in to load: emccdgrab, emccdgrabmt, or a library path");
  app.add_option("--camera", global.camera,
                 "Simulated camera model (emccd512, emccd1024, ccd2048) or a model file; "
                 "default: ATMCD_SIM_CAMERA, else emccd512");
  // Left empty when not given, so that Session::Start can tell this from an explicit value and
  // turn to the environment.
  app.add_option("--time-scale", global.time_scale,
                 "Simulated seconds per real second, 0 instant; default: ATMCD_SIM_TIME_SCALE, "
                 "else 1")
      ->check(Number(0));
  app.add_flag("--trace", global.trace, "Show the host's call trace (spy texts) on stderr");

  CLI::App *info = app.add_subcommand(
      "info", "Information queries: revision, parameters, open defaults, cameras, value lists");

  // The option structs live in main's scope, not in a helper's, because the parser writes into
  // them and the commands read them afterwards.
  acq::ParamsOptions params;
  CLI::App *params_cmd =
      app.add_subcommand("params", "Open the camera and list every readable parameter");
  AddOpenOptions(params_cmd, &params.open);
  AddSettings(params_cmd, &params.settings);
  params_cmd->add_flag("--json", params.json, "Print JSON instead of columns");

  acq::GrabOptions grab;
  CLI::App *grab_cmd = app.add_subcommand("grab", "Grab frames and write TIFF files and a preview");
  AddOpenOptions(grab_cmd, &grab.open);
  AddSettings(grab_cmd, &grab.settings);
  grab_cmd->add_option("-n,--count", grab.count, "Number of frames")->check(Number(1));
  grab_cmd->add_flag("--async", grab.async,
                     "Pipelined grabs: the camera exposes the next frame while the tool writes");
  // Stays empty when --mode is not given, which keeps "--async" alone apart from "--async --mode
  // sync", a contradiction refused after parsing.
  std::string grab_mode;
  grab_cmd
      ->add_option("--mode", grab_mode,
                   "sync (default), async (as --async), stream: the camera runs till abort "
                   "at its own rate and the grabs take its frames in order, or series: a kinetic "
                   "series of --count frames the grabs take in order")
      ->check(CLI::IsMember({"sync", "async", "stream", "series"}));
  grab_cmd
      ->add_option("--max-delay", grab.max_delay,
                   "Asynchronous grabs: oldest acceptable age of a frame in ms")
      ->check(Number(0))
      ->default_str("two kinetic cycles, 5000 at the least");
  grab_cmd->add_option("--max-failures", grab.max_failures,
                       "Stop after this many failed grabs; 0: never stop early")
      ->check(Number(0));
  grab_cmd->add_option("-o,--out", grab.out,
                       "Output directory; refused when it holds another run's files");
  grab_cmd->add_flag("--overwrite", grab.overwrite,
                     "Remove another run's files (frame_NNNNNN.tif or .fits, frames.tif, "
                     "frames.ome.tif, frames.fits, preview.png, and these with .part) from the "
                     "output directory first; other files stay");
  grab_cmd->add_flag("--sync", grab.sync,
                     "Sync each frame's file to the disk before its rename, as a run's single "
                     "file always is");
  // The default is indistinguishable from a typed "frames", so the check against --format below
  // asks for the option's count as well.
  std::string tiff = "frames";
  grab_cmd
      ->add_option("--tiff", tiff,
                   "TIFF output: frames (frame_NNNNNN.tif each), stack (one multi-page "
                   "frames.tif), none")
      ->check(CLI::IsMember({"frames", "stack", "none"}));
  std::string format = "tiff";
  // The accepted words come from GrabFormatWords, and GrabFormatOf turns the chosen one into the
  // format after parsing.
  grab_cmd
      ->add_option("--format", format,
                   "Frame files: tiff (plain TIFF, see --tiff), ome-tiff (one frames.ome.tif "
                   "with OME-XML), fits (one frames.fits cube, or see --fits-per-frame)")
      ->check(CLI::IsMember(acq::GrabFormatWords()));
  grab_cmd->add_flag("--fits-per-frame", grab.fits_per_frame,
                     "With --format fits: frame_NNNNNN.fits each instead of a cube");
  grab_cmd
      ->add_option("--pixel-size", grab.pixel_size_um,
                   "Sensor pixel pitch in micrometres, in place of the camera's own")
      ->check(Number(0, std::nullopt, true))
      ->default_str("the camera's");
  grab_cmd
      ->add_option("--magnification", grab.magnification,
                   "Magnification of the optics: OME-TIFF's physical pixel size is the sensor's "
                   "pixel times the binning divided by it")
      ->check(Number(0, std::nullopt, true));
  bool no_preview = false;
  grab_cmd->add_flag("--no-preview", no_preview,
                     "Do not write preview.png (the last frame, contrast stretched)");
  grab_cmd->add_option("--summary-json", grab.summary_json,
                       "Also write the summary, every figure of it, as JSON to this file");
  AddSimulatorFrameOptions(grab_cmd, &grab.pattern, &grab.seed);

  acq::CoolOptions cool;
  CLI::App *cool_cmd = app.add_subcommand(
      "cool", "Cooler on, target set, temperature followed until stabilised; or --off");
  AddOpenOptions(cool_cmd, &cool.open);
  CLI::Option *target =
      cool_cmd->add_option("--target", cool.target, "Target temperature in degrees C")
          ->check(kFinite);
  CLI::Option *off = cool_cmd->add_flag("--off", cool.off, "Switch the cooler off");
  // CLI11 refuses the two together; that one of them is present is checked after the parse.
  target->excludes(off);
  cool_cmd->add_option("--timeout", cool.timeout, "Time limit in seconds")->check(Number(0));
  cool_cmd->add_option("--interval", cool.interval, "Seconds between readings")
      ->check(Number(0, std::nullopt, true));

#ifdef EMCCD_ACQ_LIVE
  acq::LiveOptions live;
  CLI::App *live_cmd = app.add_subcommand(
      "live", "Serve a live view of the camera to a browser, on this machine only by default");
  AddOpenOptions(live_cmd, &live.open);
  AddSettings(live_cmd, &live.settings);
  live_cmd->add_option("--port", live.port, "TCP port; 0: any free port")
      ->check(CLI::Range(0, 65535));
  live_cmd->add_option("--bind", live.bind,
                       "Address to serve on instead of 127.0.0.1; another machine's browser can "
                       "then drive the camera (a warning says so)")
      ->default_str("127.0.0.1");
  live_cmd->add_flag("--open", live.open_browser, "Open the page in the desktop's browser");
  live_cmd->add_option("-o,--out", live.out, "Folder for snaps and recordings");
  live_cmd->add_option("--max-delay", live.max_delay,
                       "Oldest acceptable age of a pipelined frame in ms");
  AddSimulatorFrameOptions(live_cmd, &live.pattern, &live.seed);
#endif

  try {
    // The checks across options follow inside the same try, so their errors are printed and end
    // the tool just as the parser's own do.
    app.parse(argc, argv);
    if (*cool_cmd && !cool.off && !cool.target) {
      throw CLI::RequiredError("cool needs --target T or --off");
    }
    // An untouched --tiff passes with any format. Typed out, "--tiff frames --format fits" is
    // refused, while "--tiff none" agrees with it and passes.
    if (*grab_cmd && format != "tiff" && grab_cmd->count("--tiff") && tiff != "none") {
      throw CLI::ValidationError("--tiff", "frames and stack apply to --format tiff only");
    }
    if (*grab_cmd && grab.fits_per_frame && format != "fits") {
      throw CLI::ValidationError("--fits-per-frame", "needs --format fits");
    }
    // --async is --mode async: with any other mode the two say different things.
    if (*grab_cmd && grab.async && !grab_mode.empty() && grab_mode != "async") {
      throw CLI::ValidationError(
          "--async and --mode " + grab_mode,
          grab_mode == "sync" ? "they contradict each other: give one of them"
                              : "--mode " + grab_mode +
                                    " grabs asynchronously already: give one of them");
    }
    // A command that was not chosen has an empty list, so no test for the chosen command is
    // needed.
    CheckSettings(params.settings);
    CheckSettings(grab.settings);
#ifdef EMCCD_ACQ_LIVE
    CheckSettings(live.settings);
#endif
  } catch (const CLI::ParseError &e) {
    // CLI11 reports --help and --version as exceptions too, with code 0. Its various error codes
    // are folded into kExitUsage, so that they cannot be mistaken for the tool's own exit codes.
    const int code = app.exit(e);
    return code == 0 ? acq::kExitOk : acq::kExitUsage;
  }

  // Done after parsing, so a bad command line is reported here, and before Start, so this process
  // loads no plug-in first. Just the bare name matches; a library path goes to Start, which
  // compares the record version.
  if (global.plugin == kOtherPlugin) return RunOtherTool(argv);
  grab.tiff = tiff == "stack"  ? acq::TiffLayout::kMultiPage
              : tiff == "none" ? acq::TiffLayout::kNone
                               : acq::TiffLayout::kPerFrame;
  grab.preview = !no_preview;
  // The order matters, as each line builds on the one before: series sets stream, and stream sets
  // async. "series" ends with all three true and "async" with async alone; without a mode, async
  // keeps what --async gave it.
  grab.series = grab_mode == "series";
  grab.stream = grab_mode == "stream" || grab.series;
  if (grab_mode == "async" || grab.stream) grab.async = true;
  grab.format = acq::GrabFormatOf(format);

  try {
    acq::Session session;
    // Relies on kExitOk being zero: another code ends the tool at once, its message already
    // printed by Start.
    if (int code = session.Start(global)) return code;
    if (*info) return acq::RunInfo(session);
    if (*params_cmd) return acq::RunParams(session, params);
    if (*grab_cmd) return acq::RunGrab(session, grab);
#ifdef EMCCD_ACQ_LIVE
    if (*live_cmd) return acq::RunLive(session, live);
#endif
    // Reached for cool, the one command not tested above. A new command needs its own test before
    // this line, or it would run the cooler.
    return acq::RunCool(session, cool);
  } catch (const std::exception &e) {
    // Last resort for exceptions thrown while a command runs, so that they end in a message and an
    // exit code instead of std::terminate.
    std::fprintf(stderr, "error: %s\n", e.what());
    return acq::kExitInternal;
  }
}
