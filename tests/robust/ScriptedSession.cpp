// The scripted session of the fault sweep: one pass over every callback and parameter handler.
#include "robust/ScriptedSession.h"
#include "support/ParameterNames.h"

#include <cstring>
#include <sstream>

namespace robust {

namespace {

using velmora::FgHandle;

// A frame collected by an asynchronous grab is never too old here: the age test must not turn
// into an extra acquisition on a slow machine, or the clean run's call count would vary.
constexpr double kGenerousDelay = 60000.0;

// Bounded retries of a close, a release or a setting that an injected fault made fail.
constexpr int kRetryAttempts = 4;

// Starts from the plug-in's own defaults, so a field not named here keeps the value a host would
// get by default. Both sessions build their opens on it, and Run() then overrides the resolution
// and image part for its second open. The copies have no length check, so a new literal must fit
// the fixed text field with its terminator.
FGOpenParams BaseParams(velmora::FgPlugin &plugin) {
  FGOpenParams params = plugin.Defaults();
  std::strcpy(params.color_space, "gray");
  std::strcpy(params.device, "0");
  params.external_trigger = 0;
  return params;
}

}  // namespace

// Opens nothing. The plug-in and the watchdog are held by reference and must outlive the session.
// Both handles belong to the same plug-in, which lets the second open meet an instance that the
// first one failed to close.
ScriptedSession::ScriptedSession(velmora::FgPlugin &plugin, Watchdog &watchdog,
                                 FaultShadow &faults, bool faulty)
    : plugin_(plugin),
      watchdog_(watchdog),
      faulty_(faulty),
      first_(plugin),
      second_(plugin),
      invariants_(faults) {
  invariants_.Reset(false);
}

// The clean status is printed only where one is pinned down and differs. A step that expected
// FG_OK and timed out shows both numbers, a kAnyStatus step shows just its own. Steps skipped
// because their instance was not open leave no line, so a gap in the sequence points to an earlier
// failed open.
std::string ScriptedSession::Transcript() const {
  std::ostringstream out;
  for (const StepRecord &step : steps_) {
    out << "  " << step.what << " -> " << step.status;
    if (step.clean_status != kAnyStatus && step.clean_status != step.status) {
      out << " (clean " << step.clean_status << ")";
    }
    out << "\n";
  }
  return out.str();
}

// Collects instead of stopping: the script goes on after a finding, and one step can add several
// entries.
void ScriptedSession::Problem(const std::string &what, const std::string &why) {
  problems_.push_back(what + ": " + why);
}

bool ScriptedSession::AnyOpen() const { return first_.IsOpen() || second_.IsOpen(); }

// Each scripted call goes through here, and the order matters: snapshot by the invariants, the
// call under the watchdog, the checks, the record, then the verdict on the status. A step whose
// instance is not open returns kAnyStatus without being run or recorded, which lets the rest of
// the script run on after a failed open. The retry loops rely on that value to stop.
int32_t ScriptedSession::Step(const std::string &what, int32_t clean_status,
                              FgHandle *needs_open, const std::function<int32_t()> &call,
                              int32_t also_allowed) {
  // Taken and cleared before the early return below. Otherwise a close that is skipped would leave
  // the flag set, and the next step would be judged as a close.
  const bool is_close = closing_;
  closing_ = false;
  // A host calls instance operations only on an instance it opened.
  if (needs_open && !needs_open->IsOpen()) return kAnyStatus;
  const FGInstance *inst = needs_open ? &needs_open->Record() : nullptr;
  invariants_.Before(inst);
  // Both are filled from inside the call, through Findings(), so they have to be emptied before it
  // and read after it.
  step_findings_.clear();
  step_checked_ = false;
  // The watchdog covers the call and whatever check the call makes itself. The checks further down
  // run after it is disarmed.
  watchdog_.Arm(what);
  const int32_t status = call();
  watchdog_.Disarm();
  // Grabs, asynchronous starts and closes run a check of their own kind inside the call. Other
  // steps, such as settings, reads and queries, get the general one here, so a step is not checked
  // twice.
  if (!step_checked_) invariants_.After();
  // Class queries answer without a camera (the installed-cameras query counts what it finds).
  if (needs_open != nullptr) CheckLostCamera(what, status, is_close);
  for (const std::string &finding : step_findings_) Problem(what, finding);
  for (const std::string &finding : invariants_.AfterCounts()) Problem(what, finding);
  for (const std::string &finding : invariants_.AfterSetting(status, inst)) Problem(what, finding);
  // Recorded before the status is judged, so the transcript also holds the step that a status
  // problem refers to.
  steps_.push_back(StepRecord{what, status, clean_status});
  // Looks at both instances, not just the one the step used: a call that spoils the image part of
  // the other instance is reported under the step that did it.
  for (FgHandle *handle : {&first_, &second_}) {
    const std::string part = handle->IsOpen() ? ImagePartProblem(handle->Record()) : "";
    if (!part.empty()) Problem(what, part);
  }
  // A clean run must match the pinned status exactly. In a faulty run the clean status is not
  // compared at all: a grab pinned to FG_OK may return FG_ERR_TIMEOUT if IsPluginStatus accepts
  // it, and only a status from neither source is a problem. also_allowed has no effect in a clean
  // run.
  if (!faulty_) {
    if (clean_status != kAnyStatus && status != clean_status) {
      Problem(what, "returned " + std::to_string(status) + " in the clean run, expected " +
                        std::to_string(clean_status));
    }
  } else if (!IsPluginStatus(status) && status != kInjectedHostStatus &&
             status != also_allowed) {
    Problem(what, "returned " + std::to_string(status) +
                      ", neither a plug-in status nor the injected one");
  }
  return status;
}

// Passes no handle to Step(), because the instance is not open yet. As a result an open is not
// held to the lost-camera rule either.
void ScriptedSession::Open(FgHandle &handle, const FGOpenParams &params, const char *what) {
  // The slot is refused only while an instance whose close failed is still open.
  const bool other_open = AnyOpen();
  // other_open has to be read before the call, since a successful open would itself make AnyOpen()
  // true. The extra status counts only in a faulty run; a clean open must return FG_OK.
  const int32_t status = Step(what, FG_OK, nullptr, [&] { return handle.Open(params); },
                              other_open ? velmora::kNoInstanceSlot : kAnyStatus);
  // Needed besides the check in Step(): a refused slot with nothing open is a problem in a faulty
  // run too, for it means an earlier instance did not give its slot back.
  if (status == velmora::kNoInstanceSlot && !other_open) {
    Problem(what, "no slot granted although no instance is open");
  }
  // Only a granted open is reported to the invariants. A failed one leaves nothing that a later
  // close would balance.
  if (status == FG_OK) invariants_.Opened();
}

// closing_ is set right before Step(), which consumes it, so nothing may come between the two.
// AfterClose() runs inside the call whatever the status, and takes the place of the general check.
void ScriptedSession::Close(FgHandle &handle, const char *what) {
  closing_ = true;
  Step(what, FG_OK, &handle, [&] {
    const int32_t status = handle.Close();
    Findings(invariants_.AfterClose());
    return status;
  });
}

// Judges a step only by SDK calls that all came after the loss. With the camera lost from call 40,
// a step covering calls 38 to 41 is left alone because its first two were answered, while one that
// begins at call 40 is judged.
void ScriptedSession::CheckLostCamera(const std::string &what, int32_t status, bool is_close) {
  // The initial -1 means that no loss was set, and the rule is off.
  if (lost_from_ < 0) return;
  const std::vector<SdkCallInfo> calls = invariants_.StepCalls();
  const int64_t first = static_cast<int64_t>(invariants_.StepFirstCall());
  // A step without SDK calls may well succeed on a lost camera, for example when it only touches
  // values the plug-in keeps itself.
  if (calls.empty() || first < lost_from_) return;
  if (is_close && status != FG_OK) {
    Problem(what, "the close of a lost camera returned " + std::to_string(status));
  }
  if (!is_close && status == FG_OK) {
    Problem(what, "returned 1 although the camera answered none of its " +
                      std::to_string(calls.size()) + " SDK calls");
  }
}

// Sets the flag even when the list is empty: an empty list means checked with nothing found, and
// Step() must not run its general check on top.
void ScriptedSession::Findings(const std::vector<std::string> &found) {
  step_checked_ = true;
  step_findings_.insert(step_findings_.end(), found.begin(), found.end());
}

// Grabs of both instances share image_, which is released once at the end of the session. The
// check gets the status along with the image, so it also sees what a failed grab left there. Only
// a grab that returned FG_OK counts as a delivered image.
int32_t ScriptedSession::Grab(FgHandle &handle) {
  const int32_t status = handle.Grab(&image_);
  if (status == FG_OK) ++images_delivered_;
  Findings(invariants_.AfterGrab(status, handle.Record(), image_));
  return status;
}

// Checked by the same rule as a synchronous grab, since it too hands an image to the host.
int32_t ScriptedSession::GrabAsync(FgHandle &handle, double max_delay) {
  const int32_t status = handle.GrabAsync(max_delay, &image_);
  if (status == FG_OK) ++images_delivered_;
  Findings(invariants_.AfterGrab(status, handle.Record(), image_));
  return status;
}

// Has its own check, for a start leaves an acquisition behind but delivers no image and must not
// change the image count.
int32_t ScriptedSession::StartAsync(FgHandle &handle, double max_delay) {
  const int32_t status = handle.GrabStartAsync(max_delay);
  Findings(invariants_.AfterStartAsync(status));
  return status;
}

// Goes through the values whatever the status, so what a failing read leaves in the vector must be
// readable too. values must not be null.
int32_t ScriptedSession::Read(FgHandle &handle, const char *name, std::vector<Vcpar> *values) {
  const int32_t status = handle.GetParam(name, values);
  // Every string handed out must stay readable: under the sanitizers a dangling or unterminated
  // text shows here.
  for (const Vcpar &value : *values) {
    if (value.type == VPAR_STRING && value.value.s) {
      // The volatile store keeps the compiler from dropping a strlen whose result nobody uses, and
      // with it the memory accesses that the sanitizers are to see.
      volatile size_t length = std::strlen(value.value.s);
      (void)length;
    }
  }
  return status;
}

// The read is a recorded step of its own. The fallback is used when that step was skipped or
// failed, when the list is empty, and when its first element is not a real, so the caller always
// has a number for the setting that follows.
double ScriptedSession::FirstListed(FgHandle &handle, const char *list_name, double fallback) {
  std::vector<Vcpar> values;
  const int32_t status =
      Step(std::string("read ") + list_name, FG_OK, &handle,
           [&] { return Read(handle, list_name, &values); });
  if (status == FG_OK && !values.empty() && values[0].type == VPAR_REAL) return values[0].value.d;
  return fallback;
}

// Calls the class callback directly, without a handle, so it works with no instance open. Its
// problems are filed under the bare query number, not under the longer step name that Queries()
// builds.
int32_t ScriptedSession::Info(int32_t query) {
  // The outputs start as null and zero, so one that the plug-in did not fill in can be told apart
  // below.
  const char *text = nullptr;
  Vcpar *list = nullptr;
  int32_t count = 0;
  const int32_t status = plugin_.Record().info(plugin_.Proc(), query, &text, &list, &count);
  const std::string what = "FGInfo " + std::to_string(query);
  // The text is demanded whatever the status, while the count is only compared with the list after
  // FG_OK.
  if (!text) Problem(what, "no info text");
  if (status == FG_OK && !list && count != 0) Problem(what, "count without a list");
  if (list) {
    // The strings are read before the release, as they may belong to the list.
    for (int32_t i = 0; i < count; ++i) {
      if (list[i].type == VPAR_STRING && list[i].value.s) {
        volatile size_t length = std::strlen(list[i].value.s);
        (void)length;
      }
    }
    // The host owns the list; a release that an injected fault refuses is retried.
    int32_t freed = VXFree(plugin_.Proc(), list);
    // The first release was attempt 0, so this adds at most three more, four in all.
    for (int attempt = 1; freed != FG_OK && attempt < kRetryAttempts; ++attempt) {
      freed = VXFree(plugin_.Proc(), list);
    }
    if (freed != FG_OK) Problem(what, "the host could not release the list");
  }
  // Counted whether or not the query succeeded.
  if (query == 3) ++defaults_queries_;
  return status;
}

// Works on the 64 x 48 sensor and ends at the full image with binning 1, which the later parts of
// the script start from. The order keeps each accepted part on the sensor: sizes shrink before the
// origin moves and grow only after it is back at zero.
void ScriptedSession::ImagePartAndBinning(FgHandle &h) {
  const int32_t w = kSessionWidth;
  const int32_t hgt = kSessionHeight;
  Step("image_width w/2", FG_OK, &h, [&] { return h.SetInt("image_width", w / 2); });
  Step("image_height h/2", FG_OK, &h, [&] { return h.SetInt("image_height", hgt / 2); });
  // The part is now 32 wide and 24 high, so it ends at column 16 + 32 = 48 and row 12 + 24 = 36.
  // With the full width still set, 16 + 64 = 80 would lie past the sensor.
  Step("start_column 16", FG_OK, &h, [&] { return h.SetInt("start_column", 16); });
  Step("start_row 12", FG_OK, &h, [&] { return h.SetInt("start_row", 12); });
  // One column too many: 64 - 16 + 1 = 49, and 16 + 49 = 65 exceeds 64. The width of 48 would be
  // the last to fit. The refused value must leave the part as it was for the grab below.
  Step("image_width past the sensor", FG_ERR_PARAM_VALUE, &h,
       [&] { return h.SetInt("image_width", w - 16 + 1); });
  Step("start_row -1", FG_ERR_PARAM_VALUE, &h, [&] { return h.SetInt("start_row", -1); });
  Step("grab of the image part", FG_OK, &h, [&] { return Grab(h); });
  // The origin goes back first, for the full width does not fit while the start column is 16.
  Step("start_column 0", FG_OK, &h, [&] { return h.SetInt("start_column", 0); });
  Step("start_row 0", FG_OK, &h, [&] { return h.SetInt("start_row", 0); });
  Step("image_width w", FG_OK, &h, [&] { return h.SetInt("image_width", w); });
  Step("image_height h", FG_OK, &h, [&] { return h.SetInt("image_height", hgt); });
  Step("binning 2", FG_OK, &h, [&] { return h.SetInt("binning", 2); });
  Step("grab binned", FG_OK, &h, [&] { return Grab(h); });
  // The single-axis parameters are tried downwards from 2 here and upwards from 1 further on, one
  // axis after the other, so the unequal combinations in between are passed through as well.
  Step("horizontal_binning 1", FG_OK, &h, [&] { return h.SetInt("horizontal_binning", 1); });
  Step("vertical_binning 1", FG_OK, &h, [&] { return h.SetInt("vertical_binning", 1); });
  Step("binning 1", FG_OK, &h, [&] { return h.SetInt("binning", 1); });
  Step("horizontal_binning 2", FG_OK, &h, [&] { return h.SetInt("horizontal_binning", 2); });
  Step("vertical_binning 2", FG_OK, &h, [&] { return h.SetInt("vertical_binning", 2); });
  Step("binning 1 again", FG_OK, &h, [&] { return h.SetInt("binning", 1); });
  // Zero has the right type but a bad value; 2.0 in the next step is a usable number in the wrong
  // type. The two must give different errors.
  Step("binning 0", FG_ERR_PARAM_VALUE, &h, [&] { return h.SetInt("binning", 0); });
  Step("binning as a real", FG_ERR_PARAM_TYPE, &h, [&] { return h.SetReal("binning", 2.0); });
  Step("do_prepare_acquisition", FG_OK, &h,
       [&] { return h.SetString("do_prepare_acquisition", "now"); });
}

// Ends with the trigger internal and the restart after an asynchronous grab enabled. Grabs()
// depends on both: a grab would otherwise wait for a trigger, and its abort step would find
// nothing pending.
void ScriptedSession::AcquisitionControl(FgHandle &h) {
  Step("exposure 0.0", FG_OK, &h, [&] { return h.SetReal("exposure", 0.0); });
  Step("exposure integer 0", FG_OK, &h, [&] { return h.SetInt("exposure", 0); });
  // Unlike the other type mix-ups nearby, a string here is expected to give the value error, not
  // the type error.
  Step("exposure as a string", FG_ERR_PARAM_VALUE, &h,
       [&] { return h.SetString("exposure", "short"); });
  // The words are given in capitals here and in small letters below, and both spellings must be
  // accepted.
  Step("start_async_after_grab_async DISABLE", FG_OK, &h,
       [&] { return h.SetString("start_async_after_grab_async", "DISABLE"); });
  Step("start_async_after_grab_async enable", FG_OK, &h,
       [&] { return h.SetString("start_async_after_grab_async", "enable"); });
  Step("start_async_after_grab_async maybe", FG_ERR_PARAM_VALUE, &h,
       [&] { return h.SetString("start_async_after_grab_async", "maybe"); });
  // trigger_source is kept from the slot's earlier use, so the script sets it first.
  Step("trigger_source internal", FG_OK, &h,
       [&] { return h.SetString("trigger_source", "internal"); });
  Step("do_force_trigger while internal", FG_ERR_SET_PARAM, &h,
       [&] { return h.SetInt("do_force_trigger", 0); });
  // Left open in the clean run, and so is the forced trigger that depends on it. The type error
  // after them is pinned down, since it must not depend on the trigger source.
  Step("trigger_source software", kAnyStatus, &h,
       [&] { return h.SetString("trigger_source", "software"); });
  Step("do_force_trigger", kAnyStatus, &h, [&] { return h.SetInt("do_force_trigger", 0); });
  Step("do_force_trigger as a real", FG_ERR_PARAM_TYPE, &h,
       [&] { return h.SetReal("do_force_trigger", 0.0); });
  Step("trigger_source hardware", kAnyStatus, &h,
       [&] { return h.SetString("trigger_source", "hardware"); });
  // A camera left waiting for a trigger would make every later grab wait out its time-out, so
  // a host whose switch back was refused tries again, as this script does.
  for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
    const char *what = attempt == 0 ? "trigger_source Internal" : "trigger_source retry";
    const int32_t status =
        Step(what, FG_OK, &h, [&] { return h.SetString("trigger_source", "Internal"); });
    // kAnyStatus means that Step() found the instance closed, where a further try could change
    // nothing.
    if (status == FG_OK || status == kAnyStatus) break;
  }
  Step("trigger_source bogus", FG_ERR_PARAM_VALUE, &h,
       [&] { return h.SetString("trigger_source", "bogus"); });
  // An abort with nothing to abort must succeed. Grabs() later does the same with an acquisition
  // pending.
  Step("do_abort_grab idle", FG_OK, &h, [&] { return h.SetInt("do_abort_grab", 0); });
  Step("unknown parameter", FG_ERR_PARAM_NAME, &h,
       [&] { return h.SetInt("no_such_parameter", 1); });
}

