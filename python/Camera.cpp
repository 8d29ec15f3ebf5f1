// The open camera: session start and opening, parameters through the tool's typing, listing and
// read-back, grabs in the three modes, streams with frame records, and recordings through the
// tool's frame writers.
#include "Camera.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>
#include <pybind11/stl.h>

#include "CameraSdk.h"
#include "FrameRecord.h"
#include "OutputFolder.h"
#include "ParamLimits.h"
#include "ParamNames.h"
#include "ParamValues.h"
#include "PluginCalls.h"
#include "Session.h"
#include "StatusText.h"
#include "velmora_control.h"

namespace py = pybind11;
using nlohmann::json;

namespace emccdpy {
namespace {

// The program named in the files the module writes.
constexpr const char kProgram[] = "emccdgrab-python";

// ParseMode scans the table below for an exact match, so "Sync" with a capital is refused. Its
// error text spells the three words out by hand and has to change along with the rows.
struct ModeInfo {
  const char *name;
  GrabMode mode;
};

constexpr ModeInfo kModes[] = {
    {"sync", GrabMode::kSync},
    {"async", GrabMode::kAsync},
    {"stream", GrabMode::kStream},
};

// The words a Python truth value stands for, in the order a value list may hold them.
struct TruthWordInfo {
  const char *yes;
  const char *no;
};

// UseTruthWord goes through the pairs in this order, so a parameter whose list held both on/off
// and true/false would be sent on or off.
constexpr TruthWordInfo kTruthWords[] = {{"on", "off"}, {"enable", "disable"}, {"true", "false"}};

// A setting from Python keeps to the command line's policy: a value the camera does not list is
// not sent, and a refusal says what the camera allows then.
constexpr const acq::SettingPolicy &kSettingPolicy = acq::kCommandLinePolicy;

// The plug-in's counts read back for every frame of a stream.
const std::vector<std::string> kFrameCountNames = {
    "frames_acquired", "frames_delivered", "frames_skipped", "frames_lost", "frame_index",
    "kinetic_cycle"};

// The information queries Info() asks, by the key it answers them under.
enum class AnswerKind { kValue, kValues, kNames };

struct QueryInfo {
  const char *key;
  int32_t query;
  AnswerKind kind;
};

// Info() walks these rows twice, first to ask the plug-in and then to fill the dictionary, and the
// answer at index i belongs to row i. A new query needs a row here and no other change in Info().
constexpr QueryInfo kInfoQueries[] = {
    {"revision", acq::kQueryRevision, AnswerKind::kValue},
    {"cameras", acq::kQueryCameras, AnswerKind::kValues},
    {"parameters", acq::kQueryParameters, AnswerKind::kNames},
    {"read_only", acq::kQueryReadOnly, AnswerKind::kNames},
    {"write_only", acq::kQueryWriteOnly, AnswerKind::kNames},
    {"external_trigger_values", acq::kQueryExternalTriggers, AnswerKind::kValues},
    {"device_values", acq::kQueryDevices, AnswerKind::kValues},
    {"horizontal_resolution_values", acq::kQueryHorizontalResolutions, AnswerKind::kValues},
    {"vertical_resolution_values", acq::kQueryVerticalResolutions, AnswerKind::kValues},
};

// One session per process, as the host's operator layer has one plug-in per library.
acq::Session &TheSession() {
  // The session is allocated once and not deleted, so no destructor of it runs during the
  // process's static destruction.
  static acq::Session *session = new acq::Session;
  return *session;
}

// The list holds weak references, so it does not keep a camera alive after Python has dropped it.
// Open() removes expired entries when it adds a camera, and CloseAll() takes the whole list.
std::vector<std::weak_ptr<Camera>> &Registry() {
  static auto *cameras = new std::vector<std::weak_ptr<Camera>>;
  return *cameras;
}

// A camera counts while somebody still owns it and it is not closed. Open() uses the answer to
// decide whether the simulator reset, the plug-in load and the session start have to run.
bool AnyCameraOpen() {
  for (const std::weak_ptr<Camera> &c : Registry()) {
    if (std::shared_ptr<Camera> camera = c.lock(); camera && !camera->IsClosed()) return true;
  }
  return false;
}

// Runs fn with the process's stderr going to a file and returns what it printed there: the
// session's setup steps print their refusals, which become the exception's text.
std::string CaptureStderr(const std::function<void()> &fn) {
  // Text already buffered must reach the real stderr before the descriptor is switched, or it
  // would end up in the captured text.
  std::fflush(stderr);
  std::FILE *file = std::tmpfile();
  const int saved = file ? dup(STDERR_FILENO) : -1;
  // Without a temporary file or a duplicate of the descriptor, fn still runs, with its output
  // going to stderr as usual, and the caller gets an empty string. Callers therefore judge success
  // by the code fn sets and not by the text.
  if (saved < 0 || dup2(fileno(file), STDERR_FILENO) < 0) {
    if (saved >= 0) close(saved);
    if (file) std::fclose(file);
    fn();
    return std::string();
  }
  fn();
  // What fn left in the buffer has to go out while the descriptor still points at the file; the
  // dup2 after it puts the real stderr back.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  // The redirected descriptor shares its offset with this file, which now stands behind the last
  // byte written, so reading has to start over from the front.
  std::rewind(file);
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  // The tool's "error: " lead-in says nothing an exception does not.
  if (text.rfind("error: ", 0) == 0) text.erase(0, 7);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Sets the Python error first and then throws pybind11's wrapper, which picks up the pending
// error. The GIL must be held here.
[[noreturn]] void RaiseOSError(const std::string &text) {
  PyErr_SetString(PyExc_OSError, text.c_str());
  throw py::error_already_set();
}

// A string value with a null pointer and a type code outside the three known ones both become None
// instead of raising. The methods below convert after their Call has returned, not inside it.
py::object FromVcpar(const Vcpar &v) {
  switch (v.type) {
    case VPAR_INT:
      return py::int_(v.value.i);
    case VPAR_REAL:
      // The camera's reals are single precision: the shortest decimal of the same float is the
      // value that was set (0.02, not 0.019999999552965164).
      return py::float_(std::strtod(acq::ShortReal(v.value.d).c_str(), nullptr));
    case VPAR_STRING:
      return v.value.s ? py::object(py::str(v.value.s)) : py::object(py::none());
    default:
      return py::none();
  }
}

// One value as itself, several as a list, as the tool's JSON gives them.
py::object FromValues(const std::vector<Vcpar> &values) {
  // Exactly one value is unwrapped. An empty answer falls through and gives an empty list, not
  // None.
  if (values.size() == 1) return FromVcpar(values[0]);
  py::list list;
  for (const Vcpar &v : values) list.append(FromVcpar(v));
  return std::move(list);
}

// Unlike FromValues, a single value stays inside a list, so a key such as "cameras" has the same
// Python type whether one entry or several come back.
py::list ListOf(const std::vector<Vcpar> &values) {
  py::list list;
  for (const Vcpar &v : values) list.append(FromVcpar(v));
  return list;
}

// Converts recursively, so nested arrays and objects become nested lists and dictionaries. Signed
// and unsigned integers are read through different types, because an unsigned number above the
// int64 maximum would change its value if read as signed. The kinds without a case of their own
// give None.
py::object FromJson(const json &j) {
  switch (j.type()) {
    case json::value_t::null:
      return py::none();
    case json::value_t::boolean:
      return py::bool_(j.get<bool>());
    case json::value_t::number_integer:
      return py::int_(j.get<int64_t>());
    case json::value_t::number_unsigned:
      return py::int_(j.get<uint64_t>());
    case json::value_t::number_float:
      return py::float_(j.get<double>());
    case json::value_t::string:
      return py::str(j.get<std::string>());
    case json::value_t::array: {
      py::list list;
      for (const json &item : j) list.append(FromJson(item));
      return std::move(list);
    }
    case json::value_t::object: {
      py::dict dict;
      for (const auto &[key, value] : j.items()) dict[py::str(key)] = FromJson(value);
      return std::move(dict);
    }
    default:
      return py::none();
  }
}

// duration<double> counts in seconds, so the clock's ticks keep their fraction: 1500 ms after the
// epoch gives 1.5.
double PosixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The two wall-clock times become POSIX seconds and the other fields are carried over as they are.
// NextFrame sets the index before calling this, since the record is a copy and would not see a
// later change.
FrameRecord RecordOf(const acq::FrameInfo &f) {
  FrameRecord r;
  r.index = f.index;
  r.status = f.status;
  r.time = PosixSeconds(f.utc_start);
  r.time_end = PosixSeconds(f.utc_end);
  r.run_s = f.run_seconds_start;
  r.run_s_end = f.run_seconds_end;
  r.width = f.width;
  r.height = f.height;
  r.camera_frame_index = f.camera_frame_index;
  r.acquired = f.acquired;
  r.delivered = f.delivered;
  r.skipped = f.skipped;
  r.lost = f.lost;
  r.kinetic_cycle_s = f.kinetic_cycle_s;
  return r;
}

// The value's text as a --set gives it.
AskedValue AskedText(const std::string &name, const py::handle &value) {
  AskedValue asked;
  // Truth values are tested first because Python's bool is a subclass of int: it would pass the
  // index test below and lose its meaning as a word. The numpy type is recognised by name, so
  // numpy need not be imported for it.
  if (py::isinstance<py::bool_>(value) ||
      std::string(Py_TYPE(value.ptr())->tp_name) == "numpy.bool_") {
    // Both forms are kept: the truth value lets UseTruthWord choose a word once the parameter's
    // list is known, and the text "1" or "0" is what goes out when the list holds no words.
    asked.truth = py::bool_(py::reinterpret_borrow<py::object>(value));
    asked.text = *asked.truth ? "1" : "0";
    return asked;
  }
  if (py::isinstance<py::str>(value)) {
    asked.text = value.cast<std::string>();
    return asked;
  }
  // This takes Python integers and other types that define __index__, such as numpy's integers,
  // and gives their exact decimal digits. PyNumber_Index returns a new reference, hence the steal.
  if (PyIndex_Check(value.ptr())) {
    asked.text = py::str(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())));
    return asked;
  }
  // Anything with __float__ is converted to a double first, so a Decimal is accepted here too, at
  // double precision. Integers have already been handled above and do not lose digits this way.
  if (PyFloat_Check(value.ptr()) || PyObject_HasAttrString(value.ptr(), "__float__")) {
    // Python's shortest text that reads back as the same double.
    asked.text = py::repr(py::float_(py::reinterpret_borrow<py::object>(value)));
    return asked;
  }
  throw py::type_error(name + ": a setting is a number, a word or a truth value, not " +
                       std::string(py::str(value.get_type().attr("__name__"))));
}

// Checked as the tool reads a --set: a number that is not finite or no plain decimal is never
// sent.
AskedValue Asked(const std::string &name, const py::handle &value) {
  AskedValue asked = AskedText(name, value);
  // The name is joined to its text with '=' for the check below. A name "a=b" with the value 1
  // would give "a=b=1", which no longer shows where the name ends.
  if (name.find('=') != std::string::npos) {
    throw py::key_error("no parameter name holds '=': " + name);
  }
  // The parsed setting is dropped: the check is made for its verdict and its error text, and
  // SendSetting builds its own setting from the name and asked.text.
  acq::Setting parsed;
  std::string error;
  if (!acq::ParseSetting(name + "=" + asked.text, &parsed, &error)) throw py::value_error(error);
  return asked;
}

// A truth value is sent as the parameter's word for it where its values are words: *text
// becomes that word. false when the words name none.
bool UseTruthWord(const std::vector<Vcpar> &list, bool truth, std::string *text) {
  // The word pairs form the outer loop, so their order decides and not the order of the camera's
  // list. The comparison ignores case, but the text sent is the list's own spelling: with a list
  // of "ON" and "OFF", True becomes "ON".
  for (const TruthWordInfo &w : kTruthWords) {
    const char *wanted = truth ? w.yes : w.no;
    for (const Vcpar &v : list) {
      if (v.type == VPAR_STRING && v.value.s && acq::EqualsIgnoringCase(v.value.s, wanted)) {
        *text = v.value.s;
        return true;
      }
    }
  }
  // Nothing matched. For an empty list or one that starts with a number this is still true, and
  // *text keeps the "1" or "0" it came with. A list that starts with a word, such as "low" and
  // "high", gives false and the setting is not sent.
  return list.empty() || list[0].type != VPAR_STRING;
}

// The leading space is part of the result, so messages can append it directly to a value, and a
// parameter without a unit adds nothing.
std::string UnitSuffix(const std::string &name) {
  const char *unit = acq::UnitOf(name);
  return *unit ? std::string(" ") + unit : std::string();
}

}  // namespace

