// The info and params commands: the plug-in's information queries and its readable parameters.
#include <algorithm>
#include <cstdio>

#include "Commands.h"
#include "ExitCodes.h"
#include "FrameRecord.h"
#include "ParamFacts.h"
#include "ParamLimits.h"
#include "ParamNames.h"
#include "StatusText.h"
#include "TextTable.h"

namespace acq {
namespace {

// Pairs an information query with the name of the open parameter it lists values for; RunInfo
// prints one row per pair, in the table's order.
struct ValueListQuery {
  int32_t query;
  const char *parameter;
};

// Open parameters whose allowed values the plug-in lists.
constexpr ValueListQuery kOpenValueLists[] = {
    {kQueryExternalTriggers, "external_trigger"},
    {kQueryDevices, "device"},
    {kQueryHorizontalResolutions, "horizontal_resolution"},
    {kQueryVerticalResolutions, "vertical_resolution"},
};

// Runs a query; a failure is printed and remembered in *failed.
std::vector<Vcpar> Query(Session &session, int32_t query, std::string *text, bool *failed) {
  std::vector<Vcpar> values;
  session.MarkMessages();
  const int32_t status = session.Plugin().Info(query, text, &values);
  // A failure does not end the command. *failed is set and never cleared here, so one failed query
  // among many still decides the exit status while the rest of the report is printed.
  if (status != FG_OK) {
    session.ReportFailure("information query " + std::to_string(query) + " failed", status);
    *failed = true;
  }
  return values;
}

// Adds one row per field, in a fixed order. real_param goes through FormatValue so that it is
// shown in the same form as the plug-in's other values.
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

// Asks first and prints afterwards, except for the open parameters' value lists, which are queried
// while their table is built. It works on the plug-in alone and opens no camera handle. The result
// is kExitQuery if any query failed, otherwise kExitOk.
int RunInfo(Session &session) {
  velmora::FgPlugin &plugin = session.Plugin();
  bool failed = false;
  std::string general, revision_text, cameras_text, defaults_text, params_text, text;
  Query(session, kQueryGeneral, &general, &failed);
  const auto revision = Query(session, kQueryRevision, &revision_text, &failed);
  const auto cameras = Query(session, kQueryCameras, &cameras_text, &failed);
  // Only the text of this query is used, as the heading of the defaults; the figures under it come
  // from plugin.Defaults().
  Query(session, kQueryDefaults, &defaults_text, &failed);
  const auto params = Query(session, kQueryParameters, &params_text, &failed);
  // The two name lists serve to mark the parameters in the table below. Their texts go into the
  // shared variable text, which is overwritten by the next query and not printed.
  const auto read_only = NamesOf(Query(session, kQueryReadOnly, &text, &failed));
  const auto write_only = NamesOf(Query(session, kQueryWriteOnly, &text, &failed));

  TextTable head;
  head.Add({"plug-in", session.PluginName() + " (class record version " +
                           std::to_string(plugin.Record().interface_version) + ", " +
                           std::to_string(plugin.Record().max_instances) + " instances)"});
  head.Add({"interface", general});
  head.Add({"revision", FormatValues(revision)});
  // An empty result, whether no camera was listed or the query gave no values, is shown as "none".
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
    // Read-only is tested first, so a name found in both lists is marked "ro"; a name in neither
    // gets an empty mark.
    names.Add({name, ContainsName(read_only, name)    ? "ro"
                     : ContainsName(write_only, name) ? "wo"
                                                      : ""});
  }
  names.Print(stdout, "  ");

