// FGSetParam handlers of the readout, gains, clamp, frame transfer, cooling and shutter settings.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "HostBinding.h"
#include "ParameterTables.h"

namespace {

using I = InstanceInfo;

// A lookup that found no listed value: a value the camera does not offer when it answered the
// last question, otherwise that answer decides.
int32_t NoMatch(uint32_t last_code) {
  return last_code == ATM_SUCCESS ? FG_ERR_PARAM_VALUE : StatusFromSdk(last_code);
}

// On/off settings that report their own texts and never give "not available" (5331), by the
// field that keeps them.
struct SwitchInfo {
  int32_t InstanceInfo::*field;
  uint32_t (*send)(int state);
  const char *driver_text;     // for ATM_NOT_AVAILABLE; null: the failure text as for any code
  const char *failure_format;  // any other code, printed with it
};

uint32_t SendCooler(int state) { return state != 0 ? CoolerON() : CoolerOFF(); }

constexpr SwitchInfo kSwitches[] = {
    {&I::em_advanced, SetEMAdvanced, "This feature is not supported by this camera.",
     "Error set emadvanced mode. Err: %d"},
    {&I::baseline_clamp, SetBaselineClamp, "Driver is not available.",
     "Error set baseline clamp. Err: %d"},
    {&I::cooler, SendCooler, nullptr, "Error setting cooler. Error code: %d"},
};

// The camera takes the four shutter values as one setting, in this order; a word that the
// camera refuses has its own text.
struct ShutterValueInfo {
  int32_t InstanceInfo::*field;
  const char *failure_text;
};

constexpr ShutterValueInfo kShutterValues[] = {
    {&I::shutter_ttl, "Failed setting the shutter_tll."},
    {&I::shutter_mode, "Failed setting the shutter mode."},
    {&I::shutter_closetime, nullptr},
    {&I::shutter_opentime, nullptr},
};

template <typename Row, size_t N>
const Row &ByField(const Row (&rows)[N], int32_t InstanceInfo::*field) {
  for (const Row &row : rows) {
    if (row.field == field) return row;
  }
  return rows[0];  // every row of the parameter table that names these handlers has its field
}

uint32_t SendShutter(const InstanceInfo &inst, int32_t InstanceInfo::*changed, int32_t v) {
  int32_t s[std::size(kShutterValues)];
  for (size_t i = 0; i < std::size(kShutterValues); ++i) {
    int32_t InstanceInfo::*const field = kShutterValues[i].field;
    s[i] = field == changed ? v : inst.*field;
  }
  return WhenCameraIdle(&inst, [&] { return SetShutter(s[0], s[1], s[2], s[3]); });
}

}  // namespace

