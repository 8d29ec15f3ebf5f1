// Call log, call counts and fault rules of the simulated SDK.
#include "CallRecorder.h"

#include <cstdio>
#include <cstring>

namespace atmcd_sim {

namespace {

const SdkFunctionInfo kFunctions[] = {
#define ATMCD_SIM_ROW(name, needs_init, refused_while_acquiring) \
  {#name, needs_init, refused_while_acquiring},
    ATMCD_SIM_FUNCTIONS(ATMCD_SIM_ROW)
#undef ATMCD_SIM_ROW
};

static_assert(sizeof(kFunctions) / sizeof(kFunctions[0]) ==
                  static_cast<size_t>(SdkFunction::kCount),
              "one row per SDK function");

}  // namespace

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

void CallRecorder::Reset() {
  ClearLog();
  for (FaultRule &rule : rules_) rule = FaultRule();
  nth_remaining_ = 0;
  nth_code_ = 0;
  faults_injected_ = 0;
}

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
  if (index < 0 || index >= total_calls_ || index < total_calls_ - kLogCapacity) return nullptr;
  return log_[index % kLogCapacity].text;
}

void CallRecorder::Fail(SdkFunction function, uint32_t code, int32_t skip, int32_t count) {
  if (function == SdkFunction::kCount) return;
  FaultRule &rule = rules_[static_cast<int>(function)];
  rule.active = count != 0;
  rule.code = code;
  rule.skip = skip < 0 ? 0 : skip;
  rule.count = count < 0 ? -1 : count;
}

void CallRecorder::FailNthCall(int64_t nth, uint32_t code) {
  nth_remaining_ = nth < 0 ? 0 : nth;
  nth_code_ = code;
}

bool CallRecorder::TakeFault(SdkFunction function, uint32_t *code) {
  bool fail = false;
  uint32_t fail_code = 0;
  // Both counters move on every call, so one rule never shifts the other's schedule.
  FaultRule &rule = rules_[static_cast<int>(function)];
  if (rule.active) {
    if (rule.skip > 0) {
      --rule.skip;
    } else {
      fail = true;
      fail_code = rule.code;
      if (rule.count > 0 && --rule.count == 0) rule.active = false;
    }
  }
  if (nth_remaining_ > 0 && --nth_remaining_ == 0) {
    fail = true;
    fail_code = nth_code_;
  }
  if (fail) {
    ++faults_injected_;
    *code = fail_code;
  }
  return fail;
}

}  // namespace atmcd_sim
