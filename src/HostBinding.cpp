// Host binding: the instance slots, the plug-in's globals and the conventions for host calls.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Callbacks.h"
#include "SlotRecords.h"
#include "WrappedCalls.h"

InstanceInfo instances[FG_MAX_INSTANCES];
FGClass *fg_class = nullptr;
char board_names[FG_MAX_INSTANCES][FG_TEXT_LEN];
int32_t open_count = 0;

void PrintLowLevelMessage(const char *text) {
  if (VDoLowError != 0) IOPrintErrorMessage(text);
}

void PrintLowLevelCode(const char *format, int32_t code) {
  if (VDoLowError == 0) return;
  char text[256];
  snprintf(text, sizeof text, format, code);
  IOPrintErrorMessage(text);
}

int32_t StatusFromSdk(uint32_t code) {
  if (code == ATM_SUCCESS) return FG_OK;
  if (code == ATM_NOT_SUPPORTED || code == ATM_NOT_AVAILABLE) return FG_ERR_NOT_AVAILABLE;
  return FG_ERR_SET_PARAM;
}

ClockTimeInfo ReadClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return ClockTimeInfo{static_cast<int64_t>(now.tv_sec),
                       static_cast<uint16_t>(now.tv_nsec / 1000000)};
}

static char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(const char *a, const char *b) {
  for (size_t i = 0; i < FG_TEXT_LEN; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

void CopyText(char *field, const char *text) {
  strncpy(field, text, FG_TEXT_LEN - 1);
  field[FG_TEXT_LEN - 1] = '\0';
}

void SpyProcCall(const char *text, int32_t line) {
  if (VROInfo.spy_on != 0 && VROInfo.spy_proc != 0) IOSpyProcCall(text, line, FG_SOURCE_NAME);
}

int32_t ProcessCallError(const char *text, int32_t status, int32_t line) {
  const int32_t processed = VProcessErr(text, status, line, FG_SOURCE_NAME);
  return processed == FG_OK ? status : processed;
}

// Slot 1. Hands out the lowest free slot, but none while an instance is open; the returned cell
// of the class record is the host's to fill.
FGInstance **FGOpenRequest(Vproc, FGInstance *fginst) {
  if (open_count > 0) return nullptr;
  for (int32_t slot = 0; slot < FG_MAX_INSTANCES; ++slot) {
    if (instances[slot].board == nullptr) {
      fginst->gen_pointer = &instances[slot];
      return &fg_class->instance[slot];
    }
  }
  return nullptr;
}

int32_t FGNoOp(Vproc, FGInstance *, void *, void *, void *, int32_t) { return FG_OK; }

// Only the sixth argument, the host's count, is used.
int32_t FGZeroCount(Vproc, FGInstance *, void *, void *, void *, int32_t *count) {
  *count = 0;
  return FG_OK;
}
