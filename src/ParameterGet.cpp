// FGGetParam: named settings, live camera values, value lists and descriptions read back.
#include <cstddef>
#include <cstdint>

#include "HostBinding.h"
#include "ParameterTables.h"

namespace {

struct GetContext {
  InstanceInfo *inst;  // answers read it; only the temperature's records what the camera said
  Vcpar *values;   // the host's array, FG_MAX_PARAM_VALUES elements
  int32_t *count;  // 1 unless the answer is a list
};

// One readable name. Columns a row's answer does not use are null.
struct GetParamInfo {
  const char *name;
  int32_t (*answer)(GetContext &c, const GetParamInfo &row);
  int32_t InstanceInfo::*field;
  const WordListInfo *words;
  const char *text;
};

void PutInteger(Vcpar &v, int32_t i) {
  v.value.i = i;
  v.type = VPAR_INT;
}
void PutReal(Vcpar &v, double d) {
  v.value.d = d;
  v.type = VPAR_REAL;
}
// Strings handed to the host are the plug-in's constant texts; nothing is allocated.
void PutString(Vcpar &v, const char *s) {
  v.value.s = s;
  v.type = VPAR_STRING;
}

int32_t AnswerInteger(GetContext &c, const GetParamInfo &row) {
  PutInteger(c.values[0], c.inst->*row.field);
  return FG_OK;
}

int32_t AnswerWord(GetContext &c, const GetParamInfo &row) {
  const WordInfo *word = FindCode(*row.words, c.inst->*row.field);
  const char *text = word != nullptr ? word->word : row.words->otherwise;
  if (text == nullptr) return FG_ERR_GET_PARAM;
  PutString(c.values[0], text);
  return FG_OK;
}

int32_t AnswerStartAsync(GetContext &c, const GetParamInfo &row) {
  PutString(c.values[0], FindCode(*row.words, c.inst->start_async_after_grab_async ? 1 : 0)->word);
  return FG_OK;
}

int32_t AnswerExposure(GetContext &c, const GetParamInfo &) {
  PutReal(c.values[0], static_cast<double>(c.inst->exposure));
  return FG_OK;
}

// Until a gain is chosen after the open, the camera's first gain is the answer.
int32_t AnswerPreAmpGain(GetContext &c, const GetParamInfo &) {
  if (c.inst->preamp_gain != -1) {
    PutReal(c.values[0], static_cast<double>(c.inst->preamp_gain));
    return FG_OK;
  }
  float gain = 0;
  if (GetPreAmpGain(0, &gain) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  PutReal(c.values[0], static_cast<double>(gain));
  return FG_OK;
}

int32_t AnswerText(GetContext &c, const GetParamInfo &row) {
  PutString(c.values[0], row.text);
  return FG_OK;
}

int32_t AnswerListElement(GetContext &c, const CameraListInfo &list, int index) {
  float value = 0;
  if (list.element(*c.inst, index, &value) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  PutReal(c.values[0], static_cast<double>(value));
  return FG_OK;
}

int32_t AnswerListCount(GetContext &c, const CameraListInfo &list) {
  int n = 0;
  if (list.count(*c.inst, &n) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  PutInteger(c.values[0], n);
  return FG_OK;
}

int32_t AnswerHorizontalSpeed(GetContext &c, const GetParamInfo &) {
  return AnswerListElement(c, kHorizontalSpeeds, c.inst->hs_speed_index);
}
int32_t AnswerVerticalSpeed(GetContext &c, const GetParamInfo &) {
  return AnswerListElement(c, kVerticalSpeeds, c.inst->vs_speed_index);
}
int32_t AnswerHorizontalSpeedCount(GetContext &c, const GetParamInfo &) {
  return AnswerListCount(c, kHorizontalSpeeds);
}
int32_t AnswerVerticalSpeedCount(GetContext &c, const GetParamInfo &) {
  return AnswerListCount(c, kVerticalSpeeds);
}

int32_t AnswerChannelCount(GetContext &c, const GetParamInfo &) {
  int n = 0;
  if (GetNumberADChannels(&n) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  PutInteger(c.values[0], n);
  return FG_OK;
}

struct TemperatureStatusInfo {
  uint32_t code;
  const char *text;
};

constexpr TemperatureStatusInfo kTemperatureStatus[] = {
    {ATM_TEMP_OFF, "Temperature is off"},
    {ATM_TEMP_NOT_STABILIZED, "Temperature reached but not stabilized"},
    {ATM_TEMP_STABILIZED, "Temperature stabilized"},
    {ATM_TEMP_NOT_REACHED, "Temperature not reached"},
    {ATM_TEMP_DRIFT, "Temperature had stabilized but has drifted"},
    {ATM_ACQUIRING, "Unable to get temperature. Acquisition in progress."},
};

constexpr const char kTemperatureFailure[] = "Error in get the temperature status. Error code: %d";

// The codes of the cooling states, with which the camera writes the temperature.
bool ReportsTemperature(uint32_t code) {
  return code == ATM_TEMP_OFF || code == ATM_TEMP_NOT_STABILIZED ||
         code == ATM_TEMP_STABILIZED || code == ATM_TEMP_NOT_REACHED || code == ATM_TEMP_DRIFT;
}

// Asks the camera; a temperature it reports is kept for the times it cannot answer.
uint32_t ReadTemperature(InstanceInfo *inst) {
  int temperature = 0;
  const uint32_t code = GetTemperature(&temperature);
  if (ReportsTemperature(code)) {
    inst->last_temperature = temperature;
    inst->temperature_known = true;
  }
  return code;
}

// Only what the camera reported is an answer: while it acquires, the last temperature it gave
// since the open.
int32_t AnswerTemperature(GetContext &c, const GetParamInfo &) {
  const uint32_t code = ReadTemperature(c.inst);
  if (ReportsTemperature(code) || (code == ATM_ACQUIRING && c.inst->temperature_known)) {
    PutInteger(c.values[0], c.inst->last_temperature);
    return FG_OK;
  }
  if (code != ATM_ACQUIRING) PrintLowLevelCode(kTemperatureFailure, static_cast<int32_t>(code));
  return FG_ERR_GET_PARAM;
}

int32_t AnswerTemperatureStatus(GetContext &c, const GetParamInfo &) {
  const uint32_t code = ReadTemperature(c.inst);
  for (const TemperatureStatusInfo &status : kTemperatureStatus) {
    if (status.code == code) {
      PutString(c.values[0], status.text);
      return FG_OK;
    }
  }
  PrintLowLevelCode(kTemperatureFailure, static_cast<int32_t>(code));
  return FG_ERR_GET_PARAM;
}

int32_t AnswerWordList(GetContext &c, const GetParamInfo &row) {
  for (int32_t i = 0; i < row.words->count; ++i) PutString(c.values[i], row.words->words[i].word);
  *c.count = row.words->count;
  return FG_OK;
}

// The action parameters take any value; their list names the one they document.
int32_t AnswerActionValues(GetContext &c, const GetParamInfo &) {
  PutInteger(c.values[0], -1);
  return FG_OK;
}

// The host's array holds FG_MAX_PARAM_VALUES elements, whatever count the camera reports.
int32_t ListLength(int n) {
  if (n <= 0) return 0;
  return n < FG_MAX_PARAM_VALUES ? n : FG_MAX_PARAM_VALUES;
}

int32_t AnswerChannelList(GetContext &c, const GetParamInfo &) {
  int n = 0;
  if (GetNumberADChannels(&n) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  const int32_t length = ListLength(n);
  for (int32_t i = 0; i < length; ++i) PutInteger(c.values[i], i);
  *c.count = length;
  return FG_OK;
}

// An element whose read fails stays unwritten; the last read made decides the status.
int32_t AnswerCameraList(GetContext &c, const CameraListInfo &list) {
  int n = 0;
  uint32_t last_code = list.count(*c.inst, &n);
  if (last_code != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  const int32_t length = ListLength(n);
  for (int32_t i = 0; i < length; ++i) {
    float value = 0;
    last_code = list.element(*c.inst, i, &value);
    if (last_code == ATM_SUCCESS) PutReal(c.values[i], static_cast<double>(value));
  }
  *c.count = length;
  return last_code == ATM_SUCCESS ? FG_OK : FG_ERR_GET_PARAM;
}

int32_t AnswerHorizontalSpeeds(GetContext &c, const GetParamInfo &) {
  return AnswerCameraList(c, kHorizontalSpeeds);
}
int32_t AnswerVerticalSpeeds(GetContext &c, const GetParamInfo &) {
  return AnswerCameraList(c, kVerticalSpeeds);
}
int32_t AnswerPreAmpGains(GetContext &c, const GetParamInfo &) {
  return AnswerCameraList(c, kPreAmpGains);
}

using I = InstanceInfo;

// Settings answered from the instance record.
constexpr GetParamInfo kRecordParams[] = {
    {"ad_channel", AnswerInteger, &I::ad_channel, nullptr, nullptr},
    {"binning", AnswerInteger, &I::binning, nullptr, nullptr},
    {"horizontal_binning", AnswerInteger, &I::horizontal_binning, nullptr, nullptr},
    {"vertical_binning", AnswerInteger, &I::vertical_binning, nullptr, nullptr},
    {"em_gain", AnswerInteger, &I::em_gain, nullptr, nullptr},
    {"grab_timeout", AnswerInteger, &I::grab_timeout, nullptr, nullptr},
    {"target_temperature", AnswerInteger, &I::target_temperature, nullptr, nullptr},
    {"shutter_closetime", AnswerInteger, &I::shutter_closetime, nullptr, nullptr},
    {"shutter_opentime", AnswerInteger, &I::shutter_opentime, nullptr, nullptr},
    {"exposure", AnswerExposure, nullptr, nullptr, nullptr},
    {"preamp_gain", AnswerPreAmpGain, nullptr, nullptr, nullptr},
    {"baseline_clamp", AnswerWord, &I::baseline_clamp, &kBaselineClampWords, nullptr},
    {"cooler", AnswerWord, &I::cooler, &kOnOffWords, nullptr},
    {"em_advanced", AnswerWord, &I::em_advanced, &kOnOffWords, nullptr},
    {"frame_transfer", AnswerWord, &I::frame_transfer, &kOnOffWords, nullptr},
    {"em_gain_mode", AnswerWord, &I::em_gain_mode, &kEmGainModeWords, nullptr},
    {"shutter_mode", AnswerWord, &I::shutter_mode, &kShutterModeWords, nullptr},
    {"shutter_ttl", AnswerWord, &I::shutter_ttl, &kShutterTtlWords, nullptr},
    {"start_async_after_grab_async", AnswerStartAsync, nullptr, &kStartAsyncWords, nullptr},
    {"trigger_source", AnswerWord, &I::trigger_source, &kTriggerSourceWords, nullptr},
    {"revision", AnswerText, nullptr, nullptr, FG_REVISION},
};

// Values asked of the camera at the moment of the call.
constexpr GetParamInfo kCameraParams[] = {
    {"hs_speed", AnswerHorizontalSpeed, nullptr, nullptr, nullptr},
    {"vs_speed", AnswerVerticalSpeed, nullptr, nullptr, nullptr},
    {"num_hs_speeds", AnswerHorizontalSpeedCount, nullptr, nullptr, nullptr},
    {"num_vs_speeds", AnswerVerticalSpeedCount, nullptr, nullptr, nullptr},
    {"num_ad_channels", AnswerChannelCount, nullptr, nullptr, nullptr},
    {"temperature", AnswerTemperature, nullptr, nullptr, nullptr},
    {"temperature_status", AnswerTemperatureStatus, nullptr, nullptr, nullptr},
};

// Value lists; an available_ name is a synonym of the _values name before it.
constexpr GetParamInfo kValueLists[] = {
    {"cooler_values", AnswerWordList, nullptr, &kOnOffWords, nullptr},
    {"em_advanced_values", AnswerWordList, nullptr, &kOnOffWords, nullptr},
    {"frame_transfer_values", AnswerWordList, nullptr, &kOnOffWords, nullptr},
    {"baseline_clamp_values", AnswerWordList, nullptr, &kBaselineClampWords, nullptr},
    {"start_async_after_grab_async_values", AnswerWordList, nullptr, &kStartAsyncWords, nullptr},
    {"shutter_ttl_values", AnswerWordList, nullptr, &kShutterTtlWords, nullptr},
    {"shutter_mode_values", AnswerWordList, nullptr, &kShutterModeWords, nullptr},
    {"trigger_source_values", AnswerWordList, nullptr, &kTriggerSourceWords, nullptr},
    {"em_gain_mode_values", AnswerWordList, nullptr, &kEmGainModeWords, nullptr},
    {"do_abort_grab_values", AnswerActionValues, nullptr, nullptr, nullptr},
    {"do_force_trigger_values", AnswerActionValues, nullptr, nullptr, nullptr},
    {"do_prepare_acquisition_values", AnswerActionValues, nullptr, nullptr, nullptr},
    {"ad_channel_values", AnswerChannelList, nullptr, nullptr, nullptr},
    {"available_ad_channels", AnswerChannelList, nullptr, nullptr, nullptr},
    {"hs_speed_values", AnswerHorizontalSpeeds, nullptr, nullptr, nullptr},
    {"available_hs_speeds", AnswerHorizontalSpeeds, nullptr, nullptr, nullptr},
    {"vs_speed_values", AnswerVerticalSpeeds, nullptr, nullptr, nullptr},
    {"available_vs_speeds", AnswerVerticalSpeeds, nullptr, nullptr, nullptr},
    {"preamp_gain_values", AnswerPreAmpGains, nullptr, nullptr, nullptr},
    {"available_preamp_gains", AnswerPreAmpGains, nullptr, nullptr, nullptr},
};

constexpr GetParamInfo kDescriptions[] = {
    {"do_abort_grab_description", AnswerText, nullptr, nullptr, "Aborts the current grab"},
    {"grab_timeout_description", AnswerText, nullptr, nullptr,
     "Specifies the desired time-out for aborting a pending grab in milliseconds"},
    {"start_async_after_grab_async_description", AnswerText, nullptr, nullptr,
     "Specifies if at the end of 'grab_image_async' a new async grab command is called "
     "automatically"},
};

const GetParamInfo *FindGetParam(const char *name) {
  const GetParamInfo *row = FindByName(kRecordParams, name);
  if (row == nullptr) row = FindByName(kCameraParams, name);
  if (row == nullptr) row = FindByName(kValueLists, name);
  if (row == nullptr) row = FindByName(kDescriptions, name);
  return row;
}

}  // namespace

// The action parameters and the image part are write-only here: their names give 5321.
int32_t FGGetParam(Vproc, FGInstance *fginst, const char *name, Vcpar *values,
                   int32_t *num_values) {
  *num_values = 1;
  const GetParamInfo *row = FindGetParam(name);
  if (row == nullptr) return FG_ERR_PARAM_NAME;
  GetContext c{SlotOf(fginst), values, num_values};
  return row->answer(c, *row);
}
