// Test controls of the stand-in host: reset, counters, captures and fault rules over its services.
#include "HostState.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

using velmora::CaptureInfo;
using velmora::CaptureLog;
using velmora::FaultService;
using velmora::HostState;
using velmora::State;

// One field of the host state, read under the lock.
template <typename T>
T Read(T HostState::*field) {
  // The return value is copied out while the guard is still held, so a getter built on this gives
  // one consistent value, but two getter calls in a row may straddle a change.
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().*field;
}

// The capture of each kind, indexed by its VTEST_ number.
constexpr CaptureLog HostState::*kCaptureLogs[] = {
    &HostState::process_errors,
    &HostState::messages,
    &HostState::spies,
};

// The names VTestFail knows, one per rule; each allocator and release service shares its rule
// with its MemCheck twin.
struct FaultServiceInfo {
  const char *name;
  FaultService service;
};
constexpr FaultServiceInfo kFaultServices[] = {
    {"VXAlloc", FaultService::kAlloc},
    {"VXFree", FaultService::kFree},
    {"VAccessGlVar", FaultService::kGlVar},
    {"VNewImage", FaultService::kNewImage},
    {"VFgGetDefaults", FaultService::kDefaults},
};

// Overwrites the whole rule of the service, so nothing of an earlier one carries over. Negative
// inputs are folded: skip -4 with count -7 is stored as skip 0 and count -1, the endless form,
// while count 0 leaves the rule inactive.
void Arm(FaultService service, int32_t status, int32_t skip, int32_t count) {
  std::lock_guard<std::mutex> lock(State().mutex);
  velmora::FaultRule &rule = State().faults[static_cast<int>(service)];
  rule.active = count != 0;
  rule.status = status;
  rule.skip = skip < 0 ? 0 : skip;
  rule.count = count < 0 ? -1 : count;
}

}  // namespace

extern "C" {

void VTestReset(void) {
  // One lock spans the whole reset, so a control that takes the same mutex sees the state before
  // or after it, not a mixture. The counters restart while live blocks stay, so a block allocated
  // before the reset and released after it makes the free count exceed the allocation count.
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.alloc_count = 0;
  s.free_count = 0;
  s.bad_frees = 0;
  s.have_check = false;
  s.check_file.clear();
  s.check_line = 0;
  s.check_id = 0;
  for (velmora::FaultRule &rule : s.faults) rule = velmora::FaultRule{};
  s.faults_injected = 0;
  s.process_err_result = FG_OK;
  s.process_errors.Clear();
  s.messages.Clear();
  s.spies.Clear();
  // Drops every host variable, not just 64; VTestGlobalVar64 reads a missing entry as 0.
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

int64_t VTestLiveBytes(void) { return Read(&HostState::live_bytes); }
int64_t VTestAllocCount(void) { return Read(&HostState::alloc_count); }
int64_t VTestFreeCount(void) { return Read(&HostState::free_count); }
int64_t VTestBadFrees(void) { return Read(&HostState::bad_frees); }

const char *VTestLastCheckFile(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  // have_check tells "no check yet" from a check with an empty file name. The pointer refers to
  // the stored string itself and the lock ends here, so copy the text before anything changes or
  // clears it.
  return State().have_check ? State().check_file.c_str() : nullptr;
}

int32_t VTestLastCheckLine(void) { return Read(&HostState::check_line); }
int32_t VTestLastCheckId(void) { return Read(&HostState::check_id); }

// Takes no lock itself because Arm does, and std::mutex must not be locked twice by one thread.
// Names match exactly, including case, so the MemCheck names arm nothing.
void VTestFail(const char *service, int32_t status, int32_t skip, int32_t count) {
  if (!service) return;
  for (const FaultServiceInfo &row : kFaultServices) {
    if (std::strcmp(row.name, service) == 0) Arm(row.service, status, skip, count);
  }
}

int64_t VTestFaultsInjected(void) { return Read(&HostState::faults_injected); }
Vproc VTestLastProcId(void) { return Read(&HostState::last_proc); }

void VTestSetProcessErrResult(int32_t status) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().process_err_result = status;
}

int32_t VTestCaptured(int32_t kind, int32_t i, VTestCapture *entry, int64_t *total) {
  // Both outputs are cleared before kind is checked, so an early return still leaves them defined.
  if (entry) *entry = VTestCapture{};
  if (total) *total = 0;
  // Must come before the table lookup, which kind indexes directly.
  if (kind < 0 || kind >= static_cast<int32_t>(std::size(kCaptureLogs))) return 0;
  std::lock_guard<std::mutex> lock(State().mutex);
  const CaptureLog &log = State().*kCaptureLogs[kind];
  const CaptureInfo *found = log.At(i);
  // An index without an entry leaves the cleared capture in place, yet the total and the retained
  // count are still reported. Passing a null entry is thus a way to ask for the counts alone.
  if (entry && found) {
    *entry = VTestCapture{found->text.c_str(), found->file.c_str(), found->status, found->line};
  }
  if (total) *total = log.total;
  return static_cast<int32_t>(log.entries.size());
}

void VTestSetEcho(int spy, int messages) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().echo_spy = spy != 0;
  State().echo_messages = messages != 0;
}

int32_t VTestGlobalVar64(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  // Uses find because operator[] would insert an entry on a mere read.
  const auto found = State().globals.find(velmora::kGlobalVar64);
  return found == State().globals.end() ? 0 : found->second;
}

void VTestSetGlobalVar64(int32_t value) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().globals[velmora::kGlobalVar64] = value;
}

int32_t VTestGlVarCount(void) { return Read(&HostState::glvar_count); }

int64_t VTestImageAllocs(void) { return Read(&HostState::image_allocs); }

int64_t VTestLiveImages(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return static_cast<int64_t>(State().image_blocks.size());
}

void VReleaseImage(Vimage *image) {
  if (!image) return;
  HostState &s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto found = s.image_blocks.find(image->pixels);
  // A pixel pointer this host did not hand out is neither freed nor cleared.
  if (found == s.image_blocks.end()) return;
  // The address is read from the map entry, so the free has to precede the erase that invalidates
  // the iterator.
  std::free(found->first);
  s.image_blocks.erase(found);
  image->pixels = nullptr;
}

}  // extern "C"
