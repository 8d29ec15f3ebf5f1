// The simulated camera's scene images in run till abort: drawn on the renderer's thread as the
// camera takes them, kept by slot of the circular buffer, and cheaper where the drawing falls
// behind, so the camera's clock never waits for it.
#include <algorithm>
#include <cstring>

#include "ATMCD32D.h"
#include "SimCamera.h"
#include "StreamRun.h"

namespace atmcd_sim {

namespace {

size_t ImagePixels(const FrameInfo &frame) {
  return static_cast<size_t>(std::max(frame.width, 0)) *
         static_cast<size_t>(std::max(frame.height, 0));
}

}  // namespace

// Every run draws into slots of its own: the held images, those waiting for their transfer and
// those in flight, so an image is drawn before it completes without spoiling one still held.
void StreamRun::StartDrawing() {
  ++run_;
  next_draw_ = 1;
  camera_.renderer_.CancelStream();
  if (!scene_) return;
  slots_ = ring_.Capacity() + batch_images_ + kMaxInFlight;
  const size_t wanted = static_cast<size_t>(slots_) * ImagePixels(frame_);
  if (wanted > pixels_size_) {
    pixels_.reset(new uint16_t[wanted]);
    pixels_size_ = wanted;
  }
  drawn_.assign(static_cast<size_t>(slots_), 0);
  camera_.renderer_.WakeStream();
}

uint16_t *StreamRun::Slot(int64_t image) {
  return pixels_.get() + static_cast<size_t>((image - 1) % slots_) * ImagePixels(frame_);
}

// In order of the images: a completed one still kept, else the oldest in flight not yet drawn.
bool StreamRun::TakeStreamJob(JobInfo *job, Clock::time_point *wake) {
  *wake = Clock::time_point::max();
  if (!scene_ || drawn_.empty()) return false;
  camera_.Advance();
  const double now = camera_.clock_.Now();
  next_draw_ = std::max(next_draw_, ring_.LowestStored());
  const int64_t image = next_draw_;
  const FrameInfo *frame = ring_.FindStored(image);
  double start = 0.0;
  if (frame != nullptr) {
    start = start_ + (frame->scene_time - frame_.scene_time);
  } else {
    const int64_t position = image - ring_.Completed() - 1;
    const bool streaming = camera_.phase_ == AcquisitionPhase::kStreaming;
    if (!streaming || position >= in_flight_) {
      // The next exposure is queued when the oldest in flight completes.
      if (streaming && in_flight_ > 0 && !Instant()) {
        *wake = camera_.clock_.RealTimeAt(starts_[0] + busy_);
      }
      return false;
    }
    start = starts_[position];
    // Until it begins, an exposure on the external line moves with the line's rate.
    if (camera_.PulseStartsExposure(true) && start > now && !Instant()) {
      *wake = camera_.clock_.RealTimeAt(start);
      return false;
    }
    frame = &flight_[position];
  }
  job->frame = *frame;
  job->image = image;
  job->run = run_;
  // Completed more than a cycle ago: the drawing is behind the camera and catches up cheaply.
  job->cheap = !Instant() && now > start + busy_ + cycle_;
  ++next_draw_;
  return true;
}

void StreamRun::StreamJobDone(const JobInfo &job, const uint16_t *pixels, bool finished) {
  if (job.run != run_) return;
  camera_.changed_.notify_all();
  if (!finished) {
    next_draw_ = std::min(next_draw_, job.image);
    return;
  }
  // Overwritten, or dropped by an abort, while it was drawn.
  if (job.image < ring_.LowestStored() || job.image > ring_.Completed() + in_flight_) return;
  std::memcpy(Slot(job.image), pixels, ImagePixels(frame_) * sizeof(uint16_t));
  drawn_[static_cast<size_t>((job.image - 1) % slots_)] = job.image;
  if (job.cheap) ++cheap_frames_;
}

bool StreamRun::ImagesDrawn(Lock &lock, int64_t first, int64_t last) {
  if (!scene_) return true;
  auto drawn = [this](int64_t image) {
    return drawn_[static_cast<size_t>((image - 1) % slots_)] == image;
  };
  bool all = true;
  for (int64_t image = first; all && image <= last; ++image) all = drawn(image);
  if (all) return true;
  if (!camera_.renderer_.WakeStream()) {
    // No thread draws any more (the library is unloading): the fetch draws what is missing.
    for (int64_t image = first; image <= last; ++image) {
      if (drawn(image)) continue;
      camera_.stream_generator_.Generate(*ring_.FindStored(image), Slot(image));
      drawn_[static_cast<size_t>((image - 1) % slots_)] = image;
    }
    return true;
  }
  camera_.changed_.wait(lock);
  return false;
}

// Pattern images are made at the fetch, as in single scan; scene images were drawn before,
// unless they are tracks.
void StreamRun::CopyImage(int64_t image, uint16_t *out) {
  if (scene_) {
    std::memcpy(out, Slot(image), ImagePixels(frame_) * sizeof(uint16_t));
  } else if (tracked_scene_) {
    camera_.GenerateFrame(*ring_.Find(image), camera_.stream_generator_, out);
  } else {
    camera_.GenerateFrame(*ring_.Find(image), camera_.pattern_, out);
  }
}

}  // namespace atmcd_sim