// Pairs an accepted value with a refused one for many of the settings, in more than one type where
// the handler takes several. Steps marked kAnyStatus are run for the invariants and for the range
// of the status, not for one particular answer.
void ScriptedSession::SensorAndCooling(FgHandle &h) {
  Step("ad_channel 0", FG_OK, &h, [&] { return h.SetInt("ad_channel", 0); });
  Step("ad_channel -1", FG_ERR_PARAM_VALUE, &h, [&] { return h.SetInt("ad_channel", -1); });
  // The speeds and the gain are taken from the camera's own lists, so the accepted value need not
  // be written into the script. If the list could not be read, 1.0 is tried instead.
  const double hs = FirstListed(h, "hs_speed_values", 1.0);
  Step("hs_speed listed", FG_OK, &h, [&] { return h.SetReal("hs_speed", hs); });
  Step("hs_speed as an integer", FG_ERR_PARAM_TYPE, &h, [&] { return h.SetInt("hs_speed", 1); });
  const double vs = FirstListed(h, "vs_speed_values", 1.0);
  Step("vs_speed listed", FG_OK, &h, [&] { return h.SetReal("vs_speed", vs); });
  const double gain = FirstListed(h, "preamp_gain_values", 1.0);
  Step("preamp_gain listed", FG_OK, &h, [&] { return h.SetReal("preamp_gain", gain); });
  // A wrong type gives the value error here but the type error for hs_speed above; the difference
  // is part of what is pinned down.
  Step("preamp_gain as an integer", FG_ERR_PARAM_VALUE, &h,
       [&] { return h.SetInt("preamp_gain", 1); });
  Step("em_gain 100", FG_OK, &h, [&] { return h.SetInt("em_gain", 100); });
  Step("em_gain past the range", FG_ERR_PARAM_VALUE, &h,
       [&] { return h.SetInt("em_gain", 301); });
  Step("em_gain_mode Linear", kAnyStatus, &h,
       [&] { return h.SetString("em_gain_mode", "Linear"); });
  Step("em_advanced off", kAnyStatus, &h, [&] { return h.SetString("em_advanced", "off"); });
  Step("baseline_clamp enable", kAnyStatus, &h,
       [&] { return h.SetString("baseline_clamp", "enable"); });
  Step("set_baseline_clamp disable", kAnyStatus, &h,
       [&] { return h.SetString("set_baseline_clamp", "disable"); });
  Step("frame_transfer on", kAnyStatus, &h, [&] { return h.SetString("frame_transfer", "on"); });
  Step("frame_transfer off", kAnyStatus, &h,
       [&] { return h.SetString("frame_transfer", "off"); });
  Step("cooler off", FG_OK, &h, [&] { return h.SetString("cooler", "off"); });
  Step("cooler On", FG_OK, &h, [&] { return h.SetString("cooler", "On"); });
  Step("target_temperature -20", FG_OK, &h, [&] { return h.SetInt("target_temperature", -20); });
  // The temperature is accepted both as an integer and as a real, so the two ways into the handler
  // each get a step.
  Step("target_temperature -15.5", FG_OK, &h,
       [&] { return h.SetReal("target_temperature", -15.5); });
  Step("target_temperature 20.5", FG_ERR_PARAM_VALUE, &h,
       [&] { return h.SetReal("target_temperature", 20.5); });
  Step("shutter_ttl high", FG_OK, &h, [&] { return h.SetString("shutter_ttl", "high"); });
  // The shutter settings take a word or a number, and the number is checked against its own range:
  // 0 passes and 2 is refused.
  Step("shutter_ttl integer 0", FG_OK, &h, [&] { return h.SetInt("shutter_ttl", 0); });
  Step("shutter_ttl integer 2", FG_ERR_PARAM_VALUE, &h, [&] { return h.SetInt("shutter_ttl", 2); });
  Step("shutter_mode open", FG_OK, &h, [&] { return h.SetString("shutter_mode", "open"); });
  Step("shutter_mode integer 0", FG_OK, &h, [&] { return h.SetInt("shutter_mode", 0); });
  Step("shutter_mode as a real", FG_ERR_PARAM_TYPE, &h,
       [&] { return h.SetReal("shutter_mode", 1.0); });
  Step("shutter_closetime 5", FG_OK, &h, [&] { return h.SetInt("shutter_closetime", 5); });
  Step("shutter_opentime 5", FG_OK, &h, [&] { return h.SetInt("shutter_opentime", 5); });
  Step("shutter_closetime -1", FG_ERR_PARAM_VALUE, &h,
       [&] { return h.SetInt("shutter_closetime", -1); });
}

