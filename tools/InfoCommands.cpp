// The info and params commands: the plug-in's information queries and its readable parameters.
#include <algorithm>
#include <cstdio>

#include "AcqTool.h"
#include "ParamLimits.h"
#include "StatusText.h"
#include "TextTable.h"

namespace acq {
namespace {

struct ValueListQuery {
  int32_t query;
  const char *parameter;
};

// Open parameters whose allowed values the plug-in lists.
constexpr ValueListQuery kOpenValueLists[] = {
    {11, "external_trigger"},
    {12, "device"},
    {19, "horizontal_resolution"},
    {20, "vertical_resolution"},
};

// Settings the plug-in takes without naming them in its parameter list: the region, which the
// host's instance record holds, and the joint binning factor.
constexpr const char *kUnlistedSettings[] = {"binning", "image_width", "image_height",
                                            "start_column", "start_row"};

constexpr int32_t kQueryGeneral = 2;
constexpr int32_t kQueryDefaults = 3;
constexpr int32_t kQueryParameters = 4;
constexpr int32_t kQueryCameras = 5;
constexpr int32_t kQueryRevision = 6;
constexpr int32_t kQueryReadOnly = 13;
constexpr int32_t kQueryWriteOnly = 14;

bool Contains(const std::vector<Vcpar> &list, const std::string &name) {
  for (const Vcpar &v : list) {
    if (v.type == VPAR_STRING && v.value.s && EqualsIgnoringCase(v.value.s, name)) return true;
  }
  return false;
}

// Runs a query; a failure is printed and remembered in *failed.
std::vector<Vcpar> Query(Session &session, int32_t query, std::string *text, bool *failed) {
  std::vector<Vcpar> values;
  session.MarkMessages();
  const int32_t status = session.Plugin().Info(query, text, &values);
  if (status != FG_OK) {
    session.ReportFailure("information query " + std::to_string(query) + " failed", status);
    *failed = true;
  }
  return values;
}

void AddDefaults(TextTable *t, const FGOpenParams &d) {
  t->Add({"horizontal_resolution", std::to_string(d.horizontal_resolution)});
  t->Add({"vertical_resolution", std::to_string(d.vertical_resolution)});
  t->Add({"image_width", std::to_string(d.image_width)});
  t->Add({"image_height", std::to_string(d.image_height)});
  t->Add({"start_row", std::to_string(d.start_row)});
  t->Add({"start_column", std::to_string(d.start_column)});
  t->Add({"field", std::to_string(d.field)});
  t->Add({"bits_per_channel", std::to_string(d.bits_per_channel)});
  t->Add({"color_space", d.color_space});
  t->Add({"real_param", FormatValue(velmora::RealPar(d.real_param))});
  t->Add({"external_trigger", d.external_trigger ? "true" : "false"});
  t->Add({"camera_type", d.camera_type});
  t->Add({"device", d.device});
  t->Add({"port", std::to_string(d.port)});
  t->Add({"int_param", std::to_string(d.int_param)});
}

}  // namespace

int RunInfo(Session &session) {
  velmora::FgPlugin &plugin = session.Plugin();
  bool failed = false;
  std::string general, revision_text, cameras_text, defaults_text, params_text, text;
  Query(session, kQueryGeneral, &general, &failed);
  const auto revision = Query(session, kQueryRevision, &revision_text, &failed);
  const auto cameras = Query(session, kQueryCameras, &cameras_text, &failed);
  Query(session, kQueryDefaults, &defaults_text, &failed);
  const auto params = Query(session, kQueryParameters, &params_text, &failed);
  const auto read_only = Query(session, kQueryReadOnly, &text, &failed);
  const auto write_only = Query(session, kQueryWriteOnly, &text, &failed);

  TextTable head;
  head.Add({"plug-in", session.PluginName() + " (class record version " +
                           std::to_string(plugin.Record().interface_version) + ", " +
                           std::to_string(plugin.Record().max_instances) + " instances)"});
  head.Add({"interface", general});
  head.Add({"revision", FormatValues(revision)});
  head.Add({"cameras", cameras.empty() ? "none" : FormatValues(cameras)});
  head.Print(stdout);

  std::printf("open defaults (%s)\n", defaults_text.c_str());
  TextTable defaults;
  AddDefaults(&defaults, plugin.Defaults());
  defaults.Print(stdout, "  ");

  std::printf("open parameter values\n");
  TextTable lists;
  for (const ValueListQuery &q : kOpenValueLists) {
    lists.Add({q.parameter, FormatValues(Query(session, q.query, &text, &failed))});
  }
  lists.Print(stdout, "  ");

  std::printf("parameters (%zu; ro read-only, wo write-only)\n", params.size());
  TextTable names;
  for (const Vcpar &v : params) {
    const std::string name = FormatValue(v);
    names.Add({name, Contains(read_only, name) ? "ro" : Contains(write_only, name) ? "wo" : ""});
  }
  names.Print(stdout, "  ");

  std::printf("region settings (not in the plug-in's list; --set takes them, params shows them)\n");
  TextTable region;
  for (const char *name : kUnlistedSettings) region.Add({name, UnitOf(name)});
  region.Print(stdout, "  ");
  return failed ? kExitQuery : kExitOk;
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
    params[name] = handle.GetParam(name.c_str(), &values) == FG_OK ? ValuesToJson(values)
                                                                   : nlohmann::json(nullptr);
  }
  return params;
}

