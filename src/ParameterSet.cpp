// FGSetParam: dispatch of named settings, and the image part, binning and acquisition controls.
#include <cstdint>

#include "HostBinding.h"
#include "ParameterTables.h"

namespace {

// Bounds of the image part are compared with differences in 64 bits, so no sum can overflow.
int64_t Room(int32_t sensor, int32_t taken) {
  return static_cast<int64_t>(sensor) - static_cast<int64_t>(taken);
}

int32_t CheckFactor(SetContext &c) { return Integer(c) >= 1 ? FG_OK : FG_ERR_PARAM_VALUE; }

int32_t CheckImageWidth(SetContext &c) {
  const FGInstance &f = *c.fginst;
  const int32_t v = Integer(c);
  return v >= 1 && v <= Room(f.width_max, f.params.start_column) ? FG_OK : FG_ERR_PARAM_VALUE;
}

int32_t CheckImageHeight(SetContext &c) {
  const FGInstance &f = *c.fginst;
  const int32_t v = Integer(c);
  return v >= 1 && v <= Room(f.height_max, f.params.start_row) ? FG_OK : FG_ERR_PARAM_VALUE;
}

int32_t CheckStartColumn(SetContext &c) {
  const FGInstance &f = *c.fginst;
  const int32_t v = Integer(c);
  return v >= 0 && v <= Room(f.width_max, f.params.image_width) ? FG_OK : FG_ERR_PARAM_VALUE;
}

int32_t CheckStartRow(SetContext &c) {
  const FGInstance &f = *c.fginst;
  const int32_t v = Integer(c);
  return v >= 0 && v <= Room(f.height_max, f.params.image_height) ? FG_OK : FG_ERR_PARAM_VALUE;
}

// Image size under a new binning factor v. A start offset enters the size as room already
// taken: `binning` bins the sensor from the start to its far edge ((max - start) / v, the whole
// sensor at start 0), and the single-axis factors divide the current size whatever the start.
// Either way start + size * v stays within the sensor, so the programmed region fits and
// start + size <= max holds even when the camera refuses the factor.
int32_t BinnedRest(int32_t sensor, int32_t start, int32_t v) {
  return static_cast<int32_t>(Room(sensor, start) / v);
}

int32_t SetJointBinning(SetContext &c) {
  FGOpenParams &p = c.fginst->params;
  const int32_t v = Integer(c);
  c.inst->binning = v;
  c.inst->horizontal_binning = v;
  c.inst->vertical_binning = v;
  p.image_width = BinnedRest(c.fginst->width_max, p.start_column, v);
  p.image_height = BinnedRest(c.fginst->height_max, p.start_row, v);
  return FG_OK;
}

int32_t SetHorizontalBinning(SetContext &c) {
  c.inst->horizontal_binning = Integer(c);
  c.fginst->params.image_width /= Integer(c);
  return FG_OK;
}

int32_t SetVerticalBinning(SetContext &c) {
  c.inst->vertical_binning = Integer(c);
  c.fginst->params.image_height /= Integer(c);
  return FG_OK;
}

int32_t SetImageWidth(SetContext &c) {
  c.fginst->params.image_width = Integer(c);
  return FG_OK;
}

int32_t SetImageHeight(SetContext &c) {
  c.fginst->params.image_height = Integer(c);
  return FG_OK;
}

int32_t SetStartColumn(SetContext &c) {
  c.fginst->params.start_column = Integer(c);
  return FG_OK;
}

int32_t SetStartRow(SetContext &c) {
  c.fginst->params.start_row = Integer(c);
  return FG_OK;
}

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

constexpr const char kNotSupportedText[] = "For this camera model this feature is not supported.";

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

// Image part, binning and the control of acquisition.
constexpr SetParamInfo kAcquisitionParams[] = {
    // name                          types                 wrong type words                 value check       action                result            pending
    {"binning",                      kInt,                 kType,     nullptr,              CheckFactor,      SetJointBinning,      kReapplyGeometry, kAction},
    {"horizontal_binning",           kInt,                 kType,     nullptr,              CheckFactor,      SetHorizontalBinning, kReapplyGeometry, kAction},
    {"vertical_binning",             kInt,                 kType,     nullptr,              CheckFactor,      SetVerticalBinning,   kReapplyGeometry, kAction},
    {"image_width",                  kInt,                 kType,     nullptr,              CheckImageWidth,  SetImageWidth,        kReapplyGeometry, kAction},
    {"image_height",                 kInt,                 kType,     nullptr,              CheckImageHeight, SetImageHeight,       kReapplyGeometry, kAction},
    {"start_column",                 kInt,                 kType,     nullptr,              CheckStartColumn, SetStartColumn,       kReapplyGeometry, kAction},
    {"start_row",                    kInt,                 kType,     nullptr,              CheckStartRow,    SetStartRow,          kReapplyGeometry, kAction},
    {"do_prepare_acquisition",       kAnyType,             kType,     nullptr,              nullptr,          nullptr,              kReapplyGeometry, kAction},
    {"exposure",                     kReal | kInt,         kValue,    nullptr,              nullptr,          SetExposure,          kActionStatus,    kAction},
    {"grab_timeout",                 kInt,                 kType,     nullptr,              nullptr,          SetGrabTimeout,       kActionStatus,    kKeeps},
    {"start_async_after_grab_async", kString,              kType,     &kStartAsyncWords,    nullptr,          SetStartAsync,        kActionStatus,    kKeeps},
    {"trigger_source",               kString,              kType,     &kTriggerSourceWords, nullptr,          SetTriggerSource,     kActionStatus,    kAction},
    {"do_force_trigger",             kInt,                 kType,     nullptr,              nullptr,          ForceTrigger,         kActionStatus,    kKeeps},
    {"do_abort_grab",                kAnyType,             kType,     nullptr,              nullptr,          AbortGrab,            kActionStatus,    kKeeps},
};

bool AcceptsType(const SetParamInfo &row, uint8_t type) {
  if (row.types == kAnyType) return true;
  const bool known = type == VPAR_INT || type == VPAR_REAL || type == VPAR_STRING;
  return known && (row.types & type) != 0;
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

  const SetParamInfo *row = FindByName(kAcquisitionParams, name);
  if (row == nullptr) row = FindSensorParam(name);
  if (row == nullptr) return FG_ERR_PARAM_NAME;

  if (!AcceptsType(*row, value->type)) return row->wrong_type;
  SetContext c{fginst, inst, value, 0, 0};
  if (row->words != nullptr) {
    // A word parameter that also takes an integer takes only its words' codes.
    const WordInfo *word = value->type == VPAR_STRING ? FindWord(*row->words, value->value.s)
                                                      : FindCode(*row->words, value->value.i);
    if (word == nullptr) return FG_ERR_PARAM_VALUE;
    c.code = word->code;
  }
  if (row->pending == kEndsBeforeCheck) EndPendingAcquisition(inst);
  if (row->check != nullptr) {
    const int32_t status = row->check(c);
    if (status != FG_OK) return status;
  }

  if (row->pending == kEndsBeforeAction) EndPendingAcquisition(inst);
  const int32_t status = row->action != nullptr ? row->action(c) : FG_OK;
  if (row->result == kReapplyGeometry && status == FG_OK) return ReapplyGeometry(fginst);
  return status;
}
