// The parameter table's row and its builders: words and their codes, camera value lists, the
// setting and reading columns, the names a row answers for besides its own, and the handlers.
#ifndef EMCCDGRAB_PARAMETER_TABLE_H
#define EMCCDGRAB_PARAMETER_TABLE_H

#include <cstddef>
#include <cstdint>

#include "SlotRecords.h"
#include "Values.h"
#include "WrappedCalls.h"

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

  template <size_t N>
  constexpr WordListInfo(const WordInfo (&list)[N], const char *otherwise_word = nullptr)
      : words(list), count(static_cast<int32_t>(N)), otherwise(otherwise_word) {}
  const WordInfo *begin() const { return words; }
  const WordInfo *end() const { return words + count; }
};

inline constexpr WordInfo kOnOffWordList[] = {{"on", 1}, {"off", 0}};
inline constexpr WordInfo kBaselineClampWordList[] = {{"enable", 1}, {"disable", 0}};
inline constexpr WordInfo kStartAsyncWordList[] = {{"disable", 0}, {"enable", 1}};
inline constexpr WordInfo kShutterTtlWordList[] = {{"low", 0}, {"high", 1}};
inline constexpr WordInfo kShutterModeWordList[] = {{"auto", 0}, {"open", 1}, {"close", 2}};
inline constexpr WordInfo kTriggerSourceWordList[] = {
    {"internal", ATM_TRIGGER_INTERNAL},
    {"hardware", ATM_TRIGGER_EXTERNAL},
    {"software", ATM_TRIGGER_SOFTWARE},
    {"external_start", ATM_TRIGGER_EXTERNAL_START},
    {"external_exposure", ATM_TRIGGER_EXTERNAL_EXPOSURE}};
inline constexpr WordInfo kEmGainModeWordList[] = {
    {"dac_255", 0}, {"dac_4095", 1}, {"linear", 2}, {"real", 3}};
inline constexpr WordInfo kAcquisitionModeWordList[] = {
    {"single_scan", ATM_ACQ_MODE_SINGLE_SCAN},
    {"run_till_abort", ATM_ACQ_MODE_RUN_TILL_ABORT},
    {"kinetic_series", ATM_ACQ_MODE_KINETICS},
    {"accumulate", ATM_ACQ_MODE_ACCUMULATE}};

// cooler, em_advanced and frame_transfer: 0 reads "off", anything else "on".
inline constexpr WordListInfo kOnOffWords{kOnOffWordList, "on"};
inline constexpr WordListInfo kBaselineClampWords{kBaselineClampWordList, "enable"};
inline constexpr WordListInfo kStartAsyncWords{kStartAsyncWordList, "enable"};
inline constexpr WordListInfo kShutterTtlWords{kShutterTtlWordList, "high"};
inline constexpr WordListInfo kShutterModeWords{kShutterModeWordList, "close"};
inline constexpr WordListInfo kTriggerSourceWords{kTriggerSourceWordList};
inline constexpr WordListInfo kEmGainModeWords{kEmGainModeWordList};
inline constexpr WordListInfo kAcquisitionModeWords{kAcquisitionModeWordList};

// A string value whose pointer is null matches no word.
inline const WordInfo *FindWord(const WordListInfo &list, const char *word) {
  if (word == nullptr) return nullptr;
  for (const WordInfo &entry : list) {
    if (EqualsIgnoringCase(entry.word, word)) return &entry;
  }
  return nullptr;
}

