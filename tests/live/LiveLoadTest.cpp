// Load test of emccd-acq live on loopback: many pages polling frames and state, plus slow
// connections sending a byte a second, for a bounded time. Every normal request must be
// answered, the slow connections cut off, and the 99th percentile of the state requests' time
// stay within the limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each client becomes two threads in main, one polling frames and one polling state, so the
// defaults run 30 slow + 2 * 50 + 1 probe = 131 threads.
struct LoadOptions {
  std::string tool;
  double seconds = 12;
  int clients = 50;
  int slow = 30;
  double p99_limit_ms = 250;
};

// The page polls its state this often.
constexpr auto kStatePoll = std::chrono::milliseconds(500);
// A new client asks for the state this often, each time on a fresh connection.
constexpr auto kProbeInterval = std::chrono::milliseconds(200);
// A normal request not answered within this is counted as not answered.
constexpr time_t kAnswerSeconds = 10;
// Also the pause before a slow client retries a failed connect.
constexpr auto kSlowByte = std::chrono::seconds(1);

// Reads name and value pairs after the program name, so a valid argc is odd. With argc 4 the loop
// takes the pair at 1 and 2 and stops at 3, and the parity test at the end rejects the dangling
// name.
bool ParseOptions(int argc, char **argv, LoadOptions *o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char *value = argv[i + 1];
    if (name == "--tool") {
      o->tool = value;
    } else if (name == "--seconds") {
      o->seconds = std::atof(value);
    } else if (name == "--clients") {
      o->clients = std::atoi(value);
    } else if (name == "--slow") {
      o->slow = std::atoi(value);
    } else if (name == "--p99-limit-ms") {
      o->p99_limit_ms = std::atof(value);
    } else {
      return false;
    }
  }
  return !o->tool.empty() && argc % 2 == 1 && o->seconds > 0;
}

// The default pid of -1 is how StartTool reports failure; main tests for it.
struct Tool {
  pid_t pid = -1;
  int port = 0;
};

// Starts the live view on any free port and reads the port it prints.
Tool StartTool(const std::string &tool, const fs::path &out) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // The tool's standard output goes into the pipe, where the parent looks for the line with the
    // port.
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    execl(tool.c_str(), tool.c_str(), "live", "--port", "0", "--out", out.c_str(), "--set",
          "exposure=0.02", static_cast<char *>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers inherited
    // from the parent.
    _exit(127);
  }
  // While the parent held its own copy of the write end, read would never report end of file, and
  // a tool that died early would be noticed only at the deadline.
  close(pipe_fds[1]);
  std::string text;
  const std::string marker = "live view: http://127.0.0.1:";
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // Waits for a newline after the marker, not just the marker, since a read may end in the middle
  // of the port's digits. While the marker is missing, the inner find gives npos, the outer one
  // then gives npos too, and the loop goes on.
  while (text.find('\n', text.find(marker)) == std::string::npos && Clock::now() < deadline) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    // The short poll timeout lets the loop check its deadline even if the tool prints nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  close(pipe_fds[0]);
  const size_t at = text.find(marker);
  if (at == std::string::npos) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return {};
  }
  // atoi stops at the first character that is not a digit, so text after the port does no harm.
  return {pid, std::atoi(text.c_str() + at + marker.size())};
}

// Shared by all the load threads, which change it only under the mutex. main reads it without the
// lock, which is sound only after the threads are joined.
struct Tally {
  std::mutex mutex;
  std::vector<double> state_ms;
  int64_t state_unanswered = 0;
  int64_t frames = 0;
  int64_t frame_unanswered = 0;
  int64_t slow_cut = 0;
  int64_t slow_answered = 0;

  // Takes the lock itself, so a caller must not already hold it. Failed requests are counted but
  // their time is left out, so the percentiles describe answered requests only.
  void State(double ms, bool answered) {
    std::lock_guard<std::mutex> lock(mutex);
    if (answered) {
      state_ms.push_back(ms);
    } else {
      ++state_unanswered;
    }
  }
};

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One state request; false when it got no 200 answer.
bool GetState(httplib::Client &client, Tally &tally) {
  const auto start = Clock::now();
  const auto res = client.Get("/api/state");
  const bool answered = res && res->status == 200;
  tally.State(Millis(Clock::now() - start), answered);
  return answered;
}

void PollState(int port, const std::atomic<bool> &stop, Tally &tally) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_read_timeout(kAnswerSeconds, 0);
  while (!stop) {
    // Taken before the request, so the period runs from start to start. After an answer that took
    // 700 ms, sleep_until returns at once, and missed polls are not made up.
    const auto next = Clock::now() + kStatePoll;
    GetState(client, tally);
    std::this_thread::sleep_until(next);
  }
}

// As the page does: the next frame after the last one, as soon as the last has arrived.
void PollFrames(int port, const std::atomic<bool> &stop, Tally &tally) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_read_timeout(kAnswerSeconds, 0);
  std::string after = "0";
  while (!stop) {
    const auto res = client.Get(("/api/frame?wait=2000&after=" + after).c_str());
    // Locked only once the answer is in; holding the mutex during the long poll would stall every
    // other thread's counting.
    std::lock_guard<std::mutex> lock(tally.mutex);
    if (!res || (res->status != 200 && res->status != 204)) {
      ++tally.frame_unanswered;
    } else if (res->status == 200) {
      // A 204 leaves this value as it was, so the next request asks again for the frame after the
      // same one.
      after = res->get_header_value("X-Frame-Sequence");
      ++tally.frames;
    }
  }
}

