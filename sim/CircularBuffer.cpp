// The simulated camera's circular buffer of run-till-abort images.
#include "CircularBuffer.h"

#include <algorithm>

namespace atmcd_sim {

// Keeps images in a ring, image n in slot (n - 1) modulo the slot count, while the completed,
// delivered and retrieved counts alone decide which numbers can be read.
void CircularBuffer::Start(int capacity, int batch) {
  capacity_ = std::max(1, capacity);
  // The batch slots keep waiting images off held ones: with capacity 5 and batch 2, images 11 and
  // 12 replace 4 and 5, not 6 to 10.
  slots_.resize(static_cast<size_t>(capacity_) + static_cast<size_t>(std::max(1, batch)));
  Clear();
}

FrameInfo &CircularBuffer::Push() {
  ++completed_;
  return slots_[static_cast<size_t>((completed_ - 1) % static_cast<int64_t>(slots_.size()))];
}

int64_t CircularBuffer::Deliver() {
  const int64_t images = completed_ - delivered_;
  delivered_ = completed_;
  return images;
}

int64_t CircularBuffer::DropWaiting() {
  const int64_t images = completed_ - delivered_;
  // Rolling back means the next Push reuses these numbers and slots.
  completed_ = delivered_;
  return images;
}

int64_t CircularBuffer::FirstHeld() const {
  if (delivered_ == 0) return 0;
  return std::max<int64_t>(1, delivered_ - capacity_ + 1);
}

const FrameInfo *CircularBuffer::Find(int64_t image) const {
  if (image < 1 || image > delivered_ || image < FirstHeld()) return nullptr;
  return &slots_[static_cast<size_t>((image - 1) % static_cast<int64_t>(slots_.size()))];
}

const FrameInfo *CircularBuffer::FindStored(int64_t image) const {
  if (image < LowestStored() || image > completed_) return nullptr;
  return &slots_[static_cast<size_t>((image - 1) % static_cast<int64_t>(slots_.size()))];
}

bool CircularBuffer::NewRange(int64_t *first, int64_t *last) const {
  // With capacity 5, 12 delivered and 3 retrieved, this gives 8, as 4 to 7 are overwritten.
  const int64_t oldest = std::max(retrieved_ + 1, FirstHeld());
  if (delivered_ == 0 || oldest > delivered_) return false;
  *first = oldest;
  *last = delivered_;
  return true;
}

// Marking an older image never moves the mark back.
void CircularBuffer::MarkRetrieved(int64_t image) { retrieved_ = std::max(retrieved_, image); }

}  // namespace atmcd_sim
