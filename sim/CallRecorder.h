// Call log, call counts and deterministic fault injection of the simulated SDK.
#ifndef ATMCD_SIM_CALL_RECORDER_H
#define ATMCD_SIM_CALL_RECORDER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "ATMCD32D.h"

namespace atmcd_sim {

// One id per row of ATMCD_FUNCTIONS, in its order.
enum class SdkFunction {
#define ATMCD_SIM_ENUM(result, name, parameters, arguments, needs_init, refused_while_acquiring) \
  k##name,
  ATMCD_FUNCTIONS(ATMCD_SIM_ENUM)
#undef ATMCD_SIM_ENUM
  kCount
};

struct SdkFunctionInfo {
  const char *name;
  bool needs_init;
  bool refused_while_acquiring;
};

const SdkFunctionInfo &FunctionInfo(SdkFunction function);
// By SDK name (exact); kCount when unknown.
SdkFunction FindFunction(const char *name);

// Writes the in-arguments of a call into its log entry, comma-separated: integers in decimal,
// reals with %g, strings in double quotes (an empty or null one left out); out pointers and
// buffers are left out, a text buffer the call fills among them. Text past the room is cut.
class ArgumentWriter {
 public:
  ArgumentWriter(char *text, size_t room, bool text_is_out)
      : text_(text), room_(room), text_is_out_(text_is_out) {}
  void Add(int value);
  void Add(unsigned value);
  void Add(float value);
  void Add(char *text);
  template <typename T>
  void Add(T *) {}
  char *End() const { return text_ + used_; }
  size_t Left() const { return room_ - used_; }

 private:
  void Append(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // Counts what a write kept of its written characters.
  void Cut(int written);

  char *text_;
  size_t room_;
  size_t used_ = 0;
  bool first_ = true;
  bool text_is_out_;
};

// The call's text argument is a buffer it fills, not a text it is given.
bool FillsText(SdkFunction function);

class CallRecorder {
 public:
  // The log keeps the most recent entries; counts cover every call since the last clear.
  static constexpr int64_t kLogCapacity = 100000;
  static constexpr size_t kEntrySize = 96;

  void Reset();  // log, counts and faults
  void ClearLog();
  // Logs the call "Name(arguments)" and counts it.
  template <typename... A>
  void Record(SdkFunction function, const std::tuple<A...> &arguments) {
    size_t room;
    char *text = BeginEntry(function, &room);
    ArgumentWriter writer(text, room, FillsText(function));
    std::apply([&writer](const auto &...argument) { (writer.Add(argument), ...); }, arguments);
    FinishEntry(writer.End(), writer.Left());
  }
  int64_t CallCount() const { return total_calls_; }
  int64_t CallCountOf(SdkFunction function) const;
  // Entry index (0 = first since the last clear); null when outside the kept range.
  const char *Entry(int64_t index) const;

  // kCount for function: a rule on every call, of any function.
  void Fail(SdkFunction function, uint32_t code, int32_t skip, int32_t count);
  // Counts down the function's rule and the rule of any function; true with *code when the call
  // is to fail (the code of any function's rule when both fail it).
  bool TakeFault(SdkFunction function, uint32_t *code);
  int64_t FaultsInjected() const { return faults_injected_; }

 private:
  // Starts a log entry "Name(" and returns where the arguments go and how much room is left;
  // FinishEntry closes it with ")".
  char *BeginEntry(SdkFunction function, size_t *room);
  void FinishEntry(char *arguments_end, size_t room);

  struct LogEntry {
    char text[kEntrySize];
  };
  struct FaultRule {
    bool active = false;
    uint32_t code = 0;
    int32_t skip = 0;
    int32_t count = 0;  // -1: every later call
    bool Take();
  };

  std::unique_ptr<LogEntry[]> log_;  // ring of kLogCapacity entries, allocated at the first call
  int64_t total_calls_ = 0;
  int64_t counts_[static_cast<int>(SdkFunction::kCount)] = {};
  // One rule per function, then the rule of any function.
  FaultRule rules_[static_cast<int>(SdkFunction::kCount) + 1];
  int64_t faults_injected_ = 0;
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_CALL_RECORDER_H
