// Facts the camera tells of itself (identity, optics, capabilities), learnt once an open, and
// the camera's own time of each delivered frame.
#include <cstdint>
#include <cstdio>

#include "Acquisition.h"
#include "ParameterTable.h"
#include "SdkBinding.h"
#include "SlotRecords.h"
#include "Values.h"
#include "WrappedCalls.h"

// One question put to the camera: once answered, its facts hold for the rest of the open.
struct CameraQuestionInfo {
  uint32_t known;                           // its bit in CameraFactsInfo::known
  bool (*bound)();                          // the SDK library has the function
  uint32_t (*ask)(CameraFactsInfo *facts);  // asks the camera, writing the facts
  const char *missing_text;                 // the library lacks the function
  const char *failure_format;               // the camera refused, with its code
};

namespace {

// The image index GetMetaDataInfo takes for image 1 of an acquisition. The SDK's documentation
// leaves open whether it counts from 0 or 1; the simulator counts as GetImages16 does, from 1.
constexpr int64_t kFirstImageIndex = 1;

enum : uint32_t {
  kKnowsModel = 1u << 0,
  kKnowsSerial = 1u << 1,
  kKnowsPixelSize = 1u << 2,
  kKnowsCapabilities = 1u << 3,
  kKnowsReadoutTime = 1u << 4,
};

uint32_t AskModel(CameraFactsInfo *facts) {
  const uint32_t code = GetHeadModel(facts->model);
  facts->model[ATM_HEAD_MODEL_LENGTH - 1] = '\0';
  return code;
}
uint32_t AskSerial(CameraFactsInfo *facts) { return GetCameraSerialNumber(&facts->serial); }
uint32_t AskPixelSize(CameraFactsInfo *facts) {
  return GetPixelSize(&facts->pixel_width, &facts->pixel_height);
}
uint32_t AskReadoutTime(CameraFactsInfo *facts) { return GetReadOutTime(&facts->readout_time); }
uint32_t AskCapabilities(CameraFactsInfo *facts) {
  facts->capabilities = AndorCapabilities{};
  facts->capabilities.ulSize = sizeof(AndorCapabilities);
  return GetCapabilities(&facts->capabilities);
}

constexpr CameraQuestionInfo kModelQuestion{
    kKnowsModel, [] { return IsBound(GetHeadModel); }, AskModel,
    "Not supported by this camera SDK library (no GetHeadModel).",
    "Error in reading the camera model. Error code: %d"};
constexpr CameraQuestionInfo kSerialQuestion{
    kKnowsSerial, [] { return IsBound(GetCameraSerialNumber); }, AskSerial,
    "Not supported by this camera SDK library (no GetCameraSerialNumber).",
    "Error in reading the camera serial number. Error code: %d"};
constexpr CameraQuestionInfo kPixelSizeQuestion{
    kKnowsPixelSize, [] { return IsBound(GetPixelSize); }, AskPixelSize,
    "Not supported by this camera SDK library (no GetPixelSize).",
    "Error in reading the pixel size. Error code: %d"};
constexpr CameraQuestionInfo kReadoutTimeQuestion{
    kKnowsReadoutTime, [] { return IsBound(GetReadOutTime); }, AskReadoutTime,
    "Not supported by this camera SDK library (no GetReadOutTime).",
    "Error in reading the readout time. Error code: %d"};
constexpr CameraQuestionInfo kCapabilitiesQuestion{
    kKnowsCapabilities, [] { return IsBound(GetCapabilities); }, AskCapabilities,
    "Not supported by this camera SDK library (no GetCapabilities).",
    "Error in reading the camera capabilities. Error code: %d"};

// A read the camera refused: "not supported" or "not available" tell the feature is missing.
int32_t ReadStatus(uint32_t code) {
  return code == ATM_NOT_SUPPORTED || code == ATM_NOT_AVAILABLE ? FG_ERR_NOT_AVAILABLE
                                                                : FG_ERR_GET_PARAM;
}

// Asks the question unless the camera answered it since the open.
int32_t Learn(InstanceInfo *inst, const CameraQuestionInfo &question) {
  if ((inst->facts.known & question.known) != 0) return FG_OK;
  if (!question.bound()) {
    PrintLowLevelMessage(question.missing_text);
    return FG_ERR_NOT_SUPPORTED;
  }
  const uint32_t code = question.ask(&inst->facts);
  if (code != ATM_SUCCESS) {
    PrintLowLevelCode(question.failure_format, static_cast<int32_t>(code));
    return ReadStatus(code);
  }
  inst->facts.known |= question.known;
  return FG_OK;
}

Vcpar ModelAnswer(const CameraFactsInfo &facts) { return StringPar(facts.model); }
Vcpar SerialAnswer(const CameraFactsInfo &facts) { return IntegerPar(facts.serial); }
// An EMCCD is the camera whose EM gain can be set: camera type codes alone do not tell.
Vcpar TypeAnswer(const CameraFactsInfo &facts) {
  return StringPar((facts.capabilities.ulSetFunctions & ATM_CAP_SET_EM_GAIN) != 0 ? "emccd"
                                                                                 : "ccd");
}
Vcpar PixelWidthAnswer(const CameraFactsInfo &facts) {
  return RealPar(static_cast<double>(facts.pixel_width));
}
Vcpar PixelHeightAnswer(const CameraFactsInfo &facts) {
  return RealPar(static_cast<double>(facts.pixel_height));
}
Vcpar ReadoutTimeAnswer(const CameraFactsInfo &facts) {
  return RealPar(static_cast<double>(facts.readout_time));
}

constexpr const char kNoMetadataText[] = "This camera has no per-frame time stamps (metadata).";
constexpr const char kNoMetaDataInfoText[] =
    "Not supported by this camera SDK library (no GetMetaDataInfo).";
constexpr const char kNoSetMetaDataText[] =
    "Not supported by this camera SDK library (no SetMetaData).";
constexpr const char kNoFrameTimeText[] =
    "The last frame has no camera time: none was grabbed with 'camera_timestamps' on.";

// The camera's time of the last frame delivered, or the refusal's status (printed).
int32_t CheckFrameTime(const InstanceInfo *inst) {
  if (!IsBound(GetMetaDataInfo)) {
    PrintLowLevelMessage(kNoMetaDataInfoText);
    return FG_ERR_NOT_SUPPORTED;
  }
  const uint32_t code = inst->camera_time.code;
  if (code == 0) {
    PrintLowLevelMessage(kNoFrameTimeText);
    return FG_ERR_NOT_AVAILABLE;
  }
  if (code != ATM_SUCCESS) {
    PrintLowLevelCode("Error in reading the frame's camera time. Error code: %d",
                      static_cast<int32_t>(code));
    return ReadStatus(code);
  }
  return FG_OK;
}

bool IsCalendarTime(const SYSTEMTIME &t) {
  return t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31 && t.wHour < 24 &&
         t.wMinute < 60 && t.wSecond < 61 && t.wMilliseconds < 1000;
}

}  // namespace

