// The Python module emccdgrab: open a camera through the plug-in, set and read its parameters,
// grab frames as numpy arrays, stream them with their records and record them to files.
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "Camera.h"
#include "Errors.h"
#include "PluginCalls.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace emccdpy {
namespace {

// The raw strings become Python docstrings with their line breaks as written. They state behaviour
// that the bindings below and the Camera class carry out, so a change of a default or a mode has
// to be made here as well.
constexpr const char kModuleDoc[] = R"(Acquire from the emccdgrab camera plug-in, frames as numpy arrays.

The module drives the plug-in through the stand-in host's operator layer and its callbacks, with
the session code of the emccd-acq tool: the same opening, the same typing and checking of
settings, the same frame writers. With the simulated camera SDK the simulator's model, frames and
clock are keyword arguments of open().

    import emccdgrab

    with emccdgrab.open(pattern=True) as cam:
        cam.params["exposure"] = 0.02
        frames = cam.grab(10)                # 10 x height x width, uint16
        for frame in cam.stream(100):        # frames as the camera runs till abort
            print(frame.record.index, frame.record.lost, frame.pixels.mean())
        cam.record("run1", 50, format="ome-tiff")

Failures raise emccdgrab.Error (OpenError, ParamError, GrabError) carrying the plug-in's status,
its meaning and the plug-in's messages. Ctrl-C during a grab cancels the wait for the frame,
ends the acquisition and raises KeyboardInterrupt; the camera stays open. Every camera still
open is closed at interpreter exit.
)";

constexpr const char kOpenDoc[] = R"(Open the camera and return it (a context manager: leaving the
with closes it).

camera: the simulated model ("emccd512", "emccd1024", "ccd2048") or a model file (a path with a
    '/'); None: ATMCD_SIM_CAMERA, else the simulator's default, emccd512.
plugin: the plug-in's name ("emccdgrab") or a library path.
time_scale: simulated seconds per real second, 0 instant; None: ATMCD_SIM_TIME_SCALE, else 1.
pattern: the simulator's deterministic test pattern instead of its scene; seed seeds the scene.
trace: the host's call trace on stderr.
The open parameters (resolution sets both resolutions; the resolutions are full, half or quarter
sensor size or the factor 1 to 4; image_width and image_height in binned pixels, 0 the whole
resolution; start_column, start_row; external_trigger; device) default to the plug-in's open
defaults. With the simulator every open starts from a powered-on camera.
)";

// The default mode is not the same everywhere: grab() and record() start from "sync", stream()
// from "stream". The values sit in the argument lists of the bindings.
constexpr const char kGrabDoc[] = R"(Grab frames.

Without n: one frame, a height x width uint16 array that owns the host image's pixels.
With n: an n x height x width array (each frame copied once into it).
mode: "sync" (each grab exposes and reads one frame), "async" (pipelined: the camera exposes the
    next frame while this one is handed over; a pending frame older than max_delay ms is
    replaced by a fresh one) or "stream" (the camera runs till abort at its own rate; the grabs
    take its frames in order, frames passed counted as skipped or lost).
A failed grab raises GrabError; Ctrl-C raises KeyboardInterrupt, the frames taken discarded.
)";

constexpr const char kStreamDoc[] = R"(Iterate over frames as the camera takes them.

Yields Frame objects: pixels (height x width uint16, owning the host image's pixels) and record
(index, times, and the plug-in's counts acquired, delivered, skipped and lost since the open,
with the camera's frame index). n None streams until the loop ends (break, Ctrl-C). The camera
starts with the first frame and stops when the stream ends: exhausted, closed, collected, or
another grab, stream or recording of the camera. mode and max_delay as for grab(); the default
"stream" runs the camera till abort for the stream and sets acquisition_mode back afterwards.
)";

constexpr const char kRecordDoc[] = R"(Record n frames into the directory path through the frame
writers of emccd-acq and return a summary.

format: "ome-tiff" (one frames.ome.tif with each plane's time and exposure and the detector
    settings), "tiff" (frame_NNNNNN.tif each, or one frames.tif with stack=True; each page's
    description one line of JSON with every setting read back for that frame) or "fits" (one
    frames.fits cube, or frame_NNNNNN.fits each with stack=False).
mode and max_delay as for grab(). pixel_size_um: the sensor's pixel pitch for the files'
physical sizes. A directory holding another run's files is refused (OSError) unless overwrite,
which removes those files first. Every file is complete under its name; a stopped recording
(Ctrl-C, failures, a write error) completes its file with the frames taken. Failed grabs are
counted and the recording goes on, up to max_failures (0: no limit); any failure raises
GrabError after the files are complete, with the summary as its summary attribute.
)";

