// Output directory checks: another run's files refused, or removed with --overwrite.
#include "OutputFolder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "ExitCodes.h"

namespace acq {
namespace {

// Keeps the files of two runs from mixing in one directory. PrepareOutputDirectory creates the
// directory, gathers the entries whose names IsRunFile recognises, and then either refuses or
// deletes them. Deletion starts only once the whole listing has succeeded, and subdirectories and
// unrecognised files are left alone.
constexpr const char *kRunPrefixes[] = {"frame_", "frames."};
constexpr const char *kRunNames[] = {"preview.png"};
constexpr const char kPartSuffix[] = ".part";

bool StartsWith(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool IsRunFile(const std::string &name) {
  for (const char *prefix : kRunPrefixes) {
    if (StartsWith(name, prefix)) return true;
  }
  for (const char *run_name : kRunNames) {
    if (name == run_name) return true;
  }
  const std::string part = kPartSuffix;
  // The strict size test keeps the subtraction from wrapping below zero and means a file named
  // just ".part" does not match.
  return name.size() > part.size() && name.compare(name.size() - part.size(), part.size(), part) == 0;
}

int PrepareOutputDirectory(const std::string &dir, bool overwrite) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "error: cannot create output directory %s: %s\n", dir.c_str(),
                 ec.message().c_str());
    return kExitOutput;
  }
  std::vector<fs::path> found;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) && IsRunFile(it->path().filename().string())) {
      found.push_back(it->path());
    }
  }
  if (ec) {
    std::fprintf(stderr, "error: cannot read output directory %s: %s\n", dir.c_str(),
                 ec.message().c_str());
    return kExitOutput;
  }
  if (found.empty()) return kExitOk;
  // Directory order is unspecified; sorting makes the first and last names in the message
  // predictable.
  std::sort(found.begin(), found.end());
  if (!overwrite) {
    std::fprintf(stderr,
                 "error: output directory %s holds the files of another run (%zu, %s%s): "
                 "--overwrite replaces them, -o names another directory\n",
                 dir.c_str(), found.size(), found.front().filename().c_str(),
                 found.size() > 1 ? (" ... " + found.back().filename().string()).c_str() : "");
    return kExitOutput;
  }
  for (const fs::path &path : found) {
    // A file that is already gone returns false without an error and counts as removed. A real
    // failure stops here, with the earlier files already deleted.
    if (!fs::remove(path, ec) && ec) {
      std::fprintf(stderr, "error: --overwrite cannot remove %s: %s\n", path.c_str(),
                   ec.message().c_str());
      return kExitOutput;
    }
  }
  return kExitOk;
}

}  // namespace acq
