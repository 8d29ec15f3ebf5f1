// FGSetParam: dispatch of named settings, and the exposure, trigger and acquisition controls.
#include <cmath>
#include <cstdint>

#include "Acquisition.h"
#include "Callbacks.h"
#include "Geometry.h"
#include "ParameterTable.h"
#include "SlotRecords.h"
#include "WrappedCalls.h"

namespace {

// An integer in seconds, or a real rounded to the camera's single precision.
float Seconds(const SetContext &c) {
  return c.value->type == VPAR_INT ? static_cast<float>(Integer(c)) : NearestFloat(Real(c));
}

}  // namespace

int32_t handlers::SetExposure(SetContext &c) {
  const float seconds = Seconds(c);
  const uint32_t code = WhenCameraIdle(c.inst, [&] { return SetExposureTime(seconds); });
  if (code != ATM_SUCCESS) return StatusFromSdk(code);
  c.inst->exposure = seconds;
  return FG_OK;
}

int32_t handlers::CheckFramePeriod(SetContext &c) {
  const float seconds = Seconds(c);
  return std::isfinite(seconds) && seconds >= 0.0f ? FG_OK : FG_ERR_PARAM_VALUE;
}

// The camera rounds the period to what it can do; reading frame_period tells what it took.
int32_t handlers::SetFramePeriod(SetContext &c) {
  const float seconds = Seconds(c);
  const uint32_t code = WhenCameraIdle(c.inst, [&] { return SetKineticCycleTime(seconds); });
  if (code != ATM_SUCCESS) return StatusFromSdk(code);
  c.inst->frame_period = seconds;
  return FG_OK;
}

int32_t handlers::CheckNumberKinetics(SetContext &c) {
  return Integer(c) >= 1 ? FG_OK : FG_ERR_PARAM_VALUE;
}

// Kept, and sent with the preparation of a kinetic series.
int32_t handlers::SetNumberKinetics(SetContext &c) {
  c.inst->number_kinetics = Integer(c);
  return FG_OK;
}

int32_t handlers::CheckNumberAccumulations(SetContext &c) {
  return Integer(c) >= 1 ? FG_OK : FG_ERR_PARAM_VALUE;
}

// Kept, and sent with the preparation of an accumulation.
int32_t handlers::SetNumberAccumulations(SetContext &c) {
  c.inst->number_accumulations = Integer(c);
  return FG_OK;
}

// A cycle in seconds, as the frame period: finite and not negative; 0 asks for the fastest.
int32_t handlers::CheckAccumulationCycle(SetContext &c) { return CheckFramePeriod(c); }

// Kept, and sent with the preparation of an accumulation; the camera rounds it up to what it
// can do, which reading accumulation_cycle tells.
int32_t handlers::SetAccumulationCycle(SetContext &c) {
  c.inst->accumulation_cycle = Seconds(c);
  return FG_OK;
}

// From now on grabs keep this time-out instead of deriving one, until the next open.
int32_t handlers::SetGrabTimeout(SetContext &c) {
  c.inst->grab_timeout = Integer(c);
  c.inst->timeout_user_set = true;
  return FG_OK;
}

int32_t handlers::SetStartAsyncAfterGrabAsync(SetContext &c) {
  c.inst->start_async_after_grab_async = c.code != 0;
  return FG_OK;
}

namespace {

constexpr const char kNotSupportedText[] = "For this camera model this feature is not supported.";

// Trigger modes the camera's capabilities list, each with its bit; the other modes are asked of
// the camera alone.
struct ListedTriggerInfo {
  int32_t mode;
  uint32_t bit;
};
constexpr ListedTriggerInfo kListedTriggers[] = {
    {ATM_TRIGGER_EXTERNAL_START, ATM_CAP_TRIGGER_EXTERNAL_START},
    {ATM_TRIGGER_EXTERNAL_EXPOSURE, ATM_CAP_TRIGGER_EXTERNAL_EXPOSURE}};

}  // namespace

// A camera whose capabilities lack the mode refuses it as the camera would, before anything is
// sent; a pending acquisition goes on.
int32_t handlers::CheckTriggerSource(SetContext &c) {
  for (const ListedTriggerInfo &trigger : kListedTriggers) {
    if (trigger.mode != c.code) continue;
    const AndorCapabilities *caps = KnownCapabilities(c.inst);
    if (caps != nullptr && (caps->ulTriggerModes & trigger.bit) == 0) {
      return ReportText(kNotSupportedText);
    }
  }
  return FG_OK;
}

