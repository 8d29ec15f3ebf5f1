// Camera models of the simulated SDK: what a camera has (sensor, channels, speeds, gains, ranges).
#ifndef ATMCD_SIM_CAMERA_MODEL_H
#define ATMCD_SIM_CAMERA_MODEL_H

#include <cstddef>
#include <string>
#include <vector>

namespace atmcd_sim {

// Answer of a model to SetEMAdvanced.
enum class EmAdvancedSupport { kNone, kAvailable, kDriverMissing };

// One A/D channel: its digitisation depth and its horizontal shift speeds in MHz (fastest first).
struct AdChannelInfo {
  int bit_depth;
  std::vector<float> hs_speeds_mhz;
};

struct CameraModelInfo {
  std::string name;
  int width;   // sensor columns
  int height;  // sensor rows
  int max_bin;  // binning factors 1..max_bin in either direction
  int camera_count;  // what GetAvailableCameras reports
  std::vector<AdChannelInfo> channels;
  std::vector<float> vs_speeds_us;  // vertical shift time per row, microseconds
  int default_vs_index;
  std::vector<float> preamp_gains;
  bool has_em;
  EmAdvancedSupport em_advanced;
  bool has_frame_transfer;
  bool has_accumulate;  // acquisition mode 2: N exposures summed into one image
  bool has_kinetic_series;  // acquisition mode 3: a series of N images, then the camera stops
  bool has_crop_mode;  // SetIsolatedCropMode: only the crop is read out (needs frame transfer)
  bool has_shutter;
  bool has_baseline_clamp;
  // 0 internal, 1 external, 6 external start, 7 external exposure, 10 software
  std::vector<int> trigger_modes;
  // What the camera tells of itself and what GetCapabilities lists beyond the keys above.
  std::string head_model;
  int serial;
  double pixel_width_um;
  double pixel_height_um;
  bool has_metadata;  // per-frame camera time
  bool temperature_during_acquisition;  // GetTemperature answers while acquiring
  std::string controller_card;  // what GetControllerCardModel answers
  // 0 full vertical binning, 1 multi track, 2 random track, 3 single track, 4 image (always).
  std::vector<int> read_modes;
  int temperature_min;  // range SetTemperature accepts, whole degrees Celsius
  int temperature_max;
  int default_target;
  double ambient;          // sensor temperature with the cooler off, degrees Celsius
  double cooling_rate;     // degrees per simulated second with the cooler working
  double warming_rate;     // degrees per simulated second drifting up with the cooler off
  double stabilise_seconds;  // time at the target before the temperature counts as stable
  double min_exposure;     // shortest exposure the timer makes, seconds
  double max_exposure;     // longest exposure SetExposureTime accepts, seconds
  // How long after a frame completed the camera still answers "acquiring" to a new start, in
  // milliseconds; some USB cameras do this.
  double idle_lag_ms;
  // How long after an abort that stopped an acquisition the camera still reports acquiring, in
  // milliseconds.
  double abort_settle_ms;
  // An actual change of the acquisition mode sets the exposure back to default_exposure.
  bool mode_resets_exposure;
  double default_exposure;
  // Memory of the SDK's circular buffer in run till abort: the images it holds follow their size.
  double circular_buffer_bytes;
  int circular_buffer_images;  // a fixed number of images instead; 0: from the bytes
  // Batched delivery in run till abort: completed images reach the computer together once this
  // many are complete or seconds_per_dma has passed since the first of them.
  int max_images_per_dma;
  double seconds_per_dma;
  double keep_clean_ms;     // the sensor's clean before an internally timed exposure
  // Pulses of the external trigger line within this long after a start are missed.
  double external_arm_ms;
  bool software_trigger_with_frame_transfer;  // false: mode 10 unavailable with frame transfer
  // Scene physics.
  double bias;               // offset in counts
  double electrons_per_count;  // at pre-amplifier gain 1
  double read_noise_base;    // electrons rms, plus read_noise_per_mhz per MHz of shift speed
  double read_noise_per_mhz;
  double dark_current_20c;   // electrons per pixel per second at 20 degrees, halving every 6
  double max_em_gain;        // multiplication at the top of the DAC scales
};

// A built-in model's file, embedded at build time (EmbeddedModels.cpp, made from sim/models).
struct EmbeddedModelInfo {
  const char *name;
  const char *text;
};
extern const EmbeddedModelInfo kEmbeddedModels[];
extern const size_t kEmbeddedModelCount;
// Parses a built-in model's file: every key given, no base. False with *error when it is not so.
bool ParseEmbeddedModel(const EmbeddedModelInfo &file, CameraModelInfo *model, std::string *error);

// The built-in models, in the order GetAvailableCameras lists nothing about: lookup is by name.
const std::vector<CameraModelInfo> &BuiltInModels();
// Model by built-in name (exact, case-sensitive); null when unknown.
const CameraModelInfo *FindBuiltInModel(const std::string &name);
// Reads a model file (format in CameraModel.cpp). Returns false and sets *error on failure.
bool LoadModelFile(const std::string &path, CameraModelInfo *model, std::string *error);

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_CAMERA_MODEL_H
