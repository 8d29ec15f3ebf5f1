// Parameter tables shared by setting and reading: words and their codes, camera value lists.
#ifndef EMCCDGRAB_PARAMETER_TABLES_H
#define EMCCDGRAB_PARAMETER_TABLES_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "HostBinding.h"

template <typename Row, size_t N>
const Row *FindByName(const Row (&rows)[N], const char *name) {
  for (const Row &row : rows) {
    if (EqualsIgnoringCase(row.name, name)) return &row;
  }
  return nullptr;
}

struct WordInfo {
  const char *word;
  int32_t code;
};

// The words of one string parameter, in the order its value list gives them. `otherwise` is
// what a read answers for a stored code outside the list; null means the read has no answer
// (the handlers store only listed codes there).
struct WordListInfo {
  const WordInfo *words;
  int32_t count;
  const char *otherwise;
};

inline constexpr WordInfo kOnOffWordList[] = {{"on", 1}, {"off", 0}};
inline constexpr WordInfo kBaselineClampWordList[] = {{"enable", 1}, {"disable", 0}};
inline constexpr WordInfo kStartAsyncWordList[] = {{"disable", 0}, {"enable", 1}};
inline constexpr WordInfo kShutterTtlWordList[] = {{"low", 0}, {"high", 1}};
inline constexpr WordInfo kShutterModeWordList[] = {{"auto", 0}, {"open", 1}, {"close", 2}};
inline constexpr WordInfo kTriggerSourceWordList[] = {
    {"internal", ATM_TRIGGER_INTERNAL}, {"hardware", ATM_TRIGGER_EXTERNAL},
    {"software", ATM_TRIGGER_SOFTWARE}};
inline constexpr WordInfo kEmGainModeWordList[] = {
    {"dac_255", 0}, {"dac_4095", 1}, {"linear", 2}, {"real", 3}};

// cooler, em_advanced and frame_transfer: 0 reads "off", anything else "on".
inline constexpr WordListInfo kOnOffWords{kOnOffWordList, 2, "on"};
inline constexpr WordListInfo kBaselineClampWords{kBaselineClampWordList, 2, "enable"};
inline constexpr WordListInfo kStartAsyncWords{kStartAsyncWordList, 2, "enable"};
inline constexpr WordListInfo kShutterTtlWords{kShutterTtlWordList, 2, "high"};
inline constexpr WordListInfo kShutterModeWords{kShutterModeWordList, 3, "close"};
inline constexpr WordListInfo kTriggerSourceWords{kTriggerSourceWordList, 3, nullptr};
inline constexpr WordListInfo kEmGainModeWords{kEmGainModeWordList, 4, nullptr};

// A string value whose pointer is null matches no word.
inline const WordInfo *FindWord(const WordListInfo &list, const char *word) {
  if (word == nullptr) return nullptr;
  for (int32_t i = 0; i < list.count; ++i) {
    if (EqualsIgnoringCase(list.words[i].word, word)) return &list.words[i];
  }
  return nullptr;
}

inline const WordInfo *FindCode(const WordListInfo &list, int32_t code) {
  for (int32_t i = 0; i < list.count; ++i) {
    if (list.words[i].code == code) return &list.words[i];
  }
  return nullptr;
}

// A value list the camera reports: a count, then one real per index. Horizontal speeds are
// always those of the stored channel and amplifier type 0.
struct CameraListInfo {
  uint32_t (*count)(const InstanceInfo &inst, int *n);
  uint32_t (*element)(const InstanceInfo &inst, int index, float *value);
};

inline uint32_t CountHorizontalSpeeds(const InstanceInfo &inst, int *n) {
  return GetNumberHSSpeeds(inst.ad_channel, 0, n);
}
inline uint32_t ReadHorizontalSpeed(const InstanceInfo &inst, int index, float *speed) {
  return GetHSSpeed(inst.ad_channel, 0, index, speed);
}
inline uint32_t CountVerticalSpeeds(const InstanceInfo &, int *n) { return GetNumberVSSpeeds(n); }
inline uint32_t ReadVerticalSpeed(const InstanceInfo &, int index, float *speed) {
  return GetVSSpeed(index, speed);
}
inline uint32_t CountPreAmpGains(const InstanceInfo &, int *n) { return GetNumberPreAmpGains(n); }
inline uint32_t ReadPreAmpGain(const InstanceInfo &, int index, float *gain) {
  return GetPreAmpGain(index, gain);
}

