// SIGINT during a plug-in call: Python's handler chained to one that wakes a watcher thread,
// which sends the SDK's CancelWait, the one call meant for another thread, until the call ends.
#include "PluginCalls.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <pybind11/pybind11.h>

#include "CameraSdk.h"

namespace py = pybind11;

namespace emccdpy {
namespace {

// The call may not have reached its wait yet: the cancel is repeated, as the tool does.
constexpr std::chrono::milliseconds kCancelInterval{20};

// Shared with the signal handler, so lock-free.
static_assert(std::atomic<uint64_t>::is_always_lock_free);
std::atomic<uint64_t> current_call{0};    // the interruptible call in progress; 0: none
std::atomic<uint64_t> signalled_call{0};  // the call a signal came in
struct sigaction previous_action;         // what the chained handler passes the signal on to
int wake_pipe[2] = {-1, -1};
unsigned long main_thread = 0;

void OnInterrupt(int signal, siginfo_t *info, void *context) {
  if (previous_action.sa_flags & SA_SIGINFO) {
    previous_action.sa_sigaction(signal, info, context);
  } else {
    previous_action.sa_handler(signal);
  }
  signalled_call.store(current_call.load());
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(wake_pipe[1], &byte, 1);
}

void Watch() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    char byte = 0;
    if (read(wake_pipe[0], &byte, 1) != 1) continue;
    // A late wake-up must not cancel a later call.
    const uint64_t call = signalled_call.load();
    while (call != 0 && current_call.load() == call) {
      acq::CancelCameraWait();
      std::this_thread::sleep_for(kCancelInterval);
    }
  }
}

// Started at the first interruptible call and kept for the life of the process.
bool WatcherReady() {
  static const bool ready = [] {
    if (pipe(wake_pipe) != 0) return false;
    std::thread(Watch).detach();
    return true;
  }();
  return ready;
}

// Chains the handler for one call; false where nothing is chained: off the main thread, and
// with SIGINT ignored or at its default (nothing to stop then).
bool Chain() {
  struct sigaction current {};
  if (PyThread_get_thread_ident() != main_thread || sigaction(SIGINT, nullptr, &current) != 0 ||
      current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN || !WatcherReady()) {
    return false;
  }
  previous_action = current;
  struct sigaction chained = current;
  chained.sa_sigaction = OnInterrupt;
  chained.sa_flags |= SA_SIGINFO;
  static uint64_t calls = 0;
  current_call.store(++calls);
  sigaction(SIGINT, &chained, nullptr);
  return true;
}

void Unchain() {
  current_call.store(0);
  struct sigaction current {};
  // A Python handler set meanwhile stays.
  if (sigaction(SIGINT, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
      current.sa_sigaction == OnInterrupt) {
    sigaction(SIGINT, &previous_action, nullptr);
  }
}

// The error a signal handler raised, taken from Python's error indicator; null when none did.
std::exception_ptr TakeSignal() {
  if (PyErr_CheckSignals() == 0) return nullptr;
  return std::make_exception_ptr(py::error_already_set());
}

}  // namespace

void NoteMainThread() {
  main_thread =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

void Call(const std::function<void()> &job) {
  py::gil_scoped_release unlocked;
  job();
}

std::exception_ptr CallInterruptibly(const std::function<void()> &job) {
  const bool chained = Chain();
  // Checked once the handler is chained, so that no signal falls between the two.
  std::exception_ptr interrupt = TakeSignal();
  if (!interrupt) {
    try {
      py::gil_scoped_release unlocked;
      job();
    } catch (...) {
      if (chained) Unchain();
      throw;
    }
  }
  if (chained) Unchain();
  return interrupt ? interrupt : TakeSignal();
}

}  // namespace emccdpy