GrabMode ParseMode(const std::string &text) {
  for (const ModeInfo &m : kModes) {
    if (text == m.name) return m.mode;
  }
  throw py::value_error("mode '" + text + "' is not sync, async or stream");
}

// The format words are grab --format's; stack chooses the layout, as --tiff does there.
acq::OutputFormat ParseFormat(const std::string &text) {
  const std::vector<std::string> words = acq::GrabFormatWords();
  if (std::find(words.begin(), words.end(), text) != words.end()) return acq::GrabFormatOf(text);
  std::string listed;
  // The separator is chosen by position: none before the first word, " or " before the last, a
  // comma otherwise. Three words a, b, c read "a, b or c", and two read "a or b".
  for (size_t i = 0; i < words.size(); ++i) {
    listed += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  }
  throw py::value_error("format '" + text + "' is not " + listed);
}

Camera::Camera(const OpenArgs &args, std::shared_ptr<HostImagePool> pool)
    : args_(args), pool_(std::move(pool)) {}

// The first open camera sets the process's session up; a later one goes straight to opening its
// handle. The plug-in is called inside Call, which fills local variables, and the exception is
// raised from those after Call has returned. The camera enters the registry at the very end, so a
// failed open leaves no entry there.
std::shared_ptr<Camera> Camera::Open(const OpenArgs &args) {
  acq::Session &session = TheSession();
  // The simulator starts from power-on for every camera, as for every run of the tool, unless
  // a camera is open: then the plug-in's refusal of a second one is all that happens.
  const bool first = !AnyCameraOpen();
  if (first) {
    acq::ResetSimulator();
    std::string error;
    // The plug-in is loaded ahead of session.Start so that a failed load and a class record of
    // another version each get an exception of their own, before any session setup has run.
    velmora::FgPlugin *plugin = velmora::FgPlugin::Load(args.global.plugin, &error);
    if (!plugin) {
      Raise(ErrorKind::kOpen, {"cannot load plug-in '" + args.global.plugin + "'",
                               velmora::kPluginNotFound, {}, error});
    }
    // interface_version lies at the same offset in both record layouts, so it can be read before
    // the layout is known. Later members do not: with 4-byte pointers the defaults start at 1352
    // in version 3 and at 1360 in version 4, so reading them through the wrong layout would be 8
    // bytes off.
    if (plugin->Record().interface_version != FG_INTERFACE_VERSION) {
      Raise(ErrorKind::kOpen,
            {"plug-in '" + args.global.plugin + "' fills a version-" +
                 std::to_string(plugin->Record().interface_version) +
                 " class record; this module drives the standard host (version " +
                 std::to_string(FG_INTERFACE_VERSION) + "): use plugin=\"emccdgrab\"",
             std::nullopt,
             {}});
    }
    int code = 0;
    std::string text = CaptureStderr([&] { code = session.Start(args.global); });
    // The simulator's frames are chosen after a successful start. The text is overwritten together
    // with the code, so the exception below quotes the step that failed.
    if (code == 0) {
      text = CaptureStderr([&] { code = acq::SelectSimulatorFrames(args.pattern, args.seed); });
    }
    if (code != 0) Raise(ErrorKind::kOpen, {text, std::nullopt, {}});
  }
  std::shared_ptr<Camera> camera(new Camera(args, std::make_shared<HostImagePool>()));
  camera->handle_ = std::make_unique<velmora::FgHandle>(session.Plugin());
  int32_t status = FG_OK;
  std::vector<std::string> messages;
  // Declared outside the Call so that the failure text further down can quote the parameters that
  // were really passed to the plug-in.
  FGOpenParams p{};
  Call([&] {
    p = session.OpenParams(args.open);
    session.MarkMessages();
    status = camera->handle_->Open(p);
    messages = session.MessagesSinceMark();
    // The name queries below need an open handle, so a failed open leaves with its status and
    // messages already collected.
    if (status != FG_OK) return;
    velmora::FgHandle &handle = *camera->handle_;
    // The three name lists are fetched once, here, and kept for the camera's lifetime. Names, Has,
    // Read and Param answer from them without asking the plug-in again.
    camera->readable_ = acq::ReadableParams(session, handle);
    camera->read_only_ = acq::QueryNames(session.Plugin(), acq::kQueryReadOnly);
    camera->write_only_ = acq::QueryNames(session.Plugin(), acq::kQueryWriteOnly);
  });
  if (status != FG_OK) {
    // Raise unwinds through this function and destroys the camera. Marking it closed first keeps
    // the destructor from closing a handle that did not open.
    camera->closed_ = true;
    const std::string params =
        "open parameters: resolution " + std::to_string(p.horizontal_resolution) + " x " +
        std::to_string(p.vertical_resolution) + ", image " + std::to_string(p.image_width) +
        " x " + std::to_string(p.image_height) + " at column " + std::to_string(p.start_column) +
        " row " + std::to_string(p.start_row) + ", external trigger " +
        (p.external_trigger ? "true" : "false") + ", device '" + p.device + "'";
    Raise(ErrorKind::kOpen, {"opening the camera failed", status, messages, params});
  }
  // names_ is what Python may ask for: the readable parameters plus the region settings added
  // below. readable_ stays without those additions, and Record() reads that shorter list back for
  // its frames.
  camera->names_ = camera->readable_;
  // The region is set by name and read from the host's instance record.
  for (const acq::ParamFacts *u : acq::UnlistedSettings()) {
    if (!acq::ContainsName(camera->names_, u->name)) camera->names_.emplace_back(u->name);
  }
  std::vector<std::weak_ptr<Camera>> &cameras = Registry();
  cameras.erase(std::remove_if(cameras.begin(), cameras.end(),
                               [](const std::weak_ptr<Camera> &c) { return c.expired(); }),
                cameras.end());
  cameras.push_back(camera);
  return camera;
}

