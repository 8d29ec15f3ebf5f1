// Replays the seed corpus and every input that once crashed the fuzz target through the same
// driver, in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSession.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Inputs() {
  std::vector<std::string> files;
  for (const char *dir : {EMCCD_FUZZ_CORPUS_DIR, EMCCD_FUZZ_CRASH_DIR}) {
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, error)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name.rfind("README", 0) != 0) {
        files.push_back(entry.path().string());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string TestName(const ::testing::TestParamInfo<std::string> &info) {
  const fs::path path(info.param);
  std::string name = path.parent_path().filename().string() + "_" + path.filename().string();
  std::replace_if(
      name.begin(), name.end(),
      [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

class Replay : public ::testing::TestWithParam<std::string> {};

TEST_P(Replay, InputKeepsEveryInvariant) {
  std::ifstream file(GetParam(), std::ios::binary);
  ASSERT_TRUE(file) << GetParam();
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  EXPECT_EQ(fuzz::RunInput(data.data(), data.size()), "") << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Inputs, Replay, ::testing::ValuesIn(Inputs()), TestName);

TEST(ReplayCorpus, SeedsArePresent) { EXPECT_GE(Inputs().size(), 3u) << EMCCD_FUZZ_CORPUS_DIR; }

}  // namespace