// A stream's iteration state; the camera runs its acquisition.
struct Stream {
  // Shared ownership: a stream still held by Python keeps the Camera object alive even after the
  // caller has dropped its own reference to it.
  std::shared_ptr<Camera> camera;
  // Taken from NewStream() and handed back in NextFrame() and EndStream(), so the camera is told
  // which stream is calling.
  uint64_t id = 0;
  // Empty means no limit; 0 is a valid count and is not the same as empty.
  std::optional<int64_t> count;
  GrabMode mode = GrabMode::kStream;
  double max_delay = 5000.0;
  // True once a first frame has come back. Until then there is no run of this stream to end, so
  // neither Close() nor the destructor calls EndStream().
  bool started = false;
  // Set once and never cleared: a stream that has ended can't be started again.
  bool finished = false;

  // Ends the run when Python collects a stream that was left halfway, for example after a break
  // out of the loop. The temporary Stream that the binding of stream() returns by value is
  // destroyed too, but its started is still false, so it leaves the camera alone.
  ~Stream() {
    if (finished || !started) return;
    try {
      camera->EndStream(id);
    } catch (py::error_already_set &e) {
      // A destructor must not let an exception out, as that would terminate the process. The
      // Python error is reported through sys.unraisablehook instead.
      e.discard_as_unraisable("ending an emccdgrab stream");
    }
  }

  // One step of the iteration. The camera does the work and decides when count is reached; this
  // method only keeps the two flags that say whether a run has to be ended later.
  Frame Next() {
    // Python's iterator protocol wants an exhausted iterator to keep raising StopIteration, so
    // this holds for each later call, also after Close() or a failed grab.
    if (finished) throw py::stop_iteration();
    try {
      // started is false on the first call and true on later ones, which lets the camera tell the
      // start of a stream from its continuation. It is set only after the call returns, so a
      // failed first frame leaves it false.
      Frame frame = camera->NextFrame(id, started, count, mode, max_delay);
      started = true;
      return frame;
    } catch (...) {
      // Whatever ends the iteration ends the stream: the camera has ended its run.
      finished = true;
      // Rethrown as it is, so StopIteration, a grab error and KeyboardInterrupt each reach Python
      // as themselves.
      throw;
    }
  }

  // Can be called repeatedly, and before the first frame. finished is set ahead of EndStream(), so
  // if that call throws, the destructor doesn't try a second time.
  void Close() {
    if (finished) return;
    finished = true;
    if (started) camera->EndStream(id);
  }
};

// The camera's parameters as a mapping; a view, so it follows the camera.
struct Params {
  // Holds no values of its own. Each read goes to the camera, and the shared pointer keeps the
  // Camera object alive while the mapping is in use.
  std::shared_ptr<Camera> camera;
};

// Shared by grab(), stream() and record(). The isfinite test is needed beside the comparison
// because NaN < 0 is false and would pass; 0 is accepted, -1 and infinity raise ValueError.
double CheckedMaxDelay(double max_delay) {
  if (!std::isfinite(max_delay) || max_delay < 0) {
    throw py::value_error("max_delay is milliseconds, a finite number 0 or more");
  }
  return max_delay;
}

// Prints an absent count as Python would show it, so the repr distinguishes None from a count of
// 0.
template <typename T>
std::string Optional(const std::optional<T> &v) {
  return v ? std::to_string(*v) : "None";
}

