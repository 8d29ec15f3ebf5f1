// Private header of the stand-in host: exports the public declarations and shares allocator facts.
#ifndef VELMORA_HOST_INTERNAL_H
#define VELMORA_HOST_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The project hides symbols by default; everything the public headers declare is the host's
// exported interface, so they are read with default visibility. Include this header before any
// other host header, or the declarations come in hidden.
#pragma GCC visibility push(default)
#include "FgOperator.h"
#include "velmora.h"
#include "velmora_control.h"
#pragma GCC visibility pop

namespace velmora {

// Usable size of a live block of the tracked allocator; false when ptr is not live.
bool HostBlockSize(const void *ptr, size_t *size);

}  // namespace velmora

#endif  // VELMORA_HOST_INTERNAL_H
