// libFuzzer entry: every input runs through the fuzz driver, and a broken invariant is a crash.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string problems = fuzz::RunInput(data, size);
  if (!problems.empty()) {
    std::fprintf(stderr, "fuzz: invariant broken:\n%s", problems.c_str());
    std::abort();
  }
  return 0;
}
