// Whole-file writing for the tool's own files; the frame writers' .part files commit the same way.
#include "AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ImageFiles.h"

namespace acq {

bool WriteWholeFile(const std::string &path, const std::string &text, const char *kept,
                    std::string *error) {
  const std::string part = path + ".part";
  std::FILE *file = std::fopen(part.c_str(), "w");
  if (!file) {
    *error = "cannot create " + part + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int saved = errno;
  if (std::fclose(file) != 0 || !written) {
    *error = "cannot write " + part + ": " + std::strerror(written ? errno : saved);
    std::remove(part.c_str());
    return false;
  }
  return CommitPart(path, false, kept, error);
}

}  // namespace acq
