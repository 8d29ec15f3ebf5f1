// Output directory checks: writable, another run's files refused, or removed with --overwrite.
#include "OutputFolder.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ExitCodes.h"
#include "FrameOutput.h"

namespace acq {
namespace {

namespace fs = std::filesystem;

// Decides by name alone which files belong to a run, and proves a folder writable by making a file
// in it. Preparing a directory goes in a fixed order: create, probe, list, then refuse or remove.
// Removal starts only after the whole listing has succeeded, so a listing that breaks off deletes
// nothing. The check for a single file uses the same probe but does not create the folder.
bool EndsWith(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// frame_ followed by at least kFrameDigits digits, a dot and a frame file's extension.
bool IsFrameFileName(const std::string &name) {
  const std::string prefix = kFramePrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  size_t end = prefix.size();
  while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
  // With six digits required, frame_000012.tif passes and frame_12.tif does not. The length test
  // must come before name[end] is read.
  if (end - prefix.size() < size_t(kFrameDigits) || end >= name.size() || name[end] != '.') {
    return false;
  }
  // Everything after the first dot is compared whole, so a further suffix makes the name no match.
  const std::string extension = name.substr(end + 1);
  return std::any_of(std::begin(kFrameFileExtensions), std::end(kFrameFileExtensions),
                     [&](const char *e) { return extension == e; });
}

// Makes and removes a file in dir: the one sure test, which permission bits alone are not (a
// read-only mount, root, access lists).
bool CanCreateFiles(const fs::path &dir, std::string *reason) {
  std::string probe = (dir / ".emccd-acq-probe-XXXXXX").string();
  // mkstemp fills in the X's in place, hence the writable string, and creates only a name not yet
  // in use, so no existing file is touched.
  const int fd = mkstemp(probe.data());
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

}  // namespace

bool IsRunFile(const std::string &name) {
  const std::string part = ".part";
  // Just one ".part" is taken off: preview.png.part counts as preview.png, preview.png.part.part
  // does not.
  const std::string base = EndsWith(name, part) ? name.substr(0, name.size() - part.size()) : name;
  if (base == kPreviewName || IsFrameFileName(base)) return true;
  return std::any_of(std::begin(kRunFileNames), std::end(kRunFileNames),
                     [&](const char *run_name) { return base == run_name; });
}

int PrepareOutputDirectory(const std::string &dir, bool overwrite) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "error: cannot create output directory %s: %s\n", dir.c_str(),
                 ec.message().c_str());
    return kExitOutput;
  }
  std::string reason;
  if (!CanCreateFiles(dir, &reason)) {
    std::fprintf(stderr, "error: cannot write in output directory %s: %s\n", dir.c_str(),
                 reason.c_str());
    return kExitOutput;
  }
  std::vector<fs::path> found;
  // Looks at the top level only. An error ends the loop through ec, which is tested right after
  // it, so a partial list is not used.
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
  // Gives the message below its first and last name in order.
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
    // A file already gone returns false with ec clear and is no failure. On a real error the files
    // removed before it stay removed.
    if (!fs::remove(path, ec) && ec) {
      std::fprintf(stderr, "error: --overwrite cannot remove %s: %s\n", path.c_str(),
                   ec.message().c_str());
      return kExitOutput;
    }
  }
  return kExitOk;
}

int CheckWritableFile(const std::string &path, const char *what) {
  std::error_code ec;
  const fs::path file(path);
  if (fs::is_directory(file, ec)) {
    std::fprintf(stderr, "error: %s %s is a directory, not a file\n", what, path.c_str());
    return kExitOutput;
  }
  // A bare name such as run.json has no parent path and is checked against the current directory.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) {
    std::fprintf(stderr, "error: %s %s: folder %s does not exist\n", what, path.c_str(),
                 folder.c_str());
    return kExitOutput;
  }
  std::string reason;
  if (!CanCreateFiles(folder, &reason)) {
    std::fprintf(stderr, "error: %s %s: cannot write in folder %s: %s\n", what, path.c_str(),
                 folder.c_str(), reason.c_str());
    return kExitOutput;
  }
  return kExitOk;
}

}  // namespace acq
