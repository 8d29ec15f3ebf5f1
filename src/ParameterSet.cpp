// FGSetParam: dispatch of named settings, and the exposure, trigger and acquisition controls.
#include <cstdint>

#include "Geometry.h"
#include "HostBinding.h"
#include "ParameterTables.h"

int32_t SetExposure(SetContext &c) {
  const float seconds = c.value->type == VPAR_INT ? static_cast<float>(Integer(c))
                                                  : NearestFloat(Real(c));
  const uint32_t code = SetExposureTime(seconds);
  if (code != ATM_SUCCESS) return StatusFromSdk(code);
  c.inst->exposure = seconds;
  return FG_OK;
}

// From now on grabs keep this time-out instead of deriving one, until the next open.
int32_t SetGrabTimeout(SetContext &c) {
  c.inst->grab_timeout = Integer(c);
  c.inst->timeout_user_set = true;
  return FG_OK;
}

int32_t SetStartAsync(SetContext &c) {
  c.inst->start_async_after_grab_async = c.code != 0;
  return FG_OK;
}

namespace {

constexpr const char kNotSupportedText[] = "For this camera model this feature is not supported.";

}  // namespace

int32_t SetTriggerSource(SetContext &c) {
  if (IsTriggerModeAvailable(c.code) != ATM_SUCCESS) return ReportText(kNotSupportedText);
  if (SetTriggerMode(c.code) != ATM_SUCCESS) {
    return ReportText("Error in settting the trigger mode.");
  }
  c.inst->trigger_source = c.code;
  return FG_OK;
}

int32_t ForceTrigger(SetContext &c) {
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

int32_t AbortGrab(SetContext &c) {
  if (!c.inst->acquiring) return FG_OK;
  if (AbortAcquisitionIfRunning() != ATM_SUCCESS) return FG_ERR_SET_PARAM;
  c.inst->acquiring = false;
  return FG_OK;
}

// The pending acquisition has ended; its images are counted before the camera changes mode, so
// that counts and image numbers go on across the switch.
int32_t SetAcquisitionModeParam(SetContext &c) {
  const uint32_t code = EndRunCount(c.inst);
  if (code != ATM_SUCCESS) return StatusFromSdk(code);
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
  return ReportCode("Error in preparing the andor acquisition parameters. Error code: %d", code);
}

}  // namespace

int32_t FGSetParam(Vproc, FGInstance *fginst, const char *name, Vcpar *value) {
  InstanceInfo *inst = SlotOf(fginst);
  // Whatever happens next, the next grab derives its time-out anew (unless the host set one).
  inst->timeout_derived = false;

  const ParamInfo *row = FindParam(name);
  if (row == nullptr || row->set.types == 0) return FG_ERR_PARAM_NAME;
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
  const int32_t status = set.action != nullptr ? set.action(c) : FG_OK;
  if (set.result == kReapplyGeometry && status == FG_OK) return ReapplyGeometry(fginst);
  return status;
}
