// The simulated camera in run till abort and kinetic series: acquisition into the circular
// buffer, its timing under each trigger, the waits and the image fetches by number.
#include <algorithm>
#include <cmath>

#include "ATMCD32D.h"
#include "SimCamera.h"

namespace atmcd_sim {

namespace {

// However small the images, the buffer's bookkeeping stays bounded.
constexpr int kMaxBufferImages = 1 << 16;

}  // namespace

// A kinetic series runs as run till abort does, but stops by itself after its images.
bool SimCamera::IsStreamMode() const {
  return settings_.acquisition_mode == ATM_ACQ_MODE_RUN_TILL_ABORT ||
         settings_.acquisition_mode == ATM_ACQ_MODE_KINETICS;
}

// The images a run still takes beyond those completed and in flight; a run till abort has no end.
int64_t SimCamera::StreamImagesLeft() const {
  if (stream_series_ == 0) return INT64_MAX;
  return stream_series_ - ring_.Completed() - stream_in_flight_;
}

// With frame transfer the next exposure runs while the last image is read out, so the cycle is
// the longer of the two; without it, the sensor's clean, the exposure and the readout one after
// the other. A longer kinetic cycle asked for is kept.
double SimCamera::StreamCycle() const {
  const double exposure = UsedExposure();
  const double readout = ReadoutSeconds();
  const double fastest = settings_.frame_transfer ? std::max(exposure, readout)
                                                  : CleanBeforeExposure() + exposure + readout;
  return std::max(fastest, settings_.kinetic_cycle);
}

uint32_t SimCamera::SetKineticCycleTime(float seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.kinetic_cycle = seconds;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetDMAParameters(int max_images_per_dma, float seconds_per_dma) {
  if (max_images_per_dma < 1) return ATM_INVALID_FIRST_ARGUMENT;
  if (!std::isfinite(seconds_per_dma) || seconds_per_dma < 0) return ATM_INVALID_SECOND_ARGUMENT;
  settings_.dma_images = max_images_per_dma;
  settings_.dma_seconds = seconds_per_dma;
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetKeepCleanTime(float *seconds) {
  if (seconds == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *seconds = static_cast<float>(KeepCleanSeconds());
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetReadOutTime(float *seconds) {
  if (seconds == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *seconds = static_cast<float>(ReadoutSeconds());
  return ATM_SUCCESS;
}

void SimCamera::SetCircularBufferSize(int images) {
  if (images >= 1) model_.circular_buffer_images = images;
}

// The SDK's memory is fixed, so smaller images fit more of them.
int SimCamera::CircularBufferImages() const {
  if (model_.circular_buffer_images > 0) return model_.circular_buffer_images;
  const FrameInfo frame = DescribeFrame();
  const double bytes = std::max(1.0, static_cast<double>(frame.width) * frame.height) * 2.0;
  const double images = std::floor(model_.circular_buffer_bytes / bytes);
  return static_cast<int>(std::clamp(images, 1.0, static_cast<double>(kMaxBufferImages)));
}

int64_t SimCamera::LastFrameIndex() const {
  if (ring_.Total() > 0) return stream_first_index_ + ring_.Total() - 1;
  return frame_ready_ ? frame_.index : -1;
}

uint32_t SimCamera::StartStream() {
  const double now = clock_.Now();
  NoteAcquisitionStart(now);
  stream_frame_ = DescribeFrame();
  // Tracked scene images are drawn at the fetch, track by track, as pattern images are.
  stream_scene_ = frame_mode_ == 1 && frame_tracks_.empty();
  stream_tracked_scene_ = frame_mode_ == 1 && !frame_tracks_.empty();
  stream_first_index_ = next_index_;
  stream_start_ = now;
  stream_busy_ = UsedExposure() + ReadoutSeconds();
  stream_cycle_ = StreamCycle();
  stream_series_ = settings_.acquisition_mode == ATM_ACQ_MODE_KINETICS ? settings_.kinetics : 0;
  stream_last_start_ = stream_completed_start_ = -1.0;
  stream_in_flight_ = 0;
  stream_event_ = false;
  const int capacity = CircularBufferImages();
  // A transfer lands in the circular buffer, so it holds no more images than the buffer does.
  stream_batch_images_ = std::min(settings_.dma_images, capacity);
  stream_batch_seconds_ = settings_.dma_seconds;
  ring_.Start(capacity, stream_batch_images_);
  last_run_total_ = 0;
  frame_ready_ = event_set_ = false;
  renderer_.Discard();
  StartStreamDrawing();
  phase_ = AcquisitionPhase::kStreaming;
  // The first exposure follows a clean of the sensor, or the first pulse once the camera armed.
  if (settings_.trigger_mode == ATM_TRIGGER_INTERNAL) ScheduleStream(now + KeepCleanSeconds());
  if (PulseStartsExposure(true)) ScheduleStream(now + ArmSeconds());
  Advance();
  return ATM_SUCCESS;
}

// Queues the next exposure start at or after `earliest` under the internal or external trigger;
// a line that does not pulse starts none.
void SimCamera::ScheduleStream(double earliest) {
  if (stream_in_flight_ >= kMaxInFlight || StreamImagesLeft() <= 0) return;
  double start = earliest;
  if (PulseStartsExposure(stream_last_start_ < 0) && !clock_.Instant()) {
    if (!line_.Pulses()) return;
    start = line_.NextPulse(earliest);
  }
  QueueStreamExposure(start);
}

FrameInfo SimCamera::PopStreamExposure() {
  const FrameInfo info = stream_flight_[0];
  std::copy(stream_starts_ + 1, stream_starts_ + stream_in_flight_, stream_starts_);
  std::copy(stream_flight_ + 1, stream_flight_ + stream_in_flight_, stream_flight_);
  --stream_in_flight_;
  return info;
}

FrameInfo SimCamera::StreamImageInfo(int64_t number, double start) const {
  FrameInfo image = stream_frame_;
  image.index = stream_first_index_ + number - 1;
  image.scene_time = stream_frame_.scene_time + (start - stream_start_);
  image.exposure_start = start;
  image.temperature = cooling_.At(start + stream_busy_);
  // Dark current halves every 6 degrees of cooling.
  image.dark_current = model_.dark_current_20c * std::exp2((image.temperature - 20.0) / 6.0);
  return image;
}

// The image is known from the start of its exposure, so a scene image is drawn while it exposes.
void SimCamera::QueueStreamExposure(double start) {
  const int64_t number = ring_.Completed() + stream_in_flight_ + 1;
  stream_flight_[stream_in_flight_] = StreamImageInfo(number, start);
  stream_starts_[stream_in_flight_++] = start;
  stream_last_start_ = start;
  if (stream_scene_) renderer_.WakeStream();
}

// The trigger line's rate changed: an exposure that has not begun yet follows the new pulses.
void SimCamera::RescheduleStream() {
  if (!PulseStartsExposure(stream_last_start_ < 0)) return;
  const double now = clock_.Now();
  if (stream_in_flight_ > 0 && stream_starts_[stream_in_flight_ - 1] > now) {
    --stream_in_flight_;
    stream_last_start_ =
        stream_in_flight_ > 0 ? stream_starts_[stream_in_flight_ - 1] : stream_completed_start_;
  }
  if (stream_in_flight_ == 0) {
    const double earliest = stream_last_start_ < 0 ? stream_start_ + ArmSeconds()
                                                   : stream_last_start_ + stream_cycle_;
    ScheduleStream(std::max(now, earliest));
  }
  changed_.notify_all();
}

// The image waits in the camera's transfer; the transfer goes once it holds the run's number of
// images or its time since the first of them has passed, whichever comes first.
void SimCamera::CompleteStreamImage(const FrameInfo &info, double start) {
  const double done = start + stream_busy_;
  if (ring_.Waiting() > 0 && done > stream_batch_deadline_) DeliverStream(stream_batch_deadline_);
  FrameInfo &image = ring_.Push();
  image = info;
  stream_completed_start_ = start;
  next_index_ = image.index + 1;
  scene_time_ = image.scene_time + stream_busy_;
  if (ring_.Waiting() == 1) stream_batch_deadline_ = done + stream_batch_seconds_;
  // On the instant clock every transfer time has passed at once.
  if (ring_.Waiting() >= stream_batch_images_ || clock_.Instant()) DeliverStream(done);
  if (stream_series_ > 0 && ring_.Completed() >= stream_series_) EndSeries(done);
}

// The series' last image goes to the computer at once and the camera is idle; its images stay
// in the buffer for the fetches.
void SimCamera::EndSeries(double done) {
  DeliverStream(done);
  stream_in_flight_ = 0;
  phase_ = AcquisitionPhase::kIdle;
  changed_.notify_all();
}

void SimCamera::DeliverStream(double at) {
  const int64_t images = ring_.Deliver();
  if (images == 0) return;
  frames_acquired_ += images;
  last_run_total_ = ring_.Total();
  completed_at_ = at;
  stream_event_ = true;
  changed_.notify_all();
}

// Completes every image whose exposure and readout ended by `now`, in order, and delivers what
// waited its time. After a long gap only the images the buffer can still hold are made one by
// one; the rest are counted.
void SimCamera::AdvanceStream(double now) {
  const bool periodic = settings_.trigger_mode != ATM_TRIGGER_SOFTWARE;
  // The instant clock makes an image per wait.
  while (!(clock_.Instant() && periodic) && stream_in_flight_ > 0) {
    const double start = stream_starts_[0];
    if (!clock_.Instant() && start + stream_busy_ > now) break;
    const FrameInfo info = PopStreamExposure();
    const bool internal = settings_.trigger_mode == ATM_TRIGGER_INTERNAL;
    if (internal && stream_in_flight_ == 0) {
      const double behind = (now - stream_busy_ - start) / stream_cycle_;
      // A series' last image is always made.
      const int64_t passed = std::min(static_cast<int64_t>(std::floor(behind)) -
                                          ring_.Capacity() - stream_batch_images_ - 1,
                                      StreamImagesLeft() - 1);
      if (stream_cycle_ > 0 && passed > 0) {
        // Whole cycles the buffer cannot hold: counted and numbered, never stored.
        if (ring_.Waiting() > 0) DeliverStream(stream_batch_deadline_);
        ring_.Skip(passed);
        frames_acquired_ += passed;
        const double late_start = start + static_cast<double>(passed) * stream_cycle_;
        CompleteStreamImage(StreamImageInfo(ring_.Completed() + 1, late_start), late_start);
        if (phase_ != AcquisitionPhase::kStreaming) break;
        ScheduleStream(late_start + stream_cycle_);
        continue;
      }
    }
    CompleteStreamImage(info, start);
    if (phase_ != AcquisitionPhase::kStreaming) break;
    if (periodic && stream_in_flight_ == 0) ScheduleStream(start + stream_cycle_);
  }
  if (ring_.Waiting() > 0 && (clock_.Instant() || now >= stream_batch_deadline_)) {
    DeliverStream(stream_batch_deadline_);
  }
}

// Images still in the camera's transfer never reach the computer: they are not counted, and the
// acquisition numbers go on from the last image delivered.
void SimCamera::EndStream() {
  next_index_ -= ring_.DropWaiting();
  stream_in_flight_ = 0;
  stream_event_ = false;
}

// One exposure per trigger; the next trigger is taken once a cycle has passed since the last.
uint32_t SimCamera::SendStreamTrigger() {
  if (settings_.trigger_mode != ATM_TRIGGER_SOFTWARE) return ATM_INVALID_MODE;
  if (phase_ != AcquisitionPhase::kStreaming) return ATM_IDLE;
  const double now = clock_.Now();
  const bool busy = !clock_.Instant() && stream_last_start_ >= 0 &&
                    now < stream_last_start_ + stream_cycle_;
  if (busy || stream_in_flight_ >= kMaxInFlight || StreamImagesLeft() <= 0) return ATM_ERROR_ACK;
  QueueStreamExposure(now);
  Advance();
  changed_.notify_all();
  return ATM_SUCCESS;
}

// A wait takes the event of any image completed since the last wait. On the instant clock the
// camera completes an image for a wait that finds none, unless it waits for a trigger.
uint32_t SimCamera::WaitForStream(Lock &lock, int timeout_ms) {
  const WaitLimit limit(timeout_ms);
  const uint64_t interruptions = interruptions_;
  for (;;) {
    Advance();
    if (interruptions_ != interruptions || !initialized_) return ATM_NO_NEW_DATA;
    if (stream_event_) {
      stream_event_ = false;
      return ATM_SUCCESS;
    }
    // Ended without an abort (a shut-down, a new model): no image will come. A run that
    // stopped by itself leaves the wait to its end.
    const bool streaming = phase_ == AcquisitionPhase::kStreaming;
    if (!streaming && stopped_status_ == 0) return ATM_NO_NEW_DATA;
    if (streaming && clock_.Instant() && settings_.trigger_mode != ATM_TRIGGER_SOFTWARE &&
        (settings_.trigger_mode == ATM_TRIGGER_INTERNAL || line_.Pulses())) {
      // The exposure queued next, on the camera's schedule.
      if (stream_in_flight_ == 0) ScheduleStream(clock_.Now());
      const double start = stream_starts_[0];
      const FrameInfo info = PopStreamExposure();
      CompleteStreamImage(info, start);
      if (phase_ == AcquisitionPhase::kStreaming && stream_in_flight_ == 0) {
        ScheduleStream(start + stream_cycle_);
      }
      stream_event_ = false;
      return ATM_SUCCESS;
    }
    Clock::time_point wake = Clock::time_point::max();
    if (stream_in_flight_ > 0 && !clock_.Instant()) {
      wake = clock_.RealTimeAt(stream_starts_[0] + stream_busy_);
    }
    if (ring_.Waiting() > 0 && !clock_.Instant()) {
      wake = std::min(wake, clock_.RealTimeAt(stream_batch_deadline_));
    }
    // Unlike a single scan's, this wait ends whenever the timer wakes it.
    if (!limit.Sleep(changed_, lock, wake, Wake::kByTimer)) return ATM_NO_NEW_DATA;
  }
}

uint32_t SimCamera::GetStatus(int *status) {
  if (status == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (stopped_status_ != 0) {
    *status = stopped_status_;
  } else {
    const bool acquiring = phase_ != AcquisitionPhase::kIdle || InAbortSettle();
    *status = acquiring ? ATM_ACQUIRING : ATM_IDLE;
  }
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetTotalNumberImagesAcquired(int32_t *count) {
  if (count == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *count = static_cast<int32_t>(std::min<int64_t>(last_run_total_, INT32_MAX));
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetSizeOfCircularBuffer(int32_t *count) {
  if (count == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *count = phase_ == AcquisitionPhase::kStreaming ? ring_.Capacity() : CircularBufferImages();
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetNumberNewImages(int32_t *first, int32_t *last) {
  if (first == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (last == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  int64_t oldest = 0, newest = 0;
  if (!ring_.NewRange(&oldest, &newest)) return ATM_NO_NEW_DATA;
  *first = static_cast<int32_t>(oldest);
  *last = static_cast<int32_t>(newest);
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetNumberAvailableImages(int32_t *first, int32_t *last) {
  if (first == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (last == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  if (ring_.Total() == 0) return ATM_NO_NEW_DATA;
  *first = static_cast<int32_t>(ring_.FirstHeld());
  *last = static_cast<int32_t>(ring_.Total());
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetOldestImage16(Lock &lock, uint16_t *buffer, uint32_t pixels) {
  const uint64_t expected = static_cast<uint64_t>(stream_frame_.width) *
                            static_cast<uint64_t>(stream_frame_.height);
  int64_t oldest = 0, newest = 0;
  do {
    if (pixels != expected) return ATM_INVALID_SIZE;
    if (!ring_.NewRange(&oldest, &newest)) return ATM_NO_NEW_DATA;
    if (buffer == nullptr && pixels > 0) return ATM_INVALID_FIRST_ARGUMENT;
  } while (!StreamImagesDrawn(lock, oldest, oldest));
  CopyStreamImage(oldest, buffer);
  ring_.MarkRetrieved(oldest);
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetImages16(Lock &lock, int32_t first, int32_t last, uint16_t *buffer,
                                uint32_t size, int32_t *validfirst, int32_t *validlast) {
  if (validfirst == nullptr) return ATM_INVALID_FIFTH_ARGUMENT;
  if (validlast == nullptr) return ATM_INVALID_SIXTH_ARGUMENT;
  const uint64_t per_image = static_cast<uint64_t>(stream_frame_.width) *
                             static_cast<uint64_t>(stream_frame_.height);
  do {
    // The series is out of range: overwritten, not yet acquired, or no series at all.
    if (first < 1 || first > last || ring_.Find(first) == nullptr || last > ring_.Total()) {
      return ATM_GENERAL_ERROR;
    }
    const uint64_t images = static_cast<uint64_t>(int64_t{last} - first + 1);
    if (buffer == nullptr) return ATM_INVALID_THIRD_ARGUMENT;
    if (size != per_image * images) return ATM_INVALID_FOURTH_ARGUMENT;
  } while (!StreamImagesDrawn(lock, first, last));
  for (int64_t image = first; image <= last; ++image) {
    CopyStreamImage(image, buffer + static_cast<size_t>(image - first) * per_image);
  }
  ring_.MarkRetrieved(last);
  *validfirst = first;
  *validlast = last;
  return ATM_SUCCESS;
}

// In run till abort the most recent image is the newest in the buffer; fetching it retrieves
// nothing.
uint32_t SimCamera::GetNewestStreamImage(Lock &lock, uint16_t *buffer, uint32_t pixels) {
  const uint64_t expected = static_cast<uint64_t>(stream_frame_.width) *
                            static_cast<uint64_t>(stream_frame_.height);
  do {
    if (pixels != expected) return ATM_INVALID_SIZE;
    if (buffer == nullptr && pixels > 0) return ATM_INVALID_FIRST_ARGUMENT;
    if (ring_.Total() == 0) return ATM_NO_NEW_DATA;
  } while (!StreamImagesDrawn(lock, ring_.Total(), ring_.Total()));
  CopyStreamImage(ring_.Total(), buffer);
  return ATM_SUCCESS;
}

}  // namespace atmcd_sim