// The client is built anew each turn, so the measured time includes connecting. Its samples join
// those of PollState in the same percentiles.
void Probe(int port, const std::atomic<bool> &stop, Tally &tally) {
  while (!stop) {
    const auto next = Clock::now() + kProbeInterval;
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(kAnswerSeconds, 0);
    GetState(client, tally);
    std::this_thread::sleep_until(next);
  }
}

// Sends a request a byte a second; the server should close the connection long before it is
// complete. Reconnects until the end.
void SlowClient(int port, const std::atomic<bool> &stop, Tally &tally) {
  // The header block is never ended by a blank line, even when the sending loop wraps round to the
  // start, so the server never gets a complete request. With a five-digit port the text is 259
  // bytes, over four minutes at a byte a second.
  const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\nX-Padding: " + std::string(200, 'x');
  while (!stop) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      close(fd);
      std::this_thread::sleep_for(kSlowByte);
      continue;
    }
    for (size_t at = 0; !stop; at = (at + 1) % request.size()) {
      // Without MSG_NOSIGNAL, sending on a connection the server has closed would raise SIGPIPE
      // and end the whole test.
      if (send(fd, &request[at], 1, MSG_NOSIGNAL) != 1) break;
      pollfd p{fd, POLLIN, 0};
      // This wait also sets the pace: a timeout means the connection is still open and the next
      // byte is due, while a readable socket means a close or a reply.
      if (poll(&p, 1, int(std::chrono::milliseconds(kSlowByte).count())) > 0) {
        char buffer[256];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        std::lock_guard<std::mutex> lock(tally.mutex);
        // recv gives 0 on a close and a negative value on a reset, so n is tested before it is
        // used as a length. Either way, or with a reply of any status, the connection counts as
        // cut.
        if (n > 0 && std::string(buffer, size_t(n)).find(" 200 ") != std::string::npos) {
          ++tally.slow_answered;
        }
        ++tally.slow_cut;
        break;
      }
    }
    close(fd);
  }
}

// Takes its own copy, as it sorts. For 250 values, 99 percent gives index 247, and 100 percent
// gives 250, which is clamped to the last index, 249. No values give 0.
double Percentile(std::vector<double> values, double percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, size_t(percent / 100.0 * double(values.size())));
  return values[at];
}

}  // namespace

int main(int argc, char **argv) {
  LoadOptions o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: %s --tool EMCCD_ACQ [--seconds S] [--clients N] [--slow N] "
                 "[--p99-limit-ms MS]\n",
                 argv[0]);
    return 2;
  }
  // The process id keeps runs at the same time from sharing a directory.
  const fs::path out = fs::temp_directory_path() / ("emccd-live-load-" + std::to_string(getpid()));
  const Tool tool = StartTool(o.tool, out);
  if (tool.pid <= 0) {
    std::fprintf(stderr, "FAIL: emccd-acq live did not start\n");
    return 1;
  }
  Tally tally;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < o.slow; ++i) {
    threads.emplace_back(SlowClient, tool.port, std::cref(stop), std::ref(tally));
  }
  for (int i = 0; i < o.clients; ++i) {
    threads.emplace_back(PollFrames, tool.port, std::cref(stop), std::ref(tally));
    threads.emplace_back(PollState, tool.port, std::cref(stop), std::ref(tally));
  }
  threads.emplace_back(Probe, tool.port, std::cref(stop), std::ref(tally));
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  stop = true;
  // Joined while the tool still runs, so requests under way can finish; stopping the tool first
  // would count them as unanswered.
  for (std::thread &t : threads) t.join();

  kill(tool.pid, SIGTERM);
  int status = 0;
  // Waiting before remove_all ensures the tool no longer writes to the directory, and gives the
  // status checked below.
  waitpid(tool.pid, &status, 0);
  fs::remove_all(out);

  const double p50 = Percentile(tally.state_ms, 50);
  const double p99 = Percentile(tally.state_ms, 99);
  const double worst = Percentile(tally.state_ms, 100);
  std::printf("%.0f s, %d clients, %d slow connections: %zu state requests answered "
              "(p50 %.1f ms, p99 %.1f ms, max %.1f ms), %lld not answered; %lld frames, %lld "
              "frame requests not answered; slow connections cut off %lld times, answered %lld\n",
              o.seconds, o.clients, o.slow, tally.state_ms.size(), p50, p99, worst,
              static_cast<long long>(tally.state_unanswered), static_cast<long long>(tally.frames),
              static_cast<long long>(tally.frame_unanswered),
              static_cast<long long>(tally.slow_cut), static_cast<long long>(tally.slow_answered));
  std::vector<std::string> failures;
  if (tally.state_unanswered || tally.frame_unanswered) failures.push_back("requests unanswered");
  // Compares the total over all clients, so it asks for one frame per client on average, not one
  // for each.
  if (tally.frames < o.clients) failures.push_back("too few frames");
  if (p99 > o.p99_limit_ms) failures.push_back("p99 of the state requests over the limit");
  if (o.slow > 0 && tally.slow_cut < o.slow) failures.push_back("slow connections kept");
  if (tally.slow_answered) failures.push_back("a slow request was answered");
  // The tool has to end on SIGTERM by exiting with 0; being killed by the signal counts as a
  // failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures.push_back("the tool's exit");
  for (const std::string &f : failures) std::printf("FAIL: %s\n", f.c_str());
  return failures.empty() ? 0 : 1;
}