void Camera::CloseAll() {
  std::vector<std::weak_ptr<Camera>> cameras;
  // Swapping empties the registry before the first close, so a repeated call finds nothing left to
  // do, and a change to the registry meanwhile cannot disturb the loop.
  cameras.swap(Registry());
  for (const std::weak_ptr<Camera> &c : cameras) {
    std::shared_ptr<Camera> camera = c.lock();
    if (!camera) continue;
    try {
      camera->Close();
    } catch (py::error_already_set &e) {
      // At exit nobody is left to catch it; the reason still shows.
      PySys_WriteStderr("emccdgrab: %s\n", e.what());
    }
  }
}

Camera::~Camera() {
  // This also covers a camera whose open failed, since Open() marks it closed before raising.
  if (closed_) return;
  try {
    Close();
  } catch (py::error_already_set &e) {
    // An exception leaving a destructor would end the process, so a Python error is handed to the
    // interpreter's unraisable hook, which reports it without raising.
    e.discard_as_unraisable("closing an emccdgrab camera");
  }
}

Camera::RunGuard::~RunGuard() {
  // On the normal paths EndRun has already cleared run_, so nothing happens here. The guard
  // matters when an exception leaves the method in between, for instance when the result array of
  // Grab cannot be allocated.
  if (!camera_ || !camera_->run_) return;
  try {
    camera_->EndRun(true);
  } catch (...) {
    // Unwinding already: the first failure is the one raised.
  }
}

