// HTTP routes of the live view over cpp-httplib: the embedded page, frames as binary responses
// (long polling, the newest frame wins), state and parameters as JSON, and the commands.
#include "LiveServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "LiveAssets.h"

namespace acq {
namespace {

using nlohmann::json;

constexpr size_t kLargestBody = 64 * 1024;
// A frame request waits this long for a new frame before answering "no content".
constexpr int kLongestFrameWaitMs = 2000;
// A refused value is quoted up to this many characters.
constexpr size_t kQuotedValue = 40;

struct MimeInfo {
  const char *extension;
  const char *type;
};

constexpr MimeInfo kMimeTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
};

const char *MimeType(const std::string &path) {
  for (const MimeInfo &m : kMimeTypes) {
    const size_t n = std::strlen(m.extension);
    if (path.size() >= n && path.compare(path.size() - n, n, m.extension) == 0) return m.type;
  }
  return "application/octet-stream";
}

// A route pattern matching exactly this path.
std::string ExactPattern(const std::string &path) {
  std::string pattern;
  for (char c : path) {
    if (std::strchr(".^$|()[]{}*+?\\", c)) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

void SendJson(httplib::Response &res, const json &body, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void Refuse(httplib::Response &res, int status, const std::string &error) {
  SendJson(res, {{"ok", false}, {"error", error}}, status);
}

// A command's body that is well-formed but cannot be carried out as asked: answered 400.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a field of a command's body takes.
enum class FieldKind { kSwitch, kWhole, kText, kMode, kSettingValue };

bool IsWhole32(const json &v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= uint64_t(INT32_MAX);
  if (!v.is_number_integer()) return false;
  const int64_t n = v.get<int64_t>();
  return n >= INT32_MIN && n <= INT32_MAX;
}
bool IsSwitch(const json &v) { return v.is_boolean(); }
bool IsText(const json &v) { return v.is_string(); }
bool IsMode(const json &v) { return v == "stream" || v == "single"; }
// A setting's value is typed as the command line types it, from its text.
bool IsSettingValue(const json &v) {
  return v.is_string() || v.is_boolean() || v.is_number_float() || IsWhole32(v);
}

struct KindInfo {
  FieldKind kind;
  bool (*fits)(const json &);
  const char *words;
};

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
  throw std::logic_error("field kind without a row");
}

struct FieldInfo {
  const char *name;
  FieldKind kind;
  bool required;
};

// A command: its path, the fields of its body and what it asks of the camera.
struct CommandInfo {
  const char *path;
  std::vector<FieldInfo> fields;
  json (*run)(LiveCamera &camera, const json &body);
};

std::string Quoted(const json &value) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kQuotedValue) text = text.substr(0, kQuotedValue) + "...";
  return text;
}

// The JSON object of a command's body with every field of the kind it takes; false (the 400
// answer filled in) for anything else.
bool ReadBody(const httplib::Request &req, httplib::Response &res,
              const std::vector<FieldInfo> &fields, json *body) {
  *body = json::parse(req.body, nullptr, false);
  if (!body->is_object()) {
    Refuse(res, 400, "the request body must be a JSON object");
    return false;
  }
  for (const FieldInfo &f : fields) {
    const auto it = body->find(f.name);
    if (it == body->end()) {
      if (!f.required) continue;
      Refuse(res, 400, std::string("'") + f.name + "' is missing");
      return false;
    }
    const KindInfo &kind = Kind(f.kind);
    if (!kind.fits(*it)) {
      Refuse(res, 400, std::string("'") + f.name + "' must be " + kind.words + ", not " +
                           Quoted(*it));
      return false;
    }
  }
  return true;
}

// A setting's value as the text the tool's typing reads (numbers as JSON writes them).
std::string ValueText(const json &value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

json SetParam(LiveCamera &camera, const json &body) {
  return camera.SetParam(body["name"].get<std::string>(), ValueText(body["value"]));
}

json SetRegion(LiveCamera &camera, const json &body) {
  if (body.value("full", false)) return camera.FullSensor();
  SensorRegion r;
  const std::pair<const char *, int32_t *> fields[] = {{"start_column", &r.start_column},
                                                       {"start_row", &r.start_row},
                                                       {"width", &r.width},
                                                       {"height", &r.height}};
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
  if (crop.width < 0 || crop.height < 0 || crop.binning < 0) {
    throw BadRequest("the crop's width, height and binning are 1 or more (0: as they are)");
  }
  return camera.SetCrop(crop);
}

json SetMode(LiveCamera &camera, const json &body) {
  return camera.SetStreaming(body["mode"] == "stream");
}

json SetLive(LiveCamera &camera, const json &body) {
  return camera.SetLive(body.value("on", true));
}

json Snap(LiveCamera &camera, const json &body) {
  return camera.Record(1, body.value("format", "tiff"), true);
}

json Record(LiveCamera &camera, const json &body) {
  return camera.Record(body["count"].get<int32_t>(), body.value("format", "tiff"), false);
}

json StopRecording(LiveCamera &camera, const json &) { return camera.StopRecording(); }

using K = FieldKind;

const CommandInfo kCommands[] = {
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

std::string HostPart(const std::string &host) {
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.rfind(':'));
}

// A query value of digits only, within the type's range.
template <typename T>
bool ReadCount(const std::string &text, T *value) {
  const char *end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, *value);
  return !text.empty() && text.front() != '-' && error == std::errc() && at == end;
}

}  // namespace

