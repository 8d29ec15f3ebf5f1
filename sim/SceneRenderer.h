// Scene frames of the simulated camera, drawn on a thread of their own: the single scan's frame
// while the camera exposes, and the images of a run till abort as the camera takes them.
#ifndef ATMCD_SIM_SCENE_RENDERER_H
#define ATMCD_SIM_SCENE_RENDERER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "FrameGenerator.h"

namespace atmcd_sim {

// The images of a run till abort to draw: the camera's, asked with the simulator's lock held.
class StreamSource {
 public:
  struct JobInfo {
    FrameInfo frame;
    bool cheap;      // the drawing fell behind the camera: a cheaper frame
    int64_t image;   // its number in the run
    uint64_t run;
  };
  // The next image to draw; false when there is none now, with *wake the time to ask again
  // (time_point::max(): when woken).
  virtual bool TakeStreamJob(JobInfo *job, std::chrono::steady_clock::time_point *wake) = 0;
  // The job's pixels, for the camera to keep; finished false: the drawing was given up.
  virtual void StreamJobDone(const JobInfo &job, const uint16_t *pixels, bool finished) = 0;

 protected:
  ~StreamSource() = default;
};

// At most one single-scan frame is wanted at a time (a new acquisition makes the last frame
// unfetchable), so one store suffices: the thread writes it only between taking a job and
// publishing it, and a fetch reads it only while it holds the job fetched. A run's images are
// drawn into a store of the thread's own and handed to the camera under the lock. Every call but
// Stop holds the simulator's lock; the thread takes it too and releases it while it draws.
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

  // Where the images of a run come from; set once.
  void SetStreamSource(StreamSource *source) { source_ = source; }
  // The source may have an image to draw. False: no thread draws them (the caller draws).
  bool WakeStream();
  // The run's image being drawn is no longer wanted.
  void CancelStream();

  // For tests: while held the thread takes no run image and parks with a single scan's frame it
  // took, before drawing it.
  void Hold(bool on);
  bool Parked() const { return parked_; }

  // Lets the thread finish the frame still wanted and joins it; later frames are drawn on the
  // caller's thread. For library unload; takes the lock itself.
  void Stop();

 private:
  bool StartThread();
  void RenderFrames();
  bool RenderIntoStore(const FrameInfo &frame, const std::atomic<bool> &cancel);
  void RenderStreamJob(std::unique_lock<std::mutex> &lock, const StreamSource::JobInfo &job);

  std::mutex &mutex_;
  std::condition_variable &rendered_;
  std::condition_variable wanted_;  // a frame to render, an image to draw, or the thread to stop
  SceneGenerator scene_;       // used by the thread only (or inline when stopped)
  std::vector<uint16_t> store_;  // resized when the region's size changes, otherwise reused
  std::vector<uint16_t> stream_store_;  // the run's image being drawn; the thread's alone
  uint64_t last_job_ = 0;      // job numbers are never reused, not even across resets
  uint64_t wanted_job_ = 0;    // the job to render; 0: none
  uint64_t taken_job_ = 0;     // the job the thread took last
  uint64_t store_job_ = 0;     // the job whose finished frame store_ holds; 0: none
  FrameInfo wanted_frame_{};
  StreamSource *source_ = nullptr;
  std::atomic<bool> cancel_{false};  // the job being rendered is no longer wanted
  bool drawing_stream_ = false;      // the job being rendered is a run's image
  std::thread thread_;
  bool running_ = false;
  bool stopped_ = false;  // for good: frames are rendered inline from then on
  bool held_ = false;
  bool parked_ = false;
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_SCENE_RENDERER_H