// The mutex is recursive because locked methods call each other: Grab() locks and then calls
// Shape(), which locks again. The returned lock must be kept in a variable, or the camera is
// unlocked at once.
std::unique_lock<std::recursive_mutex> Camera::Lock() {
  std::unique_lock<std::recursive_mutex> lock(mutex_, std::defer_lock);
  // The first attempt keeps the GIL, which is enough while nobody else uses the camera. Waiting
  // with the GIL held could deadlock: the other thread would wait for the GIL and this one for the
  // mutex.
  if (!lock.try_lock()) {
    // Another Python thread uses the camera; it may need the GIL to finish.
    py::gil_scoped_release unlocked;
    lock.lock();
  }
  return lock;
}

void Camera::CheckOpen() const {
  if (closed_) Raise(ErrorKind::kError, {"the camera is closed", std::nullopt, {}});
}

// The run is ended first, because aborting the acquisition and restoring its mode go through the
// handle that is closed next. Closing a closed camera does nothing. closed_ is set after the
// status check, so a close the plug-in refused can be tried again.
void Camera::Close() {
  auto lock = Lock();
  if (closed_) return;
  if (run_) EndRun(true);
  acq::Session &session = TheSession();
  int32_t status = FG_OK;
  std::vector<std::string> messages;
  Call([&] {
    session.MarkMessages();
    status = handle_->Close();
    messages = session.MessagesSinceMark();
    if (image_.pixels) VReleaseImage(&image_);
  });
  if (status != FG_OK) Raise(ErrorKind::kError, {"closing the camera failed", status, messages});
  closed_ = true;
  pool_->Drain();
}

std::string Camera::Describe() {
  // Shape() raises on a closed camera, and a description should still be available then.
  if (closed_) return "<emccdgrab.Camera closed>";
  const auto [height, width] = Shape();
  return "<emccdgrab.Camera " + TheSession().PluginName() + ", " + std::to_string(width) + " x " +
         std::to_string(height) + ">";
}

std::vector<std::string> Camera::Names() {
  CheckOpen();
  return names_;
}

// A closed camera answers false instead of raising, unlike Names() and Get().
bool Camera::Has(const std::string &name) { return !closed_ && acq::ContainsName(names_, name); }

py::object Camera::Get(const std::string &name) { return Read(name, false); }

py::object Camera::GetIfAvailable(const std::string &name) { return Read(name, true); }

// Get and GetIfAvailable share this and differ in one case: a parameter the plug-in reports as not
// supported or not available is an error for the first and None for the second. A name outside
// names_ is a KeyError for both, and other failures raise for both.
py::object Camera::Read(const std::string &name, bool missing_as_none) {
  auto lock = Lock();
  CheckOpen();
  if (!acq::ContainsName(names_, name)) throw py::key_error(name);
  acq::Session &session = TheSession();
  int32_t status = FG_OK;
  std::vector<Vcpar> values;
  std::vector<std::string> messages;
  Call([&] {
    session.MarkMessages();
    status = acq::ReadParam(*handle_, name, &values);
    messages = session.MessagesSinceMark();
  });
  const bool missing = status == FG_ERR_NOT_SUPPORTED || status == FG_ERR_NOT_AVAILABLE;
  if (missing && missing_as_none) return py::none();
  if (status != FG_OK) Raise(ErrorKind::kError, {"reading " + name + " failed", status, messages});
  return FromValues(values);
}

// Fetches the allowed values, settles a truth value's word, checks and sends, in a single Call. It
// raises nothing about a refusal itself: the returned step says how far the setting got, and
// SetLocked turns that into an exception or a warning.
acq::SettingResult Camera::SendSetting(const std::string &name, const AskedValue &asked,
                                       bool *no_truth_word) {
  acq::SettingResult r;
  acq::Session &session = TheSession();
  Call([&] {
    acq::Setting s;
    s.name = name;
    s.text = asked.text;
    acq::AllowedInfo allowed = acq::AllowedFor(*handle_, name);
    if (asked.truth && !UseTruthWord(allowed.values, *asked.truth, &s.text)) {
      *no_truth_word = true;
      // The setting was not checked here, so r.step says nothing about it. The caller has to test
      // *no_truth_word before it looks at the step.
      r.sent = s;
      r.allowed = std::move(allowed);
      return;
    }
    // A value the check turns down comes back with another step than kReady and is not sent to the
    // camera.
    r = acq::CheckSetting(s, std::move(allowed), kSettingPolicy);
    if (r.step == acq::SettingStep::kReady) {
      acq::SendSetting(session, *handle_, kSettingPolicy, &r);
    }
  });
  return r;
}