// Covers the transitions between idle, pending and collected acquisitions in both grab modes. The
// steps build on each other: each relies on what the one before left pending, so moving one
// changes what the next one tests.
void ScriptedSession::Grabs(FgHandle &h) {
  FGClass &cls = plugin_.Record();
  // Used only inside steps that require the handle to be open, so the direct class calls do not
  // run on a closed instance.
  FGInstance *inst = &h.Record();
  int32_t count = -1;
  Step("grab", FG_OK, &h, [&] { return Grab(h); });
  Step("grab again", FG_OK, &h, [&] { return Grab(h); });
  Step("start async", FG_OK, &h, [&] { return StartAsync(h, kGenerousDelay); });
  Step("async grab collecting", FG_OK, &h, [&] { return GrabAsync(h, kGenerousDelay); });
  // Collects the acquisition that the previous grab started by itself, and in turn leaves another
  // one for the abort below.
  Step("async grab restarted", FG_OK, &h, [&] { return GrabAsync(h, kGenerousDelay); });
  Step("do_abort_grab pending", FG_OK, &h, [&] { return h.SetInt("do_abort_grab", 1); });
  // Nothing is pending after the abort. The second start then meets the first one's acquisition,
  // and the synchronous grab meets the second one's; neither may fail because of it.
  Step("start async twice, first", FG_OK, &h, [&] { return StartAsync(h, kGenerousDelay); });
  Step("start async twice, second", FG_OK, &h, [&] { return StartAsync(h, kGenerousDelay); });
  Step("sync grab over a pending one", FG_OK, &h, [&] { return Grab(h); });
  Step("start_async_after_grab_async disable", FG_OK, &h,
       [&] { return h.SetString("start_async_after_grab_async", "disable"); });
  Step("async grab without restart", FG_OK, &h, [&] { return GrabAsync(h, kGenerousDelay); });
  Step("start_async_after_grab_async enable again", FG_OK, &h,
       [&] { return h.SetString("start_async_after_grab_async", "enable"); });
  // The extended grabs get null for their outputs and must be turned down as not supported.
  Step("FGGrabExtended", FG_ERR_NOT_SUPPORTED, &h,
       [&] { return cls.grab_extended(plugin_.Proc(), inst, nullptr, nullptr, nullptr, nullptr,
                                      &count); });
  Step("FGGrabExtendedAsync", FG_ERR_NOT_SUPPORTED, &h,
       [&] { return cls.grab_extended_async(plugin_.Proc(), inst, kGenerousDelay, nullptr,
                                            nullptr, nullptr, nullptr, &count); });
  Step("grab handled as async", FG_OK, &h, [&] { return Grab(h); });
  Step("grab sync again", FG_OK, &h, [&] { return Grab(h); });
  // The name is in capitals here and in small letters below: parameter names have to be found in
  // either form.
  Step("grab_timeout 200", FG_OK, &h, [&] { return h.SetInt("GRAB_TIMEOUT", 200); });
  Step("grab with user time-out", FG_OK, &h, [&] { return Grab(h); });
  Step("start async, user time-out", FG_OK, &h, [&] { return StartAsync(h, kGenerousDelay); });
  Step("async grab, user time-out", FG_OK, &h, [&] { return GrabAsync(h, kGenerousDelay); });
  Step("grab_timeout -1", FG_OK, &h, [&] { return h.SetInt("grab_timeout", -1); });
  Step("grab without limit", FG_OK, &h, [&] { return Grab(h); });
  // Puts a finite time-out back after the unlimited one, so later waits in the script can end
  // again.
  Step("grab_timeout 200 again", FG_OK, &h, [&] { return h.SetInt("grab_timeout", 200); });
  Step("FGNoOp", FG_OK, &h, [&] { return cls.no_op(plugin_.Proc(), inst, nullptr, nullptr,
                                                    nullptr, 0); });
  Step("FGZeroCount", FG_OK, &h, [&] { return cls.zero_count(plugin_.Proc(), inst, nullptr,
                                                             nullptr, nullptr, &count); });
}

