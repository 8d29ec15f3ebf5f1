// FGGetParam: named settings, live camera values, value lists and descriptions read back.
#include <cstddef>
#include <cstdint>

#include "Acquisition.h"
#include "Callbacks.h"
#include "ParameterTable.h"
#include "SlotRecords.h"
#include "WrappedCalls.h"

int32_t handlers::AnswerInteger(GetContext &c) {
  c.values[0] = IntegerPar(c.inst->*c.row.value.field);
  return FG_OK;
}

int32_t handlers::AnswerWord(GetContext &c) {
  const WordListInfo &words = *c.row.value.words;
  const WordInfo *word = FindCode(words, c.inst->*c.row.value.field);
  const char *text = word != nullptr ? word->word : words.otherwise;
  if (text == nullptr) return FG_ERR_GET_PARAM;
  c.values[0] = StringPar(text);
  return FG_OK;
}

int32_t handlers::AnswerStartAsyncAfterGrabAsync(GetContext &c) {
  const int32_t code = c.inst->start_async_after_grab_async ? 1 : 0;
  c.values[0] = StringPar(FindCode(*c.row.value.words, code)->word);
  return FG_OK;
}

int32_t handlers::AnswerExposure(GetContext &c) {
  c.values[0] = RealPar(static_cast<double>(c.inst->exposure));
  return FG_OK;
}

