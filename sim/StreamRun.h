// The simulated camera's run till abort and kinetic series: the images of one run, their
// exposures in flight, their transfers into the circular buffer, their drawing and fetches.
#ifndef ATMCD_SIM_STREAM_RUN_H
#define ATMCD_SIM_STREAM_RUN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CircularBuffer.h"
#include "FrameGenerator.h"
#include "SceneRenderer.h"
#include "SimClock.h"

namespace atmcd_sim {

class SimCamera;

// The SDK functions this part answers (the rest go to the camera).
#define ATMCD_SIM_STREAM_FUNCTIONS(X) \
  X(GetNumberNewImages) X(GetNumberAvailableImages) X(GetOldestImage16) X(GetImages16)

// A run's state is its own; the camera is its context: settings, clock, trigger line, cooling,
// renderer, acquisition phase and the counts every acquisition shares. Exposure starts are
// known in advance under the internal and external triggers (the next one is computed when an
// image completes); software triggers queue theirs. Calls hold the simulator's lock.
class StreamRun : private StreamSource {
 public:
  using Clock = SimClock::Clock;
  using Lock = std::unique_lock<std::mutex>;

  explicit StreamRun(SimCamera &camera) : camera_(camera) {}

  // Starts a run with the camera's present settings.
  uint32_t Start();
  // Completes every image whose exposure and readout ended by `now` and delivers what waited.
  void Advance(double now);
  // Images still in the camera's transfer are dropped; the buffer keeps what was delivered.
  void End();
  // The trigger line's rate changed.
  void Reschedule();
  uint32_t SendTrigger();
  uint32_t Wait(Lock &lock, int timeout_ms);
  // GetMostRecentImage16 in a run: the newest image, nothing marked retrieved.
  uint32_t GetNewestImage16(Lock &lock, uint16_t *buffer, uint32_t pixels);

  // SDK operations.
  uint32_t GetNumberNewImages(int32_t *first, int32_t *last);
  uint32_t GetNumberAvailableImages(int32_t *first, int32_t *last);
  // The fetches wait (releasing the lock) for the drawing of scene images the camera took.
  uint32_t GetOldestImage16(Lock &lock, uint16_t *buffer, uint32_t pixels);
  uint32_t GetImages16(Lock &lock, int32_t first, int32_t last, uint16_t *buffer, uint32_t size,
                       int32_t *validfirst, int32_t *validlast);

  CircularBuffer &Buffer() { return ring_; }
  const CircularBuffer &Buffer() const { return ring_; }
  // Acquisition number of the newest image in the buffer; -1 when it holds none.
  int64_t LastImageIndex() const;
  // The drawing thread's source of run images.
  StreamSource *Source() { return this; }
  int64_t CheapFrames() const { return cheap_frames_; }
  void ClearCheapFrames() { cheap_frames_ = 0; }

 private:
  int TriggerMode() const;
  // The simulated clock runs instantly: every time has passed at once.
  bool Instant() const;
  int64_t ImagesLeft() const;
  void EndSeries(double done);
  void Schedule(double earliest);
  // What image `number` of the run, its exposure starting at `start`, is taken with.
  FrameInfo ImageInfo(int64_t number, double start) const;
  void QueueExposure(double start);
  // Takes the oldest exposure in flight off the queue: what its image is taken with.
  FrameInfo PopExposure();
  void CompleteImage(const FrameInfo &info, double start);
  // The waiting images reach the computer at simulated time `at`: one acquisition event.
  void Deliver(double at);
  // The run's scene images (StreamDrawing.cpp): their store, drawn by the renderer's thread.
  void StartDrawing();
  bool TakeStreamJob(JobInfo *job, Clock::time_point *wake) override;
  void StreamJobDone(const JobInfo &job, const uint16_t *pixels, bool finished) override;
  uint16_t *Slot(int64_t image);
  // True when images first..last are drawn (drawn here when no thread draws); otherwise waits a
  // while for the drawing (releasing the lock) and answers false, for the caller to look anew.
  bool ImagesDrawn(Lock &lock, int64_t first, int64_t last);
  void CopyImage(int64_t image, uint16_t *out);

  SimCamera &camera_;
  CircularBuffer ring_;
  FrameInfo frame_{};                   // what every image of the run shares, taken at its start
  bool scene_ = false;                  // the run takes scene frames (else pattern ones, at fetch)
  bool tracked_scene_ = false;          // the run takes scene frames of tracks, drawn at fetch
  uint64_t run_ = 0;                    // counts runs, so the drawing of an ended one is dropped
  std::unique_ptr<uint16_t[]> pixels_;  // scene images by slot, kept from run to run
  size_t pixels_size_ = 0;
  int64_t slots_ = 1;              // the held, the waiting and the images in flight
  std::vector<int64_t> drawn_;     // per slot: the image whose pixels it holds; 0: none
  int64_t next_draw_ = 1;          // the next image the renderer draws
  int64_t cheap_frames_ = 0;       // images drawn cheaply because the drawing fell behind
  int64_t first_index_ = 0;        // acquisition number of image 1
  double start_ = 0.0;             // simulated time of the start
  double busy_ = 0.0;              // exposure plus readout of one image
  int64_t series_ = 0;             // a kinetic series' number of images; 0 runs till abort
  double cycle_ = 0.0;             // the kinetic cycle: shortest time between exposure starts
  double last_start_ = -1.0;       // exposure start of the newest image started; < 0: none
  double completed_start_ = -1.0;  // exposure start of the newest image completed
  // Software triggers queued; a cycle apart, at most two exposures overlap.
  static constexpr int kMaxInFlight = 4;
  double starts_[kMaxInFlight] = {};     // exposure starts of the images in flight, oldest first
  FrameInfo flight_[kMaxInFlight] = {};  // what they are taken with
  int batch_images_ = 1;                 // the run's transfer: at most this many images
  double batch_seconds_ = 0.0;           // or this long after the first of them completed
  double batch_deadline_ = 0.0;          // when the waiting images are delivered at the latest
  int in_flight_ = 0;
  bool event_ = false;  // an image completed since the last wait
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_STREAM_RUN_H
