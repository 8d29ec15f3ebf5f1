// The simulated camera's scene-drawing thread and its one frame store.
#include "SceneRenderer.h"

#include <algorithm>
#include <system_error>

namespace atmcd_sim {

uint64_t SceneRenderer::Request(const FrameInfo &frame) {
  wanted_job_ = ++last_job_;
  wanted_frame_ = frame;
  cancel_.store(true, std::memory_order_relaxed);  // a dropped frame still drawn
  if (StartThread()) {
    wanted_.notify_one();
  } else {
    // No thread for it (the library is unloading, or none could be made): draw it now.
    const std::atomic<bool> never(false);
    RenderIntoStore(frame, never);
    store_job_ = wanted_job_;
  }
  return wanted_job_;
}

void SceneRenderer::Discard() {
  wanted_job_ = 0;
  cancel_.store(true, std::memory_order_relaxed);
}

void SceneRenderer::CopyTo(uint16_t *out, size_t pixels) const {
  std::copy_n(store_.data(), pixels, out);
}

bool SceneRenderer::StartThread() {
  if (running_) return true;
  if (stopped_) return false;
  try {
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

void SceneRenderer::RenderFrames() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wanted_.wait(lock, [this] {
      return (wanted_job_ != 0 && wanted_job_ != taken_job_) || stopped_;
    });
    if (wanted_job_ == 0 || wanted_job_ == taken_job_) {
      // Stopped with nothing left to draw; a later request renders inline.
      running_ = false;
      return;
    }
    uint64_t job = taken_job_ = wanted_job_;
    FrameInfo frame = wanted_frame_;
    store_job_ = 0;  // store_ is overwritten from here on
    cancel_.store(false, std::memory_order_relaxed);
    lock.unlock();
    bool finished = RenderIntoStore(frame, cancel_);
    lock.lock();
    if (finished && job == wanted_job_) {
      store_job_ = job;
      rendered_.notify_all();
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
  if (thread.joinable()) thread.join();
}

}  // namespace atmcd_sim