// Repeats the grab transitions with the camera running continuously, and adds the settings that
// interrupt a run. After each interruption a grab must get going again without an explicit start.
// It returns to single_scan at the end, so the steps that follow do not run in a stream.
void ScriptedSession::Streaming(FgHandle &h) {
  // The refused values come before the mode change, so they are tried while no run is active. An
  // integer 0 is accepted although the parameter is otherwise set as a real.
  Step("frame_period -1", FG_ERR_PARAM_VALUE, &h, [&] { return h.SetReal("frame_period", -1.0); });
  Step("frame_period as a string", FG_ERR_PARAM_TYPE, &h,
       [&] { return h.SetString("frame_period", "fast"); });
  Step("frame_period 0", FG_OK, &h, [&] { return h.SetInt("frame_period", 0); });
  Step("acquisition_mode run_till_abort", FG_OK, &h,
       [&] { return h.SetString("acquisition_mode", "run_till_abort"); });
  Step("stream: start async", FG_OK, &h, [&] { return StartAsync(h, kGenerousDelay); });
  Step("stream: async grab", FG_OK, &h, [&] { return GrabAsync(h, kGenerousDelay); });
  Step("stream: async grab again", FG_OK, &h, [&] { return GrabAsync(h, kGenerousDelay); });
  Step("stream: sync grab", FG_OK, &h, [&] { return Grab(h); });
  Step("stream: start async while running", FG_OK, &h,
       [&] { return StartAsync(h, kGenerousDelay); });
  // Changing the exposure in the middle of a run must succeed, and the following asynchronous grab
  // must deliver although no start was called.
  Step("stream: exposure ends the run", FG_OK, &h, [&] { return h.SetReal("exposure", 0.001); });
  Step("stream: async grab starts a run", FG_OK, &h, [&] { return GrabAsync(h, kGenerousDelay); });
  Step("stream: grab_timeout -1", FG_OK, &h, [&] { return h.SetInt("grab_timeout", -1); });
  Step("stream: async grab without limit", FG_OK, &h,
       [&] { return GrabAsync(h, kGenerousDelay); });
  Step("stream: grab_timeout 200", FG_OK, &h, [&] { return h.SetInt("grab_timeout", 200); });
  // The reads are made while a run is active, where they must work as they do when idle.
  std::vector<Vcpar> values;
  Step("stream: read frames_acquired", FG_OK, &h,
       [&] { return Read(h, "frames_acquired", &values); });
  Step("stream: read frame_period", FG_OK, &h, [&] { return Read(h, "frame_period", &values); });
  Step("stream: do_abort_grab", FG_OK, &h, [&] { return h.SetInt("do_abort_grab", 1); });
  Step("stream: sync grab starts a run", FG_OK, &h, [&] { return Grab(h); });
  Step("stream: frame_period 0.01 ends the run", FG_OK, &h,
       [&] { return h.SetReal("frame_period", 0.01); });
  Step("stream: async grab at the period", FG_OK, &h, [&] { return GrabAsync(h, 0.0); });
  Step("acquisition_mode single_scan ends the run", FG_OK, &h,
       [&] { return h.SetString("acquisition_mode", "single_scan"); });
}

