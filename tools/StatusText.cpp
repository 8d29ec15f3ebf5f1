// Status and SDK code texts: every failure the tool prints names its code and what it means.
#include "StatusText.h"

#include <cctype>
#include <cstdlib>

#include "StatusCodes.h"

namespace acq {
namespace {

// Markers after which the plug-in's messages quote an SDK code.
constexpr const char *kCodeMarkers[] = {"Error code: ", "Err: "};

}  // namespace

const char *StatusMeaning(int32_t status) {
  return velmora::CodeMeaning(velmora::kStatusMeanings, status);
}

std::string DescribeStatus(int32_t status) {
  const char *meaning = StatusMeaning(status);
  return std::to_string(status) + " (" + (meaning ? meaning : "status not known to this tool") +
         ")";
}

std::string AnnotateMessage(const std::string &message) {
  for (const char *marker : kCodeMarkers) {
    const size_t at = message.rfind(marker);
    if (at == std::string::npos) continue;
    const char *digits = message.c_str() + at + std::char_traits<char>::length(marker);
    char *end = nullptr;
    const long code = std::strtol(digits, &end, 10);
    if (end == digits) continue;
    const char *meaning =
        velmora::CodeMeaning(velmora::kSdkResultMeanings, static_cast<int32_t>(code));
    if (meaning) return message + " [SDK: " + meaning + "]";
  }
  return message;
}

bool EqualsIgnoringCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace acq
