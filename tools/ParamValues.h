// Parameter values on the command line: NAME=VALUE settings typed per parameter, and display.
#ifndef EMCCD_ACQ_PARAM_VALUES_H
#define EMCCD_ACQ_PARAM_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ParamFacts.h"
#include "velmora.h"

namespace acq {

// The kind a setting of name takes: what the tool knows where the plug-in's answers leave the
// type out, else words where the plug-in's value list for it holds words, else inferred.
ValueKind KindOf(const std::string &name, const std::vector<Vcpar> &value_list = {});

// One --set NAME=VALUE, with the host value it sends. A text that does not read as the
// parameter's type is sent as it reads, so that the plug-in's refusal is what the user sees.
struct Setting {
  std::string name;
  std::string text;
  uint8_t type = VPAR_STRING;
  int32_t integer = 0;
  double real = 0.0;
};

// false with *error for text without '=', with an empty name, with a number that is not finite
// (nan, inf) or a text that starts as a number but is no plain decimal one (0x10, 10ms, 1,5): no
// such value is ever sent. The value is typed as without a value list.
bool ParseSetting(const std::string &argument, Setting *setting, std::string *error);
// Types the setting's text again by the value list the plug-in gave for its name (NAME_values).
void TypeSetting(const std::vector<Vcpar> &value_list, Setting *setting);

// Whether one of the NAME=VALUE settings sets the parameter name (compared without regard to
// case).
bool SettingsName(const std::vector<std::string> &settings, const std::string &name);

// The unit a parameter's value is given in ("s", "MHz", ...); empty when it has none.
const char *UnitOf(const std::string &name);
// "integer", "real" or "string": the kind of a host value, for messages.
const char *ValueTypeName(uint8_t type);

// The settings in the order they are sent: the region's settings first, binning before size
// before start (each checked against the others' current values, so any other order could be
// refused or undone), then every other setting in the order given.
std::vector<Setting> OrderSettings(const std::vector<Setting> &settings);

enum class ListMatch {
  kMatched,        // *setting now carries the listed value itself
  kNoMatch,        // nothing in the list is the value asked for
  kNotApplicable,  // the list cannot name this value (empty list, or a number for a word)
};
// Finds the value asked for in a list the plug-in reported: a word compared without regard to
// case, a number equal to a listed one or to its single-precision value (2.4 for a gain listed
// as 2.4000000953674316).
ListMatch MatchListed(const std::vector<Vcpar> &list, Setting *setting);
// Whether the value read back after a setting is the one asked for; list is the parameter's
// word list when it has one (an integer names the word at that place).
bool ReadsBackAsAsked(const Setting &asked, const std::vector<Vcpar> &read,
                      const std::vector<Vcpar> &list);
// The host value; a string points into setting.text.
Vcpar ToVcpar(const Setting &setting);

// [+-]digits[.digits][e[+-]digits] (the point may start or end the digits): a number as the
// tool reads one.
bool IsPlainDecimal(const std::string &text);
// Whether text starts as a number does (blanks, a sign, a point, then a digit).
bool LooksLikeNumber(const std::string &text);

// Reals in their shortest form that reads back as the same value, in single precision when the
// value is one (0.1 for 0.10000000149011612); JSON keeps the exact values.
std::string FormatValue(const Vcpar &value);
std::string ShortReal(double value);
std::string FormatValues(const std::vector<Vcpar> &values, const char *separator = ", ");
nlohmann::json ValueToJson(const Vcpar &value);
// One element as itself, several (or none) as an array.
nlohmann::json ValuesToJson(const std::vector<Vcpar> &values);
// As ValueToJson, a real in its shortest form (0.1 beside the exact 0.10000000149011612).
nlohmann::json ShortestToJson(const Vcpar &value);
// The list in shortest forms; with one_as_itself one element as itself, as ValuesToJson.
nlohmann::json ShortestValuesToJson(const std::vector<Vcpar> &values, bool one_as_itself);

}  // namespace acq

#endif  // EMCCD_ACQ_PARAM_VALUES_H