// The caller holds the lock: Set and Update take it themselves, and BeginRun is reached from
// methods that have it.
void Camera::SetLocked(const std::string &name, const py::handle &value) {
  CheckOpen();
  // Python's str() runs signal handlers: every text is made before the camera is asked.
  const AskedValue asked_value = Asked(name, value);
  const std::string asked = name + "=" + std::string(py::str(value));
  bool no_truth_word = false;
  const acq::SettingResult r = SendSetting(name, asked_value, &no_truth_word);
  // A value the camera itself refused is reported with what it allows after the refusal; the other
  // outcomes quote the list fetched before anything was sent.
  const std::string allowed = r.step == acq::SettingStep::kRefused
                                  ? r.allowed_after
                                  : acq::FormatAllowed(r.allowed);
  py::dict extra;
  extra["name"] = name;
  extra["value"] = value;
  extra["allowed"] = allowed;
  const std::string unit = UnitSuffix(name);
  const std::string &sent = r.sent.text;
  // This comes before the switch because in this case the step was not set by the check.
  if (no_truth_word) {
    Raise(ErrorKind::kParam,
          {"setting " + name + " to a truth value refused: its words are " + allowed +
               "; give one of them",
           std::nullopt,
           {}},
          extra);
  }
  switch (r.step) {
    case acq::SettingStep::kUnlisted:
      Raise(ErrorKind::kParam,
            {"setting " + asked + " refused: " + sent +
                 " is not one of the values the camera lists: " + allowed + unit,
             std::nullopt,
             {}},
            extra);
    case acq::SettingStep::kOutOfRange:
      Raise(ErrorKind::kParam,
            {"setting " + asked + " refused: " + sent + " is outside the range " + allowed + unit,
             std::nullopt,
             {}},
            extra);
    case acq::SettingStep::kRefused:
      Raise(ErrorKind::kParam,
            {"setting " + asked + " (sent as " + acq::ValueTypeName(r.sent.type) +
                 ") was refused",
             r.status, r.messages, allowed.empty() ? "" : "allowed: " + allowed + unit},
            extra);
    case acq::SettingStep::kReady:
    case acq::SettingStep::kApplied:
      break;
  }
  // Reached when the setting was not refused, so a rejected target does not count. Record() passes
  // the flag on when it fills in its frames' fields.
  if (acq::EqualsIgnoringCase(name, "target_temperature")) target_set_ = true;
  // The camera took the setting but reports another value. That is a warning, since the setting is
  // in force and there is nothing to undo.
  if (r.mismatch) {
    WarnReadBack(name + " reads back as " + acq::FormatValues(r.read_back) + unit + ", not " +
                 sent + " as asked");
  }
}

void Camera::Set(const std::string &name, const py::handle &value) {
  auto lock = Lock();
  SetLocked(name, value);
}

void Camera::Update(const std::vector<std::pair<std::string, py::object>> &settings) {
  auto lock = Lock();
  CheckOpen();
  // OrderSettings is given the names alone, with empty texts, because here it is needed for the
  // order. The loops below then look up the Python value for each name in turn. A refusal leaves
  // the loop by exception, and the settings applied before it stay in force.
  std::vector<acq::Setting> named(settings.size());
  for (size_t i = 0; i < settings.size(); ++i) named[i].name = settings[i].first;
  for (const acq::Setting &s : acq::OrderSettings(named)) {
    for (const auto &[name, value] : settings) {
      if (name == s.name) SetLocked(name, value);
    }
  }
}

ParamInfo Camera::Param(const std::string &name) {
  auto lock = Lock();
  CheckOpen();
  ParamInfo info;
  info.name = name;
  // Being listed as read-only is tested first, and a name on neither list counts as "rw".
  info.access = acq::ContainsName(read_only_, name)    ? "ro"
                : acq::ContainsName(write_only_, name) ? "wo"
                                                       : "rw";
  // A write-only parameter need not be in names_, so it is exempt from this test.
  if (info.access != "wo" && !acq::ContainsName(names_, name)) throw py::key_error(name);
  info.unit = acq::UnitOf(name);
  int32_t status = FG_OK;
  std::vector<Vcpar> values, description;
  acq::AllowedInfo allowed;
  bool described = false;
  Call([&] {
    // A write-only parameter is not read and a read-only one is not asked for its allowed values.
    // The description is a parameter of its own, such as "acquisition_mode_description"; if it
    // cannot be read, the result simply has none.
    if (info.access != "wo") status = acq::ReadParam(*handle_, name, &values);
    if (info.access != "ro") allowed = acq::AllowedFor(*handle_, name);
    described = handle_->GetParam((name + "_description").c_str(), &description) == FG_OK &&
                !description.empty();
  });
  info.value = py::none();
  if (info.access != "wo") {
    if (status == FG_OK) {
      info.value = FromValues(values);
    } else {
      // A failed read does not raise here: the status is stored and the value stays None, so the
      // remaining facts are still returned.
      info.status = status;
    }
  }
  info.values = allowed.values.empty() ? py::object(py::none()) : py::object(ListOf(allowed.values));
  info.range = py::none();
  // A value list takes precedence, and a range is given where there is no list. A range without an
  // upper end becomes (low, None).
  if (allowed.values.empty() && allowed.has_range) {
    info.range = py::make_tuple(allowed.low, allowed.high ? py::object(py::float_(*allowed.high))
                                                          : py::object(py::none()));
  }
  info.note = allowed.note;
  info.description = described ? FromVcpar(description[0]) : py::object(py::none());
  return info;
}

py::dict Camera::Info() {
  auto lock = Lock();
  CheckOpen();
  acq::Session &session = TheSession();
  struct Answer {
    int32_t status;
    std::string text;
    std::vector<Vcpar> values;
    std::vector<std::string> messages;
  };
  std::vector<Answer> answers(std::size(kInfoQueries));
  std::string general;
  int32_t general_status = FG_OK;
  FGOpenParams defaults{};
  json open;
  // The plug-in's answers are gathered in one Call and turned into Python objects afterwards.
  // Marking the messages anew before each query lets a failure below quote its own messages and
  // not those of an earlier query.
  Call([&] {
    std::vector<Vcpar> ignored;
    general_status = session.Plugin().Info(acq::kQueryGeneral, &general, &ignored);
    for (size_t i = 0; i < answers.size(); ++i) {
      session.MarkMessages();
      answers[i].status =
          session.Plugin().Info(kInfoQueries[i].query, &answers[i].text, &answers[i].values);
      answers[i].messages = session.MessagesSinceMark();
    }
    defaults = session.Plugin().Defaults();
    open = acq::OpenRecordJson(handle_->Record());
  });
  if (general_status != FG_OK) {
    Raise(ErrorKind::kError, {"information query 2 failed", general_status, {}});
  }
  py::dict info;
  info["plugin"] = session.PluginName();
  info["interface"] = general;
  for (size_t i = 0; i < answers.size(); ++i) {
    const Answer &a = answers[i];
    if (a.status != FG_OK) {
      Raise(ErrorKind::kError,
            {"information query " + std::to_string(kInfoQueries[i].query) + " failed", a.status,
             a.messages});
    }
    switch (kInfoQueries[i].kind) {
      case AnswerKind::kValue:
        info[kInfoQueries[i].key] = FromValues(a.values);
        break;
      case AnswerKind::kValues:
        info[kInfoQueries[i].key] = ListOf(a.values);
        break;
      case AnswerKind::kNames:
        info[kInfoQueries[i].key] = acq::NamesOf(a.values);
        break;
    }
  }
  py::list unlisted;
  for (const acq::ParamFacts *u : acq::UnlistedSettings()) unlisted.append(u->name);
  info["region_settings"] = unlisted;
  py::dict d;
  d["horizontal_resolution"] = defaults.horizontal_resolution;
  d["vertical_resolution"] = defaults.vertical_resolution;
  d["image_width"] = defaults.image_width;
  d["image_height"] = defaults.image_height;
  d["start_row"] = defaults.start_row;
  d["start_column"] = defaults.start_column;
  d["field"] = defaults.field;
  d["bits_per_channel"] = defaults.bits_per_channel;
  d["color_space"] = std::string(defaults.color_space);
  d["real_param"] = defaults.real_param;
  d["external_trigger"] = defaults.external_trigger != 0;
  d["camera_type"] = std::string(defaults.camera_type);
  d["device"] = std::string(defaults.device);
  d["port"] = defaults.port;
  d["int_param"] = defaults.int_param;
  info["defaults"] = d;
  info["open"] = FromJson(open);
  info["simulator"] = FromJson(acq::SimulatorDescription(args_.pattern, args_.seed));
  return info;
}

