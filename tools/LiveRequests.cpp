// The live view's commands: each body's fields checked by kind, then the camera call it runs.
#include "LiveRequests.h"

#include <cstdint>
#include <utility>

namespace acq {

using nlohmann::json;

void SendJson(httplib::Response &res, const json &body, int status) {
  res.status = status;
  // State and frame facts change between requests, so no cache may hand the page an earlier
  // answer.
  res.set_header("Cache-Control", "no-store");
  // The replace handler turns invalid UTF-8 in a text into U+FFFD; the default strict one would
  // throw here and no answer would be filled in.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void Refuse(httplib::Response &res, int status, const std::string &error) {
  SendJson(res, {{"ok", false}, {"error", error}}, status);
}

namespace {

// A refused value is quoted up to this many characters.
constexpr size_t kQuotedValue = 40;

bool IsWhole32(const json &v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= uint64_t(INT32_MAX);
  if (!v.is_number_integer()) return false;
  const int64_t n = v.get<int64_t>();
  return n >= INT32_MIN && n <= INT32_MAX;
}
bool IsSwitch(const json &v) { return v.is_boolean(); }
bool IsText(const json &v) { return v.is_string(); }
// Comparing json with a text is plain inequality for other types, so a number or null gives false
// without throwing.
bool IsMode(const json &v) { return v == "stream" || v == "single"; }
// A setting's value is typed as the command line types it, from its text.
bool IsSettingValue(const json &v) {
  // Floats pass whatever their size, while 3000000000 is refused as a whole number beyond 32 bits;
  // null, arrays and objects are refused too.
  return v.is_string() || v.is_boolean() || v.is_number_float() || IsWhole32(v);
}

struct KindInfo {
  FieldKind kind;
  bool (*fits)(const json &);
  const char *words;
};

// Each FieldKind needs its row here, as the words complete ReadBody's "must be ..." answer.
constexpr KindInfo kKinds[] = {
    {FieldKind::kSwitch, IsSwitch, "true or false"},
    {FieldKind::kWhole, IsWhole32, "a whole number from -2147483648 to 2147483647"},
    {FieldKind::kText, IsText, "text"},
    {FieldKind::kMode, IsMode, "\"stream\" or \"single\""},
    {FieldKind::kSettingValue, IsSettingValue,
     "text, true or false, or a number (whole numbers from -2147483648 to 2147483647)"},
};

const KindInfo &Kind(FieldKind kind) {
  for (const KindInfo &k : kKinds) {
    if (k.kind == kind) return k;
  }
  // Not a BadRequest, so it reaches the server's exception handler and is answered 500.
  throw std::logic_error("field kind without a row");
}

std::string Quoted(const json &value) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  // The size counts bytes, so the cut may split a UTF-8 character; SendJson's replace handler
  // takes care of the broken end.
  if (text.size() > kQuotedValue) text = text.substr(0, kQuotedValue) + "...";
  return text;
}

// A setting's value as the text the tool's typing reads (numbers as JSON writes them).
std::string ValueText(const json &value) {
  // A string is taken without its JSON quotes: "on" gives on, where dump would give "on" quoted;
  // true gives true and 2.5 gives 2.5.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

json SetParam(LiveCamera &camera, const json &body) {
  // Indexing a const object by a missing key is undefined, so this relies on ReadBody having
  // required both fields.
  return camera.SetParam(body["name"].get<std::string>(), ValueText(body["value"]));
}

json SetRegion(LiveCamera &camera, const json &body) {
  // "full": true wins over any numbers sent with it.
  if (body.value("full", false)) return camera.FullSensor();
  SensorRegion r;
  const std::pair<const char *, int32_t *> fields[] = {{"start_column", &r.start_column},
                                                       {"start_row", &r.start_row},
                                                       {"width", &r.width},
                                                       {"height", &r.height}};
  // The command table marks these four optional because "full" can stand in for them, so their
  // presence is checked here instead.
  for (const auto &[name, field] : fields) {
    if (!body.contains(name)) {
      throw BadRequest(
          "a region needs start_column, start_row, width and height in sensor pixels, or "
          "\"full\": true");
    }
    *field = body[name].get<int32_t>();
  }
  return camera.SetRegion(r);
}

json SetBinning(LiveCamera &camera, const json &body) {
  return camera.SetBinning(body["value"].get<int32_t>());
}

json SetCrop(LiveCamera &camera, const json &body) {
  CropRequest crop;
  crop.on = body["on"].get<bool>();
  crop.width = body.value("width", 0);
  crop.height = body.value("height", 0);
  crop.binning = body.value("binning", 0);
  // An absent field arrives as 0 and passes; only negative numbers are refused.
  if (crop.width < 0 || crop.height < 0 || crop.binning < 0) {
    throw BadRequest("the crop's width, height and binning are 1 or more (0: as they are)");
  }
  return camera.SetCrop(crop);
}

json SetMode(LiveCamera &camera, const json &body) {
  // ReadBody lets through just the two mode words, so anything but "stream" is "single".
  return camera.SetStreaming(body["mode"] == "stream");
}

json SetLive(LiveCamera &camera, const json &body) {
  // An empty object switches live on.
  return camera.SetLive(body.value("on", true));
}

json Snap(LiveCamera &camera, const json &body) {
  return camera.Record(1, body.value("format", "tiff"), true);
}

json Record(LiveCamera &camera, const json &body) {
  return camera.Record(body["count"].get<int32_t>(), body.value("format", "tiff"), false);
}

// The body is unused but must still be a JSON object, such as {}.
json StopRecording(LiveCamera &camera, const json &) { return camera.StopRecording(); }

using K = FieldKind;

}  // namespace

// LiveServer registers one POST route per row and its handlers keep references to the rows, so the
// table must outlive the server.
const std::vector<CommandInfo> kLiveCommands = {
    {"/api/param", {{"name", K::kText, true}, {"value", K::kSettingValue, true}}, SetParam},
    {"/api/region",
     {{"full", K::kSwitch, false},
      {"start_column", K::kWhole, false},
      {"start_row", K::kWhole, false},
      {"width", K::kWhole, false},
      {"height", K::kWhole, false}},
     SetRegion},
    {"/api/binning", {{"value", K::kWhole, true}}, SetBinning},
    {"/api/crop",
     {{"on", K::kSwitch, true},
      {"width", K::kWhole, false},
      {"height", K::kWhole, false},
      {"binning", K::kWhole, false}},
     SetCrop},
    {"/api/mode", {{"mode", K::kMode, true}}, SetMode},
    {"/api/live", {{"on", K::kSwitch, false}}, SetLive},
    {"/api/snap", {{"format", K::kText, false}}, Snap},
    {"/api/record", {{"count", K::kWhole, true}, {"format", K::kText, false}}, Record},
    {"/api/record/stop", {}, StopRecording},
};

bool ReadBody(const httplib::Request &req, httplib::Response &res,
              const std::vector<FieldInfo> &fields, json *body) {
  *body = json::parse(req.body, nullptr, false);
  // Text that fails to parse yields a discarded value, not an exception, and is refused here along
  // with arrays and plain values.
  if (!body->is_object()) {
    Refuse(res, 400, "the request body must be a JSON object");
    return false;
  }
  // The first misfit ends the check with its answer; fields the table does not name are ignored.
  for (const FieldInfo &f : fields) {
    const auto it = body->find(f.name);
    if (it == body->end()) {
      if (!f.required) continue;
      Refuse(res, 400, std::string("'") + f.name + "' is missing");
      return false;
    }
    const KindInfo &kind = Kind(f.kind);
    // Optional fields are checked too when present, so a null "format" is refused here and the
    // commands' value() calls cannot throw on a wrong type.
    if (!kind.fits(*it)) {
      Refuse(res, 400, std::string("'") + f.name + "' must be " + kind.words + ", not " +
                           Quoted(*it));
      return false;
    }
  }
  return true;
}

}  // namespace acq