inline const WordInfo *FindCode(const WordListInfo &list, int32_t code) {
  for (const WordInfo &entry : list) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// A value list the camera reports: a count, then one real per index; select makes an index the
// camera's setting (null: the list is only read). Horizontal speeds are always those of the
// stored channel and amplifier type 0.
struct CameraListInfo {
  uint32_t (*count)(const InstanceInfo &inst, int *n);
  uint32_t (*element)(const InstanceInfo &inst, int index, float *value);
  uint32_t (*select)(int index) = nullptr;
};

inline uint32_t CountHorizontalSpeeds(const InstanceInfo &inst, int *n) {
  return GetNumberHSSpeeds(inst.ad_channel, 0, n);
}
inline uint32_t ReadHorizontalSpeed(const InstanceInfo &inst, int index, float *speed) {
  return GetHSSpeed(inst.ad_channel, 0, index, speed);
}
inline uint32_t SelectHorizontalSpeed(int index) { return SetHSSpeed(0, index); }
inline uint32_t CountVerticalSpeeds(const InstanceInfo &, int *n) { return GetNumberVSSpeeds(n); }
inline uint32_t ReadVerticalSpeed(const InstanceInfo &, int index, float *speed) {
  return GetVSSpeed(index, speed);
}
inline uint32_t CountPreAmpGains(const InstanceInfo &, int *n) { return GetNumberPreAmpGains(n); }
inline uint32_t ReadPreAmpGain(const InstanceInfo &, int index, float *gain) {
  return GetPreAmpGain(index, gain);
}

inline constexpr CameraListInfo kHorizontalSpeeds{CountHorizontalSpeeds, ReadHorizontalSpeed,
                                                  SelectHorizontalSpeed};
inline constexpr CameraListInfo kVerticalSpeeds{CountVerticalSpeeds, ReadVerticalSpeed,
                                                SetVSSpeed};
inline constexpr CameraListInfo kPreAmpGains{CountPreAmpGains, ReadPreAmpGain};

// "Report a text": printed under the low-level rule; the status is that of a refused setting.
inline int32_t ReportText(const char *text) {
  PrintLowLevelMessage(text);
  return FG_ERR_SET_PARAM;
}
inline int32_t ReportCode(const char *format, uint32_t code) {
  PrintLowLevelCode(format, static_cast<int32_t>(code));
  return FG_ERR_SET_PARAM;
}

// A fact the camera tells of itself (CameraFacts.cpp): the question that learns it once an
// open, and how the answer is read from what the camera said.
struct CameraQuestionInfo;
struct CameraFactInfo {
  const CameraQuestionInfo *question;
  Vcpar (*answer)(const CameraFactsInfo &facts);
};

extern const CameraFactInfo kCameraModelFact;
extern const CameraFactInfo kCameraSerialFact;
extern const CameraFactInfo kCameraTypeFact;
extern const CameraFactInfo kPixelWidthFact;
extern const CameraFactInfo kPixelHeightFact;
extern const CameraFactInfo kReadoutTimeFact;

// A setting may change the readout time: the next read asks the camera again.
void ForgetSettingFacts(InstanceInfo *inst);
// The camera lists its acquisition modes, and that one (kinetic series, accumulate) is not among
// them.
bool LacksKineticSeries(InstanceInfo *inst);
bool LacksAccumulation(InstanceInfo *inst);
// The capabilities the camera listed, learnt once an open; null where the SDK library has no
// such question or the camera refused it.
const AndorCapabilities *KnownCapabilities(InstanceInfo *inst);

// What a parameter's handlers work on, by its kind: the instance field that keeps it (for a
// camera list, the index of the listed value in use), its words, the camera's list, a frame
// count, a bound of the image part, a constant text, or a fact the camera tells.
struct ValueInfo {
  int32_t InstanceInfo::*field = nullptr;
  const WordListInfo *words = nullptr;
  const CameraListInfo *list = nullptr;
  int64_t StreamInfo::*count = nullptr;
  int32_t FGOpenParams::*part = nullptr;
  const char *text = nullptr;
  const CameraFactInfo *fact = nullptr;

  constexpr ValueInfo() = default;
  constexpr ValueInfo(int32_t InstanceInfo::*kept) : field(kept) {}
  constexpr ValueInfo(int32_t InstanceInfo::*kept, const WordListInfo &named)
      : field(kept), words(&named) {}
  constexpr ValueInfo(const WordListInfo &named) : words(&named) {}
  constexpr ValueInfo(const CameraListInfo &listed, int32_t InstanceInfo::*index = nullptr)
      : field(index), list(&listed) {}
  constexpr ValueInfo(int64_t StreamInfo::*counted) : count(counted) {}
  constexpr ValueInfo(int32_t FGOpenParams::*bound) : part(bound) {}
  constexpr ValueInfo(const char *constant) : text(constant) {}
  constexpr ValueInfo(const CameraFactInfo &told) : fact(&told) {}
};

struct ParamInfo;

// One setting of FGSetParam under way.
struct SetContext {
  FGInstance *fginst;
  InstanceInfo *inst;
  const Vcpar *value;
  const ParamInfo &row;
  int32_t code;   // the number a word parameter's value stands for, once checked
  int32_t count;  // a count the value check asked of the camera
};

// One reading of FGGetParam under way.
struct GetContext {
  InstanceInfo *inst;  // answers read it; only the temperature's records what the camera said
  Vcpar *values;       // the host's array, FG_MAX_PARAM_VALUES elements
  int32_t *count;      // 1 unless the answer is a list
  const ParamInfo &row;
};

using SetStep = int32_t (*)(SetContext &c);
using ReadAnswer = int32_t (*)(GetContext &c);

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

// How FGSetParam takes a name. The dispatcher checks the type, maps a string to its word's
// code, runs the value check (FG_OK or the refusal's status) and the action, then gives the
// result. types 0: the name is not set.
struct SetColumnInfo {
  uint8_t types;       // accepted type codes (VPAR_INT | VPAR_REAL | VPAR_STRING), or kAnyType
  int32_t wrong_type;  // status for a value of another type
  SetStep check;
  SetStep action;
  SetResultInfo result;
  PendingInfo pending;
};

// Where the info queries list a name.
enum ParamFlags : uint8_t {
  kUnlisted = 0,
  kListed = 1,     // the additional parameters
  kReadOnly = 2,   // the additional read-only parameters
  kWriteOnly = 4,  // the additional write-only parameters
};

inline int32_t Integer(const SetContext &c) { return c.value->value.i; }
inline double Real(const SetContext &c) { return c.value->value.d; }

// The handlers the rows name, each named after the parameter it serves (the shared ones after
// what they do); the namespace keeps them apart from the SDK's functions of the same name.
namespace handlers {

// The image part and binning (Geometry.cpp).
int32_t CheckFactor(SetContext &c);
int32_t CheckPart(SetContext &c);
int32_t SetBinning(SetContext &c);
int32_t SetHorizontalBinning(SetContext &c);
int32_t SetVerticalBinning(SetContext &c);
int32_t SetPart(SetContext &c);

// Exposure, time-out, triggers and the acquisition controls (ParameterSet.cpp).
int32_t SetExposure(SetContext &c);
int32_t SetGrabTimeout(SetContext &c);
int32_t SetStartAsyncAfterGrabAsync(SetContext &c);
int32_t CheckTriggerSource(SetContext &c);
int32_t SetTriggerSource(SetContext &c);
int32_t DoForceTrigger(SetContext &c);
int32_t DoAbortGrab(SetContext &c);
int32_t SetAcquisitionMode(SetContext &c);
int32_t CheckFramePeriod(SetContext &c);
int32_t SetFramePeriod(SetContext &c);
int32_t CheckNumberKinetics(SetContext &c);
int32_t SetNumberKinetics(SetContext &c);
int32_t CheckNumberAccumulations(SetContext &c);
int32_t SetNumberAccumulations(SetContext &c);
int32_t CheckAccumulationCycle(SetContext &c);
int32_t SetAccumulationCycle(SetContext &c);

// The isolated crop and the fast external trigger (AcquisitionModes.cpp).
int32_t SetCropMode(SetContext &c);
int32_t CheckFastExternalTrigger(SetContext &c);
int32_t SetFastExternalTrigger(SetContext &c);

// Readout, gains, clamp, frame transfer, cooling and shutter (SensorParameters.cpp).
int32_t CheckAdChannel(SetContext &c);
int32_t SetAdChannel(SetContext &c);
int32_t CheckShiftSpeed(SetContext &c);
int32_t SetShiftSpeed(SetContext &c);
int32_t CheckPreAmpGain(SetContext &c);
int32_t SetPreAmpGain(SetContext &c);
int32_t CheckEmGain(SetContext &c);
int32_t SetEmGain(SetContext &c);
int32_t SetEmGainMode(SetContext &c);
int32_t SetEmAdvanced(SetContext &c);
int32_t SetBaselineClamp(SetContext &c);
int32_t SetCooler(SetContext &c);
int32_t SetFrameTransfer(SetContext &c);
int32_t CheckTargetTemperature(SetContext &c);
int32_t SetTargetTemperature(SetContext &c);
int32_t SetShutterTtl(SetContext &c);
int32_t SetShutterMode(SetContext &c);
int32_t CheckShutterTime(SetContext &c);
int32_t SetShutterTime(SetContext &c);

// The camera's facts and its own frame time (CameraFacts.cpp).
int32_t CheckCameraTimestamps(SetContext &c);
int32_t SetCameraTimestamps(SetContext &c);
int32_t AnswerCameraFact(GetContext &c);
int32_t AnswerFrameTime(GetContext &c);
int32_t AnswerAcquisitionStart(GetContext &c);

// Answers of FGGetParam (ParameterGet.cpp).
int32_t AnswerInteger(GetContext &c);
int32_t AnswerWord(GetContext &c);
int32_t AnswerStartAsyncAfterGrabAsync(GetContext &c);
int32_t AnswerExposure(GetContext &c);
int32_t AnswerPreAmpGain(GetContext &c);
int32_t AnswerText(GetContext &c);
int32_t AnswerDescription(GetContext &c);
int32_t AnswerListElement(GetContext &c);
int32_t AnswerListCount(GetContext &c);
int32_t AnswerNumAdChannels(GetContext &c);
int32_t AnswerTemperature(GetContext &c);
int32_t AnswerTemperatureStatus(GetContext &c);
int32_t AnswerWordList(GetContext &c);
int32_t AnswerActionValues(GetContext &c);
int32_t AnswerAdChannelList(GetContext &c);
int32_t AnswerCameraList(GetContext &c);
int32_t AnswerFramesAcquired(GetContext &c);
int32_t AnswerCount(GetContext &c);
int32_t AnswerKineticCycle(GetContext &c);
int32_t AnswerAccumulationCycle(GetContext &c);

}  // namespace handlers

inline constexpr uint8_t kAnyType = 0xff;

// Shorthands of the table's columns.
inline constexpr uint8_t kInt = VPAR_INT;
inline constexpr uint8_t kReal = VPAR_REAL;
inline constexpr uint8_t kString = VPAR_STRING;

// One row of FGSetParam and FGGetParam; read null: FGGetParam does not know the name. Besides its
// own name a row may answer for <name>_values (values), available_<name>s (the same list),
// <name>_description and set_<name> (a name that only sets it); none of these is listed.
struct ParamInfo {
  const char *name;
  ValueInfo value;
  SetColumnInfo set;
  ReadAnswer read;
  uint8_t flags;
  ReadAnswer values = nullptr;
  bool available = false;
  const char *description = nullptr;
  bool set_synonym = false;

  // The check asks nothing of the camera: a pending acquisition ends only before the action.
  constexpr ParamInfo Check(SetStep step) const {
    ParamInfo row = *this;
    row.set.check = step;
    return row;
  }
  // The check asks the camera: a pending acquisition ends before it.
  constexpr ParamInfo CameraCheck(SetStep step) const {
    ParamInfo row = Check(step);
    row.set.pending = kEndsBeforeCheck;
    return row;
  }
  // A setting that never reaches the camera, or an acquisition control: nothing pending ends.
  constexpr ParamInfo Keeps() const {
    ParamInfo row = *this;
    row.set.pending = kKeepsPending;
    return row;
  }
  // The setting changes what the preparation sends: it is prepared again once the action did.
  constexpr ParamInfo Prepares() const {
    ParamInfo row = *this;
    row.set.result = kReapplyGeometry;
    return row;
  }
  constexpr ParamInfo Takes(uint8_t types, int32_t wrong_type = FG_ERR_PARAM_TYPE) const {
    ParamInfo row = *this;
    row.set.types = types;
    row.set.wrong_type = wrong_type;
    return row;
  }
  constexpr ParamInfo Reads(ReadAnswer answer) const {
    ParamInfo row = *this;
    row.read = answer;
    return row;
  }
  constexpr ParamInfo Unlisted() const {
    ParamInfo row = *this;
    row.flags = kUnlisted;
    return row;
  }
  // The camera's own list: <name>_values and available_<name>s.
  constexpr ParamInfo Offers(ReadAnswer answer) const {
    ParamInfo row = *this;
    row.values = answer;
    row.available = true;
    return row;
  }
  constexpr ParamInfo Describes(const char *text) const {
    ParamInfo row = *this;
    row.description = text;
    return row;
  }
  // set_<name> sets the row too.
  constexpr ParamInfo WithSetName() const {
    ParamInfo row = *this;
    row.set_synonym = true;
    return row;
  }
};

// The builders, one per kind of row. Settings take their type, end a pending acquisition before
// the action and give the action's status, unless a modifier above says otherwise.
constexpr SetColumnInfo SetBy(uint8_t types, SetStep action) {
  return {types, FG_ERR_PARAM_TYPE, nullptr, action, kActionStatus, kEndsBeforeAction};
}
// Listed, but neither set nor read here.
constexpr ParamInfo Listed(const char *name) { return {name, {}, {}, nullptr, kListed}; }
// A whole number kept in field (or given by value), set by action, read as it is kept.
constexpr ParamInfo Number(const char *name, ValueInfo value, SetStep action) {
  return {name, value, SetBy(kInt, action), handlers::AnswerInteger, kListed};
}
// A word of words, its code kept in field; its words are its <name>_values.
constexpr ParamInfo Word(const char *name, ValueInfo value, SetStep action) {
  return {name, value, SetBy(kString, action), handlers::AnswerWord, kListed,
          handlers::AnswerWordList};
}
// An action: takes any value, is not read, and lists the one value it documents.
constexpr ParamInfo Action(const char *name, SetStep action) {
  return {name, {}, SetBy(kAnyType, action), nullptr, kListed | kWriteOnly,
          handlers::AnswerActionValues};
}
constexpr ParamInfo ReadOnly(const char *name, ReadAnswer read, ValueInfo value = {}) {
  return {name, value, {}, read, kListed | kReadOnly};
}
// A bound of the image part: set only, and prepared again.
constexpr ParamInfo Part(const char *name, int32_t FGOpenParams::*bound) {
  const ParamInfo row{name, bound, SetBy(kInt, handlers::SetPart), nullptr, kUnlisted};
  return row.Check(handlers::CheckPart).Prepares();
}

// The rows in table order, the order in which the info queries list them.
struct ParamRowsInfo {
  const ParamInfo *first;
  const ParamInfo *last;
  const ParamInfo *begin() const { return first; }
  const ParamInfo *end() const { return last; }
};
ParamRowsInfo ParamRows();

// What a name given to FGSetParam or FGGetParam stands for.
enum ParamAspect : uint8_t {
  kOwnName,     // the row's name
  kSetName,     // set_<name>: sets the row, is not read
  kValueList,   // <name>_values or available_<name>s: read only
  kDescription  // <name>_description: read only
};
struct ParamNameInfo {
  const ParamInfo *row;  // null: no row answers for the name
  ParamAspect aspect;
};
ParamNameInfo FindParam(const char *name);

#endif  // EMCCDGRAB_PARAMETER_TABLE_H
