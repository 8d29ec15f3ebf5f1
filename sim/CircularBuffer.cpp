// The simulated camera's circular buffer of run-till-abort images.
#include "CircularBuffer.h"

#include <algorithm>

namespace atmcd_sim {

void CircularBuffer::Start(int capacity) {
  slots_.resize(static_cast<size_t>(std::max(1, capacity)));
  Clear();
}

FrameInfo &CircularBuffer::Push() {
  ++total_;
  // Image n lives in slot (n - 1) % Capacity(): with 4 slots, image 5 replaces image 1. Start must
  // run first, since it guarantees a non-zero divisor.
  return slots_[static_cast<size_t>((total_ - 1) % Capacity())];
}

int64_t CircularBuffer::FirstHeld() const {
  if (total_ == 0) return 0;
  return std::max<int64_t>(1, total_ - Capacity() + 1);
}

const FrameInfo *CircularBuffer::Find(int64_t image) const {
  if (image < 1 || image > total_ || image < FirstHeld()) return nullptr;
  return &slots_[static_cast<size_t>((image - 1) % Capacity())];
}

bool CircularBuffer::NewRange(int64_t *first, int64_t *last) const {
  // With 4 slots, 10 images and 3 retrieved, the range is 7 to 10, as 4 to 6 are overwritten.
  const int64_t oldest = std::max(retrieved_ + 1, FirstHeld());
  if (total_ == 0 || oldest > total_) return false;
  *first = oldest;
  *last = total_;
  return true;
}

// An older image leaves the mark where it is.
void CircularBuffer::MarkRetrieved(int64_t image) { retrieved_ = std::max(retrieved_, image); }

}  // namespace atmcd_sim
