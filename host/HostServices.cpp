// Host services of the stand-in host and the test controls that observe and steer them.
#include "HostInternal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

uint8_t VTraceMemory = 0;
int32_t VDoLowError = 0;
VROInfoRecord VROInfo = {};

namespace {

// Fresh blocks are filled with this byte, released ones with the second, so that a plug-in
// relying on zeroed or still-valid memory shows it in its results.
constexpr unsigned char kFreshFill = 0xCD;
constexpr unsigned char kReleasedFill = 0xDD;

constexpr size_t kCaptureLimit = VTEST_CAPTURE_LIMIT;
constexpr int32_t kGlobalVar64 = 64;

// A countdown to one failing call: nth 1 fails the very next call; 0 is off.
struct FaultInfo {
  int64_t countdown = 0;
  int32_t status = FG_OK;
};

struct BlockInfo {
  size_t size;
  std::string file;  // empty for VXAlloc
  int32_t line;
  int32_t id;
};

struct CaptureInfo {
  std::string text;
  std::string file;
  int32_t line;
  int32_t status;
};

// The most recent kCaptureLimit entries; total counts every entry since the reset. Entries are
// never moved, so the text pointers handed out stay valid until the entry is dropped.
struct CaptureLog {
  std::deque<CaptureInfo> entries;
  int64_t total = 0;

  void Add(const char *text, const char *file, int32_t line, int32_t status) {
    if (entries.size() == kCaptureLimit) entries.pop_front();
    entries.push_back(CaptureInfo{text ? text : "", file ? file : "", line, status});
    ++total;
  }
  const CaptureInfo *At(int32_t i) const {
    if (i < 0 || static_cast<size_t>(i) >= entries.size()) return nullptr;
    return &entries[static_cast<size_t>(i)];
  }
  void Clear() {
    entries.clear();
    total = 0;
  }
};

struct HostState {
  std::mutex mutex;

  std::unordered_map<void *, BlockInfo> blocks;
  int64_t live_bytes = 0;
  int64_t alloc_count = 0;
  int64_t free_count = 0;
  int64_t bad_frees = 0;
  bool have_check = false;
  std::string check_file;
  int32_t check_line = 0;
  int32_t check_id = 0;

  FaultInfo fail_alloc;
  FaultInfo fail_free;
  FaultInfo fail_glvar;
  FaultInfo fail_new_image;
  FaultInfo fail_defaults;
  int64_t faults_injected = 0;

  int32_t process_err_result = FG_OK;
  CaptureLog process_errors;
  CaptureLog messages;
  CaptureLog spies;
  bool echo_spy = false;
  bool echo_messages = false;

  std::map<int32_t, int32_t> globals;
  int32_t glvar_count = 0;

  std::unordered_map<void *, size_t> image_blocks;  // pixel blocks VNewImage handed out
  int64_t image_allocs = 0;

