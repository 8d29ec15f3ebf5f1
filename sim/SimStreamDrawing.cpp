// The simulated camera's scene images in run till abort: drawn on the renderer's thread as the
// camera takes them, kept by slot of the circular buffer, and cheaper where the drawing falls
// behind, so the camera's clock never waits for it.
#include <algorithm>
#include <cstring>

#include "ATMCD32D.h"
#include "SimCamera.h"

namespace atmcd_sim {

namespace {

size_t ImagePixels(const FrameInfo &frame) {
  return static_cast<size_t>(std::max(frame.width, 0)) *
         static_cast<size_t>(std::max(frame.height, 0));
}

}  // namespace

// Every run draws into slots of its own: the held images, those waiting for their transfer and
// those in flight, so an image is drawn before it completes without spoiling one still held.
void SimCamera::StartStreamDrawing() {
  ++stream_run_;
  stream_next_draw_ = 1;
  renderer_.CancelStream();
  if (!stream_scene_) return;
  stream_slots_ = ring_.Capacity() + stream_batch_images_ + kMaxInFlight;
  const size_t wanted = static_cast<size_t>(stream_slots_) * ImagePixels(stream_frame_);
  if (wanted > stream_pixels_size_) {
    stream_pixels_.reset(new uint16_t[wanted]);
    stream_pixels_size_ = wanted;
  }
  stream_drawn_.assign(static_cast<size_t>(stream_slots_), 0);
  renderer_.WakeStream();
}

uint16_t *SimCamera::StreamSlot(int64_t image) {
  return stream_pixels_.get() +
         static_cast<size_t>((image - 1) % stream_slots_) * ImagePixels(stream_frame_);
}

// In order of the images: a completed one still kept, else the oldest in flight not yet drawn.
bool SimCamera::TakeStreamJob(JobInfo *job, Clock::time_point *wake) {
  *wake = Clock::time_point::max();
  if (!stream_scene_ || stream_drawn_.empty()) return false;
  Advance();
  const double now = clock_.Now();
  stream_next_draw_ = std::max(stream_next_draw_, ring_.LowestStored());
  const int64_t image = stream_next_draw_;
  const FrameInfo *frame = ring_.FindStored(image);
  double start = 0.0;
  if (frame != nullptr) {
    start = stream_start_ + (frame->scene_time - stream_frame_.scene_time);
  } else {
    const int64_t position = image - ring_.Completed() - 1;
    const bool streaming = phase_ == AcquisitionPhase::kStreaming;
    if (!streaming || position >= stream_in_flight_) {
      // The next exposure is queued when the oldest in flight completes.
      if (streaming && stream_in_flight_ > 0 && !clock_.Instant()) {
        *wake = clock_.RealTimeAt(stream_starts_[0] + stream_busy_);
      }
      return false;
    }
    start = stream_starts_[position];
    // Until it begins, an exposure on the external line moves with the line's rate.
    if (PulseStartsExposure(true) && start > now && !clock_.Instant()) {
      *wake = clock_.RealTimeAt(start);
      return false;
    }
    frame = &stream_flight_[position];
  }
  job->frame = *frame;
  job->image = image;
  job->run = stream_run_;
  // Completed more than a cycle ago: the drawing is behind the camera and catches up cheaply.
  job->cheap = !clock_.Instant() && now > start + stream_busy_ + stream_cycle_;
  ++stream_next_draw_;
  return true;
}

void SimCamera::StreamJobDone(const JobInfo &job, const uint16_t *pixels, bool finished) {
  if (job.run != stream_run_) return;
  changed_.notify_all();
  if (!finished) {
    stream_next_draw_ = std::min(stream_next_draw_, job.image);
    return;
  }
  // Overwritten, or dropped by an abort, while it was drawn.
  if (job.image < ring_.LowestStored() || job.image > ring_.Completed() + stream_in_flight_) return;
  std::memcpy(StreamSlot(job.image), pixels, ImagePixels(stream_frame_) * sizeof(uint16_t));
  stream_drawn_[static_cast<size_t>((job.image - 1) % stream_slots_)] = job.image;
  if (job.cheap) ++cheap_frames_;
}

bool SimCamera::StreamImagesDrawn(Lock &lock, int64_t first, int64_t last) {
  if (!stream_scene_) return true;
  auto drawn = [this](int64_t image) {
    return stream_drawn_[static_cast<size_t>((image - 1) % stream_slots_)] == image;
  };
  bool all = true;
  for (int64_t image = first; all && image <= last; ++image) all = drawn(image);
  if (all) return true;
  if (!renderer_.WakeStream()) {
    // No thread draws any more (the library is unloading): the fetch draws what is missing.
    for (int64_t image = first; image <= last; ++image) {
      if (drawn(image)) continue;
      stream_generator_.Generate(*ring_.FindStored(image), StreamSlot(image));
      stream_drawn_[static_cast<size_t>((image - 1) % stream_slots_)] = image;
    }
    return true;
  }
  changed_.wait(lock);
  return false;
}

// Pattern images are made at the fetch, as in single scan; scene images were drawn before,
// unless they are tracks.
void SimCamera::CopyStreamImage(int64_t image, uint16_t *out) {
  if (stream_scene_) {
    std::memcpy(out, StreamSlot(image), ImagePixels(stream_frame_) * sizeof(uint16_t));
  } else if (stream_tracked_scene_) {
    GenerateFrame(*ring_.Find(image), stream_generator_, out);
  } else {
    GenerateFrame(*ring_.Find(image), pattern_, out);
  }
}

}  // namespace atmcd_sim
