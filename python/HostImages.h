// Host images handed to numpy: an array owns the host's pixel block, which serves a later grab
// again once the array is gone, so a stream that lets its frames go allocates nothing.
#ifndef EMCCDGRAB_PY_HOST_IMAGES_H
#define EMCCDGRAB_PY_HOST_IMAGES_H

#include <memory>
#include <mutex>
#include <vector>

#include <pybind11/numpy.h>

#include "velmora.h"

namespace emccdpy {

class HostImagePool {
 public:
  HostImagePool() = default;
  ~HostImagePool();  // the pooled blocks go back to the host
  HostImagePool(const HostImagePool &) = delete;
  HostImagePool &operator=(const HostImagePool &) = delete;

  // An image element whose block the host reuses for the next grab, or an empty one.
  Vimage Take();
  // Back to the pool; past a few, or once drained, back to the host.
  void Give(const Vimage &image);
  // The pooled blocks back to the host, and every later one: the camera is closed.
  void Drain();

 private:
  std::mutex mutex_;
  std::vector<Vimage> free_;
  bool drained_ = false;
};

// The image's pixels as a height x width uint16 array that owns the host's block: no copy.
pybind11::array OwningArray(const std::shared_ptr<HostImagePool> &pool, const Vimage &image);

}  // namespace emccdpy

#endif  // EMCCDGRAB_PY_HOST_IMAGES_H