// Walks the shared parameter table, so a name added there is covered without a change here. A
// readable name that the clean session cannot supply has to be added to kFrameTimes, or the clean
// run reports it.
void ScriptedSession::Reads(FgHandle &h) {
  // Settings, live values, value lists, synonyms and descriptions: every name that is read,
  // then every one that is not and a name no one knows.
  // The camera's times of a frame are there only once a frame came with them.
  static constexpr const char *kFrameTimes[] = {"frame_time", "acquisition_start"};
  // Compares the text, not the pointers, since the table's names are separate strings.
  auto needs_frame_time = [](const char *name) {
    for (const char *time : kFrameTimes) {
      if (std::strcmp(time, name) == 0) return true;
    }
    return false;
  };
  std::vector<Vcpar> values;
  for (const test_support::ParameterName &p : test_support::ParameterNames()) {
    if (!test_support::IsReadable(p)) continue;
    const int32_t expected = needs_frame_time(p.name) ? FG_ERR_NOT_AVAILABLE : FG_OK;
    Step(std::string("read ") + p.name, expected, &h, [&] { return Read(h, p.name, &values); });
  }
  // A name that exists but cannot be read must give the same error as one that does not exist.
  for (const test_support::ParameterName &p : test_support::ParameterNames()) {
    if (test_support::IsReadable(p)) continue;
    Step(std::string("read ") + p.name, FG_ERR_PARAM_NAME, &h,
         [&] { return Read(h, p.name, &values); });
  }
  Step("read no_such_parameter", FG_ERR_PARAM_NAME, &h,
       [&] { return Read(h, "no_such_parameter", &values); });
}

