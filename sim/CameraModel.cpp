// The reader of camera model files: the built-in models embedded at build time and custom ones.
#include "CameraModel.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "ATMCD32D.h"

namespace atmcd_sim {

namespace {

// Strips the carriage return as well, so files with Windows line ends read the same. Blanks inside
// the text stay, which list values depend on.
std::string Trim(const std::string &text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool ParseDouble(const std::string &word, double *out) {
  if (word.empty()) return false;
  char *end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // make a good number fail.
  errno = 0;
  double value = std::strtod(word.c_str(), &end);
  // The whole word must be used up, so "12x" fails. strtod accepts "inf" and "nan", which the
  // isfinite test turns away. On failure *out keeps its value.
  if (errno != 0 || *end != '\0' || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

bool ParseInt(const std::string &word, int *out) {
  double value;
  // Going through a double lets "1e3" read as 1000 and "5.0" as 5, while "5.5" fails. The limits
  // keep the cast below within the range of a 32-bit int.
  if (!ParseDouble(word, &value) || value != std::floor(value) || value < -1e9 || value > 1e9) {
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

// Matching is exact and case-sensitive: "Yes" or "on" is a bad value.
bool ParseBool(const std::string &word, bool *out) {
  if (word == "yes" || word == "1" || word == "true") {
    *out = true;
  } else if (word == "no" || word == "0" || word == "false") {
    *out = false;
  } else {
    return false;
  }
  return true;
}

template <typename T>
bool ParseList(const std::string &value, std::vector<T> *out) {
  std::istringstream words(value);
  // Collected apart from *out, so a bad word halfway through leaves the old list intact.
  std::vector<T> list;
  std::string word;
  while (words >> word) {
    double number;
    if (!ParseDouble(word, &number)) return false;
    list.push_back(static_cast<T>(number));
  }
  // An empty value is an error; a key cannot be used to clear a list.
  if (list.empty()) return false;
  *out = list;
  return true;
}

using KeyParser = std::function<bool(const std::string &value, CameraModelInfo *model)>;

// Ties a key's spelling to the function that parses its value into the model; the parser returns
// false for a bad value.
struct KeyInfo {
  const char *key;
  KeyParser parse;
};

// Builds a parser bound to one member through a member pointer, so the integer keys share ParseInt
// and its limits. RealField and BoolField do the same for their types.
KeyParser IntField(int CameraModelInfo::*field) {
  return [field](const std::string &v, CameraModelInfo *m) { return ParseInt(v, &(m->*field)); };
}
KeyParser RealField(double CameraModelInfo::*field) {
  return [field](const std::string &v, CameraModelInfo *m) {
    return ParseDouble(v, &(m->*field));
  };
}
KeyParser BoolField(bool CameraModelInfo::*field) {
  return [field](const std::string &v, CameraModelInfo *m) { return ParseBool(v, &(m->*field)); };
}

bool ParseBitDepths(const std::string &value, CameraModelInfo *model) {
  std::vector<int> depths;
  if (!ParseList(value, &depths)) return false;
  // Resizing keeps the speeds of channels that remain. From emccd512, "16" drops channel 1, while
  // "16 14 14" adds a channel 2 without speeds, which CheckModel rejects unless hs_speeds.2
  // follows. Speeds given earlier for a channel beyond the new count are lost, so the order of the
  // two keys matters.
  model->channels.resize(depths.size());
  for (size_t i = 0; i < depths.size(); ++i) model->channels[i].bit_depth = depths[i];
  return true;
}

// One size for square pixels, or the width and the height.
bool ParsePixelSize(const std::string &value, CameraModelInfo *model) {
  std::vector<double> sizes;
  if (!ParseList(value, &sizes) || sizes.size() > 2) return false;
  for (double size : sizes) {
    if (!(size > 0)) return false;
  }
  model->pixel_width_um = sizes.front();
  model->pixel_height_um = sizes.back();
  return true;
}

// Has three outcomes, so ParseBool does not fit; its other spellings, such as "1" or "true", are
// refused here.
bool ParseEmAdvanced(const std::string &value, CameraModelInfo *model) {
  if (value == "yes") {
    model->em_advanced = EmAdvancedSupport::kAvailable;
  } else if (value == "no") {
    model->em_advanced = EmAdvancedSupport::kNone;
  } else if (value == "not_available") {
    model->em_advanced = EmAdvancedSupport::kDriverMissing;
  } else {
    return false;
  }
  return true;
}

// Keys of a model file; "hs_speeds.N" (channel N) is handled apart.
const std::vector<KeyInfo> &ModelFileKeys() {
  static const std::vector<KeyInfo> keys = {
      {"name", [](const std::string &v, CameraModelInfo *m) { m->name = v; return !v.empty(); }},
      {"width", IntField(&CameraModelInfo::width)},
      {"height", IntField(&CameraModelInfo::height)},
      {"max_bin", IntField(&CameraModelInfo::max_bin)},
      {"camera_count", IntField(&CameraModelInfo::camera_count)},
      {"bit_depths", ParseBitDepths},
      {"vs_speeds", [](const std::string &v,
                       CameraModelInfo *m) { return ParseList(v, &m->vs_speeds_us); }},
      {"default_vs_speed", IntField(&CameraModelInfo::default_vs_index)},
      {"preamp_gains", [](const std::string &v,
                          CameraModelInfo *m) { return ParseList(v, &m->preamp_gains); }},
      {"em_gain", BoolField(&CameraModelInfo::has_em)},
      {"em_advanced", ParseEmAdvanced},
      {"frame_transfer", BoolField(&CameraModelInfo::has_frame_transfer)},
      {"crop_mode", BoolField(&CameraModelInfo::has_crop_mode)},
      {"kinetic_series", BoolField(&CameraModelInfo::has_kinetic_series)},
      {"accumulate", BoolField(&CameraModelInfo::has_accumulate)},
      {"shutter", BoolField(&CameraModelInfo::has_shutter)},
      {"baseline_clamp", BoolField(&CameraModelInfo::has_baseline_clamp)},
      {"trigger_modes", [](const std::string &v,
                           CameraModelInfo *m) { return ParseList(v, &m->trigger_modes); }},
      {"head_model", [](const std::string &v, CameraModelInfo *m) {
         m->head_model = v;
         return !v.empty() && v.size() < ATM_HEAD_MODEL_LENGTH;
       }},
      {"serial", IntField(&CameraModelInfo::serial)},
      {"pixel_size_um", ParsePixelSize},
      {"metadata", BoolField(&CameraModelInfo::has_metadata)},
      {"temperature_during_acquisition",
       BoolField(&CameraModelInfo::temperature_during_acquisition)},
      {"controller_card", [](const std::string &v, CameraModelInfo *m) {
         m->controller_card = v;
         return !v.empty() && v.size() < 64;
       }},
      {"read_modes", [](const std::string &v,
                        CameraModelInfo *m) { return ParseList(v, &m->read_modes); }},
      {"temperature_min", IntField(&CameraModelInfo::temperature_min)},
      {"temperature_max", IntField(&CameraModelInfo::temperature_max)},
      {"default_target", IntField(&CameraModelInfo::default_target)},
      {"ambient", RealField(&CameraModelInfo::ambient)},
      {"cooling_rate", RealField(&CameraModelInfo::cooling_rate)},
      {"warming_rate", RealField(&CameraModelInfo::warming_rate)},
      {"stabilise_seconds", RealField(&CameraModelInfo::stabilise_seconds)},
      {"min_exposure", RealField(&CameraModelInfo::min_exposure)},
      {"max_exposure", RealField(&CameraModelInfo::max_exposure)},
      {"idle_lag_ms", RealField(&CameraModelInfo::idle_lag_ms)},
      {"abort_settle_ms", RealField(&CameraModelInfo::abort_settle_ms)},
      {"mode_resets_exposure", BoolField(&CameraModelInfo::mode_resets_exposure)},
      {"default_exposure", RealField(&CameraModelInfo::default_exposure)},
      {"circular_buffer_bytes", RealField(&CameraModelInfo::circular_buffer_bytes)},
      {"circular_buffer_images", IntField(&CameraModelInfo::circular_buffer_images)},
      {"max_images_per_dma", IntField(&CameraModelInfo::max_images_per_dma)},
      {"seconds_per_dma", RealField(&CameraModelInfo::seconds_per_dma)},
      {"keep_clean_ms", RealField(&CameraModelInfo::keep_clean_ms)},
      {"external_arm_ms", RealField(&CameraModelInfo::external_arm_ms)},
      {"software_trigger_with_frame_transfer",
       BoolField(&CameraModelInfo::software_trigger_with_frame_transfer)},
      {"bias", RealField(&CameraModelInfo::bias)},
      {"electrons_per_count", RealField(&CameraModelInfo::electrons_per_count)},
      {"read_noise_base", RealField(&CameraModelInfo::read_noise_base)},
      {"read_noise_per_mhz", RealField(&CameraModelInfo::read_noise_per_mhz)},
      {"dark_current_20c", RealField(&CameraModelInfo::dark_current_20c)},
      {"max_em_gain", RealField(&CameraModelInfo::max_em_gain)},
  };
  return keys;
}

bool ParseHsSpeeds(const std::string &key, const std::string &value, CameraModelInfo *model) {
  int channel;
  // The caller has matched the 10 characters of "hs_speeds.", so substr starts at the channel
  // number; a missing number fails in ParseInt. The upper limit bounds the resize below.
  if (!ParseInt(key.substr(10), &channel) || channel < 0 || channel > 63) return false;
  if (static_cast<size_t>(channel) >= model->channels.size()) {
    // May leave gaps: with two channels, hs_speeds.3 adds channels 2 and 3 at 16 bits, and channel
    // 2 stays without speeds until hs_speeds.2 is given.
    model->channels.resize(channel + 1, AdChannelInfo{16, {}});
  }
  return ParseList(value, &model->channels[channel].hs_speeds_mhz);
}

// A value the model cannot have: the key that gives it and why.
struct ModelProblem {
  // Empty when the model passed; LoadModelFile tests this field alone.
  std::string key;
  std::string text;
};

ModelProblem CheckModel(const CameraModelInfo &model) {
  if (model.max_bin < 1) return {"max_bin", "must be 1 or more"};
  if (model.channels.empty()) return {"bit_depths", "no A/D channel"};
  for (size_t i = 0; i < model.channels.size(); ++i) {
    if (model.channels[i].hs_speeds_mhz.empty()) {
      // The channel came from bit_depths without its hs_speeds.N.
      return {"bit_depths", "channel " + std::to_string(i) + " has no hs_speeds." +
                                std::to_string(i)};
    }
  }
  if (model.vs_speeds_us.empty()) return {"vs_speeds", "no speeds"};
  if (model.default_vs_index < 0 ||
      static_cast<size_t>(model.default_vs_index) >= model.vs_speeds_us.size()) {
    return {"default_vs_speed", "outside the vs_speeds list"};
  }
  if (model.preamp_gains.empty()) return {"preamp_gains", "no gains"};
  if (!(model.circular_buffer_bytes >= 1)) return {"circular_buffer_bytes", "must be 1 or more"};
  if (model.circular_buffer_images < 0) {
    return {"circular_buffer_images", "must not be negative"};
  }
  if (model.max_images_per_dma < 1) return {"max_images_per_dma", "must be 1 or more"};
  if (model.seconds_per_dma < 0) return {"seconds_per_dma", "must not be negative"};
  if (model.keep_clean_ms < 0) return {"keep_clean_ms", "must not be negative"};
  if (model.external_arm_ms < 0) return {"external_arm_ms", "must not be negative"};
  if (model.temperature_min > model.temperature_max) {
    return {"temperature_min", "above temperature_max"};
  }
  if (model.cooling_rate <= 0) return {"cooling_rate", "must be positive"};
  if (model.warming_rate <= 0) return {"warming_rate", "must be positive"};
  if (model.idle_lag_ms < 0) return {"idle_lag_ms", "must not be negative"};
  if (model.abort_settle_ms < 0) return {"abort_settle_ms", "must not be negative"};
  if (model.min_exposure < 0) return {"min_exposure", "must not be negative"};
  if (model.max_exposure < model.min_exposure) return {"max_exposure", "below min_exposure"};
  for (int mode : model.trigger_modes) {
    if (mode != 0 && mode != 1 && mode != 6 && mode != 7 && mode != 10) {
      return {"trigger_modes", "modes are 0, 1, 6, 7 and 10"};
    }
  }
  bool image = false;
  for (int mode : model.read_modes) {
    if (mode < 0 || mode > 4) return {"read_modes", "modes are 0 to 4"};
    image = image || mode == 4;
  }
  if (!image) return {"read_modes", "4 (image) is every camera's"};
  return {};
}

// Reads "key = value" lines into *model, which holds the values of keys not given. A base
// model is looked up by `find_base`; null allows none. Errors name `source` and the line.
bool ParseModel(std::istream &lines, const std::string &source,
                const CameraModelInfo *(*find_base)(const std::string &), CameraModelInfo *model,
                std::map<std::string, int> *key_lines, std::string *error) {
  std::string line;
  int line_number = 0;
  bool first_key = true;
  while (std::getline(lines, line)) {
    ++line_number;
    std::string text = Trim(line.substr(0, line.find('#')));
    if (text.empty()) continue;
    size_t equals = text.find('=');
    std::string where = source + ":" + std::to_string(line_number) + ": ";
    if (equals == std::string::npos) {
      *error = where + "expected key = value, found '" + text + "'";
      return false;
    }
    std::string key = Trim(text.substr(0, equals));
    std::string value = Trim(text.substr(equals + 1));
    bool parsed = false;
    if (key == "base") {
      const CameraModelInfo *base = find_base != nullptr ? find_base(value) : nullptr;
      if (!first_key || base == nullptr) {
        *error = where + "key base: must come first and name a built-in model, not '" + value + "'";
        return false;
      }
      const std::string name = model->name;
      *model = *base;
      model->name = name;
      parsed = true;
    } else if (key.compare(0, 10, "hs_speeds.") == 0) {
      parsed = ParseHsSpeeds(key, value, model);
    } else {
      bool known = false;
      for (const KeyInfo &info : ModelFileKeys()) {
        if (key == info.key) {
          known = true;
          parsed = info.parse(value, model);
          break;
        }
      }
      if (!known) {
        *error = where + "unknown key " + key;
        return false;
      }
    }
    if (!parsed) {
      *error = where + "key " + key + ": bad value '" + value + "'";
      return false;
    }
    (*key_lines)[key] = line_number;
    first_key = false;
  }
  const ModelProblem problem = CheckModel(*model);
  if (!problem.key.empty()) {
    const auto found = key_lines->find(problem.key);
    // A value the file did not give comes from the base model.
    *error = source + (found != key_lines->end() ? ":" + std::to_string(found->second) : "") +
             ": key " + problem.key + ": " + problem.text;
    return false;
  }
  return true;
}

std::vector<CameraModelInfo> ParseBuiltInModels() {
  std::vector<CameraModelInfo> models;
  for (size_t i = 0; i < kEmbeddedModelCount; ++i) {
    CameraModelInfo model;
    std::string error;
    if (!ParseEmbeddedModel(kEmbeddedModels[i], &model, &error)) {
      // Only a broken build gets here; the model tests parse every built-in model.
      std::fprintf(stderr, "atmcd-sim: %s\n", error.c_str());
      std::abort();
    }
    models.push_back(model);
  }
  return models;
}

}  // namespace

// A built-in model gives every key, so a key added to the format is never left unset; it
// starts from nothing and names no base.
bool ParseEmbeddedModel(const EmbeddedModelInfo &file, CameraModelInfo *model,
                        std::string *error) {
  std::istringstream lines(file.text);
  CameraModelInfo result{};
  std::map<std::string, int> key_lines;
  const std::string source = std::string("built-in model ") + file.name;
  if (!ParseModel(lines, source, nullptr, &result, &key_lines, error)) return false;
  for (const KeyInfo &info : ModelFileKeys()) {
    if (key_lines.count(info.key) == 0) {
      *error = source + ": key " + info.key + " not given";
      return false;
    }
  }
  if (result.name != file.name) {
    *error = source + ": key name: '" + result.name + "', not the file's name";
    return false;
  }
  *model = result;
  return true;
}

const std::vector<CameraModelInfo> &BuiltInModels() {
  static const std::vector<CameraModelInfo> models = ParseBuiltInModels();
  return models;
}

// Needs the exact name; returns null when there is none.
const CameraModelInfo *FindBuiltInModel(const std::string &name) {
  for (const CameraModelInfo &model : BuiltInModels()) {
    if (model.name == name) return &model;
  }
  return nullptr;
}

// A model file holds "key = value" lines; '#' starts a comment, blank lines are ignored.
// "base = <built-in name>", when given, must come first: the model starts as a copy of that one
// (default emccd512) and the other keys change it. Lists are separated by blanks; the channel
// count follows bit_depths and the highest hs_speeds.N key. Unknown keys and bad values make
// the whole file fail, so a typing error never passes unnoticed. See sim/models/example.model;
// the built-in models are files of the same form (sim/models/*.model), embedded at build time.
bool LoadModelFile(const std::string &path, CameraModelInfo *model, std::string *error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::map<std::string, int> key_lines;  // where each key was last given, for the checks
  CameraModelInfo result = *FindBuiltInModel("emccd512");
  result.name = path;
  if (!ParseModel(file, path, FindBuiltInModel, &result, &key_lines, error)) return false;
  *model = result;
  return true;
}

}  // namespace atmcd_sim
