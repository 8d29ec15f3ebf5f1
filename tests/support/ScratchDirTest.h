// A fixture whose test works in a fresh directory of its own, kept after a failure for a look.
#ifndef EMCCD_TESTS_SUPPORT_SCRATCH_DIR_TEST_H
#define EMCCD_TESTS_SUPPORT_SCRATCH_DIR_TEST_H

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

class ScratchDirTest : public ::testing::Test {
 protected:
  // pattern: a mkdtemp template, ending in XXXXXX.
  explicit ScratchDirTest(const char *pattern) : pattern_(pattern) {}

  void SetUp() override {
    std::string dir = pattern_;
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;

 private:
  const char *pattern_;
};

}  // namespace test_support

#endif  // EMCCD_TESTS_SUPPORT_SCRATCH_DIR_TEST_H
