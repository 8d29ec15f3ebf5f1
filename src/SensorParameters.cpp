// FGSetParam handlers of the readout, gains, clamp, frame transfer, cooling and shutter settings.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "Acquisition.h"
#include "ParameterTable.h"
#include "SlotRecords.h"
#include "WrappedCalls.h"

namespace {

using I = InstanceInfo;

// A lookup that found no listed value: a value the camera does not offer when it answered the
// last question, otherwise that answer decides.
int32_t NoMatch(uint32_t last_code) {
  return last_code == ATM_SUCCESS ? FG_ERR_PARAM_VALUE : StatusFromSdk(last_code);
}

// An on/off setting that reports its own texts and never gives "not available" (5331).
struct SwitchInfo {
  int32_t InstanceInfo::*field;
  uint32_t (*send)(int state);
  const char *driver_text;     // for ATM_NOT_AVAILABLE; null: the failure text as for any code
  const char *failure_format;  // any other code, printed with it
};

uint32_t SendCooler(int state) { return state != 0 ? CoolerON() : CoolerOFF(); }

int32_t Switch(SetContext &c, const SwitchInfo &s) {
  const uint32_t code = WhenCameraIdle(c.inst, [&] { return s.send(c.code); });
  if (code == ATM_SUCCESS) {
    c.inst->*s.field = c.code;
    return FG_OK;
  }
  if (code == ATM_NOT_AVAILABLE && s.driver_text != nullptr) return ReportText(s.driver_text);
  return ReportCode(s.failure_format, code);
}

// The camera takes the four shutter values as one setting, in this order.
constexpr int32_t InstanceInfo::*kShutterValues[] = {
    &I::shutter_ttl,
    &I::shutter_mode,
    &I::shutter_closetime,
    &I::shutter_opentime,
};

uint32_t SendShutter(const InstanceInfo &inst, int32_t InstanceInfo::*changed, int32_t v) {
  int32_t s[std::size(kShutterValues)];
  for (size_t i = 0; i < std::size(kShutterValues); ++i) {
    int32_t InstanceInfo::*const field = kShutterValues[i];
    s[i] = field == changed ? v : inst.*field;
  }
  return WhenCameraIdle(&inst, [&] { return SetShutter(s[0], s[1], s[2], s[3]); });
}

// A shutter word the camera refuses has its own text.
int32_t SetShutterWord(SetContext &c, int32_t InstanceInfo::*field, const char *failure_text) {
  if (SendShutter(*c.inst, field, c.code) != ATM_SUCCESS) return ReportText(failure_text);
  c.inst->*field = c.code;
  return FG_OK;
}

}  // namespace

