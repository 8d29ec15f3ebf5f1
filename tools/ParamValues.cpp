// Typing of NAME=VALUE settings by the plug-in's value lists and what they leave out, and
// formatting of host values for people and JSON.
#include "ParamValues.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "StatusText.h"

namespace acq {
namespace {

bool IsNumber(const Vcpar &v) { return v.type == VPAR_INT || v.type == VPAR_REAL; }
// A 32-bit integer fits a double exactly, so integers and reals can be compared with each other
// without loss.
double NumberOf(const Vcpar &v) { return v.type == VPAR_INT ? v.value.i : v.value.d; }

// Equal, or equal once both are rounded to single precision: the camera reports its speeds and
// gains as floats, which the host hands on as the nearest double.
bool SameNumber(double a, double b) {
  if (a == b) return true;
  // Converting a double beyond the float range is undefined, so such values count as equal only by
  // the exact test above. A NaN ends here as well and matches nothing.
  if (!std::isfinite(a) || !std::isfinite(b) || std::fabs(a) > FLT_MAX || std::fabs(b) > FLT_MAX) {
    return false;
  }
  // A typed 2.4 and a float 2.4 widened to 2.4000000953674316 differ as doubles but round to the
  // same float, so they match.
  return static_cast<float>(a) == static_cast<float>(b);
}

bool SettingIsNumber(const Setting &s) { return s.type == VPAR_INT || s.type == VPAR_REAL; }
double SettingNumber(const Setting &s) { return s.type == VPAR_INT ? s.integer : s.real; }

// isdigit is undefined for negative values other than EOF, which a plain char can hold for
// non-ASCII bytes; hence the cast.
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// [+-]digits: what an integer value may be written as.
bool IsPlainInteger(const std::string &text) {
  const size_t first = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  return text.size() > first &&
         std::all_of(text.begin() + std::ptrdiff_t(first), text.end(), IsDigit);
}

bool ReadInteger(const std::string &text, int32_t *value) {
  if (!IsPlainInteger(text)) return false;
  char *end = nullptr;
  errno = 0;
  // The 64-bit read lets 2147483648 be seen whole and refused by the range test, while errno
  // catches numbers too long even for that. On failure *value is left as it was.
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

bool ReadReal(const std::string &text, double *value) {
  if (!IsPlainDecimal(text)) return false;
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno == ERANGE || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

bool SetInteger(Setting *s) {
  // The type changes only on success, so a caller can try the next kind on the same setting after
  // a failure.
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
  // "10" becomes an integer and "10.0" a real. "3000000000" is beyond 32 bits, so it fails as an
  // integer and becomes a real. What fits neither stays a word.
  if (SetInteger(s) || SetReal(s)) return;
  s->type = VPAR_STRING;
}

}  // namespace

// Walks the text once: sign, digits, point, digits, exponent. Digits on both sides of the point
// are counted together, so "5." and ".5" pass while "." does not. An exponent needs a digit of its
// own, so "1e" fails.
bool IsPlainDecimal(const std::string &text) {
  size_t i = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) ++digits;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i) ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) ++exponent;
    if (exponent == 0) return false;
  }
  // Anything left over fails: "10ms" stops at index 2 of 4.
  return i == text.size();
}

// Looks only as far as the first digit after blanks, a sign and a point, so "0x10", "10ms" and "
// 10" all count. ParseSetting relies on this being looser than IsPlainDecimal: text that passes
// here but not there is refused instead of being taken for a word.
bool LooksLikeNumber(const std::string &text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  size_t i = start;
  if (text[i] == '+' || text[i] == '-') ++i;
  if (i < text.size() && text[i] == '.') ++i;
  return i < text.size() && IsDigit(text[i]);
}

