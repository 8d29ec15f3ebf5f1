// The live view's connection handling over cpp-httplib: a deadline for reading each request and
// for writing its answer, keep-alive that yields to waiting connections, and a growing pool.
#include "LiveHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace acq {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices this long, so that a stopping server is noticed.
constexpr auto kSlice = std::chrono::milliseconds(100);
// Workers only parse requests and format answers; the frames stay in the camera's buffers.
constexpr size_t kWorkerStack = 1024 * 1024;
constexpr size_t kReadBuffer = 4096;

void PeerAddress(int fd, bool remote, std::string &ip, int &port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int got = remote ? getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length)
                         : getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  if (got != 0) return;
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

}  // namespace

// Workers started as connections arrive (never more than the limit), each with a small stack.
class BoundedHttpServer::Pool : public httplib::TaskQueue {
 public:
  explicit Pool(size_t most_workers) : most_(std::max<size_t>(1, most_workers)) {}
  ~Pool() override = default;

  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && workers_.size() < most_) Spawn();
    ready_.notify_one();
  }

  void shutdown() override {
    std::vector<pthread_t> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      workers.swap(workers_);
    }
    ready_.notify_all();
    for (pthread_t t : workers) pthread_join(t, nullptr);
  }

  // Every worker is started and connections wait that none will take soon: idle ones should
  // make room.
  bool Crowded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size() > idle_ && workers_.size() >= most_;
  }

 private:
  static void *Main(void *self) {
    static_cast<Pool *>(self)->Work();
    return nullptr;
  }

  void Spawn() {  // with mutex_ held
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    pthread_t t;
    if (pthread_create(&t, &attr, &Pool::Main, this) == 0) workers_.push_back(t);
    pthread_attr_destroy(&attr);
  }

  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const size_t most_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<pthread_t> workers_;
  size_t idle_ = 0;  // workers waiting for a job
  bool stopping_ = false;
};

// One connection's socket as the library reads and writes it, with the request's deadlines.
class BoundedHttpServer::DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, const std::atomic<socket_t> &server,
                 const ConnectionLimits &limits)
      : sock_(sock), server_(server), limits_(limits) {}

  // Waits for the first byte of the next request: false when the connection is idle for the
  // keep-alive time, as soon as it is idle while others wait, or when the server stops.
  bool WaitForRequest(Pool *pool) {
    const Clock::time_point end = Clock::now() + limits_.keep_alive;
    while (!Buffered()) {
      if (server_ == INVALID_SOCKET || (pool && pool->Crowded())) return false;
      const auto left = end - Clock::now();
      if (left <= Clock::duration::zero()) return false;
      const int ready = Poll(POLLIN, std::min<Clock::duration>(left, kSlice));
      if (ready < 0) return false;
      if (ready > 0 && Fill() <= 0) return false;
    }
    read_end_ = Clock::now() + limits_.request_read;
    write_end_.reset();
    return true;
  }

  bool is_readable() const override { return Buffered() || WaitUntil(POLLIN, read_end_) > 0; }

  bool is_writable() const override {
    return WaitUntil(POLLOUT, write_end_.value_or(Clock::now() + limits_.response_write)) > 0;
  }

  ssize_t read(char *ptr, size_t size) override {
    if (!Buffered()) {
      if (WaitUntil(POLLIN, read_end_) <= 0 || Fill() <= 0) return -1;
    }
    const size_t n = std::min(size, end_ - start_);
    std::memcpy(ptr, buffer_ + start_, n);
    start_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char *ptr, size_t size) override {
    if (!write_end_) write_end_ = Clock::now() + limits_.response_write;
    if (WaitUntil(POLLOUT, *write_end_) <= 0) return -1;
    return send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string &ip, int &port) const override {
    PeerAddress(sock_, true, ip, port);
  }
  void get_local_ip_and_port(std::string &ip, int &port) const override {
    PeerAddress(sock_, false, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  bool Buffered() const { return start_ < end_; }

  ssize_t Fill() {
    const ssize_t n = recv(sock_, buffer_, sizeof buffer_, 0);
    start_ = 0;
    end_ = n > 0 ? size_t(n) : 0;
    return n;
  }

  int Poll(short events, Clock::duration wait) const {
    pollfd p{sock_, events, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    const int ready = ::poll(&p, 1, int(std::max<long long>(0, ms)));
    if (ready > 0 && (p.revents & (POLLERR | POLLNVAL))) return -1;
    return ready;
  }

  // 1 when the socket is ready for events before end, 0 when the time ran out or the server
  // stops, -1 on an error.
  int WaitUntil(short events, Clock::time_point end) const {
    for (;;) {
      if (server_ == INVALID_SOCKET) return 0;
      const auto left = end - Clock::now();
      if (left <= Clock::duration::zero()) return 0;
      const int ready = Poll(events, std::min<Clock::duration>(left, kSlice));
      if (ready != 0) return ready;
    }
  }

  const socket_t sock_;
  const std::atomic<socket_t> &server_;
  const ConnectionLimits &limits_;
  Clock::time_point read_end_{};
  std::optional<Clock::time_point> write_end_;  // set by the answer's first write
  char buffer_[kReadBuffer];
  size_t start_ = 0, end_ = 0;  // unread bytes of buffer_
};

BoundedHttpServer::BoundedHttpServer(const ConnectionLimits &limits) : limits_(limits) {
  new_task_queue = [this] {
    pool_ = new Pool(limits_.most_workers);
    return pool_;
  };
}

void BoundedHttpServer::WidenBacklog() {
  // Listening again on a listening socket only sets its queue's length.
  if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, limits_.backlog);
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  DeadlineStream stream(sock, svr_sock_, limits_);
  bool ok = false;
  for (size_t left = limits_.requests_per_connection; left > 0 && stream.WaitForRequest(pool_);
       --left) {
    bool closed = false;
    ok = process_request(stream, left == 1, closed, nullptr);
    if (!ok || closed) break;
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return ok;
}

}  // namespace acq
