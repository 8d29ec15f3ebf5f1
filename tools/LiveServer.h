// The live view's HTTP side: the embedded page, the frame stream, state and commands, served to
// browsers on one address, with requests from other sites and host names refused.
#ifndef EMCCD_ACQ_LIVE_SERVER_H
#define EMCCD_ACQ_LIVE_SERVER_H

#include <memory>
#include <string>
#include <thread>

#include "LiveCamera.h"
#include "LiveHttp.h"

namespace acq {

// True for addresses only this machine reaches (127.0.0.0/8, ::1, localhost).
bool IsLoopbackAddress(const std::string &address);

class LiveServer {
 public:
  explicit LiveServer(LiveCamera &camera, const ConnectionLimits &limits = {});
  ~LiveServer();
  LiveServer(const LiveServer &) = delete;
  LiveServer &operator=(const LiveServer &) = delete;

  // Binds address:port (port 0: any free port); false with *error when that fails.
  bool Bind(const std::string &address, int port, std::string *error);
  int Port() const { return port_; }
  // "http://127.0.0.1:8765/"
  std::string Url() const;

  // Serves on a thread of its own until Stop; the port is released when Stop returns.
  void Start();
  void Stop();

 private:
  void Routes();
  bool HostAllowed(const std::string &host) const;

  LiveCamera &camera_;
  std::unique_ptr<BoundedHttpServer> http_;
  std::string address_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace acq

#endif  // EMCCD_ACQ_LIVE_SERVER_H