// Tries growing precision until the text reads back as v. For a value that is exactly a float it
// is enough to read back as the same float: 2.4000000953674316 gives "2", then "2.4", and stops
// there.
std::string ShortReal(double v) {
  const bool single = std::isfinite(v) && std::fabs(v) <= FLT_MAX &&
                      static_cast<double>(static_cast<float>(v)) == v;
  char text[40];
  // Start with the whole number's digits, so that 10 prints as 10, not 1e+01.
  const double magnitude = std::isfinite(v) ? std::fabs(v) : 0.0;
  const int whole = magnitude >= 1 && magnitude < 1e17 ? int(std::floor(std::log10(magnitude))) + 1
                                                       : 1;
  // 17 significant digits are enough to give back any finite double, so more are not tried.
  for (int digits = whole; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    const double back = std::strtod(text, nullptr);
    if (back == v) break;
    // Rounding to few digits can pass the float range: near FLT_MAX, four digits give 3.403e+38,
    // which must not be cast to float.
    if (single && std::fabs(back) <= FLT_MAX &&
        static_cast<float>(back) == static_cast<float>(v)) {
      break;
    }
  }
  return text;
}

ValueKind KindOf(const std::string &name, const std::vector<Vcpar> &value_list) {
  // The facts table goes before the value list, so hs_speed is typed as a real whether or not the
  // camera answers its list.
  if (const ParamFacts &facts = FactsOf(name); facts.kind_given) return facts.kind;
  if (!value_list.empty() && value_list[0].type == VPAR_STRING) return ValueKind::kWord;
  return ValueKind::kInferred;
}

bool ParseSetting(const std::string &argument, Setting *setting, std::string *error) {
  // The split is at the first '=', so a value may itself contain one. An empty name is refused, an
  // empty value is not.
  const size_t eq = argument.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = "setting '" + argument + "' is not NAME=VALUE";
    return false;
  }
  Setting s;
  s.name = argument.substr(0, eq);
  s.text = argument.substr(eq + 1);
  // strtod reads "nan" and "inf"; the camera must never be sent either.
  char *end = nullptr;
  const double number = std::strtod(s.text.c_str(), &end);
  // This also refuses 1e999, which strtod turns into infinity.
  if (!s.text.empty() && *end == '\0' && !std::isfinite(number)) {
    *error = "setting '" + argument + "': " + s.text + " is not a finite number";
    return false;
  }
  // A number is written in decimal and nothing else: 0x10 is no 16, 10ms no 10.
  if (LooksLikeNumber(s.text) && !IsPlainDecimal(s.text)) {
    *error = "setting '" + argument + "': " + s.text +
             " is not a plain decimal number (digits, a point, an exponent)";
    return false;
  }
  // With no list at hand the type comes from the facts table or the text alone. The text is kept,
  // so TypeSetting can be run again with the list.
  TypeSetting({}, &s);
  *setting = std::move(s);
  return true;
}

// An exposure of "1" becomes the real 1.0, and text that is no number ends as a word. For kWord
// even digits stay text, whereas shutter_ttl takes "1" as an integer and "1.5" as a word.
void TypeSetting(const std::vector<Vcpar> &value_list, Setting *s) {
  switch (KindOf(s->name, value_list)) {
    case ValueKind::kReal:
      if (!SetReal(s)) SetInferred(s);
      break;
    case ValueKind::kWord:
      s->type = VPAR_STRING;
      break;
    case ValueKind::kWordOrInteger:
      if (!SetInteger(s)) s->type = VPAR_STRING;
      break;
    case ValueKind::kInferred:
      SetInferred(s);
      break;
  }
}

bool SettingsName(const std::vector<std::string> &settings, const std::string &name) {
  for (const std::string &s : settings) {
    const size_t eq = s.find('=');
    if (eq != std::string::npos && EqualsIgnoringCase(s.substr(0, eq), name)) return true;
  }
  return false;
}

const char *UnitOf(const std::string &name) { return FactsOf(name).unit; }

// One pass per rank, then the settings without one. Each pass keeps the given order, and
// duplicates stay: start_row, exposure, binning becomes binning, start_row, exposure.
std::vector<Setting> OrderSettings(const std::vector<Setting> &settings) {
  std::vector<Setting> ordered;
  const int last = LastSendRank();
  for (int rank = 0; rank <= last; ++rank) {
    for (const Setting &s : settings) {
      if (FactsOf(s.name).send_rank == rank) ordered.push_back(s);
    }
  }
  for (const Setting &s : settings) {
    if (FactsOf(s.name).send_rank < 0) ordered.push_back(s);
  }
  return ordered;
}