bool IsLoopbackAddress(const std::string &address) {
  if (address == "localhost" || address == "::1" || address == "[::1]") return true;
  in_addr v4{};
  return inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

LiveServer::LiveServer(LiveCamera &camera, const ConnectionLimits &limits)
    : camera_(camera), http_(std::make_unique<BoundedHttpServer>(limits)) {
  http_->set_payload_max_length(kLargestBody);
  // The library's default shares the port with any other server that asks (SO_REUSEPORT), so
  // a second live view would take half of the first one's requests; only a restart may bind
  // over the last run's closing connections.
  http_->set_socket_options([](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  Routes();
}

LiveServer::~LiveServer() { Stop(); }

bool LiveServer::Bind(const std::string &address, int port, std::string *error) {
  address_ = address;
  if (port == 0) {
    port_ = http_->bind_to_any_port(address);
  } else if (http_->bind_to_port(address, port)) {
    port_ = port;
  }
  if (port_ > 0) {
    http_->WidenBacklog();
    return true;
  }
  *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
           std::strerror(errno);
  return false;
}

std::string LiveServer::Url() const {
  const bool v6 = address_.find(':') != std::string::npos && address_.front() != '[';
  return "http://" + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_) + "/";
}

void LiveServer::Start() {
  thread_ = std::thread([this] { http_->listen_after_bind(); });
}

void LiveServer::Stop() {
  if (!thread_.joinable()) return;
  http_->stop();
  thread_.join();
}

// A page of another site may send requests to this address through the user's browser, and a
// name that resolves to this machine lets it read the answers: on loopback only this machine's
// names are accepted, and commands must come as JSON from this server's own page.
bool LiveServer::HostAllowed(const std::string &host) const {
  if (!IsLoopbackAddress(address_)) return true;
  const std::string name = HostPart(host);
  const std::string port = host.substr(name.size());
  return port == ":" + std::to_string(port_) && IsLoopbackAddress(name);
}

void LiveServer::Routes() {
  BoundedHttpServer &http = *http_;
  http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
    // Two Host headers could name two hosts, one checked here and another acted on elsewhere.
    if (req.get_header_value_count("Host") > 1) {
      Refuse(res, 400, "a request names its host once");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string host = req.get_header_value("Host");
    if (!HostAllowed(host)) {
      Refuse(res, 403, "unknown host name '" + host + "'");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "POST") {
      const std::string origin = req.get_header_value("Origin");
      const std::string type = req.get_header_value("Content-Type");
      if (req.get_header_value_count("Origin") > 1 ||
          (!origin.empty() && origin != "http://" + host)) {
        Refuse(res, 403, "commands come from this server's page only");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (type.rfind("application/json", 0) != 0) {
        Refuse(res, 415, "commands are sent as application/json");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http.Get("/api/state", [this](const httplib::Request &, httplib::Response &res) {
    SendJson(res, camera_.State());
  });
  http.Get("/api/params", [this](const httplib::Request &, httplib::Response &res) {
    SendJson(res, {{"params", camera_.Params()},
                   {"open", camera_.OpenParams()},
                   {"formats", LiveCamera::Formats()}});
  });
  http.Get("/api/temperature", [this](const httplib::Request &, httplib::Response &res) {
    SendJson(res, camera_.Temperatures());
  });
  http.Get("/api/frame", [this](const httplib::Request &req, httplib::Response &res) {
    uint64_t after = 0;
    int wait = kLongestFrameWaitMs;
    if ((req.has_param("after") && !ReadCount(req.get_param_value("after"), &after)) ||
        (req.has_param("wait") && !ReadCount(req.get_param_value("wait"), &wait))) {
      Refuse(res, 400, "after and wait are counts");
      return;
    }
    const auto frame =
        camera_.WaitFrame(after, std::chrono::milliseconds(std::min(wait, kLongestFrameWaitMs)));
    res.set_header("Cache-Control", "no-store");
    if (!frame) {
      res.status = 204;
      return;
    }
    res.set_header("X-Frame-Sequence", std::to_string(frame->sequence));
    res.set_header("X-Frame-Width", std::to_string(frame->width));
    res.set_header("X-Frame-Height", std::to_string(frame->height));
    res.set_header("X-Frame-Bits", std::to_string(frame->bits));
    res.set_header("X-Grab-Ms", std::to_string(frame->grab_ms));
    // Pixels as little-endian unsigned 16-bit values, row by row, sent from the frame itself.
    const char *bytes = reinterpret_cast<const char *>(frame->pixels.data());
    res.set_content_provider(
        frame->pixels.size() * sizeof(uint16_t), "application/octet-stream",
        [frame, bytes](size_t offset, size_t length, httplib::DataSink &sink) {
          return sink.write(bytes + offset, length);
        });
  });

  for (const CommandInfo &command : kCommands) {
    http.Post(command.path, [this, &command](const httplib::Request &req,
                                             httplib::Response &res) {
      json body;
      if (!ReadBody(req, res, command.fields, &body)) return;
      try {
        SendJson(res, command.run(camera_, body));
      } catch (const BadRequest &e) {
        Refuse(res, 400, e.what());
      }
    });
  }

  // The page's own files, each under its path; "/" is the page.
  for (size_t i = 0; i < kLiveAssetCount; ++i) {
    const LiveAsset &asset = kLiveAssets[i];
    const httplib::Server::Handler send = [&asset](const httplib::Request &,
                                                   httplib::Response &res) {
      res.set_header("Cache-Control", "no-cache");
      res.set_content(reinterpret_cast<const char *>(asset.data), asset.size,
                      MimeType(asset.path));
    };
    http.Get(ExactPattern(asset.path), send);
    if (std::strcmp(asset.path, "/index.html") == 0) http.Get("/", send);
  }
  http.set_error_handler([](const httplib::Request &, httplib::Response &res) {
    if (res.status == 404 && res.body.empty()) res.set_content("not found\n", "text/plain");
  });
  http.set_exception_handler(
      [](const httplib::Request &req, httplib::Response &res, std::exception_ptr error) {
        std::string text = "unknown exception";
        try {
          if (error) std::rethrow_exception(error);
        } catch (const std::exception &e) {
          text = e.what();
        }
        std::fprintf(stderr, "error: %s %s: %s\n", req.method.c_str(), req.path.c_str(),
                     text.c_str());
        Refuse(res, 500, "internal error in emccd-acq live (see its terminal)");
      });
}

}  // namespace acq