// The order is height first, then width, as numpy shapes an image. The numbers come from the
// instance's open parameters, so no grab is needed to know them.
std::pair<int32_t, int32_t> Camera::Shape() {
  auto lock = Lock();
  CheckOpen();
  const FGOpenParams &p = handle_->Record().params;
  return {p.image_height, p.image_width};
}

void Camera::BeginRun(GrabMode mode, double max_delay, uint64_t stream) {
  // An unfinished run, such as a stream left halfway, is ended first. Its acquisition is aborted
  // and its mode restored before the new run looks at the current mode, which it would otherwise
  // take for the user's own.
  if (run_) EndRun(true);
  RunInfo run;
  run.mode = mode;
  run.max_delay = max_delay;
  run.stream = stream;
  run.start = Clock::now();
  // Set first, so that whatever interrupts the start (a refusal, Ctrl-C) ends the run again.
  run_ = run;
  acq::Session &session = TheSession();
  try {
    if (mode == GrabMode::kStream) {
      std::vector<Vcpar> current;
      int32_t status = FG_OK;
      Call([&] { status = acq::ReadParam(*handle_, "acquisition_mode", &current); });
      const std::string word = status == FG_OK ? acq::FormatValues(current) : std::string();
      if (!acq::EqualsIgnoringCase(word, "run_till_abort")) {
        // The mode to return to is stored before the new one is sent, so a refusal in SetLocked
        // still leads back to it. If the current mode could not be read, single_scan is used.
        run_->restore_mode = word.empty() ? "single_scan" : word;
        SetLocked("acquisition_mode", py::str("run_till_abort"));
      }
    }
    // The clock is restarted so that the time spent changing the mode is not counted in the
    // frames' run seconds.
    run_->start = Clock::now();
    if (mode == GrabMode::kSync) return;
    int32_t status = FG_OK;
    std::vector<std::string> messages;
    Call([&] {
      session.MarkMessages();
      status = handle_->GrabStartAsync(max_delay);
      messages = session.MessagesSinceMark();
    });
    if (status != FG_OK) {
      Raise(ErrorKind::kGrab,
            {"starting the first asynchronous acquisition failed", status, messages});
    }
  } catch (...) {
    // Undoes what was begun, without raising anything about the undoing itself, so the caller sees
    // the failure that stopped the start.
    EndRun(true);
    throw;
  }
}

void Camera::EndRun(bool unwinding) {
  if (!run_) return;
  // The run is copied and cleared before the plug-in is called, so an exception on the way out
  // cannot lead the guard or Close() to end the same run twice.
  const RunInfo run = *run_;
  run_.reset();
  acq::Session &session = TheSession();
  int32_t status = FG_OK;
  std::vector<std::string> messages;
  Call([&] {
    // The acquisition the last asynchronous grab started is left pending otherwise.
    if (run.mode != GrabMode::kSync) handle_->SetParam("do_abort_grab", velmora::IntPar(1));
    // Empty unless BeginRun switched the mode for a stream. The abort above comes first, so that
    // the mode is set back with no acquisition pending.
    if (run.restore_mode.empty()) return;
    session.MarkMessages();
    status = handle_->SetParam("acquisition_mode", velmora::StringPar(run.restore_mode.c_str()));
    messages = session.MessagesSinceMark();
  });
  // With unwinding set, another failure is on its way or the run is being replaced, and an
  // exception about the mode would hide the real reason or block the new call.
  if (status != FG_OK && !unwinding) {
    Raise(ErrorKind::kParam,
          {"setting acquisition_mode back to " + run.restore_mode + " failed", status, messages});
  }
}

// Needs an active run, whose mode and delay it uses, and is called from inside CallInterruptibly.
// *messages is written on failure and left alone otherwise.
int32_t Camera::GrabInto(Vimage *image, std::vector<std::string> *messages) {
  acq::Session &session = TheSession();
  session.MarkMessages();
  const int32_t status = run_->mode == GrabMode::kSync ? handle_->Grab(image)
                                                       : handle_->GrabAsync(run_->max_delay, image);
  if (status != FG_OK) *messages = session.MessagesSinceMark();
  return status;
}

void Camera::RaiseGrab(const std::string &what, int32_t status,
                       const std::vector<std::string> &messages, int64_t frame,
                       const py::dict &extra) {
  py::dict attributes = extra;
  attributes["frame"] = frame;
  Raise(ErrorKind::kGrab, {what, status, messages}, attributes);
}