int32_t handlers::SetTriggerSource(SetContext &c) {
  if (IsTriggerModeAvailable(c.code) != ATM_SUCCESS) return ReportText(kNotSupportedText);
  if (WhenCameraIdle(c.inst, [&] { return SetTriggerMode(c.code); }) != ATM_SUCCESS) {
    return ReportText("Error in settting the trigger mode.");
  }
  c.inst->trigger_source = c.code;
  return FG_OK;
}

int32_t handlers::DoForceTrigger(SetContext &c) {
  if (c.inst->trigger_source != ATM_TRIGGER_SOFTWARE) {
    return ReportText("The 'trigger_source' must be 'software'.");
  }
  if (IsTriggerModeAvailable(ATM_TRIGGER_SOFTWARE) != ATM_SUCCESS) {
    return ReportText(kNotSupportedText);
  }
  if (SendSoftwareTrigger() != ATM_SUCCESS) {
    return ReportText("Error in sending the software trigger.");
  }
  return FG_OK;
}

// A camera that has nothing acquiring any more answers ATM_IDLE: the acquisition is over all
// the same.
int32_t handlers::DoAbortGrab(SetContext &c) {
  if (!c.inst->acquiring) return FG_OK;
  const uint32_t code = AbortAcquisition();
  if (code != ATM_SUCCESS && code != ATM_IDLE) return FG_ERR_SET_PARAM;
  AcquisitionEnded(c.inst, code);
  return FG_OK;
}

// The pending acquisition has ended and its images are counted, so counts and image numbers go
// on across the switch; the preparation sets the mode.
int32_t handlers::SetAcquisitionMode(SetContext &c) {
  if (c.code == ATM_ACQ_MODE_KINETICS && LacksKineticSeries(c.inst)) {
    PrintLowLevelMessage("The camera has no kinetic series.");
    return FG_ERR_NOT_AVAILABLE;
  }
  if (c.code == ATM_ACQ_MODE_ACCUMULATE && LacksAccumulation(c.inst)) {
    PrintLowLevelMessage("The camera has no accumulate mode.");
    return FG_ERR_NOT_AVAILABLE;
  }
  c.inst->acquisition_mode = c.code;
  return FG_OK;
}

namespace {

bool AcceptsType(const SetColumnInfo &set, uint8_t type) {
  if (set.types == kAnyType) return true;
  const bool known = type == VPAR_INT || type == VPAR_REAL || type == VPAR_STRING;
  return known && (set.types & type) != 0;
}

// Fields changed before a refused region keep their new values; the camera keeps the region it
// last accepted.
int32_t ReapplyGeometry(FGInstance *fginst) {
  const uint32_t code = PrepareAcqParam(fginst);
  if (code == ATM_SUCCESS) return FG_OK;
  // A mode switch the camera did not take leaves the mode it runs in, so that grabs and the
  // close treat the camera as it is.
  InstanceInfo *inst = SlotOf(fginst);
  inst->acquisition_mode = inst->sdk_acquisition_mode;
  return ReportCode("Error in preparing the andor acquisition parameters. Error code: %d", code);
}

}  // namespace

int32_t FGSetParam(Vproc, FGInstance *fginst, const char *name, Vcpar *value) {
  InstanceInfo *inst = SlotOf(fginst);
  // Whatever happens next, the next grab derives its time-out anew (unless the host set one).
  inst->timeout_derived = false;

  const ParamNameInfo found = FindParam(name);
  const ParamInfo *row = found.row;
  const bool sets = found.aspect == kOwnName || found.aspect == kSetName;
  if (row == nullptr || !sets || row->set.types == 0) return FG_ERR_PARAM_NAME;
  const SetColumnInfo &set = row->set;

  if (!AcceptsType(set, value->type)) return set.wrong_type;
  SetContext c{fginst, inst, value, *row, 0, 0};
  if (row->value.words != nullptr) {
    // A word parameter that also takes an integer takes only its words' codes.
    const WordListInfo &words = *row->value.words;
    const WordInfo *word = value->type == VPAR_STRING ? FindWord(words, value->value.s)
                                                      : FindCode(words, value->value.i);
    if (word == nullptr) return FG_ERR_PARAM_VALUE;
    c.code = word->code;
  }
  if (set.pending == kEndsBeforeCheck) EndPendingAcquisition(inst);
  if (set.check != nullptr) {
    const int32_t status = set.check(c);
    if (status != FG_OK) return status;
  }

  if (set.pending == kEndsBeforeAction) EndPendingAcquisition(inst);
  // Only a setting that reaches the camera can change its read-out time.
  ForgetSettingFacts(inst);
  const int32_t status = set.action != nullptr ? set.action(c) : FG_OK;
  if (set.result == kReapplyGeometry && status == FG_OK) return ReapplyGeometry(fginst);
  return status;
}
