// The status codes a user of the stand-in host meets, each with its meaning, in one place.
#ifndef VELMORA_STATUS_CODES_H
#define VELMORA_STATUS_CODES_H

#include <cstddef>
#include <cstdint>

#include "ATMCD32D.h"
#include "velmora.h"
#include "velmora_control.h"

namespace velmora {

// Statuses of the operator layer (FgOperator.h).
constexpr int32_t kNotOpen = 5302;
constexpr int32_t kPluginNotFound = 5303;
constexpr int32_t kNoInstanceSlot = 5304;
constexpr int32_t kAlreadyOpen = 5305;
constexpr int32_t kNoCallback = 5309;

struct CodeInfo {
  int32_t code;
  const char *meaning;
};

// What a run through the operator layer reports: the plug-in's statuses, and the operator's
// for loading a plug-in and opening a camera.
inline constexpr CodeInfo kStatusMeanings[] = {
    {FG_OK, "success"},
    {FG_ERR_BIT_DEPTH, "bit depth not supported"},
    {kPluginNotFound, "plug-in cannot be loaded or has no FGInit"},
    {kNoInstanceSlot, "the plug-in granted no instance slot (a camera is already open)"},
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

// The stand-in host's own checks: a caller's misuse of the operator layer, and the services'
// refusals (kept apart, as they point at the caller or the host rather than the camera).
inline constexpr CodeInfo kHostCheckMeanings[] = {
    {kNotOpen, "call on an instance that is not open"},
    {kAlreadyOpen, "open of an instance that is already open"},
    {kNoCallback, "the plug-in left the callback's slot null"},
    {VHOST_ERR_ARGUMENT, "null pointer, unknown mode or type, size below 1"},
    {VHOST_ERR_BAD_FREE, "release of a pointer that is not live (also null)"},
    {VHOST_ERR_NO_MEMORY, "block above VHOST_MAX_BLOCK, or the system refused it"},
};

// The camera SDK's result codes, which the plug-in's messages quote.
inline constexpr CodeInfo kSdkResultMeanings[] = {
    {ATM_ERROR, "unspecified failure"},
    {ATM_SUCCESS, "success"},
    // The camera did not answer; its last exposure still runs.
    {ATM_ERROR_ACK, "no answer from the camera (the last exposure still runs)"},
    // 20018 and 20026: documented only as a run that stopped by itself; the causes are named
    // after the codes' names.
    {ATM_ACQ_BUFFER, "the run stopped by itself (acquisition buffer)"},
    {ATM_BUFFER_FULL, "the run stopped by itself: the internal buffer overflowed"},
    {ATM_KINETIC_TIME_NOT_MET, "the kinetic cycle asked for could not be met"},
    // A time-out or an abort ended the wait.
    {ATM_NO_NEW_DATA, "a wait ended without a frame"},
    {ATM_SPOOL_ERROR, "the run stopped by itself (the computer could not read in time)"},
    {ATM_TEMP_OFF, "cooler off"},
    {ATM_TEMP_NOT_STABILIZED, "temperature reached but not stabilised"},
    {ATM_TEMP_STABILIZED, "temperature stabilised"},
    {ATM_TEMP_NOT_REACHED, "temperature not reached"},
    {ATM_TEMP_DRIFT, "temperature drifted"},
    // The fetches by number answer it for images overwritten or not yet acquired.
    {ATM_GENERAL_ERROR, "general error (an image series out of range)"},
    // A bad argument is numbered by its position, first to sixth.
    {ATM_INVALID_FIRST_ARGUMENT, "first argument invalid"},
    // The fetches' second argument: a buffer size that is not the frame's.
    {ATM_INVALID_SECOND_ARGUMENT, "second argument invalid (a fetch: buffer size not the frame's)"},
    {ATM_INVALID_THIRD_ARGUMENT,
     "third argument invalid (a fetch by number: no buffer; a frame time: no such image)"},
    {ATM_INVALID_FOURTH_ARGUMENT,
     "fourth argument invalid (a fetch by number: not the range's pixel count)"},
    {ATM_INVALID_FIFTH_ARGUMENT, "fifth argument invalid"},
    {ATM_INVALID_SIXTH_ARGUMENT, "sixth argument invalid"},
    {ATM_ACQUIRING, "an acquisition is in progress"},
    {ATM_IDLE, "no acquisition is in progress"},
    {ATM_TEMP_CYCLE, "the camera is in a temperature cycle"},
    {ATM_NOT_INITIALIZED, "SDK not initialised"},
    {ATM_INVALID_MODE, "not possible in the current trigger or acquisition mode"},
    {ATM_NOT_SUPPORTED, "feature not supported by this camera"},
    // Not available from the driver.
    {ATM_NOT_AVAILABLE, "feature not available"},
};

// The meaning of code in table; null when the table has no row for it.
template <size_t N>
constexpr const char *CodeMeaning(const CodeInfo (&table)[N], int32_t code) {
  for (const CodeInfo &row : table) {
    if (row.code == code) return row.meaning;
  }
  return nullptr;
}

}  // namespace velmora

#endif  // VELMORA_STATUS_CODES_H