  Vproc last_proc = nullptr;
};

HostState &State() {
  static HostState state;
  return state;
}

// True when this call is the one the fault selects; counts the injection.
bool FaultFires(HostState &s, FaultInfo &fault) {
  if (fault.countdown <= 0) return false;
  if (--fault.countdown != 0) return false;
  ++s.faults_injected;
  return true;
}

void ArmFault(FaultInfo &fault, int64_t nth, int32_t status) {
  std::lock_guard<std::mutex> lock(State().mutex);
  fault.countdown = nth > 0 ? nth : 0;
  fault.status = status;
}

// Caller holds the lock. A null file records a plain VXAlloc.
int32_t AllocateTracked(HostState &s, size_t size, const char *file, int32_t line, int32_t id,
                        void **ptr) {
  if (size > VHOST_MAX_BLOCK) return VHOST_ERR_NO_MEMORY;
  void *block = std::malloc(size > 0 ? size : 1);
  if (!block) return VHOST_ERR_NO_MEMORY;
  std::memset(block, kFreshFill, size);
  s.blocks[block] = BlockInfo{size, file ? file : "", line, id};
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
  if (FaultFires(s, s.fail_alloc)) return s.fail_alloc.status;
  if (!ptr) return VHOST_ERR_ARGUMENT;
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
  if (FaultFires(s, s.fail_free)) return s.fail_free.status;
  const auto found = s.blocks.find(ptr);
  if (found == s.blocks.end()) {
    ++s.bad_frees;
    return VHOST_ERR_BAD_FREE;
  }
  std::memset(ptr, kReleasedFill, found->second.size);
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

size_t PixelBytes(int32_t type) {
  for (const PixelTypeInfo &row : kPixelTypes) {
    if (row.type == type) return row.bytes;
  }
  return 0;
}

// The largest integer VAccessGlVar stores for a real; NaN stores 0.
int32_t RealToInt(double real) {
  if (std::isnan(real)) return 0;
  if (real >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (real <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(real);
}

bool Terminated(const char (&text)[FG_TEXT_LEN]) {
  return std::memchr(text, '\0', FG_TEXT_LEN) != nullptr;
}

}  // namespace

namespace velmora {

bool HostBlockSize(const void *ptr, size_t *size) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto found = s.blocks.find(const_cast<void *>(ptr));
  if (found == s.blocks.end()) return false;
  *size = found->second.size;
  return true;
}

}  // namespace velmora

extern "C" {

int32_t VXAlloc(Vproc proc_id, size_t size, void **ptr) {
  return Allocate(proc_id, size, nullptr, 0, 0, ptr);
}

int32_t VXAllocMemCheck(Vproc proc_id, size_t size, const char *file, int32_t line, int32_t id,
                        void **ptr) {
  return Allocate(proc_id, size, file ? file : "", line, id, ptr);
}

int32_t VXFree(Vproc proc_id, void *ptr) { return Release(proc_id, ptr); }

int32_t VXFreeMemCheck(Vproc proc_id, void *ptr, const char *, int32_t) {
  return Release(proc_id, ptr);
}

int32_t IOSpyProcCall(const char *text, int32_t line, const char *file) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.spies.Add(text, file, line, FG_OK);
  if (s.echo_spy) {
    std::fprintf(stderr, "spy %s:%d: %s\n", file ? file : "", line, text ? text : "");
  }
  return FG_OK;
}

int32_t VProcessErr(const char *text, int32_t status, int32_t line, const char *file) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.process_errors.Add(text, file, line, status);
  return s.process_err_result;
}

int32_t IOPrintErrorMessage(const char *text) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.messages.Add(text, nullptr, 0, FG_OK);
  if (s.echo_messages) std::fprintf(stderr, "%s\n", text ? text : "");
  return FG_OK;
}

int32_t VAccessGlVar(Vproc proc_id, int32_t var, int32_t mode, int32_t *value, double real,
                     char *, Vkey, int32_t) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.last_proc = proc_id;
  ++s.glvar_count;
  if (FaultFires(s, s.fail_glvar)) return s.fail_glvar.status;
  switch (mode) {
    case GV_READ_INFO: {
      if (!value) return VHOST_ERR_ARGUMENT;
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
  if (FaultFires(s, s.fail_new_image)) return s.fail_new_image.status;
  const size_t pixel_bytes = PixelBytes(type);
  if (!image || pixel_bytes == 0 || width < 1 || height < 1) return VHOST_ERR_ARGUMENT;
  const uint64_t bytes =
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * pixel_bytes;
  if (bytes > VHOST_MAX_BLOCK) return VHOST_ERR_NO_MEMORY;
  // Only a block this host handed out is reused: the element may hold garbage or memory of
  // someone else.
  const auto previous = s.image_blocks.find(image->pixels);
  if (previous == s.image_blocks.end() || previous->second < bytes) {
    void *block = std::malloc(static_cast<size_t>(bytes));
    if (!block) return VHOST_ERR_NO_MEMORY;
    std::memset(block, kFreshFill, static_cast<size_t>(bytes));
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

int32_t VFgGetDefaults(Vproc proc_id, FGClass *cls, Vcpar **values, int32_t *count) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.last_proc = proc_id;
  if (FaultFires(s, s.fail_defaults)) return s.fail_defaults.status;
  if (!cls || !values || !count) return VHOST_ERR_ARGUMENT;
  const FGOpenParams &d = cls->defaults;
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
  const int32_t status = AllocateTracked(s, sizeof(list), nullptr, 0, 0, &block);
  if (status != FG_OK) return status;
  std::memcpy(block, list, sizeof(list));
  *values = static_cast<Vcpar *>(block);
  *count = static_cast<int32_t>(sizeof(list) / sizeof(list[0]));
  return FG_OK;
}

void VTestReset(void) {
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.alloc_count = 0;
  s.free_count = 0;
  s.bad_frees = 0;
  s.have_check = false;
  s.check_file.clear();
  s.check_line = 0;
  s.check_id = 0;
  s.fail_alloc = FaultInfo{};
  s.fail_free = FaultInfo{};
  s.fail_glvar = FaultInfo{};
  s.fail_new_image = FaultInfo{};
  s.fail_defaults = FaultInfo{};
  s.faults_injected = 0;
  s.process_err_result = FG_OK;
  s.process_errors.Clear();
  s.messages.Clear();
  s.spies.Clear();
  s.globals.clear();
  s.glvar_count = 0;
  s.image_allocs = 0;
  s.last_proc = nullptr;
  VDoLowError = 0;
  VTraceMemory = 0;
  VROInfo.spy_on = 0;
  VROInfo.spy_proc = 0;
}

int32_t VTestInterfaceVersion(void) { return FG_INTERFACE_VERSION; }

int64_t VTestLiveBlocks(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return static_cast<int64_t>(State().blocks.size());
}

int64_t VTestLiveBytes(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().live_bytes;
}

int64_t VTestAllocCount(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().alloc_count;
}

int64_t VTestFreeCount(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().free_count;
}

int64_t VTestBadFrees(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().bad_frees;
}

const char *VTestLastCheckFile(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().have_check ? State().check_file.c_str() : nullptr;
}

int32_t VTestLastCheckLine(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().check_line;
}

int32_t VTestLastCheckId(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().check_id;
}

void VTestFailAlloc(int64_t nth, int32_t status) { ArmFault(State().fail_alloc, nth, status); }
void VTestFailFree(int64_t nth, int32_t status) { ArmFault(State().fail_free, nth, status); }
void VTestFailGlVar(int64_t nth, int32_t status) { ArmFault(State().fail_glvar, nth, status); }
void VTestFailNewImage(int64_t nth, int32_t status) {
  ArmFault(State().fail_new_image, nth, status);
}
void VTestFailDefaults(int64_t nth, int32_t status) {
  ArmFault(State().fail_defaults, nth, status);
}

int64_t VTestFaultsInjected(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().faults_injected;
}

void VTestSetProcessErrResult(int32_t status) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().process_err_result = status;
}

int32_t VTestProcessErrCount(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return static_cast<int32_t>(State().process_errors.entries.size());
}

int64_t VTestProcessErrTotal(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().process_errors.total;
}

const char *VTestProcessErrText(int32_t i) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const CaptureInfo *entry = State().process_errors.At(i);
  return entry ? entry->text.c_str() : nullptr;
}