  std::printf("region settings (not in the plug-in's list; --set takes them, params shows them)\n");
  TextTable region;
  // These rows come from the program's own table, not from a query, so they appear even when the
  // queries above failed.
  for (const ParamFacts *u : UnlistedSettings()) region.Add({u->name, u->unit});
  region.Print(stdout, "  ");
  return failed ? kExitQuery : kExitOk;
}

// Opens the camera, applies the user's settings and reads back each readable parameter. The rows
// are collected both as a text table and as JSON, and options.json picks which one is printed.
int RunParams(Session &session, const ParamsOptions &options) {
  velmora::FgHandle handle(session.Plugin());
  if (int code = session.Open(&handle, options.open)) return code;
  // Settings go in before anything is read, so the values shown are those in force after them. A
  // nonzero code from this step or from opening ends the command before any output of its own.
  if (int code = session.ApplySettings(&handle, options.settings)) return code;

  const std::vector<std::string> read_only = QueryNames(session.Plugin(), kQueryReadOnly);
  const std::vector<std::string> names = ReadableParams(session, handle);

  std::vector<std::string> rows = names;
  // The region is set by name but read from the host's instance record.
  for (const ParamFacts *u : UnlistedSettings()) {
    // Added only when missing, so that a region setting which ReadableParams already returned does
    // not get a second row.
    if (std::find(rows.begin(), rows.end(), u->name) == rows.end()) rows.emplace_back(u->name);
  }

  bool failed = false;
  nlohmann::json json_params = nlohmann::json::object();
  TextTable table;
  table.Add({"NAME", "ACCESS", "VALUE", "UNIT", "ALLOWED"});
  std::vector<Vcpar> value;
  for (const std::string &name : rows) {
    // The mark is set anew for each row, so the messages appended to a failed value below are
    // those since this read began.
    session.MarkMessages();
    const int32_t status = ReadParam(handle, name, &value);
    // The rows are readable parameters, so there is no "wo" here as in RunInfo: what is not
    // read-only is "rw".
    const std::string access = ContainsName(read_only, name) ? "ro" : "rw";
    const char *unit = UnitOf(name);
    std::string shown;
    nlohmann::json entry = {{"access", access}, {"unit", unit}};
    // A target temperature that this command did not set is shown as not set even though the read
    // succeeded, in the table and in both JSON values. With the name among the settings, the value
    // read is shown.
    if (status == FG_OK && EqualsIgnoringCase(name, "target_temperature") &&
        !SettingsName(options.settings, name)) {
      shown = kTargetNotSet;
      entry["value"] = entry["shortest"] = kTargetNotSet;
    } else if (status == FG_OK) {
      shown = FormatValues(value);
      entry["value"] = ValuesToJson(value);
      // The exact value for scripts, and the one the columns show.
      entry["shortest"] = ShortestValuesToJson(value, true);
    } else {
      shown = "(status " + DescribeStatus(status) + ")";
      // Both values are null on a failed read, so scripts find the same keys in each entry; the
      // added status key tells the failure apart.
      entry["value"] = nullptr;
      entry["shortest"] = nullptr;
      entry["status"] = status;
      for (const std::string &m : session.MessagesSinceMark()) shown += " " + m;
      // A value this camera or SDK library does not have (yet) is shown, not a failed read.
      if (status != FG_ERR_NOT_SUPPORTED && status != FG_ERR_NOT_AVAILABLE) failed = true;
    }
    // Limits are not looked up for a read-only parameter; its empty AllowedInfo goes through the
    // same formatting as the others.
    const AllowedInfo allowed = access == "ro" ? AllowedInfo{} : AllowedFor(handle, name);
    // The values key is present only when there is a list of discrete values, while allowed is
    // always written.
    if (!allowed.values.empty()) {
      nlohmann::json all = nlohmann::json::array();
      for (const Vcpar &v : allowed.values) all.push_back(ValueToJson(v));
      entry["values"] = all;
    }
    entry["allowed"] = AllowedJson(allowed);
    table.Add({name, access, shown, unit, FormatAllowed(allowed)});
    json_params[name] = entry;
  }

  // Taken after the settings were applied and the parameters read; both output forms describe the
  // camera from this record.
  const FGInstance &r = handle.Record();
  // With JSON chosen, the camera line and the table are left out, so that this function prints a
  // single document that a script can parse.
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
  // Unsupported or unavailable values leave failed false, so a camera that lacks some features
  // still gives kExitOk.
  return failed ? kExitQuery : kExitOk;
}

}  // namespace acq
