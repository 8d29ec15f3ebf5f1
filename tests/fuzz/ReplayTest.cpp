// Replays the fuzzer's corpus and every input that once broke the fuzz target through the same
// driver, in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSession.h"

namespace {

namespace fs = std::filesystem;

// The corpus is a minimised one from a long run, so it stays at a few hundred inputs or more.
constexpr size_t kLeastCorpusInputs = 300;

std::vector<std::string> InputsOf(const char *dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (const fs::directory_entry &entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.rfind("README", 0) != 0) {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every input of the folder, one failure per input that breaks an invariant; a crash or a
// sanitizer report ends the run at the input as usual (the last "replaying" line names it).
void ReplayAll(const char *dir) {
  const std::vector<std::string> inputs = InputsOf(dir);
  const auto start = std::chrono::steady_clock::now();
  for (const std::string &input : inputs) {
    std::ifstream file(input, std::ios::binary);
    ASSERT_TRUE(file) << input;
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    SCOPED_TRACE(input);
    EXPECT_EQ(fuzz::RunInput(data.data(), data.size()), "") << input;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[  replay  ] %zu inputs of %s in %.2f s\n", inputs.size(), dir, seconds);
}

TEST(Replay, CorpusKeepsEveryInvariant) {
  EXPECT_GE(InputsOf(EMCCD_FUZZ_CORPUS_DIR).size(), kLeastCorpusInputs) << EMCCD_FUZZ_CORPUS_DIR;
  ReplayAll(EMCCD_FUZZ_CORPUS_DIR);
}

TEST(Replay, InputsThatOnceBrokeTheTargetKeepEveryInvariant) {
  EXPECT_FALSE(InputsOf(EMCCD_FUZZ_CRASH_DIR).empty()) << EMCCD_FUZZ_CRASH_DIR;
  ReplayAll(EMCCD_FUZZ_CRASH_DIR);
}

}  // namespace