// Without a count the result is one frame, height by width, that takes over a host image without
// copying. With a count it is a new array with the frame number as first axis, into which the
// frames are copied: a count of 1 still gives three dimensions.
py::array Camera::Grab(std::optional<int64_t> count, GrabMode mode, double max_delay) {
  auto lock = Lock();
  CheckOpen();
  // Tested before BeginRun, so a wrong count does not end a stream that is still running.
  if (count && *count < 1) throw py::value_error("the number of frames must be 1 or more");
  BeginRun(mode, max_delay, 0);
  RunGuard guard(this);
  std::vector<std::string> messages;
  int32_t status = FG_OK;
  if (!count) {
    Vimage image = pool_->Take();
    const std::exception_ptr interrupt =
        CallInterruptibly([&] { status = GrabInto(&image, &messages); });
    // An image that got pixels goes back to the pool, since no array will own it. An interrupt
    // takes precedence over the grab's status and is rethrown as it came.
    if (interrupt || status != FG_OK) {
      if (image.pixels) pool_->Give(image);
      EndRun(true);
      if (interrupt) std::rethrow_exception(interrupt);
      RaiseGrab("grab failed", status, messages, 0);
    }
    py::array frame = OwningArray(pool_, image);
    EndRun(false);
    return frame;
  }
  const std::pair<int32_t, int32_t> shape = Shape();
  const int32_t height = shape.first, width = shape.second;
  py::array_t<uint16_t> frames({py::ssize_t(*count), py::ssize_t(height), py::ssize_t(width)});
  uint16_t *out = frames.mutable_data();
  // Both factors are widened before multiplying, so the product is not formed in 32 bits. At 512 x
  // 512 a frame has 262144 pixels, and frame 2 starts at pixel 524288 of the array.
  const size_t frame_pixels = size_t(width) * size_t(height);
  for (int64_t i = 0; i < *count; ++i) {
    bool resized = false;
    const std::exception_ptr interrupt = CallInterruptibly(
        [&] {
          status = GrabInto(&image_, &messages);
          if (status != FG_OK) return;
          // The array was sized from the open parameters, so a frame of another size must not be
          // copied: a larger one would be cut and a smaller one read past its end.
          resized = image_.width != width || image_.height != height;
          // The one copy: from the host's image into the array's frame.
          if (!resized) {
            std::memcpy(out + size_t(i) * frame_pixels, image_.pixels,
                        frame_pixels * sizeof(uint16_t));
          }
        });
    if (interrupt || status != FG_OK || resized) {
      EndRun(true);
      if (interrupt) std::rethrow_exception(interrupt);
      if (resized) {
        Raise(ErrorKind::kGrab,
              {"grab " + std::to_string(i) + " of " + std::to_string(*count) +
                   " delivered " + std::to_string(image_.width) + " x " +
                   std::to_string(image_.height) + " pixels, not the " + std::to_string(width) +
                   " x " + std::to_string(height) + " of the first",
               std::nullopt,
               {}});
      }
      RaiseGrab("grab " + std::to_string(i) + " of " + std::to_string(*count) + " failed", status,
                messages, i);
    }
  }
  EndRun(false);
  return std::move(frames);
}

uint64_t Camera::NewStream() {
  auto lock = Lock();
  CheckOpen();
  // Handing out the number starts nothing. The run begins with the first NextFrame, which passes
  // the same number.
  return ++last_stream_;
}

Frame Camera::NextFrame(uint64_t stream, bool started, std::optional<int64_t> count,
                        GrabMode mode, double max_delay) {
  auto lock = Lock();
  CheckOpen();
  // The active run is not this stream's. A stream that has not started yet begins its run now,
  // ending any other. One that had started was displaced, for instance by a Grab() in between, and
  // must not silently restart the camera.
  if (!run_ || run_->stream != stream) {
    if (started) {
      Raise(ErrorKind::kError,
            {"this stream has ended: the camera has acquired for another call since",
             std::nullopt,
             {}});
    }
    BeginRun(mode, max_delay, stream);
  }
  RunGuard guard(this);
  // With a count of 3, three calls deliver frames 0, 1 and 2, and the fourth ends the run and
  // raises StopIteration.
  if (count && run_->frames >= *count) {
    EndRun(false);
    throw py::stop_iteration();
  }
  Vimage image = pool_->Take();
  acq::FrameInfo frame;
  std::vector<std::string> messages;
  int32_t status = FG_OK;
  const Clock::time_point start = run_->start;
  const std::exception_ptr interrupt = CallInterruptibly(
      [&] {
        // Two clocks are read on either side of the grab: Clock gives the seconds since the run
        // began, system_clock the wall time for the record.
        const Clock::time_point t0 = Clock::now();
        frame.utc_start = std::chrono::system_clock::now();
        status = GrabInto(&image, &messages);
        const Clock::time_point t1 = Clock::now();
        frame.utc_end = std::chrono::system_clock::now();
        frame.status = status;
        frame.run_seconds_start = std::chrono::duration<double>(t0 - start).count();
        frame.run_seconds_end = std::chrono::duration<double>(t1 - start).count();
        if (status != FG_OK) return;
        frame.width = image.width;
        frame.height = image.height;
        // The counts are read in the same call as the grab, while the lock is held, so no other
        // thread's grab through this camera can come between the frame and its numbers.
        acq::FillReportedFields(acq::ReadParamsJson(*handle_, kFrameCountNames),
                                json::object(), false, &frame);
      });
  if (interrupt || status != FG_OK) {
    if (image.pixels) pool_->Give(image);
    // Copied first, because EndRun clears run_ and the message still needs the number.
    const int64_t index = run_->frames;
    EndRun(true);
    if (interrupt) std::rethrow_exception(interrupt);
    RaiseGrab("grab " + std::to_string(index) + " of the stream failed", status, messages, index);
  }
  // The count goes up after a successful grab, so it equals the number of frames grabbed so far.
  frame.index = run_->frames++;
  Frame delivered{OwningArray(pool_, image), RecordOf(frame)};
  // From here on the run has to outlive this call, because the next frame continues it. Every
  // earlier way out leaves the guard armed or has already ended the run.
  guard.Keep();
  return delivered;
}

void Camera::EndStream(uint64_t stream) {
  auto lock = Lock();
  // A stream that was displaced or whose camera is closed has nothing to end. Without the
  // comparison, an old iterator being dropped would stop a newer run.
  if (closed_ || !run_ || run_->stream != stream) return;
  EndRun(false);
}

