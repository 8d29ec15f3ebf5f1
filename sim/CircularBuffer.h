// The simulated camera's circular buffer of run-till-abort images: numbering, overwriting, retrieval.
#ifndef ATMCD_SIM_CIRCULAR_BUFFER_H
#define ATMCD_SIM_CIRCULAR_BUFFER_H

#include <cstdint>
#include <vector>

#include "FrameGenerator.h"

namespace atmcd_sim {

// Images are numbered from 1 at the start of an acquisition. The buffer keeps the latest
// Capacity() of them; what a newer image overwrote is gone. Retrieval is a mark: every image up
// to it counts as retrieved, and so does every overwritten one.
class CircularBuffer {
 public:
  // Empties the buffer for a new acquisition; slots are allocated here, never per image.
  void Start(int capacity);
  void Clear() { total_ = retrieved_ = 0; }

  int Capacity() const { return static_cast<int>(slots_.size()); }
  // Images completed since the start: the number of the newest one.
  int64_t Total() const { return total_; }
  // The slot of image Total() + 1, to be filled by the caller; it overwrites the oldest image
  // once the buffer is full.
  FrameInfo &Push();
  // Counts `images` completed images that newer ones overwrite before anyone could read them.
  void Skip(int64_t images) { total_ += images; }
  // Oldest image still held, or 0 when there is none.
  int64_t FirstHeld() const;
  // Image `image` if it is still held, else null.
  const FrameInfo *Find(int64_t image) const;
  // The range neither retrieved nor overwritten; false when it is empty.
  bool NewRange(int64_t *first, int64_t *last) const;
  // Every image up to `image` counts as retrieved from now on.
  void MarkRetrieved(int64_t image);

 private:
  std::vector<FrameInfo> slots_;
  int64_t total_ = 0;
  int64_t retrieved_ = 0;
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_CIRCULAR_BUFFER_H
