// The live view's HTTP connections: every request read within a deadline and idle connections
// closed, on a pool of workers that grows with the connections, so that slow or idle clients
// cannot hold up the others.
#ifndef EMCCD_ACQ_LIVE_HTTP_H
#define EMCCD_ACQ_LIVE_HTTP_H

#include <chrono>
#include <cstddef>

#include <httplib.h>

namespace acq {

struct ConnectionLimits {
  // A request (line, headers and body) must arrive within this time of its first byte.
  std::chrono::milliseconds request_read{5000};
  // A response must be taken by the client within this time.
  std::chrono::milliseconds response_write{30000};
  // An idle connection stays open this long for its next request; closed at once while other
  // connections wait for a worker.
  std::chrono::milliseconds keep_alive{5000};
  size_t requests_per_connection = 1000;
  // Workers are started as connections come, up to this many; beyond it connections queue.
  size_t most_workers = 192;
  // Connections the system queues before a worker accepts them.
  int backlog = 128;
};

class BoundedHttpServer : public httplib::Server {
 public:
  explicit BoundedHttpServer(const ConnectionLimits &limits = {});

  // After a bind: the library listens with a queue of a few connections, which a burst of
  // pages overflows (their connections then wait a second for the system to try again).
  void WidenBacklog();

 private:
  class Pool;
  class DeadlineStream;
  // Takes over the library's connection loop: the same requests, served with the deadlines.
  bool process_and_close_socket(socket_t sock) override;

  const ConnectionLimits limits_;
  Pool *pool_ = nullptr;  // owned by the library, which creates it through new_task_queue
};

}  // namespace acq

#endif  // EMCCD_ACQ_LIVE_HTTP_H
