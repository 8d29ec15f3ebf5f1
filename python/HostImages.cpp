// Host image blocks lent to numpy arrays and pooled for the next grabs.
#include "HostImages.h"

#include <cstdint>

#include "velmora_control.h"

namespace py = pybind11;

namespace emccdpy {
namespace {

// Blocks kept for reuse: enough for a consumer that holds the last few frames.
constexpr size_t kKeptImages = 4;

// Travels behind the numpy array's base capsule. The shared pointer keeps the pool alive as long
// as an array does, so Give() has a pool to return to whenever the array dies.
struct LentImage {
  std::shared_ptr<HostImagePool> pool;
  Vimage image;
};

}  // namespace

HostImagePool::~HostImagePool() { Drain(); }

void HostImagePool::Drain() {
  std::vector<Vimage> images;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drained_ = true;
    // Swapped out under the lock that also sets drained_, so a concurrent Give() either lands in
    // this batch or sees the flag and releases its block itself.
    images.swap(free_);
  }
  for (Vimage &image : images) VReleaseImage(&image);
}

Vimage HostImagePool::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_.empty()) return Vimage{};
  const Vimage image = free_.back();
  free_.pop_back();
  return image;
}

void HostImagePool::Give(const Vimage &image) {
  Vimage returned = image;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With four blocks already free, a fifth falls through to VReleaseImage below, outside the
    // lock.
    if (!drained_ && free_.size() < kKeptImages) {
      free_.push_back(returned);
      return;
    }
  }
  VReleaseImage(&returned);
}

py::array OwningArray(const std::shared_ptr<HostImagePool> &pool, const Vimage &image) {
  auto *lent = new LentImage{pool, image};
  py::capsule owner(lent, [](void *p) {
    auto *lent = static_cast<LentImage *>(p);
    lent->pool->Give(lent->image);
    delete lent;
  });
  const py::ssize_t width = image.width;
  const py::ssize_t height = image.height;
  // Passing owner as the base makes numpy refer to the host's pixels; without a base pybind11
  // would copy them.
  return py::array_t<uint16_t>({height, width},
                               {width * py::ssize_t(sizeof(uint16_t)), py::ssize_t(sizeof(uint16_t))},
                               static_cast<const uint16_t *>(image.pixels), owner);
}

}  // namespace emccdpy