// The times are in seconds and the result in milliseconds: run_s 1.5 and run_s_end 1.52 print as
// grab_ms=20.000000, since std::to_string writes six decimals.
std::string RecordRepr(const FrameRecord &r) {
  return "FrameRecord(index=" + std::to_string(r.index) +
         ", camera_frame_index=" + Optional(r.camera_frame_index) +
         ", acquired=" + Optional(r.acquired) + ", delivered=" + Optional(r.delivered) +
         ", skipped=" + Optional(r.skipped) + ", lost=" + Optional(r.lost) +
         ", grab_ms=" + std::to_string((r.run_s_end - r.run_s) * 1000.0) + ")";
}

// Keys match the attribute names of FrameRecord, with grab_ms computed by the same formula as the
// property. Empty optionals become None through pybind11/stl.h. A field added to the record has to
// be added here by hand.
py::dict RecordDict(const FrameRecord &r) {
  return py::dict("index"_a = r.index, "status"_a = r.status, "time"_a = r.time,
                  "time_end"_a = r.time_end, "run_s"_a = r.run_s, "run_s_end"_a = r.run_s_end,
                  "grab_ms"_a = (r.run_s_end - r.run_s) * 1000.0, "width"_a = r.width,
                  "height"_a = r.height, "camera_frame_index"_a = r.camera_frame_index,
                  "acquired"_a = r.acquired, "delivered"_a = r.delivered,
                  "skipped"_a = r.skipped, "lost"_a = r.lost,
                  "kinetic_cycle_s"_a = r.kinetic_cycle_s);
}

// Reads every listed parameter from the camera, so printing the mapping costs one Get() per name.
// The text looks like a dict, for example {'exposure': 0.02}. One value that fails to read is
// marked in place and the rest still appear.
std::string ParamsRepr(Params &p) {
  std::string text = "{";
  bool first = true;
  for (const std::string &name : p.camera->Names()) {
    // repr of the name adds the quotes and escapes, as in a dict's own repr.
    text += (first ? "" : ", ") + std::string(py::repr(py::str(name))) + ": ";
    first = false;
    try {
      text += py::repr(p.camera->Get(name));
    } catch (py::error_already_set &e) {
      // KeyboardInterrupt derives from BaseException and not from Exception, so it fails this
      // match and leaves the loop.
      if (!e.matches(PyExc_Exception)) throw;  // Ctrl-C is no unreadable value
      text += "<unreadable>";
    }
  }
  return text + "}";
}

}  // namespace

