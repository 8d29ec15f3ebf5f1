// Typing of NAME=VALUE settings by parameter, and formatting of host values for people and JSON.
#include "ParamValues.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "StatusText.h"

namespace acq {
namespace {

struct KindInfo {
  const char *name;
  ValueKind kind;
};

// The type a user means for each parameter the plug-in sets.
constexpr KindInfo kKinds[] = {
    {"ad_channel", ValueKind::kInteger},
    {"binning", ValueKind::kInteger},
    {"horizontal_binning", ValueKind::kInteger},
    {"vertical_binning", ValueKind::kInteger},
    {"image_width", ValueKind::kInteger},
    {"image_height", ValueKind::kInteger},
    {"start_row", ValueKind::kInteger},
    {"start_column", ValueKind::kInteger},
    {"em_gain", ValueKind::kInteger},
    {"grab_timeout", ValueKind::kInteger},
    {"shutter_closetime", ValueKind::kInteger},
    {"shutter_opentime", ValueKind::kInteger},
    {"do_force_trigger", ValueKind::kInteger},
    {"do_abort_grab", ValueKind::kInteger},
    {"do_prepare_acquisition", ValueKind::kInteger},
    {"exposure", ValueKind::kReal},
    {"hs_speed", ValueKind::kReal},
    {"vs_speed", ValueKind::kReal},
    {"preamp_gain", ValueKind::kReal},
    {"target_temperature", ValueKind::kReal},
    {"baseline_clamp", ValueKind::kWord},
    {"set_baseline_clamp", ValueKind::kWord},
    {"cooler", ValueKind::kWord},
    {"em_advanced", ValueKind::kWord},
    {"em_gain_mode", ValueKind::kWord},
    {"frame_transfer", ValueKind::kWord},
    {"start_async_after_grab_async", ValueKind::kWord},
    {"trigger_source", ValueKind::kWord},
    {"acquisition_mode", ValueKind::kWord},
    {"shutter_ttl", ValueKind::kWordOrInteger},
    {"shutter_mode", ValueKind::kWordOrInteger},
};

bool ReadInteger(const std::string &text, int32_t *value) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

bool ReadReal(const std::string &text, double *value) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno == ERANGE || *end != '\0') return false;
  *value = v;
  return true;
}

bool SetInteger(Setting *s) {
  if (!ReadInteger(s->text, &s->integer)) return false;
  s->type = VPAR_INT;
  return true;
}

bool SetReal(Setting *s) {
  if (!ReadReal(s->text, &s->real)) return false;
  s->type = VPAR_REAL;
  return true;
}

// Integer, else real, else word: the text's own type.
void SetInferred(Setting *s) {
  if (SetInteger(s) || SetReal(s)) return;
  s->type = VPAR_STRING;
}

}  // namespace

ValueKind KindOf(const std::string &name) {
  for (const KindInfo &k : kKinds) {
    if (EqualsIgnoringCase(name, k.name)) return k.kind;
  }
  return ValueKind::kInferred;
}

bool ParseSetting(const std::string &argument, Setting *setting, std::string *error) {
  const size_t eq = argument.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = "setting '" + argument + "' is not NAME=VALUE";
    return false;
  }
  Setting s;
  s.name = argument.substr(0, eq);
  s.text = argument.substr(eq + 1);
  switch (KindOf(s.name)) {
    case ValueKind::kInteger:
      if (!SetInteger(&s)) SetInferred(&s);
      break;
    case ValueKind::kReal:
      if (!SetReal(&s)) SetInferred(&s);
      break;
    case ValueKind::kWord:
      s.type = VPAR_STRING;
      break;
    case ValueKind::kWordOrInteger:
      if (!SetInteger(&s)) s.type = VPAR_STRING;
      break;
    case ValueKind::kInferred:
      SetInferred(&s);
      break;
  }
  *setting = std::move(s);
  return true;
}

Vcpar ToVcpar(const Setting &setting) {
  Vcpar v{};
  v.type = setting.type;
  switch (setting.type) {
    case VPAR_INT:
      v.value.i = setting.integer;
      break;
    case VPAR_REAL:
      v.value.d = setting.real;
      break;
    default:
      v.value.s = setting.text.c_str();
      break;
  }
  return v;
}

std::string FormatValue(const Vcpar &value) {
  std::ostringstream out;
  switch (value.type) {
    case VPAR_INT:
      out << value.value.i;
      break;
    case VPAR_REAL:
      out.precision(std::numeric_limits<double>::max_digits10);
      out << value.value.d;
      break;
    case VPAR_STRING:
      out << (value.value.s ? value.value.s : "(null)");
      break;
    default:
      out << "(type " << int(value.type) << ")";
      break;
  }
  return out.str();
}

std::string FormatValues(const std::vector<Vcpar> &values, const char *separator) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += separator;
    text += FormatValue(values[i]);
  }
  return text;
}

nlohmann::json ValueToJson(const Vcpar &value) {
  switch (value.type) {
    case VPAR_INT:
      return value.value.i;
    case VPAR_REAL:
      // JSON has no NaN or infinity; those become null.
      if (!std::isfinite(value.value.d)) return nullptr;
      return value.value.d;
    case VPAR_STRING:
      return value.value.s ? nlohmann::json(value.value.s) : nlohmann::json(nullptr);
    default:
      return nullptr;
  }
}

nlohmann::json ValuesToJson(const std::vector<Vcpar> &values) {
  if (values.size() == 1) return ValueToJson(values[0]);
  nlohmann::json list = nlohmann::json::array();
  for (const Vcpar &v : values) list.push_back(ValueToJson(v));
  return list;
}

}  // namespace acq
