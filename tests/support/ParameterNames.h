// Every parameter name a host can give the plug-in, as the interface documents them: written
// here by hand, apart from the plug-in's own table, so that a name the table lacks is caught.
#ifndef EMCCD_TESTS_SUPPORT_PARAMETER_NAMES_H
#define EMCCD_TESTS_SUPPORT_PARAMETER_NAMES_H

#include <string>
#include <vector>

namespace test_support {

// Whether the additional-parameters query lists a name, or a host finds it otherwise.
enum class Listing {
  kListed,    // query 4, in this order
  kUnlisted,  // geometry and synonyms a host knows of itself
  kDerived,   // answers about a base name: its values, its description
};

// What FGSetParam and FGGetParam answer for a name.
enum class Access {
  kReadWrite,
  kReadOnly,   // query 13 when listed
  kWriteOnly,  // query 14 when listed: actions
  kSetOnly,    // set, never read back by name
  kNone,       // listed for the open parameters; neither set nor read by name
};

struct ParameterName {
  const char *name;
  Listing listing;
  Access access;
};

using L = Listing;
using A = Access;

inline const std::vector<ParameterName> &ParameterNames() {
  static const std::vector<ParameterName> names = {
      {"ad_channel", L::kListed, A::kReadWrite},
      {"bits_per_channel", L::kListed, A::kNone},
      {"baseline_clamp", L::kListed, A::kReadWrite},
      {"cooler", L::kListed, A::kReadWrite},
      {"do_abort_grab", L::kListed, A::kWriteOnly},
      {"do_force_trigger", L::kListed, A::kWriteOnly},
      {"do_prepare_acquisition", L::kListed, A::kWriteOnly},
      {"em_advanced", L::kListed, A::kReadWrite},
      {"em_gain", L::kListed, A::kReadWrite},
      {"em_gain_mode", L::kListed, A::kReadWrite},
      {"exposure", L::kListed, A::kReadWrite},
      {"frame_transfer", L::kListed, A::kReadWrite},
      {"grab_timeout", L::kListed, A::kReadWrite},
      {"horizontal_binning", L::kListed, A::kReadWrite},
      {"num_ad_channels", L::kListed, A::kReadOnly},
      {"num_hs_speeds", L::kListed, A::kReadOnly},
      {"num_vs_speeds", L::kListed, A::kReadOnly},
      {"preamp_gain", L::kListed, A::kReadWrite},
      {"revision", L::kListed, A::kReadOnly},
      {"hs_speed", L::kListed, A::kReadWrite},
      {"vs_speed", L::kListed, A::kReadWrite},
      {"shutter_closetime", L::kListed, A::kReadWrite},
      {"shutter_mode", L::kListed, A::kReadWrite},
      {"shutter_opentime", L::kListed, A::kReadWrite},
      {"shutter_ttl", L::kListed, A::kReadWrite},
      {"start_async_after_grab_async", L::kListed, A::kReadWrite},
      {"target_temperature", L::kListed, A::kReadWrite},
      {"temperature", L::kListed, A::kReadOnly},
      {"temperature_status", L::kListed, A::kReadOnly},
      {"trigger_source", L::kListed, A::kReadWrite},
      {"vertical_binning", L::kListed, A::kReadWrite},
      // Names added later follow the first 31, whose order hosts rely on.
      {"acquisition_mode", L::kListed, A::kReadWrite},
      {"frames_acquired", L::kListed, A::kReadOnly},
      {"frames_delivered", L::kListed, A::kReadOnly},
      {"frames_skipped", L::kListed, A::kReadOnly},
      {"frames_lost", L::kListed, A::kReadOnly},
      {"frame_index", L::kListed, A::kReadOnly},
      {"kinetic_cycle", L::kListed, A::kReadOnly},
      {"frame_period", L::kListed, A::kReadWrite},
      {"camera_model", L::kListed, A::kReadOnly},
      {"camera_serial", L::kListed, A::kReadOnly},
      {"camera_type", L::kListed, A::kReadOnly},
      {"pixel_width", L::kListed, A::kReadOnly},
      {"pixel_height", L::kListed, A::kReadOnly},
      {"readout_time", L::kListed, A::kReadOnly},
      {"camera_timestamps", L::kListed, A::kReadWrite},
      {"frame_time", L::kListed, A::kReadOnly},
      {"acquisition_start", L::kListed, A::kReadOnly},
      {"crop_mode", L::kListed, A::kReadWrite},
      {"fast_external_trigger", L::kListed, A::kReadWrite},
      {"number_kinetics", L::kListed, A::kReadWrite},
      {"number_accumulations", L::kListed, A::kReadWrite},
      {"accumulation_cycle", L::kListed, A::kReadWrite},
      {"binning", L::kUnlisted, A::kReadWrite},
      {"image_width", L::kUnlisted, A::kSetOnly},
      {"image_height", L::kUnlisted, A::kSetOnly},
      {"start_column", L::kUnlisted, A::kSetOnly},
      {"start_row", L::kUnlisted, A::kSetOnly},
      {"set_baseline_clamp", L::kUnlisted, A::kSetOnly},
      {"cooler_values", L::kDerived, A::kReadOnly},
      {"em_advanced_values", L::kDerived, A::kReadOnly},
      {"frame_transfer_values", L::kDerived, A::kReadOnly},
      {"baseline_clamp_values", L::kDerived, A::kReadOnly},
      {"start_async_after_grab_async_values", L::kDerived, A::kReadOnly},
      {"shutter_ttl_values", L::kDerived, A::kReadOnly},
      {"shutter_mode_values", L::kDerived, A::kReadOnly},
      {"trigger_source_values", L::kDerived, A::kReadOnly},
      {"em_gain_mode_values", L::kDerived, A::kReadOnly},
      {"crop_mode_values", L::kDerived, A::kReadOnly},
      {"fast_external_trigger_values", L::kDerived, A::kReadOnly},
      {"acquisition_mode_values", L::kDerived, A::kReadOnly},
      {"camera_timestamps_values", L::kDerived, A::kReadOnly},
      {"do_abort_grab_values", L::kDerived, A::kReadOnly},
      {"do_force_trigger_values", L::kDerived, A::kReadOnly},
      {"do_prepare_acquisition_values", L::kDerived, A::kReadOnly},
      {"ad_channel_values", L::kDerived, A::kReadOnly},
      {"available_ad_channels", L::kDerived, A::kReadOnly},
      {"hs_speed_values", L::kDerived, A::kReadOnly},
      {"available_hs_speeds", L::kDerived, A::kReadOnly},
      {"vs_speed_values", L::kDerived, A::kReadOnly},
      {"available_vs_speeds", L::kDerived, A::kReadOnly},
      {"preamp_gain_values", L::kDerived, A::kReadOnly},
      {"available_preamp_gains", L::kDerived, A::kReadOnly},
      {"do_abort_grab_description", L::kDerived, A::kReadOnly},
      {"grab_timeout_description", L::kDerived, A::kReadOnly},
      {"start_async_after_grab_async_description", L::kDerived, A::kReadOnly},
  };
  return names;
}

// The names that are listed and have the given access (any access when none is given), in
// their listed order.
inline std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
  for (const ParameterName &p : ParameterNames()) {
    if (p.listing == Listing::kListed) names.emplace_back(p.name);
  }
  return names;
}
inline std::vector<std::string> ListedNames(Access access) {
  std::vector<std::string> names;
  for (const ParameterName &p : ParameterNames()) {
    if (p.listing == Listing::kListed && p.access == access) names.emplace_back(p.name);
  }
  return names;
}

// Whether FGGetParam answers the name.
inline bool IsReadable(const ParameterName &p) {
  return p.access == Access::kReadWrite || p.access == Access::kReadOnly;
}

}  // namespace test_support

#endif  // EMCCD_TESTS_SUPPORT_PARAMETER_NAMES_H
