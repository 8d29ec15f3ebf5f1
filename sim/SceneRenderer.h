// Scene frames of the simulated camera, drawn on a thread of their own while the camera exposes.
#ifndef ATMCD_SIM_SCENE_RENDERER_H
#define ATMCD_SIM_SCENE_RENDERER_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "FrameGenerator.h"

namespace atmcd_sim {

// At most one frame is wanted at a time (a new acquisition makes the last frame unfetchable), so
// one store suffices: the thread writes it only between taking a job and publishing it, and a
// fetch reads it only while it holds the job fetched. Every call but Stop holds the simulator's
// lock; the thread takes it too and releases it while it draws.
class SceneRenderer {
 public:
  // lock: the simulator's; rendered is notified whenever a wanted frame is finished.
  SceneRenderer(std::mutex &lock, std::condition_variable &rendered)
      : mutex_(lock), rendered_(rendered) {}

  // Asks for frame (dropping the one wanted before); returns its job number, never 0.
  uint64_t Request(const FrameInfo &frame);
  // No frame is wanted any more.
  void Discard();
  // The store holds the finished frame of job.
  bool Holds(uint64_t job) const { return store_job_ == job; }
  // Copies pixels of the finished frame (Holds is true for its job).
  void CopyTo(uint16_t *out, size_t pixels) const;
  // Lets the thread finish the frame still wanted and joins it; later frames are drawn on the
  // caller's thread. For library unload; takes the lock itself.
  void Stop();

 private:
  bool StartThread();
  void RenderFrames();
  bool RenderIntoStore(const FrameInfo &frame, const std::atomic<bool> &cancel);

  std::mutex &mutex_;
  std::condition_variable &rendered_;
  std::condition_variable wanted_;  // a frame to render, or the thread to stop
  SceneGenerator scene_;       // used by the thread only (or inline when stopped)
  std::vector<uint16_t> store_;  // resized when the region's size changes, otherwise reused
  uint64_t last_job_ = 0;      // job numbers are never reused, not even across resets
  uint64_t wanted_job_ = 0;    // the job to render; 0: none
  uint64_t taken_job_ = 0;     // the job the thread took last
  uint64_t store_job_ = 0;     // the job whose finished frame store_ holds; 0: none
  FrameInfo wanted_frame_{};
  std::atomic<bool> cancel_{false};  // the job being rendered is no longer wanted
  std::thread thread_;
  bool running_ = false;
  bool stopped_ = false;  // for good: frames are rendered inline from then on
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_SCENE_RENDERER_H
