// The simulated camera's scene-drawing thread, its single-scan store and its run images.
#include "SceneRenderer.h"

#include <algorithm>
#include <system_error>

namespace atmcd_sim {

uint64_t SceneRenderer::Request(const FrameInfo &frame) {
  // Numbers rise from 1, so 0 stays free to mean no job.
  wanted_job_ = ++last_job_;
  wanted_frame_ = frame;
  cancel_.store(true, std::memory_order_relaxed);  // a dropped frame still drawn
  if (StartThread()) {
    wanted_.notify_all();
  } else {
    // No thread for it (the library is unloading, or none could be made): draw it now.
    const std::atomic<bool> never(false);
    // Runs with the simulator's lock held for the whole drawing and cannot be cancelled; the frame
    // is complete when Request returns.
    RenderIntoStore(frame, never);
    store_job_ = wanted_job_;
  }
  return wanted_job_;
}

void SceneRenderer::Discard() {
  wanted_job_ = 0;
  // cancel_ is shared by both kinds of drawing, so a run's image under way must be left alone.
  // Clearing wanted_job_ already keeps a late single-scan frame from being published.
  if (!drawing_stream_) cancel_.store(true, std::memory_order_relaxed);
}

void SceneRenderer::CopyTo(uint16_t *out, size_t pixels) const {
  std::copy_n(store_.data(), pixels, out);
}

bool SceneRenderer::WakeStream() {
  if (!StartThread()) return false;
  wanted_.notify_all();
  return true;
}

void SceneRenderer::CancelStream() {
  if (drawing_stream_) cancel_.store(true, std::memory_order_relaxed);
}

void SceneRenderer::Hold(bool on) {
  held_ = on;
  wanted_.notify_all();
}

bool SceneRenderer::StartThread() {
  if (running_) return true;
  if (stopped_) return false;
  try {
    // The new thread first blocks on the lock the caller holds, so it cannot see running_ before
    // it is set below.
    thread_ = std::thread(&SceneRenderer::RenderFrames, this);
  } catch (const std::system_error &) {
    return false;
  }
  running_ = true;
  return true;
}

bool SceneRenderer::RenderIntoStore(const FrameInfo &frame, const std::atomic<bool> &cancel) {
  size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  if (store_.size() != pixels) store_.resize(pixels);
  return scene_.Render(frame, store_.data(), cancel);
}

void SceneRenderer::RenderStreamJob(std::unique_lock<std::mutex> &lock,
                                    const StreamSource::JobInfo &job) {
  // Set before the lock is released, so that Discard and CancelStream can tell whose drawing
  // cancel_ would stop.
  drawing_stream_ = true;
  cancel_.store(false, std::memory_order_relaxed);
  lock.unlock();
  const size_t pixels = static_cast<size_t>(job.frame.width) * job.frame.height;
  if (stream_store_.size() < pixels) stream_store_.resize(pixels);
  bool finished = true;
  if (job.cheap) {
    scene_.RenderCheap(job.frame, stream_store_.data());
  } else {
    finished = scene_.Render(job.frame, stream_store_.data(), cancel_);
  }
  lock.lock();
  drawing_stream_ = false;
  // Called with the lock held again. The pixels lie in a buffer the next image overwrites, so the
  // source must take them during this call.
  source_->StreamJobDone(job, stream_store_.data(), finished);
}

void SceneRenderer::RenderFrames() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (wanted_job_ != 0 && wanted_job_ != taken_job_) {
      uint64_t job = taken_job_ = wanted_job_;
      FrameInfo frame = wanted_frame_;
      store_job_ = 0;  // store_ is overwritten from here on
      // Cleared under the lock when the job is taken; a Request or Discard arriving later sets it
      // again and is not lost.
      cancel_.store(false, std::memory_order_relaxed);
      while (held_ && !stopped_) {
        parked_ = true;
        wanted_.wait(lock);
      }
      parked_ = false;
      lock.unlock();
      bool finished = RenderIntoStore(frame, cancel_);
      lock.lock();
      // A drawing may finish just as its job is replaced, so the number is compared as well.
      if (finished && job == wanted_job_) {
        store_job_ = job;
        rendered_.notify_all();
      }
      continue;
    }
    // Tested after the wanted frame, so a stop still lets that frame be drawn.
    if (stopped_) {
      // Nothing left to draw; a later request renders inline.
      running_ = false;
      return;
    }
    auto wake = std::chrono::steady_clock::time_point::max();
    StreamSource::JobInfo job{};
    if (!held_ && source_ != nullptr && source_->TakeStreamJob(&job, &wake)) {
      RenderStreamJob(lock, job);
      continue;
    }
    // Without a wake time, or while held, only a notification ends the wait; the loop then checks
    // everything afresh, so a spurious wake does no harm.
    if (held_ || wake == std::chrono::steady_clock::time_point::max()) {
      wanted_.wait(lock);
    } else {
      wanted_.wait_until(lock, wake);
    }
  }
}

void SceneRenderer::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
    thread = std::move(thread_);
    wanted_.notify_all();
  }
  // Joined outside the lock, which the thread needs in order to finish. A second call finds
  // nothing to join.
  if (thread.joinable()) thread.join();
}

}  // namespace atmcd_sim