// Runs from -1 to 25 inclusive, 27 queries, and each must return FG_OK in the clean run. No handle
// is passed, so they run with nothing open; the text in when tells the two rounds apart in the
// transcript.
void ScriptedSession::Queries(const char *when) {
  for (int32_t query = -1; query <= 25; ++query) {
    Step(std::string("FGInfo ") + std::to_string(query) + " " + when, FG_OK, nullptr,
         [&] { return Info(query); });
  }
}

// What an injected fault left open is closed again, as a host retries a failed close; then the
// session must have ended as it should.
void ScriptedSession::CloseWhatIsOpen() {
  // Each retry goes through Close() and is therefore checked and recorded like a scripted close.
  // In a clean run both loops find nothing to do.
  for (FgHandle *handle : {&first_, &second_}) {
    for (int attempt = 0; attempt < kRetryAttempts && handle->IsOpen(); ++attempt) {
      Close(*handle, "close retry");
    }
    if (handle->IsOpen()) Problem("cleanup", "instance still open after repeated closes");
  }
  // The final balance is taken only with nothing open. An instance that stayed open has been
  // reported already and would upset the counts.
  if (!AnyOpen()) {
    for (const std::string &finding : invariants_.AfterLastClose()) {
      Problem("after the last close", finding);
    }
  }
}

