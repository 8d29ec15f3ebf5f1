// Call log, call counts and fault rules of the simulated SDK.
#include "CallRecorder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace atmcd_sim {

namespace {

// Keeps a ring of formatted call texts, per-function call counts and fault rules for the simulated
// SDK. ATMCD_FUNCTIONS expands into both this table and the SdkFunction enum, so an enum value is
// also the index into kFunctions, counts_ and rules_. Logging runs BeginEntry, then
// ArgumentWriter, then FinishEntry, all inside one fixed-size entry. TakeFault works apart from
// the log and keeps its own countdowns.
const SdkFunctionInfo kFunctions[] = {
#define ATMCD_SIM_ROW(result, name, parameters, arguments, needs_init, refused_while_acquiring) \
  {#name, needs_init != 0, refused_while_acquiring != 0},
    ATMCD_FUNCTIONS(ATMCD_SIM_ROW)
#undef ATMCD_SIM_ROW
};

static_assert(sizeof(kFunctions) / sizeof(kFunctions[0]) ==
                  static_cast<size_t>(SdkFunction::kCount),
              "one row per SDK function");

}  // namespace

// The id must not be kCount, which lies one past the table; FindFunction returns it for an unknown
// name.
const SdkFunctionInfo &FunctionInfo(SdkFunction function) {
  return kFunctions[static_cast<int>(function)];
}

SdkFunction FindFunction(const char *name) {
  if (name == nullptr) return SdkFunction::kCount;
  for (int i = 0; i < static_cast<int>(SdkFunction::kCount); ++i) {
    if (std::strcmp(kFunctions[i].name, name) == 0) return static_cast<SdkFunction>(i);
  }
  return SdkFunction::kCount;
}

void ArgumentWriter::Add(int value) { Append("%d", value); }

void ArgumentWriter::Add(unsigned value) { Append("%u", value); }

void ArgumentWriter::Add(float value) { Append("%g", static_cast<double>(value)); }

bool FillsText(SdkFunction function) {
  return function == SdkFunction::kGetHeadModel ||
         function == SdkFunction::kGetControllerCardModel ||
         function == SdkFunction::kGetVersionInfo || function == SdkFunction::kGetAmpDesc;
}

void ArgumentWriter::Add(char *text) {
  if (!text_is_out_ && text != nullptr && text[0] != '\0') Append("\"%s\"", text);
}

void ArgumentWriter::Append(const char *format, ...) {
  if (!first_) Cut(std::snprintf(text_ + used_, room_ - used_, ","));
  first_ = false;
  va_list args;
  va_start(args, format);
  Cut(std::vsnprintf(text_ + used_, room_ - used_, format, args));
  va_end(args);
}

void ArgumentWriter::Cut(int written) {
  // snprintf returns the untruncated length, so it is capped to what fitted: with room 10 and 7
  // used, writing 5 characters adds 2. One byte stays free for the terminator.
  used_ += std::min(static_cast<size_t>(written < 0 ? 0 : written), room_ - used_ - 1);
}

void CallRecorder::Reset() {
  ClearLog();
  for (FaultRule &rule : rules_) rule = FaultRule();
  faults_injected_ = 0;
}

// Fault rules and the injected count survive this; Reset clears them too.
void CallRecorder::ClearLog() {
  total_calls_ = 0;
  for (int64_t &count : counts_) count = 0;
}

char *CallRecorder::BeginEntry(SdkFunction function, size_t *room) {
  // Uninitialised on purpose: only the entries written are ever touched.
  if (!log_) log_.reset(new LogEntry[kLogCapacity]);
  ++counts_[static_cast<int>(function)];
  char *text = log_[total_calls_ % kLogCapacity].text;
  ++total_calls_;
  // The result is used unchecked as an offset, so a name plus "(" must stay shorter than
  // kEntrySize.
  int used = std::snprintf(text, kEntrySize, "%s(", FunctionInfo(function).name);
  *room = kEntrySize - static_cast<size_t>(used);
  return text + used;
}

void CallRecorder::FinishEntry(char *arguments_end, size_t room) {
  if (room >= 2) {
    arguments_end[0] = ')';
    arguments_end[1] = '\0';
  }
}

int64_t CallRecorder::CallCountOf(SdkFunction function) const {
  if (function == SdkFunction::kCount) return 0;
  return counts_[static_cast<int>(function)];
}

const char *CallRecorder::Entry(int64_t index) const {
  // After 100005 calls, indexes 5 to 100004 are kept; index 4 was overwritten by 100004.
  if (index < 0 || index >= total_calls_ || index < total_calls_ - kLogCapacity) return nullptr;
  return log_[index % kLogCapacity].text;
}

void CallRecorder::Fail(SdkFunction function, uint32_t code, int32_t skip, int32_t count) {
  FaultRule &rule = rules_[static_cast<int>(function)];
  rule.active = count != 0;
  rule.code = code;
  rule.skip = skip < 0 ? 0 : skip;
  rule.count = count < 0 ? -1 : count;
}

// Counts the rule down for one call; true when the call is one the rule fails.
bool CallRecorder::FaultRule::Take() {
  if (!active) return false;
  if (skip > 0) {
    --skip;
    return false;
  }
  if (count > 0 && --count == 0) active = false;
  return true;
}

bool CallRecorder::TakeFault(SdkFunction function, uint32_t *code) {
  // Both rules move on every call, so one never shifts the other's schedule.
  FaultRule &own = rules_[static_cast<int>(function)];
  FaultRule &any = rules_[static_cast<int>(SdkFunction::kCount)];
  const bool own_fails = own.Take();
  const bool any_fails = any.Take();
  const bool fail = own_fails || any_fails;
  const uint32_t fail_code = any_fails ? any.code : own.code;
  if (fail) {
    ++faults_injected_;
    *code = fail_code;
  }
  return fail;
}

}  // namespace atmcd_sim
