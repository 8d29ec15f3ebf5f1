// Host services of the stand-in host: the allocator, captures of the plug-in's reports, the
// global variables, images and the open defaults, each with its fault rule.
#include "HostState.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// Runs the calls a plug-in makes into the host against one shared, mutex-guarded state. Each
// exported service takes that lock for its whole run, then updates counters, maps or capture logs.
// The allocator, global-variable, image and defaults calls first ask whether an armed fault should
// replace their result, so an injected failure changes little beyond the bookkeeping. Helpers that
// expect the lock to be held must not call an exported service, because the mutex is not
// recursive.
uint8_t VTraceMemory = 0;
int32_t VDoLowError = 0;
VROInfoRecord VROInfo = {};

namespace velmora {

// Built on the first call, which the language makes thread-safe, so callers need no set-up step.
HostState &State() {
  static HostState state;
  return state;
}

// Matches only the start address of a block; a pointer into its middle counts as not live. Takes
// the lock itself, so a caller must not hold it.
bool HostBlockSize(const void *ptr, size_t *size) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto found = s.blocks.find(const_cast<void *>(ptr));
  if (found == s.blocks.end()) return false;
  *size = found->second.size;
  return true;
}

}  // namespace velmora

namespace {

using velmora::FaultService;
using velmora::HostState;
using velmora::State;

// True when the rule of service selects this call; counts the injection and sets *status.
bool FaultFires(HostState &s, FaultService service, int32_t *status) {
  // With skip 2 and count 1, two calls pass, the third fails and the rule switches itself off.
  velmora::FaultRule &rule = s.faults[static_cast<int>(service)];
  if (!rule.active) return false;
  if (rule.skip > 0) {
    --rule.skip;
    return false;
  }
  // Only a positive count runs down; with -1 the rule stays active and fires on each later call.
  if (rule.count > 0 && --rule.count == 0) rule.active = false;
  ++s.faults_injected;
  *status = rule.status;
  return true;
}

// Caller holds the lock. A null file records a plain VXAlloc.
int32_t AllocateTracked(HostState &s, size_t size, const char *file, int32_t line, int32_t id,
                        void **ptr) {
  if (size > VHOST_MAX_BLOCK) return VHOST_ERR_NO_MEMORY;
  // A zero-size request still gets a real one-byte block, so it has its own non-null address to
  // track and release; its recorded size stays 0.
  void *block = std::malloc(size > 0 ? size : 1);
  if (!block) return VHOST_ERR_NO_MEMORY;
  std::memset(block, velmora::kFreshFill, size);
  s.blocks[block] = velmora::BlockInfo{size, file ? file : "", line, id};
  s.live_bytes += static_cast<int64_t>(size);
  ++s.alloc_count;
  *ptr = block;
  return FG_OK;
}

int32_t Allocate(Vproc proc_id, size_t size, const char *file, int32_t line, int32_t id,
                 void **ptr) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.last_proc = proc_id;
  int32_t fault = FG_OK;
  // Tested before the arguments, so an injected failure leaves *ptr and the last check record
  // untouched.
  if (FaultFires(s, FaultService::kAlloc, &fault)) return fault;
  if (!ptr) return VHOST_ERR_ARGUMENT;
  // The call site is noted before allocating, so it is kept even when the allocation then fails.
  if (file) {
    s.have_check = true;
    s.check_file = file;
    s.check_line = line;
    s.check_id = id;
  }
  return AllocateTracked(s, size, file, line, id, ptr);
}

int32_t Release(Vproc proc_id, void *ptr) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.last_proc = proc_id;
  int32_t fault = FG_OK;
  // An injected failure returns before the lookup, so the block stays live and can be released
  // again later.
  if (FaultFires(s, FaultService::kFree, &fault)) return fault;
  const auto found = s.blocks.find(ptr);
  // Null ends up here too, since no tracked block has a null address.
  if (found == s.blocks.end()) {
    ++s.bad_frees;
    return VHOST_ERR_BAD_FREE;
  }
  // The fill needs the recorded size, so it comes before the entry is erased and the memory freed.
  std::memset(ptr, velmora::kReleasedFill, found->second.size);
  s.live_bytes -= static_cast<int64_t>(found->second.size);
  s.blocks.erase(found);
  std::free(ptr);
  ++s.free_count;
  return FG_OK;
}

