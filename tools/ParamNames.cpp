// Parameter names from the plug-in's information queries and parameter readings as JSON.
#include "ParamNames.h"

#include "ParamFacts.h"
#include "StatusText.h"

namespace acq {

std::vector<std::string> NamesOf(const std::vector<Vcpar> &list) {
  std::vector<std::string> names;
  for (const Vcpar &v : list) {
    // A text element with a null pointer is skipped too, because constructing a std::string from
    // null is undefined. The names are copied, so the result does not depend on the list's
    // pointers.
    if (v.type == VPAR_STRING && v.value.s) names.emplace_back(v.value.s);
  }
  return names;
}

std::vector<std::string> QueryNames(velmora::FgPlugin &plugin, int32_t query) {
  std::string text;
  std::vector<Vcpar> list;
  // The returned status is not looked at: list starts empty, so a query that fills nothing gives
  // no names. The text is asked for only because the call takes it.
  plugin.Info(query, &text, &list);
  return NamesOf(list);
}

bool ContainsName(const std::vector<std::string> &names, const std::string &name) {
  for (const std::string &n : names) {
    if (EqualsIgnoringCase(n, name)) return true;
  }
  return false;
}

bool IsWriteOnly(velmora::FgHandle &handle, const std::string &name) {
  return ContainsName(QueryNames(handle.Plugin(), kQueryWriteOnly), name);
}

std::vector<std::string> ReadableParams(Session &session, velmora::FgHandle &handle) {
  const std::vector<std::string> listed = QueryNames(session.Plugin(), kQueryParameters);
  const std::vector<std::string> write_only = QueryNames(session.Plugin(), kQueryWriteOnly);
  std::vector<std::string> candidates;
  for (const std::string &name : listed) {
    if (!ContainsName(write_only, name)) candidates.push_back(name);
  }
  for (const ParamFacts *u : UnlistedSettings()) {
    // Of the unlisted rows only binning has no record field, so it alone is tried here. ReadParam
    // takes the region's four settings from the record.
    if (!u->field) candidates.emplace_back(u->name);
  }
  std::vector<std::string> readable;
  std::vector<Vcpar> values;
  for (const std::string &name : candidates) {
    // Only the unknown-name status drops a name. One that fails for another reason stays in the
    // list, and ReadParamsJson then gives it as null.
    if (handle.GetParam(name.c_str(), &values) != FG_ERR_PARAM_NAME) readable.push_back(name);
  }
  return readable;
}

nlohmann::json OpenRecordJson(const FGInstance &r) {
  const FGOpenParams &p = r.params;
  return {{"horizontal_resolution", p.horizontal_resolution},
          {"vertical_resolution", p.vertical_resolution},
          {"image_width", p.image_width},
          {"image_height", p.image_height},
          {"start_row", p.start_row},
          {"start_column", p.start_column},
          {"bits_per_channel", p.bits_per_channel},
          {"color_space", p.color_space},
          {"external_trigger", p.external_trigger != 0},
          {"device", p.device},
          {"width_max", r.width_max},
          {"height_max", r.height_max}};
}

nlohmann::json ReadParamsJson(velmora::FgHandle &handle, const std::vector<std::string> &names) {
  nlohmann::json params = nlohmann::json::object();
  std::vector<Vcpar> values;
  for (const std::string &name : names) {
    // The key is set even when the read fails, so the object has an entry for each name asked.
    // values is reused between reads and looked at only after FG_OK.
    params[name] = handle.GetParam(name.c_str(), &values) == FG_OK ? ValuesToJson(values)
                                                                   : nlohmann::json(nullptr);
  }
  return params;
}

}  // namespace acq