PYBIND11_MODULE(emccdgrab, m) {
  m.doc() = kModuleDoc;
  m.attr("__version__") = EMCCD_ACQ_VERSION;
  AddErrorTypes(m);
  // Has to run before the first interruptible call: until the main thread's identifier is noted,
  // no thread compares equal to it and Ctrl-C would not cancel a wait.
  NoteMainThread();
  // numpy now, not at the first frame: an import there could be cut by Ctrl-C.
  py::module_::import("numpy");
  // Building a dtype makes pybind11 load numpy's C API table, which it would otherwise do at the
  // first array.
  py::dtype::of<uint16_t>();

  // The fields are exposed read-only, so Python code can't alter a record that it shares with
  // other holders of the same object.
  py::class_<FrameRecord>(m, "FrameRecord",
                          "What the host measured and the plug-in counted for one frame.")
      .def_readonly("index", &FrameRecord::index, "Index of the frame in the stream, from 0.")
      .def_readonly("status", &FrameRecord::status, "Status of the grab (1: delivered).")
      .def_readonly("time", &FrameRecord::time, "POSIX time (UTC seconds) of the grab's start.")
      .def_readonly("time_end", &FrameRecord::time_end, "POSIX time of the grab's end.")
      .def_readonly("run_s", &FrameRecord::run_s,
                    "Monotonic seconds from the stream's start to the grab's start.")
      .def_readonly("run_s_end", &FrameRecord::run_s_end, "The same at the grab's end.")
      .def_property_readonly(
          "grab_ms", [](const FrameRecord &r) { return (r.run_s_end - r.run_s) * 1000.0; },
          "Milliseconds the grab took.")
      .def_readonly("width", &FrameRecord::width, "Frame width in (binned) pixels.")
      .def_readonly("height", &FrameRecord::height, "Frame height in (binned) pixels.")
      .def_readonly("camera_frame_index", &FrameRecord::camera_frame_index,
                    "The camera's number of the frame (frame_index), continued across runs.")
      .def_readonly("acquired", &FrameRecord::acquired,
                    "Frames the camera acquired since the open (frames_acquired).")
      .def_readonly("delivered", &FrameRecord::delivered,
                    "Frames delivered since the open, this one included (frames_delivered).")
      .def_readonly("skipped", &FrameRecord::skipped,
                    "Frames passed over by grabs since the open (frames_skipped).")
      .def_readonly("lost", &FrameRecord::lost,
                    "Frames overwritten before any grab took them, since the open "
                    "(frames_lost).")
      .def_readonly("kinetic_cycle_s", &FrameRecord::kinetic_cycle_s,
                    "The camera's kinetic cycle in seconds, as it reports it.")
      .def("asdict", &RecordDict, "The record as a dict.")
      .def("__repr__", &RecordRepr);

  py::class_<Frame>(m, "Frame", "One frame of a stream: pixels and record.")
      .def_readonly("pixels", &Frame::pixels, "height x width uint16 array.")
      .def_readonly("record", &Frame::record, "The frame's FrameRecord.")
      .def(
          "__array__",
          [](const Frame &f, py::object dtype, py::object) -> py::object {
            // Without a dtype numpy gets the frame's own array, so np.asarray(frame) shares the
            // pixels and keeps the host's block in use as long as the result lives.
            if (dtype.is_none()) return f.pixels;
            // astype makes a new array by default, even for uint16, so this result no longer
            // refers to the host's block.
            return f.pixels.attr("astype")(dtype);
          },
          "dtype"_a = py::none(), "copy"_a = py::none())
      .def("__repr__", [](const Frame &f) {
        // Width comes first here, while the pixels array has the shape (height, width): a 1024 x
        // 256 frame has shape (256, 1024).
        return "<emccdgrab.Frame " + std::to_string(f.record.index) + ": " +
               std::to_string(f.record.width) + " x " + std::to_string(f.record.height) + ">";
      });

  py::class_<ParamInfo>(m, "ParamInfo", "What one parameter is, as the plug-in answers for it.")
      .def_readonly("name", &ParamInfo::name)
      .def_readonly("access", &ParamInfo::access,
                    "\"rw\", \"ro\" (read-only) or \"wo\" (write-only, an action).")
      .def_readonly("value", &ParamInfo::value, "The value read back; None when not read.")
      .def_readonly("status", &ParamInfo::status, "The status of a read that failed, else None.")
      .def_readonly("unit", &ParamInfo::unit, "\"s\", \"MHz\", \"C\", ...; empty for none.")
      .def_readonly("values", &ParamInfo::values,
                    "The values the plug-in lists for it (NAME_values), or None.")
      .def_readonly("range", &ParamInfo::range,
                    "(low, high) the value is checked against, high None for no upper bound; "
                    "None when the camera alone decides or a value list applies.")
      .def_readonly("note", &ParamInfo::note,
                    "Where the range comes from, or what a special value means.")
      .def_readonly("description", &ParamInfo::description,
                    "The plug-in's description (NAME_description), or None.")
      .def("__repr__", [](const ParamInfo &p) {
        // Gives for example ParamInfo('exposure', access=rw, value=0.02, unit=s). The name and
        // value go through Python's repr, access and unit are appended bare.
        std::string text = "ParamInfo(" + std::string(py::repr(py::str(p.name))) +
                           ", access=" + p.access + ", value=" + std::string(py::repr(p.value));
        // Unit, values and range are left out when they are empty or None, but value is printed
        // even when it is None.
        if (!p.unit.empty()) text += ", unit=" + p.unit;
        if (!p.values.is_none()) text += ", values=" + std::string(py::repr(p.values));
        if (!p.range.is_none()) text += ", range=" + std::string(py::repr(p.range));
        return text + ")";
      });

  py::class_<Params>(m, "Params",
                     "The camera's parameters as a mapping, named as the plug-in lists them: the "
                     "readable ones and the region settings (binning, image_width, image_height, "
                     "start_column, start_row). Reading asks the plug-in; setting types the value "
                     "as emccd-acq --set does, sends a listed value as listed, refuses one the "
                     "list lacks, and warns (ReadBackWarning) when it reads back otherwise. "
                     "Write-only actions (do_abort_grab, do_force_trigger) are set, not listed. "
                     "A truth value is sent as the parameter's word (on/off, enable/disable).")
      .def("__getitem__", [](Params &p, const std::string &name) { return p.camera->Get(name); })
      .def("__setitem__", [](Params &p, const std::string &name,
                             py::object value) { p.camera->Set(name, value); })
      .def("__delitem__",
           [](Params &, const std::string &) {
             // The abstract MutableMapping interface includes __delitem__, so it is defined here
             // with a refusal of its own.
             throw py::type_error("a camera parameter cannot be deleted");
           })
      .def("__contains__",
           [](Params &p, py::object name) {
             // The type test comes first and short-circuits the cast, so a key that is no string,
             // as in 1 in cam.params, answers False instead of raising a cast error.
             return py::isinstance<py::str>(name) && p.camera->Has(name.cast<std::string>());
           })
      .def("__iter__", [](Params &p) { return py::iter(py::cast(p.camera->Names())); })
      .def("__len__", [](Params &p) { return p.camera->Names().size(); })
      .def("keys", [](Params &p) { return p.camera->Names(); }, "The parameter names.")
      .def(
          "values",
          [](Params &p) {
            // A list built at once, not a live view as with a dict. The values are read one after
            // another, so they needn't belong to the same instant if the camera changes meanwhile.
            py::list values;
            for (const std::string &name : p.camera->Names()) {
              values.append(p.camera->GetIfAvailable(name));
            }
            return values;
          },
          "Every parameter's value, read back now; None for one the camera or its SDK library "
          "does not have.")
      .def(
          "items",
          [](Params &p) {
            // Walks Names() just as keys() and values() do, so the three follow the same order.
            py::list items;
            for (const std::string &name : p.camera->Names()) {
              items.append(py::make_tuple(name, p.camera->GetIfAvailable(name)));
            }
            return items;
          },
          "(name, value) for every parameter, read back now; None for a value the camera or its "
          "SDK library does not have.")
      .def(
          "get",
          [](Params &p, const std::string &name, py::object fallback) -> py::object {
            // The fallback covers only names that aren't listed. For a listed name that can't be
            // read, the error from Get() goes through to the caller.
            if (!p.camera->Has(name)) return fallback;
            return p.camera->Get(name);
          },
          "name"_a, "default"_a = py::none(), "The value, or default for a name not listed.")
      .def(
          "update",
          [](Params &p, py::object other, py::kwargs more) {
            // A vector of pairs and not a map: it keeps the order given and also duplicates.
            // update({"exposure": 1}, exposure=2) passes on both, the keyword's last.
            std::vector<std::pair<std::string, py::object>> settings;
            if (!other.is_none()) {
              // As with dict.update, an object with items() is read as a mapping and anything else
              // as an iterable of pairs.
              py::object pairs = py::hasattr(other, "items") ? other.attr("items")() : other;
              for (py::handle item : pairs) {
                // The conversion to a tuple accepts other sequences as pairs too, for example the
                // list ["exposure", 0.02].
                const py::tuple pair(py::reinterpret_borrow<py::object>(item));
                settings.emplace_back(pair[0].cast<std::string>(), pair[1]);
              }
            }
            // Keyword settings come after those of other, so they keep that place among settings
            // of the same kind.
            for (const auto &item : more) {
              settings.emplace_back(item.first.cast<std::string>(),
                                    py::reinterpret_borrow<py::object>(item.second));
            }
            // Called only once all input has been collected and the names converted. A name that
            // is no string therefore raises before any setting reaches the camera.
            p.camera->Update(settings);
          },
          "other"_a = py::none(),
          "Several settings, the region's first in the order binning, size, start (each is "
          "checked against the others' current values), then the others as given; stops at "
          "the first refusal.")
      .def("info", [](Params &p, const std::string &name) { return p.camera->Param(name); },
           "name"_a, "Value, unit, access and allowed values or range of one parameter.")
      .def("__repr__", &ParamsRepr);
  // Registration makes isinstance(cam.params, MutableMapping) true but adds no methods, which is
  // why keys, values, items, get and update are written out above.
  py::module_::import("collections.abc").attr("MutableMapping").attr("register")(
      m.attr("Params"));

  py::class_<Stream>(m, "Stream", "Iterator over the frames of a stream; see Camera.stream.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Stream::Next)
      .def("close", &Stream::Close, "End the stream: the camera stops.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Stream &s, py::args) {
        // Runs however the with block is left. If the loop has already exhausted the stream,
        // Close() finds finished set and does nothing.
        s.Close();
        // False lets an exception raised inside the with block continue to the caller.
        return false;
      });

  // The shared_ptr holder is what allows params and stream() to take a std::shared_ptr<Camera> to
  // the same object and share its ownership with Python. With pybind11's default holder they could
  // not.
  py::class_<Camera, std::shared_ptr<Camera>>(m, "Camera", "An open camera; see open().")
      .def("close", &Camera::Close, "Close the camera (again: nothing).")
      .def_property_readonly("closed", &Camera::IsClosed)
      .def_property_readonly(
          "params", [](std::shared_ptr<Camera> c) { return Params{std::move(c)}; },
          "The parameters as a mapping (see Params).")
      .def_property_readonly("shape", &Camera::Shape,
                             "(height, width) of a frame with the current region and binning.")
      .def("info", &Camera::Info,
           "The plug-in's information queries (revision, cameras, parameter names, read-only "
           "and write-only names, open defaults, open parameter values) and the open parameters "
           "as the plug-in left them (open: sensor size as width_max, height_max).")
      .def(
          "grab",
          [](Camera &c, std::optional<int64_t> n, const std::string &mode, double max_delay) {
            // The arguments are evaluated before Grab() is entered, so a bad max_delay raises
            // ValueError without a frame being taken. The default of 5000.0 is 5 seconds.
            return c.Grab(n, ParseMode(mode), CheckedMaxDelay(max_delay));
          },
          "n"_a = py::none(), py::kw_only(), "mode"_a = "sync", "max_delay"_a = 5000.0, kGrabDoc)
      .def(
          "stream",
          [](std::shared_ptr<Camera> c, std::optional<int64_t> n, const std::string &mode,
             double max_delay) {
            // None skips the test and streams without a limit; 0 passes it, -1 raises ValueError.
            if (n && *n < 0) throw py::value_error("the number of frames must be 0 or more");
            Stream s;
            // Has to come before the move on the next line, which leaves c null. If a later check
            // throws, s is destroyed with started still false and the camera isn't asked to end
            // anything.
            s.id = c->NewStream();
            s.camera = std::move(c);
            s.count = n;
            s.mode = ParseMode(mode);
            s.max_delay = CheckedMaxDelay(max_delay);
            // No frame has been taken at this point; the first __next__ makes the first
            // NextFrame() call.
            return s;
          },
          "n"_a = py::none(), py::kw_only(), "mode"_a = "stream", "max_delay"_a = 5000.0,
          kStreamDoc)
      .def(
          "record",
          [](Camera &c, py::object path, int64_t n, const std::string &format,
             std::optional<bool> stack, const std::string &mode, double max_delay,
             std::optional<double> pixel_size_um, bool overwrite, int64_t max_failures) {
            RecordOptions o;
            // os.fspath takes a string or a path object such as pathlib.Path and raises TypeError
            // for others. Converting with py::str alone would turn any object, say the number 5,
            // into a directory name.
            o.path = py::str(py::module_::import("os").attr("fspath")(path));
            o.count = n;
            o.format = ParseFormat(format);
            // Kept optional so that None stays distinct from False: by the docstring, "tiff"
            // writes separate files unless told to stack, while "fits" writes one cube unless told
            // not to.
            o.stack = stack;
            o.mode = ParseMode(mode);
            o.max_delay = CheckedMaxDelay(max_delay);
            // Written as a negated condition on a present value: None skips it, while 0, negative
            // numbers, NaN and infinity are refused.
            if (pixel_size_um && !(std::isfinite(*pixel_size_um) && *pixel_size_um > 0)) {
              throw py::value_error("pixel_size_um must be a finite number above 0");
            }
            o.pixel_size_um = pixel_size_um;
            o.overwrite = overwrite;
            // 0 must pass, as it stands for no limit and not for stopping at the first failure.
            if (max_failures < 0) throw py::value_error("max_failures must be 0 or more");
            o.max_failures = max_failures;
            // Record() starts only after the checks above have passed. This matters with
            // overwrite, which removes files of an earlier run: a bad option raises before that
            // can happen.
            return c.Record(o);
          },
          "path"_a, "n"_a, py::kw_only(), "format"_a = "ome-tiff", "stack"_a = py::none(),
          "mode"_a = "sync", "max_delay"_a = 5000.0, "pixel_size_um"_a = py::none(),
          "overwrite"_a = false, "max_failures"_a = 3, kRecordDoc)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__",
           [](Camera &c, py::args) {
             // Leaving the with block closes the camera also when its body raised; the false below
             // then lets that exception continue. A close() made earlier inside the block does no
             // harm, as closing again does nothing.
             c.Close();
             return false;
           })
      .def("__repr__", &Camera::Describe);

  m.def(
      "open",
      [](std::optional<std::string> camera, const std::string &plugin,
         std::optional<double> time_scale, bool pattern, std::optional<uint32_t> seed, bool trace,
         std::optional<int32_t> resolution, std::optional<int32_t> horizontal_resolution,
         std::optional<int32_t> vertical_resolution, std::optional<int32_t> image_width,
         std::optional<int32_t> image_height, std::optional<int32_t> start_column,
         std::optional<int32_t> start_row, bool external_trigger,
         std::optional<std::string> device) {
        // Checked before anything is opened. 0 is valid and means instant, so the comparison has
        // to include it.
        if (time_scale && !(std::isfinite(*time_scale) && *time_scale >= 0)) {
          throw py::value_error("time_scale must be a finite number 0 or more (0: instant)");
        }
        OpenArgs args;
        args.global.plugin = plugin;
        args.global.camera = camera.value_or("");
        // Passed on as an optional: None leaves the choice to the environment variable or the
        // default of 1, which a plain number could not express, as 0 already means instant.
        args.global.time_scale = time_scale;
        args.global.trace = trace;
        args.pattern = pattern;
        args.seed = seed;
        // A reference into args, so the assignments below fill the structure that Camera::Open
        // receives. A copy here would lose them.
        acq::OpenOptions &o = args.open;
        // The optionals are handed on as given, empty ones included, so an argument left out stays
        // distinct from an explicit 0. Nothing here settles resolution against the horizontal and
        // vertical values.
        o.resolution = resolution;
        o.horizontal_resolution = horizontal_resolution;
        o.vertical_resolution = vertical_resolution;
        o.image_width = image_width;
        o.image_height = image_height;
        o.start_column = start_column;
        o.start_row = start_row;
        o.external_trigger = external_trigger;
        o.device = device;
        return Camera::Open(args);
      },
      "camera"_a = py::none(), "plugin"_a = "emccdgrab", py::kw_only(),
      "time_scale"_a = py::none(), "pattern"_a = false, "seed"_a = py::none(), "trace"_a = false,
      "resolution"_a = py::none(), "horizontal_resolution"_a = py::none(),
      "vertical_resolution"_a = py::none(), "image_width"_a = py::none(),
      "image_height"_a = py::none(), "start_column"_a = py::none(), "start_row"_a = py::none(),
      "external_trigger"_a = false, "device"_a = py::none(), kOpenDoc);

  // atexit callbacks run at the start of interpreter shutdown, while Python code and the modules
  // still work, so closing the cameras doesn't depend on when, or whether, their objects are
  // collected.
  py::module_::import("atexit").attr("register")(py::cpp_function(&Camera::CloseAll));
}

}  // namespace emccdpy