extern const CameraFactInfo kCameraModelFact{&kModelQuestion, ModelAnswer};
extern const CameraFactInfo kCameraSerialFact{&kSerialQuestion, SerialAnswer};
extern const CameraFactInfo kCameraTypeFact{&kCapabilitiesQuestion, TypeAnswer};
extern const CameraFactInfo kPixelWidthFact{&kPixelSizeQuestion, PixelWidthAnswer};
extern const CameraFactInfo kPixelHeightFact{&kPixelSizeQuestion, PixelHeightAnswer};
extern const CameraFactInfo kReadoutTimeFact{&kReadoutTimeQuestion, ReadoutTimeAnswer};

// Only a camera that lists its modes can be seen to lack one; an SDK library without the
// question leaves the answer to the camera's own refusal.
bool LacksKineticSeries(InstanceInfo *inst) {
  if (!IsBound(GetCapabilities)) return false;
  if (Learn(inst, kCapabilitiesQuestion) != FG_OK) return false;
  return (inst->facts.capabilities.ulAcqModes & ATM_CAP_ACQ_KINETIC) == 0;
}

bool LacksAccumulation(InstanceInfo *inst) {
  if (!IsBound(GetCapabilities)) return false;
  if (Learn(inst, kCapabilitiesQuestion) != FG_OK) return false;
  return (inst->facts.capabilities.ulAcqModes & ATM_CAP_ACQ_ACCUMULATE) == 0;
}

