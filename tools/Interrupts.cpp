// The signal watcher: sigwait on a thread of its own, so the reactions run as ordinary code
// (the plug-in, files and stdio are not async-signal-safe).
#include "Interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace acq {
namespace {

// Time the main thread gets after an abort to end by itself (close the camera, write the
// summary) before the watcher finishes the files and exits.
constexpr std::chrono::milliseconds kAbortGrace{1000};

struct WatchState {
  std::mutex mutex;
  std::condition_variable changed;
  int first = 0;
  int count = 0;
  bool stoppable = false;
  bool finished = false;
  std::function<void()> abort;
  std::function<void()> finish;
  StopTexts texts = kGrabStopTexts;
};

// Never destroyed: the watcher may still wait on it while the process exits.
WatchState &State() {
  static WatchState *state = new WatchState;
  return *state;
}

void Watch() {
  const sigset_t set = StopSignals();
  WatchState &s = State();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.first == 0) s.first = signal;
    ++s.count;
    s.changed.notify_all();
    if (!s.stoppable || s.finished || s.count > 2) _exit(128 + s.first);
    if (s.count == 1) {
      std::fprintf(stderr, "\n%s: %s\n", SignalName(signal), s.texts.first);
      continue;
    }
    std::fprintf(stderr, "\n%s: %s\n", SignalName(signal), s.texts.second);
    const std::function<void()> abort = s.abort;
    const std::function<void()> finish = s.finish;
    lock.unlock();
    if (abort) abort();
    lock.lock();
    if (s.changed.wait_for(lock, kAbortGrace, [&] { return s.finished; })) continue;
    lock.unlock();
    if (finish) finish();
    _exit(128 + s.first);
  }
}

}  // namespace

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void WatchSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  State();
  std::thread(Watch).detach();
}

void StopAfterSignal(std::function<void()> abort, std::function<void()> finish,
                     const StopTexts &texts) {
  WatchState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.stoppable = true;
  s.texts = texts;
  s.finished = false;
  s.abort = std::move(abort);
  s.finish = std::move(finish);
}

void Finished() {
  WatchState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.finished = true;
  s.abort = nullptr;
  s.finish = nullptr;
  s.changed.notify_all();
}

int StopSignal() {
  WatchState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.first;
}

int StopExitCode() {
  const int signal = StopSignal();
  return signal ? 128 + signal : 0;
}

const char *SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

bool WaitForStop(std::chrono::steady_clock::duration d) {
  WatchState &s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.changed.wait_for(lock, d, [&] { return s.first != 0; });
}

}  // namespace acq