int RunParams(Session &session, const ParamsOptions &options) {
  velmora::FgHandle handle(session.Plugin());
  if (int code = session.Open(&handle, options.open)) return code;
  if (int code = session.ApplySettings(&handle, options.settings)) return code;

  std::string text;
  std::vector<Vcpar> read_only;
  session.Plugin().Info(kQueryReadOnly, &text, &read_only);
  const std::vector<std::string> names = ReadableParams(session, handle);

  std::vector<std::string> rows = names;
  // The region is set by name but read from the host's instance record.
  for (const char *name : kUnlistedSettings) {
    if (std::find(rows.begin(), rows.end(), name) == rows.end()) rows.emplace_back(name);
  }

  bool failed = false;
  nlohmann::json json_params = nlohmann::json::object();
  TextTable table;
  table.Add({"NAME", "ACCESS", "VALUE", "UNIT", "ALLOWED"});
  std::vector<Vcpar> value;
  for (const std::string &name : rows) {
    session.MarkMessages();
    const int32_t status = ReadParam(handle, name, &value);
    const std::string access = Contains(read_only, name) ? "ro" : "rw";
    const char *unit = UnitOf(name);
    std::string shown;
    nlohmann::json entry = {{"access", access}, {"unit", unit}};
    if (status == FG_OK) {
      shown = FormatValues(value);
      entry["value"] = ValuesToJson(value);
    } else {
      shown = "(status " + DescribeStatus(status) + ")";
      entry["value"] = nullptr;
      entry["status"] = status;
      for (const std::string &m : session.MessagesSinceMark()) shown += " " + m;
      failed = true;
    }
    const AllowedInfo allowed = access == "ro" ? AllowedInfo{} : AllowedFor(handle, name);
    if (!allowed.values.empty()) {
      nlohmann::json all = nlohmann::json::array();
      for (const Vcpar &v : allowed.values) all.push_back(ValueToJson(v));
      entry["values"] = all;
    }
    entry["allowed"] = AllowedJson(allowed);
    table.Add({name, access, shown, unit, FormatAllowed(allowed)});
    json_params[name] = entry;
  }

  const FGInstance &r = handle.Record();
  if (options.json) {
    const nlohmann::json out = {{"plugin", session.PluginName()},
                                {"open", OpenRecordJson(r)},
                                {"params", json_params}};
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    std::printf("camera: sensor %d x %d, %d bits; image %d x %d at column %d row %d\n",
                r.width_max, r.height_max, r.params.bits_per_channel, r.params.image_width,
                r.params.image_height, r.params.start_column, r.params.start_row);
    table.Print(stdout);
  }
  return failed ? kExitQuery : kExitOk;
}

}  // namespace acq