void ForgetSettingFacts(InstanceInfo *inst) { inst->facts.known &= ~kKnowsReadoutTime; }

// A camera that cannot be asked leaves every setting to its own refusal.
const AndorCapabilities *KnownCapabilities(InstanceInfo *inst) {
  if (!IsBound(GetCapabilities)) return nullptr;
  if (Learn(inst, kCapabilitiesQuestion) != FG_OK) return nullptr;
  return &inst->facts.capabilities;
}

int32_t handlers::AnswerCameraFact(GetContext &c) {
  const CameraFactInfo &fact = *c.row.value.fact;
  const int32_t status = Learn(c.inst, *fact.question);
  if (status != FG_OK) return status;
  c.values[0] = fact.answer(c.inst->facts);
  return FG_OK;
}

// Switching on needs the functions and a camera whose capabilities list metadata; switching
// off needs nothing.
int32_t handlers::CheckCameraTimestamps(SetContext &c) {
  if (c.code == 0) return FG_OK;
  const char *missing = !IsBound(SetMetaData)       ? kNoSetMetaDataText
                        : !IsBound(GetMetaDataInfo) ? kNoMetaDataInfoText
                                                    : nullptr;
  if (missing != nullptr) {
    PrintLowLevelMessage(missing);
    return FG_ERR_NOT_SUPPORTED;
  }
  const int32_t status = Learn(c.inst, kCapabilitiesQuestion);
  if (status != FG_OK) return status;
  if ((c.inst->facts.capabilities.ulFeatures & ATM_CAP_METADATA) == 0) {
    PrintLowLevelMessage(kNoMetadataText);
    return FG_ERR_NOT_AVAILABLE;
  }
  return FG_OK;
}

// Off while off asks nothing of the camera: a camera without metadata never had it on.
int32_t handlers::SetCameraTimestamps(SetContext &c) {
  if (c.code == c.inst->camera_timestamps) return FG_OK;
  const uint32_t code = SetMetaData(c.code);
  if (code != ATM_SUCCESS) {
    PrintLowLevelCode("Error in setting the camera time stamps. Error code: %d",
                      static_cast<int32_t>(code));
    return StatusFromSdk(code);
  }
  c.inst->camera_timestamps = c.code;
  return FG_OK;
}

void RecordCameraTime(InstanceInfo *currInst, int64_t image) {
  CameraTimeInfo &time = currInst->camera_time;
  if (currInst->camera_timestamps == 0 || !IsBound(GetMetaDataInfo)) {
    time.code = 0;
    return;
  }
  const int64_t index = image - 1 + kFirstImageIndex;
  time.code = GetMetaDataInfo(&time.start, &time.ms_from_start, static_cast<uint32_t>(index));
}

int32_t handlers::AnswerFrameTime(GetContext &c) {
  const int32_t status = CheckFrameTime(c.inst);
  if (status != FG_OK) return status;
  c.values[0] = RealPar(static_cast<double>(c.inst->camera_time.ms_from_start) / 1000.0);
  return FG_OK;
}

// ISO 8601 in UTC with milliseconds; the text stays valid until the next read of this name.
int32_t handlers::AnswerAcquisitionStart(GetContext &c) {
  const int32_t status = CheckFrameTime(c.inst);
  if (status != FG_OK) return status;
  CameraTimeInfo &time = c.inst->camera_time;
  const SYSTEMTIME &t = time.start;
  if (!IsCalendarTime(t)) {
    PrintLowLevelMessage("The camera reported an acquisition start that is no calendar time.");
    return FG_ERR_GET_PARAM;
  }
  snprintf(time.start_text, sizeof time.start_text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ",
           unsigned{t.wYear}, unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour},
           unsigned{t.wMinute}, unsigned{t.wSecond}, unsigned{t.wMilliseconds});
  c.values[0] = StringPar(time.start_text);
  return FG_OK;
}
