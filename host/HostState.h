// Private state of the stand-in host that its services change and its test controls read and arm.
#ifndef VELMORA_HOST_STATE_H
#define VELMORA_HOST_STATE_H

#include "HostInternal.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora {

// Fresh blocks are filled with this byte, released ones with the second, so that a plug-in
// relying on zeroed or still-valid memory shows it in its results.
constexpr unsigned char kFreshFill = 0xCD;
constexpr unsigned char kReleasedFill = 0xDD;

constexpr size_t kCaptureLimit = VTEST_CAPTURE_LIMIT;

// The variable the plug-in reads as its low-level error switch.
constexpr int32_t kGlobalVar64 = 64;

// The services a fault rule can select; each has one rule.
enum class FaultService { kAlloc, kFree, kGlVar, kNewImage, kDefaults, kCount };

// After skip calls that behave normally, the next count calls fail with status (count -1: every
// later call); inactive once count is used up.
struct FaultRule {
  bool active = false;
  int32_t status = FG_OK;
  int64_t skip = 0;
  int32_t count = 0;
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

// The most recent kCaptureLimit entries; total counts every entry since the reset. Entries
// are never moved, so the text pointers handed out stay valid until the entry is dropped.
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

// Everything behind one mutex: services run on the plug-in's threads, controls on the test's.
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

  FaultRule faults[static_cast<int>(FaultService::kCount)];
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

HostState &State();

}  // namespace velmora

#endif  // VELMORA_HOST_STATE_H
