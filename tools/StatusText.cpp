// Status and SDK code tables: every failure the tool prints names its code and what it means.
#include "StatusText.h"

#include <cctype>
#include <cstdlib>

#include "ATMCD32D.h"
#include "FgOperator.h"
#include "velmora.h"

namespace acq {
namespace {

struct CodeInfo {
  int32_t code;
  const char *meaning;
};

constexpr CodeInfo kStatuses[] = {
    {FG_OK, "success"},
    {FG_ERR_BIT_DEPTH, "bit depth not supported"},
    {velmora::kPluginNotFound, "plug-in cannot be loaded or has no FGInit"},
    {velmora::kNoInstanceSlot, "the plug-in granted no instance slot (a camera is already open)"},
    {FG_ERR_ACQUISITION, "starting an acquisition or fetching its image failed"},
    {FG_ERR_RESOLUTION, "resolution not supported"},
    {FG_ERR_IMAGE_PART, "image part does not fit the sensor"},
    {FG_ERR_SETUP, "initialisation or default set-up failed"},
    {FG_ERR_COLOR_SPACE, "colour space not supported"},
    {FG_ERR_DEVICE_USED, "device already in use"},
    {FG_ERR_PARAM_NAME, "parameter name not recognised"},
    {FG_ERR_TIMEOUT, "waiting for a frame failed or timed out"},
    {FG_ERR_PARAM_TYPE, "parameter value of the wrong type"},
    {FG_ERR_PARAM_VALUE, "parameter value out of range"},
    {FG_ERR_NOT_SUPPORTED, "operation not supported"},
    {FG_ERR_SET_PARAM, "the camera rejected a command or setting"},
    {FG_ERR_GET_PARAM, "reading a value from the camera failed"},
    {FG_ERR_NOT_AVAILABLE, "setting not available on this camera model"},
};

constexpr CodeInfo kSdkCodes[] = {
    {ATM_ERROR, "unspecified failure"},
    {ATM_SUCCESS, "success"},
    {ATM_ERROR_ACK, "no answer from the camera (the last exposure still runs)"},
    {ATM_NO_NEW_DATA, "a wait ended without a frame"},
    {ATM_TEMP_OFF, "cooler off"},
    {ATM_TEMP_NOT_STABILIZED, "temperature reached but not stabilised"},
    {ATM_TEMP_STABILIZED, "temperature stabilised"},
    {ATM_TEMP_NOT_REACHED, "temperature not reached"},
    {ATM_TEMP_DRIFT, "temperature drifted"},
    {ATM_INVALID_ARGUMENT, "argument outside what the camera accepts"},
    {ATM_INVALID_SIZE, "buffer size does not match the region"},
    {ATM_ACQUIRING, "an acquisition is in progress"},
    {ATM_IDLE, "no acquisition is in progress"},
    {ATM_NOT_INITIALIZED, "SDK not initialised"},
    {ATM_INVALID_MODE, "not possible in the current trigger or acquisition mode"},
    {ATM_NOT_SUPPORTED, "feature not supported by this camera"},
    {ATM_NOT_AVAILABLE, "feature not available"},
};

template <size_t N>
const char *Find(const CodeInfo (&table)[N], int32_t code) {
  for (const CodeInfo &c : table) {
    if (c.code == code) return c.meaning;
  }
  return nullptr;
}

// Markers after which the plug-in's messages quote an SDK code.
constexpr const char *kCodeMarkers[] = {"Error code: ", "Err: "};

}  // namespace

const char *StatusMeaning(int32_t status) { return Find(kStatuses, status); }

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
    const char *meaning = Find(kSdkCodes, static_cast<int32_t>(code));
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