// Unlike Run(), this needs a camera whose exposures take real time, because several steps are
// expected to time out. Each time-out is followed by a grab that must succeed, which shows that
// the instance recovered.
void ScriptedSession::RunRealTime() {
  FgHandle &h = first_;
  Open(h, BaseParams(plugin_), "open");
  // Set first, before any SDK call that a fault could fail: no later grab waits longer.
  Step("grab_timeout short", FG_OK, &h, [&] { return h.SetInt("grab_timeout", kRealTimeTimeoutMs); });
  Step("exposure short", FG_OK, &h, [&] { return h.SetReal("exposure", kShortExposure); });
  Step("grab", FG_OK, &h, [&] { return Grab(h); });
  Step("grab back to back", FG_OK, &h, [&] { return Grab(h); });
  Step("start async", FG_OK, &h, [&] { return StartAsync(h, kGenerousDelay); });
  Step("async grab collecting", FG_OK, &h, [&] { return GrabAsync(h, kGenerousDelay); });
  Step("async grab restarted", FG_OK, &h, [&] { return GrabAsync(h, kGenerousDelay); });
  Step("sync grab over an exposing one", FG_OK, &h, [&] { return Grab(h); });

  // A finite time-out ends a wait that no frame ends, and the instance goes on working.
  Step("exposure past the time-out", FG_OK, &h, [&] { return h.SetReal("exposure", kLongExposure); });
  // The exposure of 0.08 s is 80 ms against a time-out of 40 ms, so the wait ends about halfway.
  // The short exposure of 2 ms leaves ample room.
  Step("grab timed out", FG_ERR_TIMEOUT, &h, [&] { return Grab(h); });
  // A start does not wait for the frame, so it succeeds even with the long exposure; the time-out
  // appears when the frame is collected.
  Step("start async, long exposure", FG_OK, &h, [&] { return StartAsync(h, kGenerousDelay); });
  Step("async grab timed out", FG_ERR_TIMEOUT, &h, [&] { return GrabAsync(h, kGenerousDelay); });
  Step("exposure short again", FG_OK, &h, [&] { return h.SetReal("exposure", kShortExposure); });
  Step("grab after the time-outs", FG_OK, &h, [&] { return Grab(h); });

  // A trigger that never comes.
  Step("trigger_source software", FG_OK, &h, [&] { return h.SetString("trigger_source", "software"); });
  Step("grab, no trigger comes", FG_ERR_TIMEOUT, &h, [&] { return Grab(h); });
  Step("start async, software trigger", FG_OK, &h, [&] { return StartAsync(h, kGenerousDelay); });
  Step("async grab, no trigger comes", FG_ERR_TIMEOUT, &h,
       [&] { return GrabAsync(h, kGenerousDelay); });
  // Without the way back to the internal trigger, the grabs below would time out as well. As in
  // AcquisitionControl(), kAnyStatus ends the tries because the instance is gone.
  for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
    const char *what = attempt == 0 ? "trigger_source internal" : "trigger_source retry";
    const int32_t status =
        Step(what, FG_OK, &h, [&] { return h.SetString("trigger_source", "internal"); });
    if (status == FG_OK || status == kAnyStatus) break;
  }
  Step("grab after the trigger", FG_OK, &h, [&] { return Grab(h); });
  Step("start async before close", FG_OK, &h, [&] { return StartAsync(h, kGenerousDelay); });
  Close(h, "close while exposing");

  // A camera that reports acquiring for a while after each frame (some USB cameras): starts
  // right after a frame are refused until it settles, and the grabs still succeed.
  SimSetIdleLag(kRealTimeIdleLagMs);
  // Uses the second handle, so a first instance whose close failed stays reachable for
  // CloseWhatIsOpen(). Open() then allows for a refused slot.
  FgHandle &lagging = second_;
  Open(lagging, BaseParams(plugin_), "open a lagging camera");
  Step("lagging: grab_timeout short", FG_OK, &lagging,
       [&] { return lagging.SetInt("grab_timeout", kRealTimeTimeoutMs); });
  Step("lagging: exposure short", FG_OK, &lagging,
       [&] { return lagging.SetReal("exposure", kShortExposure); });
  Step("lagging: grab", FG_OK, &lagging, [&] { return Grab(lagging); });
  Step("lagging: grab back to back", FG_OK, &lagging, [&] { return Grab(lagging); });
  // The grab just before leaves the camera in its 20 ms lag, so this start and the restart inside
  // the next grab both have to get past it.
  Step("lagging: start async", FG_OK, &lagging,
       [&] { return StartAsync(lagging, kGenerousDelay); });
  Step("lagging: async grab, restart in the lag", FG_OK, &lagging,
       [&] { return GrabAsync(lagging, kGenerousDelay); });
  Step("lagging: async grab again", FG_OK, &lagging,
       [&] { return GrabAsync(lagging, kGenerousDelay); });
  Close(lagging, "lagging: close");
  CloseWhatIsOpen();
  // Comes after the last grab, as all of them write to the same image.
  VReleaseImage(&image_);
}