// Until a gain is chosen after the open, the camera's first gain is the answer.
int32_t handlers::AnswerPreAmpGain(GetContext &c) {
  if (c.inst->preamp_gain != -1) {
    c.values[0] = RealPar(static_cast<double>(c.inst->preamp_gain));
    return FG_OK;
  }
  float gain = 0;
  if (GetPreAmpGain(0, &gain) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  c.values[0] = RealPar(static_cast<double>(gain));
  return FG_OK;
}

int32_t handlers::AnswerText(GetContext &c) {
  c.values[0] = StringPar(c.row.value.text);
  return FG_OK;
}

int32_t handlers::AnswerDescription(GetContext &c) {
  c.values[0] = StringPar(c.row.description);
  return FG_OK;
}

// The listed value the row's index field points at.
int32_t handlers::AnswerListElement(GetContext &c) {
  float value = 0;
  const int index = c.inst->*c.row.value.field;
  if (c.row.value.list->element(*c.inst, index, &value) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  c.values[0] = RealPar(static_cast<double>(value));
  return FG_OK;
}

int32_t handlers::AnswerListCount(GetContext &c) {
  int n = 0;
  if (c.row.value.list->count(*c.inst, &n) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  c.values[0] = IntegerPar(n);
  return FG_OK;
}

int32_t handlers::AnswerNumAdChannels(GetContext &c) {
  int n = 0;
  if (GetNumberADChannels(&n) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  c.values[0] = IntegerPar(n);
  return FG_OK;
}

namespace {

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

// The host's array holds FG_MAX_PARAM_VALUES elements, whatever count the camera reports.
int32_t ListLength(int n) {
  if (n <= 0) return 0;
  return n < FG_MAX_PARAM_VALUES ? n : FG_MAX_PARAM_VALUES;
}

}  // namespace

// Only what the camera reported is an answer: while it acquires, the last temperature it gave
// since the open.
int32_t handlers::AnswerTemperature(GetContext &c) {
  const uint32_t code = ReadTemperature(c.inst);
  if (ReportsTemperature(code) || (code == ATM_ACQUIRING && c.inst->temperature_known)) {
    c.values[0] = IntegerPar(c.inst->last_temperature);
    return FG_OK;
  }
  if (code != ATM_ACQUIRING) PrintLowLevelCode(kTemperatureFailure, static_cast<int32_t>(code));
  return FG_ERR_GET_PARAM;
}

int32_t handlers::AnswerTemperatureStatus(GetContext &c) {
  const uint32_t code = ReadTemperature(c.inst);
  for (const TemperatureStatusInfo &status : kTemperatureStatus) {
    if (status.code == code) {
      c.values[0] = StringPar(status.text);
      return FG_OK;
    }
  }
  PrintLowLevelCode(kTemperatureFailure, static_cast<int32_t>(code));
  return FG_ERR_GET_PARAM;
}

int32_t handlers::AnswerWordList(GetContext &c) {
  int32_t n = 0;
  for (const WordInfo &word : *c.row.value.words) c.values[n++] = StringPar(word.word);
  *c.count = n;
  return FG_OK;
}

// The action parameters take any value; their list names the one they document.
int32_t handlers::AnswerActionValues(GetContext &c) {
  c.values[0] = IntegerPar(-1);
  return FG_OK;
}

int32_t handlers::AnswerAdChannelList(GetContext &c) {
  int n = 0;
  if (GetNumberADChannels(&n) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  const int32_t length = ListLength(n);
  for (int32_t i = 0; i < length; ++i) c.values[i] = IntegerPar(i);
  *c.count = length;
  return FG_OK;
}

// An element whose read fails stays unwritten; the last read made decides the status.
int32_t handlers::AnswerCameraList(GetContext &c) {
  const CameraListInfo &list = *c.row.value.list;
  int n = 0;
  uint32_t last_code = list.count(*c.inst, &n);
  if (last_code != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  const int32_t length = ListLength(n);
  for (int32_t i = 0; i < length; ++i) {
    float value = 0;
    last_code = list.element(*c.inst, i, &value);
    if (last_code == ATM_SUCCESS) c.values[i] = RealPar(static_cast<double>(value));
  }
  *c.count = length;
  return last_code == ATM_SUCCESS ? FG_OK : FG_ERR_GET_PARAM;
}

namespace {

// Counts since the open; a host integer holds 32 bits, so a count saturates there.
int32_t PutCount(GetContext &c, int64_t count) {
  c.values[0] = IntegerPar(count < INT32_MAX ? static_cast<int32_t>(count) : INT32_MAX);
  return FG_OK;
}

}  // namespace

int32_t handlers::AnswerFramesAcquired(GetContext &c) {
  int64_t count = 0;
  if (FramesAcquired(c.inst, &count) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  return PutCount(c, count);
}

int32_t handlers::AnswerCount(GetContext &c) {
  return PutCount(c, c.inst->frames.*c.row.value.count);
}

int32_t handlers::AnswerKineticCycle(GetContext &c) {
  float seconds = 0.0f;
  if (ReadKineticCycle(c.inst, &seconds) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  c.values[0] = RealPar(static_cast<double>(seconds));
  return FG_OK;
}

// The cycle the camera really uses, as it tells while it is in accumulate and idle; otherwise the
// cycle asked for.
int32_t handlers::AnswerAccumulationCycle(GetContext &c) {
  float seconds = c.inst->accumulation_cycle;
  if (c.inst->sdk_acquisition_mode == ATM_ACQ_MODE_ACCUMULATE && !c.inst->acquiring) {
    float exposure = 0.0f;
    float accumulate = 0.0f;
    float kinetic = 0.0f;
    if (WhenCameraIdle(c.inst, [&] {
          return GetAcquisitionTimings(&exposure, &accumulate, &kinetic);
        }) == ATM_SUCCESS) {
      seconds = accumulate;
    }
  }
  c.values[0] = RealPar(static_cast<double>(seconds));
  return FG_OK;
}

namespace {

ReadAnswer AnswerOf(const ParamNameInfo &found) {
  switch (found.aspect) {
    case kOwnName:
      return found.row->read;
    case kSetName:
      return nullptr;
    case kValueList:
      return found.row->values;
    case kDescription:
      return handlers::AnswerDescription;
  }
  return nullptr;
}

}  // namespace

// The action parameters and the image part are write-only here: their names give 5321.
int32_t FGGetParam(Vproc, FGInstance *fginst, const char *name, Vcpar *values,
                   int32_t *num_values) {
  *num_values = 1;
  const ParamNameInfo found = FindParam(name);
  if (found.row == nullptr) return FG_ERR_PARAM_NAME;
  const ReadAnswer answer = AnswerOf(found);
  if (answer == nullptr) return FG_ERR_PARAM_NAME;
  GetContext c{SlotOf(fginst), values, num_values, *found.row};
  return answer(c);
}