int32_t handlers::CheckAdChannel(SetContext &c) {
  int n = 0;
  if (GetNumberADChannels(&n) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  const int32_t v = Integer(c);
  return v >= 0 && v < n ? FG_OK : FG_ERR_PARAM_VALUE;
}

// The horizontal-speed index stays: it now indexes the new channel's list.
int32_t handlers::SetAdChannel(SetContext &c) {
  if (WhenCameraIdle(c.inst, [&] { return SetADChannel(Integer(c)); }) != ATM_SUCCESS) {
    return FG_ERR_GET_PARAM;
  }
  c.inst->ad_channel = Integer(c);
  return FG_OK;
}

// A shift speed is named by its value: the listed speed the value rounds to in single precision,
// or, when none is that, the first whose whole-number part is the value's.
int32_t handlers::CheckShiftSpeed(SetContext &c) {
  int n = 0;
  if (c.row.value.list->count(*c.inst, &n) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  if (Real(c) < 0) return FG_ERR_PARAM_VALUE;
  c.count = n;
  return FG_OK;
}

// One pass over the list: the first exact match is taken at once, otherwise the first listed
// speed with the value's whole-number part. Truncated reals are compared, so no real is ever
// converted to an integer; NaN matches nothing.
int32_t handlers::SetShiftSpeed(SetContext &c) {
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

int32_t handlers::CheckPreAmpGain(SetContext &c) {
  int n = 0;
  if (WhenCameraIdle(c.inst, [&] { return GetNumberPreAmpGains(&n); }) != ATM_SUCCESS) {
    return FG_ERR_GET_PARAM;
  }
  c.count = n;
  return FG_OK;
}

// A gain matches when the value rounds to it in single precision, the precision the camera
// lists its gains in: 2.4 selects the listed 2.4000000953674316.
int32_t handlers::SetPreAmpGain(SetContext &c) {
  const float wanted = NearestFloat(Real(c));
  uint32_t last_code = ATM_SUCCESS;
  for (int i = 0; i < c.count; ++i) {
    float gain = 0;
    last_code = WhenCameraIdle(c.inst, [&] { return GetPreAmpGain(i, &gain); });
    if (last_code != ATM_SUCCESS || gain != wanted) continue;
    const uint32_t code = WhenCameraIdle(c.inst, [&] { return ::SetPreAmpGain(i); });
    c.inst->preamp_gain = gain;
    return StatusFromSdk(code);
  }
  return NoMatch(last_code);
}

int32_t handlers::CheckEmGain(SetContext &c) {
  int low = 0;
  int high = 0;
  if (GetEMGainRange(&low, &high) != ATM_SUCCESS) return FG_ERR_PARAM_VALUE;
  const int32_t v = Integer(c);
  return v >= low && v <= high ? FG_OK : FG_ERR_PARAM_VALUE;
}

// The refused gain is kept, so reading it back tells what was asked for.
int32_t handlers::SetEmGain(SetContext &c) {
  const uint32_t code = WhenCameraIdle(c.inst, [&] { return SetEMCCDGain(Integer(c)); });
  c.inst->em_gain = Integer(c);
  return StatusFromSdk(code);
}

int32_t handlers::SetEmGainMode(SetContext &c) {
  const uint32_t code = WhenCameraIdle(c.inst, [&] { return SetEMGainMode(c.code); });
  if (code == ATM_SUCCESS) {
    c.inst->em_gain_mode = c.code;
    return FG_OK;
  }
  PrintLowLevelCode("Error set emgain mode. Err: %d", static_cast<int32_t>(code));
  PrintLowLevelMessage("Maybe this feature is not supported by this camera model.");
  return FG_ERR_SET_PARAM;
}

int32_t handlers::SetEmAdvanced(SetContext &c) {
  return Switch(c, {&I::em_advanced, SetEMAdvanced, "This feature is not supported by this camera.",
                    "Error set emadvanced mode. Err: %d"});
}

int32_t handlers::SetBaselineClamp(SetContext &c) {
  return Switch(c, {&I::baseline_clamp, ::SetBaselineClamp, "Driver is not available.",
                    "Error set baseline clamp. Err: %d"});
}

int32_t handlers::SetCooler(SetContext &c) {
  return Switch(c, {&I::cooler, SendCooler, nullptr, "Error setting cooler. Error code: %d"});
}

int32_t handlers::SetFrameTransfer(SetContext &c) {
  const uint32_t code = WhenCameraIdle(c.inst, [&] { return SetFrameTransferMode(c.code); });
  c.inst->frame_transfer = c.code;
  return StatusFromSdk(code);
}

// A real is compared with the range before it is truncated, so only whole degrees within the
// camera's range are converted.
int32_t handlers::CheckTargetTemperature(SetContext &c) {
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

int32_t handlers::SetTargetTemperature(SetContext &c) {
  const uint32_t code = WhenCameraIdle(c.inst, [&] { return SetTemperature(c.code); });
  c.inst->target_temperature = c.code;
  return StatusFromSdk(code);
}

int32_t handlers::SetShutterTtl(SetContext &c) {
  return SetShutterWord(c, &I::shutter_ttl, "Failed setting the shutter_tll.");
}

int32_t handlers::SetShutterMode(SetContext &c) {
  return SetShutterWord(c, &I::shutter_mode, "Failed setting the shutter mode.");
}

int32_t handlers::CheckShutterTime(SetContext &c) {
  return Integer(c) >= 0 ? FG_OK : FG_ERR_PARAM_VALUE;
}

// A refused time is kept: the next shutter setting sends it again.
int32_t handlers::SetShutterTime(SetContext &c) {
  int32_t InstanceInfo::*const field = c.row.value.field;
  c.inst->*field = Integer(c);
  return StatusFromSdk(SendShutter(*c.inst, field, Integer(c)));
}