int32_t CheckChannel(SetContext &c) {
  int n = 0;
  if (GetNumberADChannels(&n) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  const int32_t v = Integer(c);
  return v >= 0 && v < n ? FG_OK : FG_ERR_PARAM_VALUE;
}

// The horizontal-speed index stays: it now indexes the new channel's list.
int32_t SelectChannel(SetContext &c) {
  if (WhenCameraIdle(c.inst, [&] { return SetADChannel(Integer(c)); }) != ATM_SUCCESS) {
    return FG_ERR_GET_PARAM;
  }
  c.inst->ad_channel = Integer(c);
  return FG_OK;
}

// A shift speed is named by its value: the listed speed the value rounds to in single precision,
// or, when none is that, the first whose whole-number part is the value's.
int32_t CheckSpeed(SetContext &c) {
  int n = 0;
  if (c.row.value.list->count(*c.inst, &n) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  if (Real(c) < 0) return FG_ERR_PARAM_VALUE;
  c.count = n;
  return FG_OK;
}

// One pass over the list: the first exact match is taken at once, otherwise the first listed
// speed with the value's whole-number part. Truncated reals are compared, so no real is ever
// converted to an integer; NaN matches nothing.
int32_t SelectSpeed(SetContext &c) {
  const CameraListInfo &list = *c.row.value.list;
  const float exact = NearestFloat(Real(c));
  const double whole = std::trunc(Real(c));
  uint32_t last_code = ATM_SUCCESS;  // the count call's, when no speed is read
  int found = -1;
  for (int i = 0; i < c.count; ++i) {
    float speed = 0;
    last_code = WhenCameraIdle(c.inst, [&] { return list.element(*c.inst, i, &speed); });
    if (last_code != ATM_SUCCESS) continue;
    if (speed == exact) {
      found = i;
      break;
    }
    if (found < 0 && std::trunc(static_cast<double>(speed)) == whole) found = i;
  }
  if (found < 0) return NoMatch(last_code);
  if (WhenCameraIdle(c.inst, [&] { return list.select(found); }) != ATM_SUCCESS) {
    return FG_ERR_GET_PARAM;
  }
  c.inst->*c.row.value.field = found;
  return FG_OK;
}

int32_t CountGains(SetContext &c) {
  int n = 0;
  if (WhenCameraIdle(c.inst, [&] { return GetNumberPreAmpGains(&n); }) != ATM_SUCCESS) {
    return FG_ERR_GET_PARAM;
  }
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
    last_code = WhenCameraIdle(c.inst, [&] { return GetPreAmpGain(i, &gain); });
    if (last_code != ATM_SUCCESS || gain != wanted) continue;
    const uint32_t code = WhenCameraIdle(c.inst, [&] { return SetPreAmpGain(i); });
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
  const uint32_t code = WhenCameraIdle(c.inst, [&] { return SetEMCCDGain(Integer(c)); });
  c.inst->em_gain = Integer(c);
  return StatusFromSdk(code);
}

int32_t SetEmGainModeWord(SetContext &c) {
  const uint32_t code = WhenCameraIdle(c.inst, [&] { return SetEMGainMode(c.code); });
  if (code == ATM_SUCCESS) {
    c.inst->em_gain_mode = c.code;
    return FG_OK;
  }
  PrintLowLevelCode("Error set emgain mode. Err: %d", static_cast<int32_t>(code));
  PrintLowLevelMessage("Maybe this feature is not supported by this camera model.");
  return FG_ERR_SET_PARAM;
}

int32_t Switch(SetContext &c) {
  const SwitchInfo &s = ByField(kSwitches, c.row.value.field);
  const uint32_t code = WhenCameraIdle(c.inst, [&] { return s.send(c.code); });
  if (code == ATM_SUCCESS) {
    c.inst->*s.field = c.code;
    return FG_OK;
  }
  if (code == ATM_NOT_AVAILABLE && s.driver_text != nullptr) return ReportText(s.driver_text);
  return ReportCode(s.failure_format, code);
}

int32_t SetFrameTransfer(SetContext &c) {
  const uint32_t code = WhenCameraIdle(c.inst, [&] { return SetFrameTransferMode(c.code); });
  c.inst->frame_transfer = c.code;
  return StatusFromSdk(code);
}

// A real is compared with the range before it is truncated, so only whole degrees within the
// camera's range are converted.
int32_t CheckTargetTemperature(SetContext &c) {
  int low = 0;
  int high = 0;
  if (WhenCameraIdle(c.inst, [&] { return GetTemperatureRange(&low, &high); }) != ATM_SUCCESS) {
    return FG_ERR_PARAM_VALUE;
  }
  if (c.value->type == VPAR_INT) {
    const int32_t v = Integer(c);
    if (v < low || v > high) return FG_ERR_PARAM_VALUE;
    c.code = v;
    return FG_OK;
  }
  const double v = Real(c);
  if (std::isnan(v) || v < low || v > high) return FG_ERR_PARAM_VALUE;
  c.code = TruncateToInt32(v);
  return FG_OK;
}

int32_t SetTargetTemperature(SetContext &c) {
  const uint32_t code = WhenCameraIdle(c.inst, [&] { return SetTemperature(c.code); });
  c.inst->target_temperature = c.code;
  return StatusFromSdk(code);
}

int32_t SetShutterWord(SetContext &c) {
  const ShutterValueInfo &shutter = ByField(kShutterValues, c.row.value.field);
  if (SendShutter(*c.inst, shutter.field, c.code) != ATM_SUCCESS) {
    return ReportText(shutter.failure_text);
  }
  c.inst->*shutter.field = c.code;
  return FG_OK;
}

int32_t CheckNotNegative(SetContext &c) { return Integer(c) >= 0 ? FG_OK : FG_ERR_PARAM_VALUE; }

// A refused time is kept: the next shutter setting sends it again.
int32_t SetShutterTime(SetContext &c) {
  int32_t InstanceInfo::*const field = c.row.value.field;
  c.inst->*field = Integer(c);
  return StatusFromSdk(SendShutter(*c.inst, field, Integer(c)));
}