// Prepares the folder and opens the output before acquiring, then grabs frame by frame into image_
// and writes each good one. The file is finished before the run is ended. Failed grabs are counted
// and raise at the end, with the summary attached, so the frames already written are kept.
py::dict Camera::Record(const RecordOptions &o) {
  auto lock = Lock();
  CheckOpen();
  if (o.count < 1) throw py::value_error("the number of frames must be 1 or more");
  if (run_) EndRun(true);
  acq::Session &session = TheSession();
  int code = 0;
  const std::string refusal =
      CaptureStderr([&] { code = acq::PrepareOutputDirectory(o.path, o.overwrite); });
  if (code != 0) RaiseOSError(refusal);

  acq::RunSetupInfo run;
  run.program = kProgram;
  run.version = EMCCD_ACQ_VERSION;
  run.plugin = session.PluginName();
  // A stream counts as asynchronous too, so it sets both flags and carries the delay.
  run.async = o.mode != GrabMode::kSync;
  run.stream = o.mode == GrabMode::kStream;
  if (run.async) run.max_delay_ms = o.max_delay;
  run.simulator = acq::SimulatorDescription(args_.pattern, args_.seed);
  run.pixel_size_um = o.pixel_size_um;
  run.target_set = target_set_;
  acq::OutputOptions output_options;
  output_options.dir = o.path;
  output_options.format = o.format;
  // FITS recordings are stacked unless told otherwise, the other formats are stacked when asked.
  output_options.stack = o.format == acq::OutputFormat::kFits ? o.stack.value_or(true)
                                                              : o.stack.value_or(false);
  output_options.planned_frames = o.count;

  acq::FrameOutput output;
  std::string error;
  bool opened = false;
  Call([&] {
    const FGInstance &record = handle_->Record();
    run.open = acq::OpenRecordJson(record);
    // The size passed is that of one frame at 2 bytes a pixel: 512 x 512 gives 524288 bytes. The
    // product starts from a 64-bit 2, so it is not formed in 32 bits.
    opened = output.Open(output_options,
                         int64_t{2} * record.params.image_width * record.params.image_height,
                         &error);
  });
  if (!opened) RaiseOSError(error);
  try {
    BeginRun(o.mode, o.max_delay, 0);
  } catch (...) {
    // No frame has been taken yet, so the output is discarded instead of finished.
    output.Discard();
    throw;
  }
  run.utc_start = std::chrono::system_clock::now();
  const Clock::time_point start = run_->start;

  int64_t attempted = 0, failed = 0;
  std::map<int32_t, int64_t> failures;
  int32_t last_status = FG_OK;
  std::vector<std::string> last_messages;
  bool write_failed = false;
  std::exception_ptr interrupt;
  // Whatever ends the recording, its file is completed with the frames taken.
  try {
    // A failed grab does not stop the loop by itself. The frame's index is the number of the
    // attempt, so if attempt 1 of 0, 1 and 2 fails, the frames written are 0 and 2.
    for (int64_t i = 0; i < o.count && !write_failed; ++i) {
      int32_t status = FG_OK;
      std::vector<std::string> messages;
      interrupt = CallInterruptibly(
          [&] {
            acq::FrameInfo frame;
            const Clock::time_point t0 = Clock::now();
            frame.utc_start = std::chrono::system_clock::now();
            status = GrabInto(&image_, &messages);
            const Clock::time_point t1 = Clock::now();
            frame.utc_end = std::chrono::system_clock::now();
            if (status != FG_OK) return;
            // The frame's record as the tool fills it: every readable parameter read back.
            frame.index = i;
            frame.status = status;
            frame.run_seconds_start = std::chrono::duration<double>(t0 - start).count();
            frame.run_seconds_end = std::chrono::duration<double>(t1 - start).count();
            frame.width = image_.width;
            frame.height = image_.height;
            frame.params = acq::ReadParamsJson(*handle_, readable_);
            acq::FillReportedFields(frame.params, acq::OpenRecordJson(handle_->Record()),
                                    run.target_set, &frame);
            // The grab itself succeeded, so status stays FG_OK and the failure travels through
            // write_failed, which ends the loop at its next test.
            if (!output.Write(run, frame, static_cast<const uint16_t *>(image_.pixels), &error)) {
              write_failed = true;
            }
          });
      // An interrupted grab is not counted as attempted.
      if (interrupt) break;
      ++attempted;
      if (status != FG_OK) {
        ++failed;
        ++failures[status];
        last_status = status;
        last_messages = messages;
        // With max_failures at 0 there is no limit, and the recording goes through its whole
        // count.
        if (o.max_failures > 0 && failed >= o.max_failures) break;
      }
    }
  } catch (...) {
    std::string ignored;
    // The error from finishing is dropped here, because the exception being rethrown is the one
    // that ended the recording.
    Call([&] { output.Finish(run, &ignored); });
    EndRun(true);
    throw;
  }
  // Measured before the file is finished, so that step does not lower the reported rate.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::string finish_error;
  bool finished = false;
  Call([&] { finished = output.Finish(run, &finish_error); });
  json counts;
  // Read while the run is still active, before EndRun aborts the acquisition and may change the
  // mode.
  Call([&] { counts = acq::ReadParamsJson(*handle_, kFrameCountNames); });
  // If one of these is about to be raised, a failure to restore the mode must not take its place.
  // The order below then decides: interrupt, write error, finishing error, failed grabs.
  EndRun(interrupt != nullptr || write_failed || !finished || failed > 0);
  if (interrupt) std::rethrow_exception(interrupt);
  const int64_t written = output.Written();
  if (write_failed) {
    RaiseOSError(error + "; the recording stopped, the " + std::to_string(written) +
                 " frame(s) written before it are kept");
  }
  if (!finished) RaiseOSError(finish_error);

  py::dict summary;
  summary["path"] = o.path;
  summary["frames"] = written;
  summary["written"] = output.Describe();
  summary["attempted"] = attempted;
  summary["failed"] = failed;
  py::dict by_status;
  for (const auto &[status, n] : failures) by_status[py::int_(status)] = n;
  summary["failures"] = by_status;
  summary["seconds"] = seconds;
  // 100 frames in 4 s give 25.0. The test avoids dividing by zero when no time has passed.
  summary["rate_fps"] = seconds > 0 ? double(written) / seconds : 0.0;
  summary["camera"] = FromJson(counts);
  if (failed > 0) {
    py::dict extra;
    // The caller still gets the full summary with the exception, since the frames that did succeed
    // are in the file.
    extra["summary"] = summary;
    RaiseGrab(std::to_string(failed) + " of " + std::to_string(attempted) +
                  " grabs of the recording failed (" + output.Describe() +
                  " written); the last",
              last_status, last_messages, attempted - 1, extra);
  }
  return summary;
}

}  // namespace emccdpy
