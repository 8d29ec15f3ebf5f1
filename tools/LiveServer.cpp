// HTTP routes of the live view over cpp-httplib: the embedded page, frames as binary responses
// (long polling, the newest frame wins), state and parameters as JSON, and the commands.
#include "LiveServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "LiveAssets.h"
#include "LiveRequests.h"

namespace acq {
namespace {

using nlohmann::json;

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

// A route pattern matching exactly this path.
std::string ExactPattern(const std::string &path) {
  std::string pattern;
  for (char c : path) {
    if (std::strchr(".^$|()[]{}*+?\\", c)) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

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

  for (const CommandInfo &command : kLiveCommands) {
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