int32_t VTestProcessErrStatus(int32_t i) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const CaptureInfo *entry = State().process_errors.At(i);
  return entry ? entry->status : 0;
}

int32_t VTestProcessErrLine(int32_t i) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const CaptureInfo *entry = State().process_errors.At(i);
  return entry ? entry->line : 0;
}

const char *VTestProcessErrFile(int32_t i) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const CaptureInfo *entry = State().process_errors.At(i);
  return entry ? entry->file.c_str() : nullptr;
}

int32_t VTestMessageCount(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return static_cast<int32_t>(State().messages.entries.size());
}

int64_t VTestMessageTotal(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().messages.total;
}

const char *VTestMessage(int32_t i) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const CaptureInfo *entry = State().messages.At(i);
  return entry ? entry->text.c_str() : nullptr;
}

int32_t VTestSpyCount(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return static_cast<int32_t>(State().spies.entries.size());
}

int64_t VTestSpyTotal(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().spies.total;
}

const char *VTestSpyText(int32_t i) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const CaptureInfo *entry = State().spies.At(i);
  return entry ? entry->text.c_str() : nullptr;
}

int32_t VTestSpyLine(int32_t i) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const CaptureInfo *entry = State().spies.At(i);
  return entry ? entry->line : 0;
}

const char *VTestSpyFile(int32_t i) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const CaptureInfo *entry = State().spies.At(i);
  return entry ? entry->file.c_str() : nullptr;
}

void VTestSetEcho(int spy, int messages) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().echo_spy = spy != 0;
  State().echo_messages = messages != 0;
}

int32_t VTestGlobalVar64(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const auto found = State().globals.find(kGlobalVar64);
  return found == State().globals.end() ? 0 : found->second;
}

void VTestSetGlobalVar64(int32_t value) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().globals[kGlobalVar64] = value;
}

int32_t VTestGlVarCount(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().glvar_count;
}

int64_t VTestImageAllocs(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().image_allocs;
}

int64_t VTestLiveImages(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return static_cast<int64_t>(State().image_blocks.size());
}

void VReleaseImage(Vimage *image) {
  if (!image) return;
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto found = s.image_blocks.find(image->pixels);
  if (found == s.image_blocks.end()) return;
  std::free(found->first);
  s.image_blocks.erase(found);
  image->pixels = nullptr;
}

Vproc VTestLastProcId(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().last_proc;
}

}  // extern "C"