// A match also rewrites the setting with the list's own spelling or number, so what is sent is the
// listed value itself and not the user's rounding of it.
ListMatch MatchListed(const std::vector<Vcpar> &list, Setting *setting) {
  if (list.empty()) return ListMatch::kNotApplicable;
  const bool words = list[0].type == VPAR_STRING;
  if (words != (setting->type == VPAR_STRING)) {
    // A number for a word parameter stands for a word's code; the plug-in decides.
    return words ? ListMatch::kNotApplicable : ListMatch::kNoMatch;
  }
  for (const Vcpar &v : list) {
    if (words) {
      if (v.type == VPAR_STRING && v.value.s && EqualsIgnoringCase(v.value.s, setting->text)) {
        setting->text = v.value.s;
        return ListMatch::kMatched;
      }
    } else if (IsNumber(v) && SameNumber(NumberOf(v), SettingNumber(*setting))) {
      // The type follows the list too: an integer 1 matched to a listed real 1.0 becomes a real.
      // Only the member that the type names is updated.
      setting->type = v.type;
      if (v.type == VPAR_INT) {
        setting->integer = v.value.i;
      } else {
        setting->real = v.value.d;
      }
      return ListMatch::kMatched;
    }
  }
  return ListMatch::kNoMatch;
}

bool ReadsBackAsAsked(const Setting &asked, const std::vector<Vcpar> &read,
                      const std::vector<Vcpar> &list) {
  if (read.size() != 1) return false;
  const Vcpar &v = read[0];
  if (v.type == VPAR_STRING) {
    if (!v.value.s) return false;
    if (asked.type == VPAR_STRING) return EqualsIgnoringCase(v.value.s, asked.text);
    // An integer for a word parameter is the code of the word listed at that place.
    if (asked.type != VPAR_INT || asked.integer < 0 || size_t(asked.integer) >= list.size() ||
        list[size_t(asked.integer)].type != VPAR_STRING) {
      return false;
    }
    return EqualsIgnoringCase(v.value.s, list[size_t(asked.integer)].value.s);
  }
  // A word asked for never matches a number read back. Numbers match at single precision, as in
  // MatchListed.
  return IsNumber(v) && SettingIsNumber(asked) && SameNumber(NumberOf(v), SettingNumber(asked));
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
      // The pointer borrows the setting's text, so the setting must outlive the Vcpar and its text
      // must not change meanwhile.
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
      out << ShortReal(value.value.d);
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
  // A single value stands by itself; no values give an empty array, not null.
  if (values.size() == 1) return ValueToJson(values[0]);
  nlohmann::json list = nlohmann::json::array();
  for (const Vcpar &v : values) list.push_back(ValueToJson(v));
  return list;
}

nlohmann::json ShortestToJson(const Vcpar &value) {
  if (value.type != VPAR_REAL || !std::isfinite(value.value.d)) return ValueToJson(value);
  // The short text is read back into a double, so a float's 2.4000000953674316 goes into the JSON
  // as 2.4, still as a number.
  return std::strtod(ShortReal(value.value.d).c_str(), nullptr);
}

nlohmann::json ShortestValuesToJson(const std::vector<Vcpar> &values, bool one_as_itself) {
  // Without one_as_itself a single value stays in an array; AllowedJson asks for that so that
  // "shortest" lines up with "values".
  if (one_as_itself && values.size() == 1) return ShortestToJson(values[0]);
  nlohmann::json list = nlohmann::json::array();
  for (const Vcpar &v : values) list.push_back(ShortestToJson(v));
  return list;
}

const char *ValueTypeName(uint8_t type) {
  switch (type) {
    case VPAR_INT:
      return "integer";
    case VPAR_REAL:
      return "real";
    // Unknown types are named "string" here too, while FormatValue shows their number.
    default:
      return "string";
  }
}

}  // namespace acq
