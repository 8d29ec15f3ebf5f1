// The thread that makes every plug-in call of an open camera, so that the Python thread that asked
// waits without the GIL and takes Ctrl-C: a signal cancels the SDK's wait of the grab in progress.
#ifndef EMCCDGRAB_PY_CAMERA_THREAD_H
#define EMCCDGRAB_PY_CAMERA_THREAD_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace emccdpy {

class CameraThread {
 public:
  CameraThread();
  ~CameraThread();  // the job in progress ends first
  CameraThread(const CameraThread &) = delete;
  CameraThread &operator=(const CameraThread &) = delete;

  // Runs job on the camera thread; the caller holds the GIL, which is released while it waits.
  // A failure of the job is rethrown here. With interruptible, Python's signal handlers run while
  // it waits; when one raises (KeyboardInterrupt), the SDK's wait is cancelled until the job
  // ends, and the handler's exception is returned for the caller to raise once it has cleaned
  // up. A signal that came before the call returns at once, without running the job.
  std::exception_ptr Run(const std::function<void()> &job, bool interruptible);
  // Runs job without taking signals.
  void Call(const std::function<void()> &job) { Run(job, false); }

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  const std::function<void()> *job_ = nullptr;
  bool done_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace emccdpy

#endif  // EMCCDGRAB_PY_CAMERA_THREAD_H
