// The camera thread: jobs handed over one at a time, the waiting caller polling Python's signals.
#include "CameraThread.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>

#include <pybind11/pybind11.h>

#include "ATMCD32D.h"

namespace py = pybind11;

namespace emccdpy {
namespace {

// How often a waiting caller runs Python's signal handlers, and how often it repeats the cancel
// (the grab may not have reached its wait yet), as the tool does on a second signal.
constexpr std::chrono::milliseconds kSignalInterval{50};
constexpr std::chrono::milliseconds kCancelInterval{20};

// The error a signal handler raised, taken from Python's error indicator; null when none did.
std::exception_ptr TakeSignal() {
  if (PyErr_CheckSignals() == 0) return nullptr;
  return std::make_exception_ptr(py::error_already_set());
}

}  // namespace

CameraThread::CameraThread() : thread_([this] { Loop(); }) {}

CameraThread::~CameraThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CameraThread::Loop() {
  // Signals go to the interpreter's thread, whose handlers decide what they mean.
  sigset_t signals;
  sigfillset(&signals);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return job_ != nullptr || stop_; });
    if (!job_) return;
    const std::function<void()> *job = job_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*job)();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    job_ = nullptr;
    failure_ = failure;
    done_ = true;
    finished_.notify_all();
  }
}

std::exception_ptr CameraThread::Run(const std::function<void()> &job, bool interruptible) {
  if (interruptible) {
    if (std::exception_ptr early = TakeSignal()) return early;
  }
  std::exception_ptr interrupt;
  std::exception_ptr failure;
  {
    py::gil_scoped_release unlocked;
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = &job;
    done_ = false;
    failure_ = nullptr;
    wake_.notify_all();
    while (!done_) {
      if (!interruptible) {
        finished_.wait(lock, [this] { return done_; });
        break;
      }
      finished_.wait_for(lock, interrupt ? kCancelInterval : kSignalInterval);
      if (done_) break;
      if (!interrupt) {
        lock.unlock();
        {
          py::gil_scoped_acquire gil;
          interrupt = TakeSignal();
        }
        lock.lock();
      }
      // The SDK's one call meant for another thread: the wait ends, the plug-in aborts.
      if (interrupt && !done_) CancelWait();
    }
    failure = failure_;
    failure_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
  return interrupt;
}

}  // namespace emccdpy
