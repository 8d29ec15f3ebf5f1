// The simulated camera in run till abort and kinetic series: acquisition into the circular
// buffer, its timing under each trigger, the waits and the image fetches by number.
#include "StreamRun.h"

#include <algorithm>
#include <cmath>

#include "ATMCD32D.h"
#include "SimCamera.h"

namespace atmcd_sim {

int StreamRun::TriggerMode() const { return camera_.settings_.trigger_mode; }

bool StreamRun::Instant() const { return camera_.clock_.Instant(); }

// The images a run still takes beyond those completed and in flight; a run till abort has no end.
int64_t StreamRun::ImagesLeft() const {
  if (series_ == 0) return INT64_MAX;
  return series_ - ring_.Completed() - in_flight_;
}

uint32_t StreamRun::Start() {
  const double now = camera_.clock_.Now();
  camera_.NoteAcquisitionStart(now);
  frame_ = camera_.DescribeFrame();
  // Tracked scene images are drawn at the fetch, track by track, as pattern images are.
  scene_ = camera_.frame_mode_ == 1 && camera_.frame_tracks_.empty();
  tracked_scene_ = camera_.frame_mode_ == 1 && !camera_.frame_tracks_.empty();
  first_index_ = camera_.next_index_;
  start_ = now;
  busy_ = camera_.UsedExposure() + camera_.ReadoutSeconds();
  cycle_ = camera_.StreamCycle();
  series_ =
      camera_.settings_.acquisition_mode == ATM_ACQ_MODE_KINETICS ? camera_.settings_.kinetics : 0;
  last_start_ = completed_start_ = -1.0;
  in_flight_ = 0;
  event_ = false;
  const int capacity = camera_.CircularBufferImages();
  // A transfer lands in the circular buffer, so it holds no more images than the buffer does.
  batch_images_ = std::min(camera_.settings_.dma_images, capacity);
  batch_seconds_ = camera_.settings_.dma_seconds;
  ring_.Start(capacity, batch_images_);
  camera_.last_run_total_ = 0;
  camera_.scan_.Forget();
  camera_.renderer_.Discard();
  StartDrawing();
  camera_.phase_ = AcquisitionPhase::kStreaming;
  // The first exposure follows a clean of the sensor, or the first pulse once the camera armed.
  if (TriggerMode() == ATM_TRIGGER_INTERNAL) Schedule(now + camera_.KeepCleanSeconds());
  if (camera_.PulseStartsExposure(true)) Schedule(now + camera_.ArmSeconds());
  camera_.Advance();
  return ATM_SUCCESS;
}

// Queues the next exposure start at or after `earliest` under the internal or external trigger;
// a line that does not pulse starts none.
void StreamRun::Schedule(double earliest) {
  if (in_flight_ >= kMaxInFlight || ImagesLeft() <= 0) return;
  double start = earliest;
  if (camera_.PulseStartsExposure(last_start_ < 0) && !Instant()) {
    if (!camera_.line_.Pulses()) return;
    start = camera_.line_.NextPulse(earliest);
  }
  QueueExposure(start);
}

FrameInfo StreamRun::PopExposure() {
  const FrameInfo info = flight_[0];
  std::copy(starts_ + 1, starts_ + in_flight_, starts_);
  std::copy(flight_ + 1, flight_ + in_flight_, flight_);
  --in_flight_;
  return info;
}

FrameInfo StreamRun::ImageInfo(int64_t number, double start) const {
  FrameInfo image = frame_;
  image.index = first_index_ + number - 1;
  image.scene_time = frame_.scene_time + (start - start_);
  image.exposure_start = start;
  image.temperature = camera_.cooling_.At(start + busy_);
  // Dark current halves every 6 degrees of cooling.
  image.dark_current =
      camera_.model_.dark_current_20c * std::exp2((image.temperature - 20.0) / 6.0);
  return image;
}

// The image is known from the start of its exposure, so a scene image is drawn while it exposes.
void StreamRun::QueueExposure(double start) {
  const int64_t number = ring_.Completed() + in_flight_ + 1;
  flight_[in_flight_] = ImageInfo(number, start);
  starts_[in_flight_++] = start;
  last_start_ = start;
  if (scene_) camera_.renderer_.WakeStream();
}

// The trigger line's rate changed: an exposure that has not begun yet follows the new pulses.
void StreamRun::Reschedule() {
  if (!camera_.PulseStartsExposure(last_start_ < 0)) return;
  const double now = camera_.clock_.Now();
  if (in_flight_ > 0 && starts_[in_flight_ - 1] > now) {
    --in_flight_;
    last_start_ = in_flight_ > 0 ? starts_[in_flight_ - 1] : completed_start_;
  }
  if (in_flight_ == 0) {
    const double earliest = last_start_ < 0 ? start_ + camera_.ArmSeconds() : last_start_ + cycle_;
    Schedule(std::max(now, earliest));
  }
  camera_.changed_.notify_all();
}

// The image waits in the camera's transfer; the transfer goes once it holds the run's number of
// images or its time since the first of them has passed, whichever comes first.
void StreamRun::CompleteImage(const FrameInfo &info, double start) {
  const double done = start + busy_;
  if (ring_.Waiting() > 0 && done > batch_deadline_) Deliver(batch_deadline_);
  FrameInfo &image = ring_.Push();
  image = info;
  completed_start_ = start;
  camera_.next_index_ = image.index + 1;
  camera_.scene_time_ = image.scene_time + busy_;
  if (ring_.Waiting() == 1) batch_deadline_ = done + batch_seconds_;
  // On the instant clock every transfer time has passed at once.
  if (ring_.Waiting() >= batch_images_ || Instant()) Deliver(done);
  if (series_ > 0 && ring_.Completed() >= series_) EndSeries(done);
}

// The series' last image goes to the computer at once and the camera is idle; its images stay
// in the buffer for the fetches.
void StreamRun::EndSeries(double done) {
  Deliver(done);
  in_flight_ = 0;
  camera_.phase_ = AcquisitionPhase::kIdle;
  camera_.changed_.notify_all();
}

void StreamRun::Deliver(double at) {
  const int64_t images = ring_.Deliver();
  if (images == 0) return;
  camera_.frames_acquired_ += images;
  camera_.last_run_total_ = ring_.Total();
  camera_.completed_at_ = at;
  event_ = true;
  camera_.changed_.notify_all();
}

// Completes every image whose exposure and readout ended by `now`, in order, and delivers what
// waited its time. After a long gap only the images the buffer can still hold are made one by
// one; the rest are counted.
void StreamRun::Advance(double now) {
  const bool periodic = TriggerMode() != ATM_TRIGGER_SOFTWARE;
  // The instant clock makes an image per wait.
  while (!(Instant() && periodic) && in_flight_ > 0) {
    const double start = starts_[0];
    if (!Instant() && start + busy_ > now) break;
    const FrameInfo info = PopExposure();
    const bool internal = TriggerMode() == ATM_TRIGGER_INTERNAL;
    if (internal && in_flight_ == 0) {
      const double behind = (now - busy_ - start) / cycle_;
      // A series' last image is always made.
      const int64_t passed =
          std::min(static_cast<int64_t>(std::floor(behind)) - ring_.Capacity() - batch_images_ - 1,
                   ImagesLeft() - 1);
      if (cycle_ > 0 && passed > 0) {
        // Whole cycles the buffer cannot hold: counted and numbered, never stored.
        if (ring_.Waiting() > 0) Deliver(batch_deadline_);
        ring_.Skip(passed);
        camera_.frames_acquired_ += passed;
        const double late_start = start + static_cast<double>(passed) * cycle_;
        CompleteImage(ImageInfo(ring_.Completed() + 1, late_start), late_start);
        if (camera_.phase_ != AcquisitionPhase::kStreaming) break;
        Schedule(late_start + cycle_);
        continue;
      }
    }
    CompleteImage(info, start);
    if (camera_.phase_ != AcquisitionPhase::kStreaming) break;
    if (periodic && in_flight_ == 0) Schedule(start + cycle_);
  }
  if (ring_.Waiting() > 0 && (Instant() || now >= batch_deadline_)) {
    Deliver(batch_deadline_);
  }
}

// Images still in the camera's transfer never reach the computer: they are not counted, and the
// acquisition numbers go on from the last image delivered.
void StreamRun::End() {
  camera_.next_index_ -= ring_.DropWaiting();
  in_flight_ = 0;
  event_ = false;
}

// One exposure per trigger; the next trigger is taken once a cycle has passed since the last.
uint32_t StreamRun::SendTrigger() {
  if (TriggerMode() != ATM_TRIGGER_SOFTWARE) return ATM_INVALID_MODE;
  if (camera_.phase_ != AcquisitionPhase::kStreaming) return ATM_IDLE;
  const double now = camera_.clock_.Now();
  const bool busy = !Instant() && last_start_ >= 0 && now < last_start_ + cycle_;
  if (busy || in_flight_ >= kMaxInFlight || ImagesLeft() <= 0) return ATM_ERROR_ACK;
  QueueExposure(now);
  camera_.Advance();
  camera_.changed_.notify_all();
  return ATM_SUCCESS;
}

// A wait takes the event of any image completed since the last wait. On the instant clock the
// camera completes an image for a wait that finds none, unless it waits for a trigger.
uint32_t StreamRun::Wait(Lock &lock, int timeout_ms) {
  const WaitLimit limit(timeout_ms);
  const uint64_t interruptions = camera_.interruptions_;
  for (;;) {
    camera_.Advance();
    if (camera_.interruptions_ != interruptions || !camera_.initialized_) return ATM_NO_NEW_DATA;
    if (event_) {
      event_ = false;
      return ATM_SUCCESS;
    }
    // Ended without an abort (a shut-down, a new model): no image will come. A run that
    // stopped by itself leaves the wait to its end.
    const bool streaming = camera_.phase_ == AcquisitionPhase::kStreaming;
    if (!streaming && camera_.stopped_status_ == 0) return ATM_NO_NEW_DATA;
    if (streaming && Instant() && TriggerMode() != ATM_TRIGGER_SOFTWARE &&
        (TriggerMode() == ATM_TRIGGER_INTERNAL || camera_.line_.Pulses())) {
      // The exposure queued next, on the camera's schedule.
      if (in_flight_ == 0) Schedule(camera_.clock_.Now());
      const double start = starts_[0];
      const FrameInfo info = PopExposure();
      CompleteImage(info, start);
      if (camera_.phase_ == AcquisitionPhase::kStreaming && in_flight_ == 0) {
        Schedule(start + cycle_);
      }
      event_ = false;
      return ATM_SUCCESS;
    }
    Clock::time_point wake = Clock::time_point::max();
    if (in_flight_ > 0 && !Instant()) {
      wake = camera_.clock_.RealTimeAt(starts_[0] + busy_);
    }
    if (ring_.Waiting() > 0 && !Instant()) {
      wake = std::min(wake, camera_.clock_.RealTimeAt(batch_deadline_));
    }
    // Unlike a single scan's, this wait ends whenever the timer wakes it.
    if (!limit.Sleep(camera_.changed_, lock, wake, Wake::kByTimer)) return ATM_NO_NEW_DATA;
  }
}

uint32_t StreamRun::GetNumberNewImages(int32_t *first, int32_t *last) {
  if (first == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (last == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  int64_t oldest = 0, newest = 0;
  if (!ring_.NewRange(&oldest, &newest)) return ATM_NO_NEW_DATA;
  *first = static_cast<int32_t>(oldest);
  *last = static_cast<int32_t>(newest);
  return ATM_SUCCESS;
}

uint32_t StreamRun::GetNumberAvailableImages(int32_t *first, int32_t *last) {
  if (first == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (last == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  if (ring_.Total() == 0) return ATM_NO_NEW_DATA;
  *first = static_cast<int32_t>(ring_.FirstHeld());
  *last = static_cast<int32_t>(ring_.Total());
  return ATM_SUCCESS;
}

uint32_t StreamRun::GetOldestImage16(Lock &lock, uint16_t *buffer, uint32_t pixels) {
  const uint64_t expected =
      static_cast<uint64_t>(frame_.width) * static_cast<uint64_t>(frame_.height);
  int64_t oldest = 0, newest = 0;
  do {
    if (pixels != expected) return ATM_INVALID_SIZE;
    if (!ring_.NewRange(&oldest, &newest)) return ATM_NO_NEW_DATA;
    if (buffer == nullptr && pixels > 0) return ATM_INVALID_FIRST_ARGUMENT;
  } while (!ImagesDrawn(lock, oldest, oldest));
  CopyImage(oldest, buffer);
  ring_.MarkRetrieved(oldest);
  return ATM_SUCCESS;
}

uint32_t StreamRun::GetImages16(Lock &lock, int32_t first, int32_t last, uint16_t *buffer,
                                uint32_t size, int32_t *validfirst, int32_t *validlast) {
  if (validfirst == nullptr) return ATM_INVALID_FIFTH_ARGUMENT;
  if (validlast == nullptr) return ATM_INVALID_SIXTH_ARGUMENT;
  const uint64_t per_image =
      static_cast<uint64_t>(frame_.width) * static_cast<uint64_t>(frame_.height);
  do {
    // The series is out of range: overwritten, not yet acquired, or no series at all.
    if (first < 1 || first > last || ring_.Find(first) == nullptr || last > ring_.Total()) {
      return ATM_GENERAL_ERROR;
    }
    const uint64_t images = static_cast<uint64_t>(int64_t{last} - first + 1);
    if (buffer == nullptr) return ATM_INVALID_THIRD_ARGUMENT;
    if (size != per_image * images) return ATM_INVALID_FOURTH_ARGUMENT;
  } while (!ImagesDrawn(lock, first, last));
  for (int64_t image = first; image <= last; ++image) {
    CopyImage(image, buffer + static_cast<size_t>(image - first) * per_image);
  }
  ring_.MarkRetrieved(last);
  *validfirst = first;
  *validlast = last;
  return ATM_SUCCESS;
}

// In run till abort the most recent image is the newest in the buffer; fetching it retrieves
// nothing.
uint32_t StreamRun::GetNewestImage16(Lock &lock, uint16_t *buffer, uint32_t pixels) {
  const uint64_t expected =
      static_cast<uint64_t>(frame_.width) * static_cast<uint64_t>(frame_.height);
  do {
    if (pixels != expected) return ATM_INVALID_SIZE;
    if (buffer == nullptr && pixels > 0) return ATM_INVALID_FIRST_ARGUMENT;
    if (ring_.Total() == 0) return ATM_NO_NEW_DATA;
  } while (!ImagesDrawn(lock, ring_.Total(), ring_.Total()));
  CopyImage(ring_.Total(), buffer);
  return ATM_SUCCESS;
}

int64_t StreamRun::LastImageIndex() const {
  return ring_.Total() > 0 ? first_index_ + ring_.Total() - 1 : -1;
}

}  // namespace atmcd_sim
