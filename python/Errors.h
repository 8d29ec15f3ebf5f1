// The module's exceptions: every failure of the plug-in raised with its status, the status's
// meaning and the low-level messages the plug-in printed.
#ifndef EMCCDGRAB_PY_ERRORS_H
#define EMCCDGRAB_PY_ERRORS_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

namespace emccdpy {

enum class ErrorKind { kError, kOpen, kParam, kGrab };

// Creates the exception and warning classes in the module.
void AddErrorTypes(pybind11::module_ &m);

// A failure as the plug-in reported it: status (none when the module refused before asking),
// and the plug-in's messages as printed since the call began.
struct FailureInfo {
  FailureInfo(std::string what_, std::optional<int32_t> status_ = std::nullopt,
              std::vector<std::string> messages_ = {}, std::string detail_ = {})
      : what(std::move(what_)),
        status(status_),
        messages(std::move(messages_)),
        detail(std::move(detail_)) {}
  std::string what;
  std::optional<int32_t> status;
  std::vector<std::string> messages;
  std::string detail;  // a last line of its own: what is allowed, the open parameters
};

// "what: status N (meaning)", one "plug-in message: ..." line per message, each with the
// meaning of the SDK code it ends in, and the detail: the tool's failure text.
std::string FailureText(const FailureInfo &failure);

// Raises the kind's exception; extra holds further attributes (name, value, allowed, ...).
[[noreturn]] void Raise(ErrorKind kind, const FailureInfo &failure,
                        const pybind11::dict &extra = pybind11::dict());
// Issues a ReadBackWarning.
void WarnReadBack(const std::string &text);

}  // namespace emccdpy

#endif  // EMCCDGRAB_PY_ERRORS_H
