// What the stand-in host and the simulated SDK recorded, as lists a test can compare.
#ifndef EMCCD_TESTS_SUPPORT_CAPTURES_H
#define EMCCD_TESTS_SUPPORT_CAPTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "atmcd_sim.h"
#include "velmora_control.h"

namespace test_support {

// SDK calls logged since the last SimClearLog, as "Name(args)".
inline std::vector<std::string> SdkCalls() {
  std::vector<std::string> calls;
  for (int64_t i = 0; i < SimCallCount(); ++i) {
    const char *entry = SimCallLog(i);
    calls.push_back(entry != nullptr ? entry : "?");
  }
  return calls;
}

// Texts printed through the host since the last VTestReset.
inline std::vector<std::string> Messages() {
  std::vector<std::string> texts;
  for (int32_t i = 0; i < VTestMessageCount(); ++i) texts.push_back(VTestMessage(i));
  return texts;
}

// Spy texts since the last VTestReset.
inline std::vector<std::string> SpyTexts() {
  std::vector<std::string> texts;
  for (int32_t i = 0; i < VTestSpyCount(); ++i) texts.push_back(VTestSpyText(i));
  return texts;
}

}  // namespace test_support

#endif  // EMCCD_TESTS_SUPPORT_CAPTURES_H
