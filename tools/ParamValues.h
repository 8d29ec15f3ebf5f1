// Parameter values on the command line: NAME=VALUE settings typed per parameter, and display.
#ifndef EMCCD_ACQ_PARAM_VALUES_H
#define EMCCD_ACQ_PARAM_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora.h"

namespace acq {

// How a setting's text becomes a host value.
enum class ValueKind {
  kInteger,        // counts, sizes, milliseconds
  kReal,           // seconds, speeds, gains, degrees
  kWord,           // one word of the parameter's value list
  kWordOrInteger,  // a word, or its number (shutter level and mode)
  kInferred,       // not in the table: integer, else real, else word
};

ValueKind KindOf(const std::string &name);

// One --set NAME=VALUE, with the host value it sends. A text that does not read as the
// parameter's type is sent as it reads, so that the plug-in's refusal is what the user sees.
struct Setting {
  std::string name;
  std::string text;
  uint8_t type = VPAR_STRING;
  int32_t integer = 0;
  double real = 0.0;
};

// false with *error for text without '=' or with an empty name.
bool ParseSetting(const std::string &argument, Setting *setting, std::string *error);
// The host value; a string points into setting.text.
Vcpar ToVcpar(const Setting &setting);

std::string FormatValue(const Vcpar &value);
std::string FormatValues(const std::vector<Vcpar> &values, const char *separator = ", ");
nlohmann::json ValueToJson(const Vcpar &value);
// One element as itself, several (or none) as an array.
nlohmann::json ValuesToJson(const std::vector<Vcpar> &values);

}  // namespace acq

#endif  // EMCCD_ACQ_PARAM_VALUES_H
