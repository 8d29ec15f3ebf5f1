// The exception classes and how a plug-in failure becomes one.
#include "Errors.h"

#include <initializer_list>

#include "StatusText.h"

namespace py = pybind11;

namespace emccdpy {
namespace {

struct ErrorTypeInfo {
  ErrorKind kind;
  const char *name;
  const char *doc;
  std::initializer_list<const char *> attributes;  // None on the class, set on each instance
};

// The kError row has to stay first: AddErrorTypes walks the rows in order and takes that class as
// the base of the others. The row count also sizes the array in TypeOf, so each ErrorKind value
// must be below it.
constexpr ErrorTypeInfo kErrorTypes[] = {
    {ErrorKind::kError, "Error",
     "A failure of the camera or the plug-in.\n\n"
     "Attributes: status (the plug-in's status, None when the module refused before asking "
     "it), meaning (what the status means), messages (the plug-in's low-level messages, each "
     "with the meaning of the SDK code it ends in).",
     {"status", "meaning"}},
    {ErrorKind::kOpen, "OpenError", "Opening the camera failed, or the session could not start.",
     {}},
    {ErrorKind::kParam, "ParamError",
     "A setting was refused. Further attributes: name, value (as asked), allowed (what the "
     "parameter takes, as text; empty when unknown).",
     {"name", "value", "allowed"}},
    {ErrorKind::kGrab, "GrabError",
     "A grab failed. Further attribute: frame (the frame of the call that failed); after a "
     "recording, summary (what was written).",
     {"frame", "summary"}},
};

// Kept for the life of the process, like the module.
py::object &TypeOf(ErrorKind kind) {
  // Allocated with new and not deleted, so no destructor drops a Python reference after the
  // interpreter has shut down.
  static py::object *types = new py::object[std::size(kErrorTypes)];
  return types[static_cast<size_t>(kind)];
}

py::object &ReadBackWarningType() {
  static py::object *type = new py::object;
  return *type;
}

}  // namespace

// Must run before Raise or WarnReadBack, whose class slots hold null objects until it fills them.
void AddErrorTypes(py::module_ &m) {
  for (const ErrorTypeInfo &t : kErrorTypes) {
    PyObject *base = t.kind == ErrorKind::kError ? PyExc_Exception : TypeOf(ErrorKind::kError).ptr();
    // Python wants the dotted module.class form here and takes the class's __module__ from the
    // part before the dot.
    const std::string qualified = std::string("emccdgrab.") + t.name;
    py::object type = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc(qualified.c_str(), t.doc, base, nullptr));
    if (!type) throw py::error_already_set();
    for (const char *attribute : t.attributes) type.attr(attribute) = py::none();
    // The subclasses inherit this empty tuple, so code that loops over messages works even on an
    // instance that Raise did not build.
    if (t.kind == ErrorKind::kError) type.attr("messages") = py::tuple();
    m.attr(t.name) = type;
    TypeOf(t.kind) = type;
  }
  py::object warning = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "emccdgrab.ReadBackWarning",
      "A setting was taken, but the camera reads back another value than the one asked for.",
      PyExc_UserWarning, nullptr));
  if (!warning) throw py::error_already_set();
  m.attr("ReadBackWarning") = warning;
  ReadBackWarningType() = warning;
}

// Builds the exception's text: what failed and its status on the first line, then an indented line
// for each plug-in message, then the detail if there is one.
std::string FailureText(const FailureInfo &f) {
  std::string text = f.what;
  if (f.status) text += ": status " + acq::DescribeStatus(*f.status);
  for (const std::string &m : f.messages) text += "\n  plug-in message: " + acq::AnnotateMessage(m);
  if (!f.detail.empty()) text += "\n  " + f.detail;
  return text;
}

void Raise(ErrorKind kind, const FailureInfo &f, const py::dict &extra) {
  const py::object &type = TypeOf(kind);
  py::object error = type(FailureText(f));
  // Without a status the instance gets neither attribute, and reading them finds the None set on
  // the base class.
  if (f.status) {
    error.attr("status") = *f.status;
    const char *meaning = acq::StatusMeaning(*f.status);
    error.attr("meaning") = meaning ? py::object(py::str(meaning)) : py::object(py::none());
  }
  py::list messages;
  for (const std::string &m : f.messages) messages.append(acq::AnnotateMessage(m));
  error.attr("messages") = messages;
  // Set last, so an extra entry named like an attribute above replaces it.
  for (const auto &item : extra) error.attr(item.first) = item.second;
  // Sets Python's error indicator, which the error_already_set constructor then takes over;
  // pybind11 restores it on the way back to Python.
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

void WarnReadBack(const std::string &text) {
  // Nonzero means a warning filter turned the warning into an exception, which has to be passed
  // on. Stack level 1 reports the Python line that is running.
  if (PyErr_WarnEx(ReadBackWarningType().ptr(), text.c_str(), 1) != 0) {
    throw py::error_already_set();
  }
}

}  // namespace emccdpy
