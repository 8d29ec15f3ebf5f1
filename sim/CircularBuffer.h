// The simulated camera's circular buffer of run-till-abort images: numbering, batched delivery,
// overwriting, retrieval.
#ifndef ATMCD_SIM_CIRCULAR_BUFFER_H
#define ATMCD_SIM_CIRCULAR_BUFFER_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "FrameGenerator.h"

namespace atmcd_sim {

// Images are numbered from 1 at the start of an acquisition. A completed image waits in the
// camera's transfer until Deliver() hands every waiting image to the computer; from then the
// buffer keeps the latest Capacity() delivered images, and what a newer image overwrote is gone.
// Retrieval is a mark: every image up to it counts as retrieved, and so does every overwritten
// one.
class CircularBuffer {
 public:
  // Empties the buffer for a new acquisition, for transfers of at most `batch` images; slots are
  // allocated here, never per image.
  void Start(int capacity, int batch);
  void Clear() { completed_ = delivered_ = retrieved_ = 0; }

  int Capacity() const { return capacity_; }
  // Images delivered since the start: the number of the newest one the computer has.
  int64_t Total() const { return delivered_; }
  // Images completed, delivered or not.
  int64_t Completed() const { return completed_; }
  int64_t Waiting() const { return completed_ - delivered_; }
  // The slot of image Completed() + 1, to be filled by the caller; at most `batch` images wait.
  FrameInfo &Push();
  // Counts `images` completed and delivered images that newer ones overwrite before anyone
  // could read them; only with nothing waiting.
  void Skip(int64_t images) {
    completed_ += images;
    delivered_ += images;
  }
  // Every waiting image reaches the computer; returns how many did.
  int64_t Deliver();
  // The waiting images are never delivered; returns how many there were.
  int64_t DropWaiting();
  // Oldest image still held, or 0 when there is none.
  int64_t FirstHeld() const;
  // Image `image` if it is still held, else null.
  const FrameInfo *Find(int64_t image) const;
  // The oldest image kept, delivered or waiting (1 before the first); and image `image` if it is
  // kept, else null.
  int64_t LowestStored() const { return std::max<int64_t>(1, delivered_ - capacity_ + 1); }
  const FrameInfo *FindStored(int64_t image) const;
  // The range neither retrieved nor overwritten; false when it is empty.
  bool NewRange(int64_t *first, int64_t *last) const;
  // Every image up to `image` counts as retrieved from now on.
  void MarkRetrieved(int64_t image);

 private:
  std::vector<FrameInfo> slots_;  // the held images and room for the waiting ones
  int capacity_ = 1;
  int64_t completed_ = 0;
  int64_t delivered_ = 0;
  int64_t retrieved_ = 0;
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_CIRCULAR_BUFFER_H