inline constexpr CameraListInfo kHorizontalSpeeds{CountHorizontalSpeeds, ReadHorizontalSpeed};
inline constexpr CameraListInfo kVerticalSpeeds{CountVerticalSpeeds, ReadVerticalSpeed};
inline constexpr CameraListInfo kPreAmpGains{CountPreAmpGains, ReadPreAmpGain};

// Whole-number part of a real, truncated toward zero. NaN gives 0 and reals beyond the int32_t
// range saturate, so no conversion with undefined behaviour is ever made.
inline int32_t TruncateToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0) return INT32_MAX;
  if (v <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The single-precision number nearest to v. Reals beyond the float range are rounded here, as
// IEEE rounding would, because converting them is undefined in C++.
inline float NearestFloat(double v) {
  constexpr double kMax = FLT_MAX;
  constexpr double kOverflow = kMax + 0x1p103;  // half a unit above FLT_MAX rounds away
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  if (v >= kOverflow) return kInfinity;
  if (v <= -kOverflow) return -kInfinity;
  if (v > kMax) return FLT_MAX;
  if (v < -kMax) return -FLT_MAX;
  return static_cast<float>(v);
}

// "Report a text": printed under the low-level rule; the status is that of a refused setting.
inline int32_t ReportText(const char *text) {
  PrintLowLevelMessage(text);
  return FG_ERR_SET_PARAM;
}
inline int32_t ReportCode(const char *format, uint32_t code) {
  PrintLowLevelCode(format, static_cast<int32_t>(code));
  return FG_ERR_SET_PARAM;
}

// One named setting of FGSetParam. The dispatcher checks the type, maps a string to its word's
// code, runs the value check (null: none; FG_OK or the refusal's status) and the action
// (null: nothing changes), then gives the result.
struct SetContext {
  FGInstance *fginst;
  InstanceInfo *inst;
  const Vcpar *value;
  int32_t code;   // the number a word parameter's value stands for, once checked
  int32_t count;  // a count the value check asked of the camera
};

enum SetResultInfo {
  kReapplyGeometry,  // the action only records; PrepareAcqParam decides
  kActionStatus,     // the action's status is the result
};

// A setting reaches a camera that is acquiring only once the pending acquisition has ended
// (most settings are refused while acquiring); the next asynchronous grab starts a new one with
// the setting in force. It ends right before the handler's first camera call.
enum PendingInfo {
  kEndsBeforeCheck,   // the value check asks the camera
  kEndsBeforeAction,  // the action (or, for geometry, the preparation) is the first camera call
  kKeepsPending,      // the acquisition controls, and settings that never reach the camera
};

struct SetParamInfo {
  const char *name;
  uint8_t types;       // accepted type codes (VPAR_INT | VPAR_REAL | VPAR_STRING), or kAnyType
  int32_t wrong_type;  // status for a value of another type
  const WordListInfo *words;  // the words of a string value, or null
  int32_t (*check)(SetContext &c);
  int32_t (*action)(SetContext &c);
  SetResultInfo result;
  PendingInfo pending;
};

inline constexpr uint8_t kAnyType = 0xff;

// Shorthands of the setting tables' columns.
inline constexpr int32_t kType = FG_ERR_PARAM_TYPE;
inline constexpr int32_t kValue = FG_ERR_PARAM_VALUE;  // exposure, preamp_gain: wrong type
inline constexpr uint8_t kInt = VPAR_INT;
inline constexpr uint8_t kReal = VPAR_REAL;
inline constexpr uint8_t kString = VPAR_STRING;
inline constexpr PendingInfo kCheck = kEndsBeforeCheck;
inline constexpr PendingInfo kAction = kEndsBeforeAction;
inline constexpr PendingInfo kKeeps = kKeepsPending;

inline int32_t Integer(const SetContext &c) { return c.value->value.i; }
inline double Real(const SetContext &c) { return c.value->value.d; }

// Row of the readout, gain, clamp, cooling and shutter settings named name, or null.
const SetParamInfo *FindSensorParam(const char *name);

#endif  // EMCCDGRAB_PARAMETER_TABLES_H
