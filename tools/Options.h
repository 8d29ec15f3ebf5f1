// The command line's option records of emccd-acq: global choices, open parameters and each
// command's options.
#ifndef EMCCD_ACQ_OPTIONS_H
#define EMCCD_ACQ_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FrameOutput.h"

namespace acq {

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
  // A kinetic series of count frames, taken from the camera's buffer as in stream; implies stream.
  bool series = false;
  // ms; unset: at least two kinetic cycles, 5000 at the least
  std::optional<double> max_delay;
  int64_t max_failures = 3;
  std::string out = "emccd-out";
  bool sync = false;  // fsync each frame's file too, not only a run's single file
  bool overwrite = false;  // replace another run's files in out
  std::string summary_json;  // file for the summary as JSON; empty: none
  TiffLayout tiff = TiffLayout::kPerFrame;
  OutputFormat format = OutputFormat::kTiff;
  bool fits_per_frame = false;
  std::optional<double> pixel_size_um;  // sensor pixel pitch for the files' physical sizes
  std::optional<double> magnification;  // of the optics: the physical pixel size in the sample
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

}  // namespace acq

#endif  // EMCCD_ACQ_OPTIONS_H
