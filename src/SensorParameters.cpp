// FGSetParam handlers of the readout, gains, clamp, frame transfer, cooling and shutter settings.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "HostBinding.h"
#include "ParameterTables.h"

namespace {

int32_t CheckChannel(SetContext &c) {
  int n = 0;
  if (GetNumberADChannels(&n) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  const int32_t v = Integer(c);
  return v >= 0 && v < n ? FG_OK : FG_ERR_PARAM_VALUE;
}

// The horizontal-speed index stays: it now indexes the new channel's list.
int32_t SelectChannel(SetContext &c) {
  if (SetADChannel(Integer(c)) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  c.inst->ad_channel = Integer(c);
  return FG_OK;
}

// A lookup that found no listed value: a value the camera does not offer when it answered the
// last question, otherwise that answer decides.
int32_t NoMatch(uint32_t last_code) {
  return last_code == ATM_SUCCESS ? FG_ERR_PARAM_VALUE : StatusFromSdk(last_code);
}

// A shift speed is named by its value: the listed speed the value rounds to in single precision,
// or, when none is that, the first whose whole-number part is the value's.
struct ShiftSpeedInfo {
  const CameraListInfo *list;
  uint32_t (*select)(int index);
  int32_t InstanceInfo::*index;
};

uint32_t SelectHorizontalSpeed(int index) { return SetHSSpeed(0, index); }

constexpr ShiftSpeedInfo kHorizontalShift{&kHorizontalSpeeds, SelectHorizontalSpeed,
                                          &InstanceInfo::hs_speed_index};
constexpr ShiftSpeedInfo kVerticalShift{&kVerticalSpeeds, SetVSSpeed,
                                        &InstanceInfo::vs_speed_index};

int32_t CheckSpeed(SetContext &c, const ShiftSpeedInfo &shift) {
  int n = 0;
  if (shift.list->count(*c.inst, &n) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  if (Real(c) < 0) return FG_ERR_PARAM_VALUE;
  c.count = n;
  return FG_OK;
}

// One pass over the list: the first exact match is taken at once, otherwise the first listed
// speed with the value's whole-number part. Truncated reals are compared, so no real is ever
// converted to an integer; NaN matches nothing.
int32_t LookupSpeed(SetContext &c, const ShiftSpeedInfo &shift) {
  const float exact = NearestFloat(Real(c));
  const double whole = std::trunc(Real(c));
  uint32_t last_code = ATM_SUCCESS;  // the count call's, when no speed is read
  int found = -1;
  for (int i = 0; i < c.count; ++i) {
    float speed = 0;
    last_code = shift.list->element(*c.inst, i, &speed);
    if (last_code != ATM_SUCCESS) continue;
    if (speed == exact) {
      found = i;
      break;
    }
    if (found < 0 && std::trunc(static_cast<double>(speed)) == whole) found = i;
  }
  if (found < 0) return NoMatch(last_code);
  if (shift.select(found) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  c.inst->*shift.index = found;
  return FG_OK;
}

int32_t CheckHorizontalSpeed(SetContext &c) { return CheckSpeed(c, kHorizontalShift); }
int32_t CheckVerticalSpeed(SetContext &c) { return CheckSpeed(c, kVerticalShift); }
int32_t SetHorizontalSpeed(SetContext &c) { return LookupSpeed(c, kHorizontalShift); }
int32_t SetVerticalSpeed(SetContext &c) { return LookupSpeed(c, kVerticalShift); }

int32_t CountGains(SetContext &c) {
  int n = 0;
  if (GetNumberPreAmpGains(&n) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  c.count = n;
  return FG_OK;
}

// A gain matches when the value rounds to it in single precision, the precision the camera
// lists its gains in: 2.4 selects the listed 2.4000000953674316.
int32_t SetPreAmpGainByValue(SetContext &c) {
  const float wanted = NearestFloat(Real(c));
  uint32_t last_code = ATM_SUCCESS;
  for (int i = 0; i < c.count; ++i) {
    float gain = 0;
    last_code = GetPreAmpGain(i, &gain);
    if (last_code != ATM_SUCCESS || gain != wanted) continue;
    const uint32_t code = SetPreAmpGain(i);
    c.inst->preamp_gain = gain;
    return StatusFromSdk(code);
  }
  return NoMatch(last_code);
}

int32_t CheckEmGain(SetContext &c) {
  int low = 0;
  int high = 0;
  if (GetEMGainRange(&low, &high) != ATM_SUCCESS) return FG_ERR_PARAM_VALUE;
  const int32_t v = Integer(c);
  return v >= low && v <= high ? FG_OK : FG_ERR_PARAM_VALUE;
}

// The refused gain is kept, so reading it back tells what was asked for.
int32_t SetEmGain(SetContext &c) {
  const uint32_t code = SetEMCCDGain(Integer(c));
  c.inst->em_gain = Integer(c);
  return StatusFromSdk(code);
}

int32_t SetEmGainModeWord(SetContext &c) {
  const uint32_t code = SetEMGainMode(c.code);
  if (code == ATM_SUCCESS) {
    c.inst->em_gain_mode = c.code;
    return FG_OK;
  }
  PrintLowLevelCode("Error set emgain mode. Err: %d", static_cast<int32_t>(code));
  PrintLowLevelMessage("Maybe this feature is not supported by this camera model.");
  return FG_ERR_SET_PARAM;
}

// On/off settings that report their own texts and never give "not available" (5331).
struct SwitchInfo {
  uint32_t (*send)(int state);
  int32_t InstanceInfo::*field;
  const char *driver_text;     // for ATM_NOT_AVAILABLE; null: the failure text as for any code
  const char *failure_format;  // any other code, printed with it
};

uint32_t SendCooler(int state) { return state != 0 ? CoolerON() : CoolerOFF(); }

constexpr SwitchInfo kEmAdvancedSwitch{SetEMAdvanced, &InstanceInfo::em_advanced,
                                       "This feature is not supported by this camera.",
                                       "Error set emadvanced mode. Err: %d"};
constexpr SwitchInfo kBaselineClampSwitch{SetBaselineClamp, &InstanceInfo::baseline_clamp,
                                          "Driver is not available.",
                                          "Error set baseline clamp. Err: %d"};
constexpr SwitchInfo kCoolerSwitch{SendCooler, &InstanceInfo::cooler, nullptr,
                                   "Error setting cooler. Error code: %d"};

int32_t Switch(SetContext &c, const SwitchInfo &s) {
  const uint32_t code = s.send(c.code);
  if (code == ATM_SUCCESS) {
    c.inst->*s.field = c.code;
    return FG_OK;
  }
  if (code == ATM_NOT_AVAILABLE && s.driver_text != nullptr) return ReportText(s.driver_text);
  return ReportCode(s.failure_format, code);
}

int32_t SwitchEmAdvanced(SetContext &c) { return Switch(c, kEmAdvancedSwitch); }
int32_t SwitchBaselineClamp(SetContext &c) { return Switch(c, kBaselineClampSwitch); }
int32_t SwitchCooler(SetContext &c) { return Switch(c, kCoolerSwitch); }

int32_t SetFrameTransfer(SetContext &c) {
  const uint32_t code = SetFrameTransferMode(c.code);
  c.inst->frame_transfer = c.code;
  return StatusFromSdk(code);
}

// A real is compared with the range before it is truncated, so only whole degrees within the
// camera's range are converted.
int32_t CheckTargetTemperature(SetContext &c) {
  int low = 0;
  int high = 0;
  if (GetTemperatureRange(&low, &high) != ATM_SUCCESS) return FG_ERR_PARAM_VALUE;
  if (c.value->type == VPAR_INT) {
    const int32_t v = Integer(c);
    if (v < low || v > high) return FG_ERR_PARAM_VALUE;
    c.code = v;
    return FG_OK;
  }
  const double v = Real(c);
  if (std::isnan(v) || v < low || v > high) return FG_ERR_PARAM_VALUE;
  c.code = static_cast<int32_t>(std::trunc(v));
  return FG_OK;
}

int32_t SetTargetTemperature(SetContext &c) {
  const uint32_t code = SetTemperature(c.code);
  c.inst->target_temperature = c.code;
  return StatusFromSdk(code);
}

// The camera takes the four shutter values as one setting, in this order.
enum ShutterPlace { kShutterTtl, kShutterMode, kShutterCloseTime, kShutterOpenTime };

constexpr int32_t InstanceInfo::*kShutterFields[] = {
    &InstanceInfo::shutter_ttl, &InstanceInfo::shutter_mode, &InstanceInfo::shutter_closetime,
    &InstanceInfo::shutter_opentime};

uint32_t SendShutter(const InstanceInfo &inst, ShutterPlace place, int32_t v) {
  int32_t s[4];
  for (int i = 0; i < 4; ++i) s[i] = inst.*kShutterFields[i];
  s[place] = v;
  return SetShutter(s[0], s[1], s[2], s[3]);
}

int32_t SetShutterWord(SetContext &c, ShutterPlace place, const char *failure_text) {
  if (SendShutter(*c.inst, place, c.code) != ATM_SUCCESS) return ReportText(failure_text);
  c.inst->*kShutterFields[place] = c.code;
  return FG_OK;
}

// A refused time is kept: the next shutter setting sends it again.
int32_t SetShutterTime(SetContext &c, ShutterPlace place) {
  c.inst->*kShutterFields[place] = Integer(c);
  return StatusFromSdk(SendShutter(*c.inst, place, Integer(c)));
}

int32_t SetShutterTtl(SetContext &c) {
  return SetShutterWord(c, kShutterTtl, "Failed setting the shutter_tll.");
}
int32_t SetShutterMode(SetContext &c) {
  return SetShutterWord(c, kShutterMode, "Failed setting the shutter mode.");
}
int32_t SetShutterCloseTime(SetContext &c) { return SetShutterTime(c, kShutterCloseTime); }
int32_t SetShutterOpenTime(SetContext &c) { return SetShutterTime(c, kShutterOpenTime); }

int32_t CheckNotNegative(SetContext &c) {
  return Integer(c) >= 0 ? FG_OK : FG_ERR_PARAM_VALUE;
}

// The shutter level and mode also take an integer; the dispatcher accepts only their words' codes.
constexpr SetParamInfo kSensorParams[] = {
    // name                types           wrong type words                 value check             action                result            pending
    {"ad_channel",         kInt,           kType,     nullptr,              CheckChannel,           SelectChannel,        kActionStatus,    kCheck},
    {"hs_speed",           kReal,          kType,     nullptr,              CheckHorizontalSpeed,   SetHorizontalSpeed,   kActionStatus,    kCheck},
    {"vs_speed",           kReal,          kType,     nullptr,              CheckVerticalSpeed,     SetVerticalSpeed,     kActionStatus,    kCheck},
    {"preamp_gain",        kReal,          kValue,    nullptr,              CountGains,             SetPreAmpGainByValue, kActionStatus,    kCheck},
    {"em_gain",            kInt,           kType,     nullptr,              CheckEmGain,            SetEmGain,            kActionStatus,    kCheck},
    {"em_gain_mode",       kString,        kType,     &kEmGainModeWords,    nullptr,                SetEmGainModeWord,    kActionStatus,    kAction},
    {"em_advanced",        kString,        kType,     &kOnOffWords,         nullptr,                SwitchEmAdvanced,     kActionStatus,    kAction},
    {"baseline_clamp",     kString,        kType,     &kBaselineClampWords, nullptr,                SwitchBaselineClamp,  kActionStatus,    kAction},
    {"set_baseline_clamp", kString,        kType,     &kBaselineClampWords, nullptr,                SwitchBaselineClamp,  kActionStatus,    kAction},
    {"frame_transfer",     kString,        kType,     &kOnOffWords,         nullptr,                SetFrameTransfer,     kActionStatus,    kAction},
    {"cooler",             kString,        kType,     &kOnOffWords,         nullptr,                SwitchCooler,         kActionStatus,    kAction},
    {"target_temperature", kInt | kReal,   kType,     nullptr,              CheckTargetTemperature, SetTargetTemperature, kActionStatus,    kCheck},
    {"shutter_ttl",        kString | kInt, kType,     &kShutterTtlWords,    nullptr,                SetShutterTtl,        kActionStatus,    kAction},
    {"shutter_mode",       kString | kInt, kType,     &kShutterModeWords,   nullptr,                SetShutterMode,       kActionStatus,    kAction},
    {"shutter_closetime",  kInt,           kType,     nullptr,              CheckNotNegative,       SetShutterCloseTime,  kActionStatus,    kAction},
    {"shutter_opentime",   kInt,           kType,     nullptr,              CheckNotNegative,       SetShutterOpenTime,   kActionStatus,    kAction},
};

}  // namespace

const SetParamInfo *FindSensorParam(const char *name) { return FindByName(kSensorParams, name); }
