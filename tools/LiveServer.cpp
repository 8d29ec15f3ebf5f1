// HTTP routes of the live view over cpp-httplib: the embedded page, frames as binary responses
// (long polling, the newest frame wins), state and parameters as JSON, and the commands.
#include "LiveServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include <httplib.h>

#include "LiveAssets.h"

namespace acq {
namespace {

using nlohmann::json;

// Each open tab holds a connection for its frame request and a few for state and commands.
constexpr size_t kWorkerThreads = 16;
constexpr size_t kLargestBody = 64 * 1024;
// A frame request waits this long for a new frame before answering "no content".
constexpr int kLongestFrameWaitMs = 2000;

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

const LiveAsset *FindAsset(const std::string &path) {
  const std::string wanted = path == "/" ? "/index.html" : path;
  for (size_t i = 0; i < kLiveAssetCount; ++i) {
    if (wanted == kLiveAssets[i].path) return &kLiveAssets[i];
  }
  return nullptr;
}

void SendJson(httplib::Response &res, const json &body, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// The JSON object of a command's body; false (the response filled in) when it is none.
bool ReadBody(const httplib::Request &req, httplib::Response &res, json *body) {
  *body = json::parse(req.body, nullptr, false);
  if (body->is_object()) return true;
  SendJson(res, {{"ok", false}, {"error", "the request body must be a JSON object"}}, 400);
  return false;
}

// A setting's value as the text the tool's typing reads (numbers as JSON writes them).
std::string ValueText(const json &value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string HostPart(const std::string &host) {
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.rfind(':'));
}

}  // namespace

bool IsLoopbackAddress(const std::string &address) {
  if (address == "localhost" || address == "::1" || address == "[::1]") return true;
  in_addr v4{};
  return inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

LiveServer::LiveServer(LiveCamera &camera)
    : camera_(camera), http_(std::make_unique<httplib::Server>()) {
  http_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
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
    if (port_ > 0) return true;
  } else if (http_->bind_to_port(address, port)) {
    port_ = port;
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
  httplib::Server &http = *http_;
  http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
    const std::string host = req.get_header_value("Host");
    if (!HostAllowed(host)) {
      SendJson(res, {{"ok", false}, {"error", "unknown host name '" + host + "'"}}, 403);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "POST") {
      const std::string origin = req.get_header_value("Origin");
      const std::string type = req.get_header_value("Content-Type");
      if (!origin.empty() && origin != "http://" + host) {
        SendJson(res, {{"ok", false}, {"error", "commands come from this server's page only"}},
                 403);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (type.rfind("application/json", 0) != 0) {
        SendJson(res, {{"ok", false}, {"error", "commands are sent as application/json"}}, 415);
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
  http.Get("/api/frame", [this](const httplib::Request &req, httplib::Response &res) {
    uint64_t after = 0;
    int wait = kLongestFrameWaitMs;
    try {
      if (req.has_param("after")) after = std::stoull(req.get_param_value("after"));
      if (req.has_param("wait")) wait = std::clamp(std::stoi(req.get_param_value("wait")), 0,
                                                   kLongestFrameWaitMs);
    } catch (const std::exception &) {
      SendJson(res, {{"ok", false}, {"error", "after and wait are counts"}}, 400);
      return;
    }
    const auto frame = camera_.WaitFrame(after, std::chrono::milliseconds(wait));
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
    // Pixels as little-endian unsigned 16-bit values, row by row.
    res.set_content(reinterpret_cast<const char *>(frame->pixels.data()),
                    frame->pixels.size() * sizeof(uint16_t), "application/octet-stream");
  });

  http.Post("/api/param", [this](const httplib::Request &req, httplib::Response &res) {
    json body;
    if (!ReadBody(req, res, &body)) return;
    if (!body.contains("name") || !body["name"].is_string() || !body.contains("value")) {
      SendJson(res, {{"ok", false}, {"error", "a setting needs a name and a value"}}, 400);
      return;
    }
    SendJson(res, camera_.SetParam(body["name"].get<std::string>(), ValueText(body["value"])));
  });
  http.Post("/api/region", [this](const httplib::Request &req, httplib::Response &res) {
    json body;
    if (!ReadBody(req, res, &body)) return;
    if (body.value("full", false)) {
      SendJson(res, camera_.FullSensor());
      return;
    }
    SensorRegion r;
    try {
      r.start_column = body.at("start_column").get<int32_t>();
      r.start_row = body.at("start_row").get<int32_t>();
      r.width = body.at("width").get<int32_t>();
      r.height = body.at("height").get<int32_t>();
    } catch (const json::exception &) {
      SendJson(res, {{"ok", false}, {"error", "a region needs start_column, start_row, width "
                                              "and height in sensor pixels"}}, 400);
      return;
    }
    SendJson(res, camera_.SetRegion(r));
  });
  http.Post("/api/binning", [this](const httplib::Request &req, httplib::Response &res) {
    json body;
    if (!ReadBody(req, res, &body)) return;
    if (!body.contains("value") || !body["value"].is_number_integer()) {
      SendJson(res, {{"ok", false}, {"error", "binning needs an integer value"}}, 400);
      return;
    }
    SendJson(res, camera_.SetBinning(body["value"].get<int32_t>()));
  });
  http.Post("/api/live", [this](const httplib::Request &req, httplib::Response &res) {
    json body;
    if (!ReadBody(req, res, &body)) return;
    SendJson(res, camera_.SetLive(body.value("on", true)));
  });
  http.Post("/api/snap", [this](const httplib::Request &req, httplib::Response &res) {
    json body;
    if (!ReadBody(req, res, &body)) return;
    SendJson(res, camera_.Record(1, body.value("format", "tiff"), true));
  });
  http.Post("/api/record", [this](const httplib::Request &req, httplib::Response &res) {
    json body;
    if (!ReadBody(req, res, &body)) return;
    if (!body.contains("count") || !body["count"].is_number_integer()) {
      SendJson(res, {{"ok", false}, {"error", "a recording needs an integer count"}}, 400);
      return;
    }
    SendJson(res, camera_.Record(body["count"].get<int64_t>(), body.value("format", "tiff"),
                                 false));
  });

  http.Get(".*", [](const httplib::Request &req, httplib::Response &res) {
    const LiveAsset *asset = FindAsset(req.path);
    if (!asset) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(reinterpret_cast<const char *>(asset->data), asset->size,
                    MimeType(asset->path));
  });
  http.set_exception_handler(
      [](const httplib::Request &, httplib::Response &res, std::exception_ptr error) {
        std::string text = "internal error";
        try {
          if (error) std::rethrow_exception(error);
        } catch (const std::exception &e) {
          text = e.what();
        }
        SendJson(res, {{"ok", false}, {"error", text}}, 500);
      });
}

}  // namespace acq