// Bytes per pixel of the pixel types this host creates.
struct PixelTypeInfo {
  int32_t type;
  size_t bytes;
};
constexpr PixelTypeInfo kPixelTypes[] = {
    {VIMAGE_UINT16, 2},
};

// Returns 0 for a type without a row, which VNewImage turns into an argument error.
size_t PixelBytes(int32_t type) {
  for (const PixelTypeInfo &row : kPixelTypes) {
    if (row.type == type) return row.bytes;
  }
  return 0;
}

// The largest integer VAccessGlVar stores for a real; NaN stores 0.
int32_t RealToInt(double real) {
  // NaN fails both range comparisons below and would reach the cast, whose result is then
  // undefined.
  if (std::isnan(real)) return 0;
  if (real >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (real <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<int32_t>(real);
}

bool Terminated(const char (&text)[FG_TEXT_LEN]) {
  return std::memchr(text, '\0', FG_TEXT_LEN) != nullptr;
}

}  // namespace

extern "C" {

int32_t VXAlloc(Vproc proc_id, size_t size, void **ptr) {
  return Allocate(proc_id, size, nullptr, 0, 0, ptr);
}

int32_t VXAllocMemCheck(Vproc proc_id, size_t size, const char *file, int32_t line, int32_t id,
                        void **ptr) {
  // A null file becomes an empty string, because Allocate takes null to mean a plain VXAlloc and
  // would skip the check record.
  return Allocate(proc_id, size, file ? file : "", line, id, ptr);
}

int32_t VXFree(Vproc proc_id, void *ptr) { return Release(proc_id, ptr); }

int32_t VXFreeMemCheck(Vproc proc_id, void *ptr, const char *, int32_t) {
  return Release(proc_id, ptr);
}

int32_t IOSpyProcCall(const char *text, int32_t line, const char *file) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.spies.Add(text, file, line, 0);
  if (s.echo_spy) {
    std::fprintf(stderr, "spy %s:%d: %s\n", file ? file : "", line, text ? text : "");
  }
  return FG_OK;
}

int32_t VProcessErr(const char *text, int32_t status, int32_t line, const char *file) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.process_errors.Add(text, file, line, status);
  // The plug-in gets the configured result back, not the status it reported; that one is only
  // captured.
  return s.process_err_result;
}

int32_t IOPrintErrorMessage(const char *text) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.messages.Add(text, nullptr, 0, 0);
  if (s.echo_messages) std::fprintf(stderr, "%s\n", text ? text : "");
  return FG_OK;
}

int32_t VAccessGlVar(Vproc proc_id, int32_t var, int32_t mode, int32_t *value, double real,
                     char *, Vkey, int32_t) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.last_proc = proc_id;
  // Counted ahead of the fault test, so injected failures are included.
  ++s.glvar_count;
  int32_t fault = FG_OK;
  if (FaultFires(s, FaultService::kGlVar, &fault)) return fault;
  switch (mode) {
    case GV_READ_INFO: {
      if (!value) return VHOST_ERR_ARGUMENT;
      // Looked up without inserting: a variable never written reads as 0 and leaves the map
      // unchanged.
      const auto found = s.globals.find(var);
      *value = found == s.globals.end() ? 0 : found->second;
      return FG_OK;
    }
    case GV_WRITE_INFO:
      s.globals[var] = RealToInt(real);
      return FG_OK;
    default:
      return VHOST_ERR_ARGUMENT;
  }
}