// The order of the parts matters: the settings are brought back to a full image and an internal
// trigger before the grabs, and the reads come after frames were taken. The second open then
// starts from fresh parameters to reach the paths that the first one did not take.
void ScriptedSession::Run() {
  Queries("before any open");

  Open(first_, BaseParams(plugin_), "open full sensor");
  ImagePartAndBinning(first_);
  AcquisitionControl(first_);
  SensorAndCooling(first_);
  Grabs(first_);
  Streaming(first_);
  Reads(first_);
  // Class queries are made here with an instance open; the full rounds run before the first open
  // and after the last close.
  Step("FGInfo 5 while open", FG_OK, nullptr, [&] { return Info(5); });
  Step("FGInfo 3 while open", FG_OK, nullptr, [&] { return Info(3); });
  Step("start async before close", FG_OK, &first_,
       [&] { return StartAsync(first_, kGenerousDelay); });
  Close(first_, "close with an acquisition pending");

  // The second open takes the tracking memory calls and the spy hook.
  VTraceMemory = 1;
  // These are global to the process, so they are put back at the end to keep the next session from
  // inheriting them.
  VROInfo.spy_on = 1;
  VROInfo.spy_proc = 1;
  FGOpenParams binned = BaseParams(plugin_);
  // The columns are given as a plain 2, the rows as 48 / 2 = 24, so the open has to handle both
  // notations.
  binned.horizontal_resolution = 2;
  binned.vertical_resolution = kSessionHeight / 2;
  binned.start_column = 2;
  binned.start_row = 2;
  binned.image_width = 0;
  binned.image_height = 0;
  Open(second_, binned, "open binned with an image part");
  Step("grab binned part", FG_OK, &second_, [&] { return Grab(second_); });
  // The part starts at 2, 2 under binning, and whether it still fits after the change is not
  // pinned down.
  Step("binning 1 off the origin", kAnyStatus, &second_,
       [&] { return second_.SetInt("binning", 1); });
  // The script has not set a gain on this instance, so the read cannot rely on an earlier choice
  // and must still succeed.
  Step("read preamp_gain before any choice", FG_OK, &second_, [&] {
    std::vector<Vcpar> values;
    return Read(second_, "preamp_gain", &values);
  });
  Step("second open, start async", FG_OK, &second_,
       [&] { return StartAsync(second_, kGenerousDelay); });
  Step("second open, async grab", FG_OK, &second_, [&] { return GrabAsync(second_, 1000.0); });
  Step("second open, run_till_abort", FG_OK, &second_,
       [&] { return second_.SetString("acquisition_mode", "run_till_abort"); });
  Step("second open, stream grab", FG_OK, &second_,
       [&] { return GrabAsync(second_, kGenerousDelay); });
  Close(second_, "close while streaming");
  Queries("after the last close");

  // Leftover instances are closed while memory tracking is still on, as it was when the second one
  // was opened.
  CloseWhatIsOpen();
  VTraceMemory = 0;
  VROInfo.spy_on = 0;
  VROInfo.spy_proc = 0;
  VReleaseImage(&image_);
}

}  // namespace robust
