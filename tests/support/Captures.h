// What the stand-in host and the simulated SDK recorded, as lists a test can compare.
#ifndef EMCCD_TESTS_SUPPORT_CAPTURES_H
#define EMCCD_TESTS_SUPPORT_CAPTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "atmcd_sim.h"
#include "velmora_control.h"

namespace test_support {

// One entry of a host capture, copied out of the host.
struct Capture {
  std::string text;
  std::string file;
  int32_t status = 0;
  int32_t line = 0;
};

// The entries of one host capture kind (VTEST_PROCESS_ERRORS, VTEST_MESSAGES, VTEST_SPIES)
// retained since the last VTestReset, oldest first. Reading past the end gives a blank entry,
// so a check of a missing entry fails instead of reading out of bounds.
class Captures {
 public:
  explicit Captures(int32_t kind) {
    const int32_t count = VTestCaptured(kind, -1, nullptr, &total_);
    for (int32_t i = 0; i < count; ++i) {
      VTestCapture entry{};
      VTestCaptured(kind, i, &entry, nullptr);
      entries_.push_back(Capture{entry.text ? entry.text : "", entry.file ? entry.file : "",
                                 entry.status, entry.line});
    }
  }

  int32_t count() const { return static_cast<int32_t>(entries_.size()); }
  int64_t total() const { return total_; }
  const Capture &operator[](int32_t i) const {
    static const Capture kBlank{};
    return i >= 0 && i < count() ? entries_[static_cast<size_t>(i)] : kBlank;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Capture &entry : entries_) texts.push_back(entry.text);
    return texts;
  }

 private:
  std::vector<Capture> entries_;
  int64_t total_ = 0;
};

inline Captures ProcessErrors() { return Captures(VTEST_PROCESS_ERRORS); }
inline Captures Spies() { return Captures(VTEST_SPIES); }

// Texts printed through the host since the last VTestReset.
inline std::vector<std::string> Messages() { return Captures(VTEST_MESSAGES).Texts(); }

// Spy texts since the last VTestReset.
inline std::vector<std::string> SpyTexts() { return Spies().Texts(); }

// SDK calls logged since the last SimClearLog, as "Name(args)".
inline std::vector<std::string> SdkCalls() {
  std::vector<std::string> calls;
  for (int64_t i = 0; i < SimCallCount(); ++i) {
    const char *entry = SimCallLog(i);
    calls.push_back(entry != nullptr ? entry : "?");
  }
  return calls;
}

}  // namespace test_support

#endif  // EMCCD_TESTS_SUPPORT_CAPTURES_H