int32_t VNewImage(Vproc proc_id, Vimage *image, int32_t type, int32_t width, int32_t height) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.last_proc = proc_id;
  int32_t fault = FG_OK;
  if (FaultFires(s, FaultService::kNewImage, &fault)) return fault;
  const size_t pixel_bytes = PixelBytes(type);
  if (!image || pixel_bytes == 0 || width < 1 || height < 1) return VHOST_ERR_ARGUMENT;
  // Widened to 64 bits before multiplying: 65536 x 65536 pixels of 2 bytes make 8589934592, which
  // 32 bits cannot hold.
  const uint64_t bytes =
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * pixel_bytes;
  if (bytes > VHOST_MAX_BLOCK) return VHOST_ERR_NO_MEMORY;
  // Only a block this host handed out is reused: the element may hold garbage or memory of
  // someone else.
  const auto previous = s.image_blocks.find(image->pixels);
  // A block that is large enough is kept with its old contents and recorded size. After 1024 x
  // 1024 pixels (2097152 bytes), a 512 x 512 image needs 524288 and reuses it, and going back to
  // the larger size allocates nothing.
  if (previous == s.image_blocks.end() || previous->second < bytes) {
    void *block = std::malloc(static_cast<size_t>(bytes));
    if (!block) return VHOST_ERR_NO_MEMORY;
    std::memset(block, velmora::kFreshFill, static_cast<size_t>(bytes));
    // The old block goes only once the new one exists, so a failed allocation leaves the image
    // usable. It is erased before the insertion below, which could rehash the map and invalidate
    // the iterator.
    if (previous != s.image_blocks.end()) {
      std::free(previous->first);
      s.image_blocks.erase(previous);
    }
    s.image_blocks[block] = static_cast<size_t>(bytes);
    ++s.image_allocs;
    image->pixels = block;
  }
  image->type = type;
  image->width = width;
  image->height = height;
  return FG_OK;
}

// Hands out 15 values in a tracked block that the caller releases with VXFree. The text entries
// point into the class record instead of being copied, so they are valid only as long as that
// record is.
int32_t VFgGetDefaults(Vproc proc_id, FGClass *cls, Vcpar **values, int32_t *count) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.last_proc = proc_id;
  int32_t fault = FG_OK;
  if (FaultFires(s, FaultService::kDefaults, &fault)) return fault;
  if (!cls || !values || !count) return VHOST_ERR_ARGUMENT;
  const FGOpenParams &d = cls->defaults;
  // The list carries bare pointers to these arrays, so a reader would run past one that has no
  // terminator.
  if (!Terminated(d.color_space) || !Terminated(d.camera_type) || !Terminated(d.device)) {
    return VHOST_ERR_ARGUMENT;
  }
  // The order of the host's open operator: integers of the image part, colour space, real,
  // trigger, camera type, device, port, integer parameter.
  const Vcpar list[] = {
      velmora::IntPar(d.horizontal_resolution),
      velmora::IntPar(d.vertical_resolution),
      velmora::IntPar(d.image_width),
      velmora::IntPar(d.image_height),
      velmora::IntPar(d.start_row),
      velmora::IntPar(d.start_column),
      velmora::IntPar(d.field),
      velmora::IntPar(d.bits_per_channel),
      velmora::StringPar(d.color_space),
      velmora::RealPar(d.real_param),
      velmora::StringPar(d.external_trigger ? "true" : "false"),
      velmora::StringPar(d.camera_type),
      velmora::StringPar(d.device),
      velmora::IntPar(d.port),
      velmora::IntPar(d.int_param),
  };
  void *block = nullptr;
  // Goes straight to the tracked allocator because the lock is already held; this also keeps the
  // allocation fault rule from being consumed here.
  const int32_t status = AllocateTracked(s, sizeof(list), nullptr, 0, 0, &block);
  if (status != FG_OK) return status;
  std::memcpy(block, list, sizeof(list));
  *values = static_cast<Vcpar *>(block);
  *count = static_cast<int32_t>(sizeof(list) / sizeof(list[0]));
  return FG_OK;
}

}  // extern "C"
