// What must hold after every step of the fault sweep and every fuzzed call, beyond statuses and
// leaks: the SDK session the plug-in keeps, that an injected fault surfaces, the pixels, and that
// every frame the camera took is counted.
#ifndef EMCCD_TESTS_ROBUST_INVARIANTS_H
#define EMCCD_TESTS_ROBUST_INVARIANTS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ATMCD32D.h"
#include "FgOperator.h"
#include "atmcd_sim.h"
#include "velmora.h"
#include "SlotRecords.h"
#include "support/Pattern.h"

namespace robust {

namespace pattern = test_support::pattern;

// One SDK call as the simulator logged it, and whether an injected fault answered it.
struct SdkCallInfo {
  std::string name;
  std::string text;
  bool faulted;
  uint32_t code;  // the injected code when faulted
};

// Arms the simulator's fault rules and keeps a copy of them, so that every logged call is known
// to have been answered by a fault or by the camera. The copy counts down as the simulator's
// rules do (every rule on every call of its function, the nth-call rule on every call), so all
// arming goes through here.
class FaultShadow {
 public:
  // After SimReset: no rule, no call seen.
  void Reset() {
    rules_.clear();
    nth_remaining_ = 0;
    history_.clear();
  }
  void Fail(const char *function, uint32_t code, int32_t skip, int32_t count) {
    Sync();
    SimFail(function, code, skip, count);
    RuleInfo &rule = rules_[function];
    rule.active = count != 0;
    rule.code = code;
    rule.skip = std::max(skip, 0);
    rule.count = count < 0 ? -1 : count;
  }
  void FailNthCall(int64_t nth, uint32_t code) {
    Sync();
    SimFail(SIM_ANY_FUNCTION, code, static_cast<int32_t>(nth - 1), nth > 0 ? 1 : 0);
    nth_remaining_ = std::max<int64_t>(nth, 0);
    nth_code_ = code;
  }
  // Every rule off; names is every function a rule may name.
  template <size_t N>
  void DisarmAll(const char *const (&names)[N]) {
    FailNthCall(0, 0);
    for (const char *name : names) Fail(name, 0, 0, 0);
  }

  // Every call since the reset, brought up to the simulator's log.
  const std::vector<SdkCallInfo> &History() {
    Sync();
    return history_;
  }
  int64_t Calls() { return static_cast<int64_t>(History().size()); }

 private:
  struct RuleInfo {
    bool active = false;
    uint32_t code = 0;
    int32_t skip = 0;
    int32_t count = 0;
  };

  void Sync() {
    for (int64_t i = static_cast<int64_t>(history_.size()); i < SimCallCount(); ++i) {
      const char *logged = SimCallLog(i);
      SdkCallInfo call{"", logged ? logged : "", false, 0};
      call.name = call.text.substr(0, call.text.find('('));
      const auto rule = rules_.find(call.name);
      if (rule != rules_.end() && rule->second.active) {
        RuleInfo &r = rule->second;
        if (r.skip > 0) {
          --r.skip;
        } else {
          call.faulted = true;
          call.code = r.code;
          if (r.count > 0 && --r.count == 0) r.active = false;
        }
      }
      if (nth_remaining_ > 0 && --nth_remaining_ == 0) {
        call.faulted = true;
        call.code = nth_code_;
      }
      // A "fault" that answers success changes nothing the plug-in could notice.
      if (call.code == ATM_SUCCESS) call.faulted = false;
      history_.push_back(call);
    }
  }

  std::map<std::string, RuleInfo> rules_;
  int64_t nth_remaining_ = 0;
  uint32_t nth_code_ = 0;
  std::vector<SdkCallInfo> history_;
};

// The plug-in's slot of an open instance, as its callbacks reach it.
inline const InstanceInfo &SlotOfRecord(const FGInstance &inst) {
  return *static_cast<const InstanceInfo *>(inst.gen_pointer);
}

// What a step's outcome must satisfy, given the SDK calls it made. Each check returns what is
// wrong, one text per finding; none when all holds.
class InvariantChecker {
 public:
  explicit InvariantChecker(FaultShadow &faults) : faults_(faults) {}

  // A new simulator session (after SimReset); scene: frames are noise, not the pattern.
  void Reset(bool scene_frames) {
    scene_frames_ = scene_frames;
    chain_ = false;
  }
  void SetSceneFrames(bool scene_frames) {
    scene_frames_ = scene_frames;
    chain_ = false;
  }

  // Before every callback: where its SDK calls start, and the instance it may change.
  void Before(const FGInstance *inst) {
    first_call_ = faults_.Calls();
    acquiring_before_ = SimIsAcquiring() != 0;
    has_snapshot_ = inst != nullptr && inst->gen_pointer != nullptr;
    // Only the slot of an open instance holds that instance's counts.
    counted_ = has_snapshot_ && SlotOfRecord(*inst).board != nullptr
                   ? static_cast<const InstanceInfo *>(inst->gen_pointer)
                   : nullptr;
    if (has_snapshot_) {
      // Byte copies, so that the comparison afterwards sees every byte as it was.
      std::memcpy(&slot_before_, inst->gen_pointer, sizeof slot_before_);
      std::memcpy(&params_before_, &inst->params, sizeof params_before_);
    }
  }

  // A setting refused for its type or value (5325, 5326) is refused before anything changes
  // but a pending acquisition.
  std::vector<std::string> AfterSetting(int32_t status, const FGInstance *inst) const {
    std::vector<std::string> found;
    if (status != FG_ERR_PARAM_TYPE && status != FG_ERR_PARAM_VALUE) return found;
    if (!has_snapshot_ || inst == nullptr || inst->gen_pointer == nullptr) return found;
    InstanceInfo after;
    std::memcpy(&after, inst->gen_pointer, sizeof after);
    // Every call clears it, whatever the outcome, so that the next grab derives its time-out.
    after.timeout_derived = slot_before_.timeout_derived;
    // A check that asks the camera first ends a pending acquisition, as every setting that
    // reaches the camera does, and counts the images it took.
    if (slot_before_.acquiring && !after.acquiring) {
      after.acquiring = true;
      after.frames = slot_before_.frames;
    }
    if (std::memcmp(&after, &slot_before_, sizeof after) != 0) {
      found.push_back("refused with " + std::to_string(status) + " but the instance changed");
    }
    if (std::memcmp(&inst->params, &params_before_, sizeof params_before_) != 0) {
      found.push_back("refused with " + std::to_string(status) + " but the image part changed");
    }
    return found;
  }

  // After an open that succeeded: the camera's count since then is the instance's to account.
  void Opened() {
    frames_at_open_ = SimFramesAcquired();
    open_first_call_ = first_call_;
  }

  // After every call on an open instance, a close included: every image the camera took is
  // delivered, skipped or lost (while a run till abort goes on, up to the newest one accounted
  // for); a run whose acquisition ended is counted; no count goes back. While nothing is
  // pending and no fault has answered a call since the open, the count is the camera's own.
  std::vector<std::string> AfterCounts() {
    std::vector<std::string> found;
    if (counted_ == nullptr) return found;
    const StreamInfo &f = counted_->frames;
    const int64_t accounted = f.delivered + f.skipped + f.lost;
    const int64_t acquired = f.run_base + (f.run_open ? f.taken : 0);
    if (accounted != acquired) {
      found.push_back("acquired " + std::to_string(acquired) + " but delivered " +
                      std::to_string(f.delivered) + " + skipped " + std::to_string(f.skipped) +
                      " + lost " + std::to_string(f.lost));
    }
    if (f.run_open && !counted_->acquiring) found.push_back("a run ended without its count");
    const StreamInfo &b = slot_before_.frames;
    if (f.run_base < b.run_base || f.skipped < b.skipped || f.lost < b.lost ||
        f.delivered + f.lost < b.delivered + b.lost) {
      found.push_back("a frame count went back");
    }
    // A pending acquisition is counted once it ends.
    if (!counted_->acquiring && !FaultSince(open_first_call_) &&
        f.run_base != SimFramesAcquired() - frames_at_open_) {
      found.push_back("acquired " + std::to_string(f.run_base) + " but the camera took " +
                      std::to_string(SimFramesAcquired() - frames_at_open_));
    }
    return found;
  }

  // FGGrabStartAsync: a start the camera refused (through an injected fault) fails the call.
  std::vector<std::string> AfterStartAsync(int32_t status) {
    std::vector<std::string> found;
    const std::vector<SdkCallInfo> calls = StepCalls();
    Observe(calls, calls.size());
    if (status == FG_OK && LastStartFaulted(calls, 0)) {
      found.push_back("returned 1 although its StartAcquisition failed by an injected fault");
    }
    return found;
  }

  // FGGrab, FGGrabAsync: an injected failure of the grab's start, wait or fetch fails the grab;
  // a delivered frame is a pattern frame of the binning in force, newer than the one before.
  std::vector<std::string> AfterGrab(int32_t status, const FGInstance &inst, const Vimage &image) {
    std::vector<std::string> found;
    const std::vector<SdkCallInfo> calls = StepCalls();
    const size_t last_fetch = LastFetch(calls);
    // Acquisitions started up to the delivered frame's fetch may have made it; the restart after
    // it counts for the next frame.
    Observe(calls, last_fetch);
    // Every failed wait is followed by an abort, so the camera does not go on with it.
    for (size_t i = 0; i < calls.size(); ++i) {
      const bool failed_wait =
          IsWait(calls[i]) && (calls[i].faulted || (status == FG_ERR_TIMEOUT && LastWait(calls) == i));
      if (!failed_wait) continue;
      bool aborted = false;
      for (size_t j = i + 1; j < calls.size() && !aborted; ++j) {
        aborted = calls[j].name == "AbortAcquisition";
      }
      if (!aborted) found.push_back("no AbortAcquisition after the failed " + calls[i].text);
    }
    if (status == FG_OK) {
      if (const SdkCallInfo *failed = FailedGrabStep(calls)) {
        found.push_back("returned 1 although its " + failed->text + " failed by an injected fault");
      }
      CheckPixels(inst, image, &found);
    }
    if (last_fetch < calls.size()) {
      std::vector<SdkCallInfo> rest(calls.begin() + static_cast<int64_t>(last_fetch), calls.end());
      Observe(rest, rest.size());
    }
    return found;
  }

  // FGClose: a camera still acquiring is aborted before the session is shut down.
  std::vector<std::string> AfterClose() {
    std::vector<std::string> found;
    const std::vector<SdkCallInfo> calls = StepCalls();
    Observe(calls, calls.size());
    if (!acquiring_before_) return found;
    // An abort that failed leaves the camera going while the plug-in, which ignores that
    // abort's answer, takes it as ended; the close then has no reason to abort again.
    const std::vector<SdkCallInfo> &history = faults_.History();
    for (int64_t i = std::min<int64_t>(first_call_, history.size()); i > 0; --i) {
      const SdkCallInfo &call = history[static_cast<size_t>(i - 1)];
      if (call.name == "Initialize") break;
      if (call.name != "AbortAcquisition") continue;
      if (call.faulted) return found;
      break;
    }
    for (const SdkCallInfo &call : calls) {
      if (call.name == "AbortAcquisition") break;
      if (call.name == "SetCoolerMode" || call.name == "ShutDown") {
        found.push_back(call.text + " while the camera was acquiring, without an abort first");
        break;
      }
    }
    return found;
  }

  // Any other callback.
  void After() {
    const std::vector<SdkCallInfo> calls = StepCalls();
    Observe(calls, calls.size());
  }

  // Once no instance is open: every session the plug-in began it ended, with the cooler mode
  // set to 1 right before each ShutDown, and the camera is left shut down and idle.
  std::vector<std::string> AfterLastClose() {
    std::vector<std::string> found;
    const std::vector<SdkCallInfo> &calls = faults_.History();
    bool in_session = false;
    bool last_shutdown_faulted = false;
    for (size_t i = 0; i < calls.size(); ++i) {
      const SdkCallInfo &call = calls[i];
      if (call.name == "Initialize") {
        // An open goes on after a successful Initialize and ends at once after a failed one.
        const bool took = !call.faulted && i + 1 < calls.size() && calls[i + 1].name == "GetBitDepth";
        if (took && in_session) found.push_back("Initialize again before a ShutDown (call " + std::to_string(i) + ")");
        if (took) in_session = true;
      } else if (call.name == "ShutDown") {
        if (!in_session) found.push_back("ShutDown without a session (call " + std::to_string(i) + ")");
        if (i == 0 || calls[i - 1].text != "SetCoolerMode(1)") {
          found.push_back("ShutDown not right after SetCoolerMode(1) (call " + std::to_string(i) + ")");
        }
        in_session = false;
        last_shutdown_faulted = call.faulted;
      }
    }
    if (in_session) found.push_back("a session was begun and never shut down");
    if (!last_shutdown_faulted && SimIsInitialized()) found.push_back("the SDK is still initialised");
    // A camera that answers nothing any more may go on exposing; AfterClose checks that the
    // plug-in tried to end it.
    if (SimIsAcquiring() && !last_shutdown_faulted) found.push_back("the camera is still acquiring");
    return found;
  }

  int64_t StepFirstCall() const { return first_call_; }
  // The SDK calls of the step in progress, from the last Before on.
  std::vector<SdkCallInfo> StepCalls() const {
    const std::vector<SdkCallInfo> &calls = faults_.History();
    return std::vector<SdkCallInfo>(calls.begin() + std::min<int64_t>(first_call_, calls.size()),
                                    calls.end());
  }

 private:
  // Counts the acquisitions started in calls[0, end); a new region or session ends the chain of
  // frame numbers.
  void Observe(const std::vector<SdkCallInfo> &calls, size_t end) {
    for (size_t i = 0; i < end && i < calls.size(); ++i) {
      if (calls[i].name == "StartAcquisition") {
        ++starts_since_;
        ++starts_since_region_;
      }
      // On the instant clock a run till abort completes an image for a wait.
      if (IsWait(calls[i]) && !calls[i].faulted) ++starts_since_;
      if (calls[i].name == "SetImage" || calls[i].name == "Initialize") {
        chain_ = false;
        starts_since_region_ = 0;
      }
    }
  }

  static bool IsWait(const SdkCallInfo &call) {
    return call.name == "WaitForAcquisition" || call.name == "WaitForAcquisitionTimeOut";
  }
  // A single scan's frame, or a run's image by number.
  static bool IsFetch(const SdkCallInfo &call) {
    return call.name == "GetMostRecentImage16" || call.name == "GetImages16";
  }
  static size_t LastFetch(const std::vector<SdkCallInfo> &calls) {
    size_t last = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
      if (IsFetch(calls[i])) last = i;
    }
    return last;
  }
  // An injected fault answered a call from history entry `from` on.
  bool FaultSince(int64_t from) {
    const std::vector<SdkCallInfo> &calls = faults_.History();
    for (size_t i = static_cast<size_t>(std::max<int64_t>(from, 0)); i < calls.size(); ++i) {
      if (calls[i].faulted) return true;
    }
    return false;
  }
  static size_t LastWait(const std::vector<SdkCallInfo> &calls) {
    size_t last = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
      if (IsWait(calls[i])) last = i;
    }
    return last;
  }

  // The last StartAcquisition from `from` on failed by a fault and nothing tried it again.
  static bool LastStartFaulted(const std::vector<SdkCallInfo> &calls, size_t from) {
    for (size_t i = calls.size(); i > from; --i) {
      if (calls[i - 1].name == "StartAcquisition") return calls[i - 1].faulted;
    }
    return false;
  }

  // The faulted call that made the grab's frame impossible: a wait, a fetch that was not tried
  // again, or a start that was not tried again, before the restart that follows the fetch of the
  // delivered frame.
  static const SdkCallInfo *FailedGrabStep(const std::vector<SdkCallInfo> &calls) {
    const size_t last_fetch = LastFetch(calls);
    for (size_t i = 0; i < calls.size(); ++i) {
      const SdkCallInfo &call = calls[i];
      if (!call.faulted) continue;
      if (IsWait(call) || (IsFetch(call) && i == last_fetch)) return &call;
      if (call.name != "StartAcquisition" || (last_fetch < calls.size() && i > last_fetch)) {
        continue;
      }
      // A start is answered by the next one when the plug-in tries again.
      bool retried = false;
      for (size_t j = i + 1; j < calls.size() && !retried; ++j) {
        retried = calls[j].name == "StartAcquisition" && (last_fetch == calls.size() || j < last_fetch);
      }
      if (!retried) return &call;
    }
    return nullptr;
  }

  // A region the plug-in programmed: binning and 1-based inclusive sensor bounds.
  struct RegionInfo {
    int32_t hbin, vbin, hstart, hend, vstart, vend;
    int64_t Pixels() const {
      return static_cast<int64_t>((hend - hstart + 1) / hbin) * ((vend - vstart + 1) / vbin);
    }
    bool operator==(const RegionInfo &o) const {
      return hbin == o.hbin && vbin == o.vbin && hstart == o.hstart && hend == o.hend &&
             vstart == o.vstart && vend == o.vend;
    }
  };

  // Every region the plug-in sent since the session began, newest first: the camera holds the
  // last one it accepted, and a refused one (a region off the sensor, say) is not known here.
  std::vector<RegionInfo> RegionsSent() {
    const std::vector<SdkCallInfo> &calls = faults_.History();
    std::vector<RegionInfo> regions;
    for (size_t i = calls.size(); i > 0; --i) {
      const SdkCallInfo &call = calls[i - 1];
      if (call.name == "Initialize") break;
      if (call.name != "SetImage" || call.faulted) continue;
      RegionInfo r{};
      if (std::sscanf(call.text.c_str(), "SetImage(%d,%d,%d,%d,%d,%d)", &r.hbin, &r.vbin,
                      &r.hstart, &r.hend, &r.vstart, &r.vend) != 6) {
        continue;
      }
      if (r.hbin < 1 || r.vbin < 1 || r.hbin > 64 || r.vbin > 64 || r.hstart < 1 ||
          r.vstart < 1 || r.hend < r.hstart || r.vend < r.vstart) {
        continue;
      }
      if (std::find(regions.begin(), regions.end(), r) == regions.end()) regions.push_back(r);
    }
    return regions;
  }

  // Pattern sums of one binning, by the pattern value of a bin's first sensor pixel.
  const std::vector<uint32_t> &Sums(int32_t hbin, int32_t vbin) {
    std::vector<uint32_t> &table = sums_[{hbin, vbin}];
    if (table.empty()) {
      table.resize(pattern::kPeriod);
      for (uint32_t s = 0; s < pattern::kPeriod; ++s) {
        table[s] = pattern::Pixel(s, 0, hbin, vbin, 0, 65535);
      }
    }
    return table;
  }

  // Frame numbers (mod 1024) whose pattern over region r, clipped at clip, the pixels are.
  std::set<uint32_t> FramesMatching(const uint16_t *pixels, const RegionInfo &r, uint32_t clip) {
    const std::vector<uint32_t> &sums = Sums(r.hbin, r.vbin);
    const int32_t width = (r.hend - r.hstart + 1) / r.hbin;
    const size_t count = static_cast<size_t>(r.Pixels());
    std::set<uint32_t> frames;
    for (uint32_t f = 0; f < pattern::kPeriod; ++f) {
      bool fits = true;
      for (size_t i = 0; i < count && fits; ++i) {
        const uint32_t x = static_cast<uint32_t>(r.hstart - 1) +
                           static_cast<uint32_t>(i % static_cast<size_t>(width)) * r.hbin;
        const uint32_t y = static_cast<uint32_t>(r.vstart - 1) +
                           static_cast<uint32_t>(i / static_cast<size_t>(width)) * r.vbin;
        fits = pixels[i] == std::min(sums[pattern::SensorPixel(x, y, f)], clip);
      }
      if (fits) frames.insert(f);
    }
    return frames;
  }

  void CheckPixels(const FGInstance &inst, const Vimage &image, std::vector<std::string> *found) {
    if (scene_frames_ || image.pixels == nullptr || image.width < 1 || image.height < 1) {
      chain_ = false;
      return;
    }
    const auto *pixels = static_cast<const uint16_t *>(image.pixels);
    const int64_t count = int64_t{image.width} * image.height;
    // The open read the depth of channel 0; another channel may clip elsewhere.
    const int32_t bits = inst.params.bits_per_channel;
    std::vector<uint32_t> clips = {pattern::Clip(bits)};
    for (int32_t b = 8; b <= 16; ++b) clips.push_back(pattern::Clip(b));
    // Regions of the same size may each fit, for different frame numbers: all of them count.
    std::set<uint32_t> frames;
    bool sized = false;
    for (const RegionInfo &region : RegionsSent()) {
      if (region.Pixels() != count) continue;
      sized = true;
      for (const uint32_t clip : clips) {
        const std::set<uint32_t> matching = FramesMatching(pixels, region, clip);
        frames.insert(matching.begin(), matching.end());
        if (!matching.empty()) break;
      }
    }
    if (frames.empty()) {
      found->push_back("the delivered " + std::to_string(image.width) + "x" +
                       std::to_string(image.height) + " frame is no pattern frame of " +
                       (sized ? "a region the plug-in programmed" : "any region of its size"));
      chain_ = false;
      return;
    }
    if (chain_) {
      bool newer = false;
      for (const uint32_t f : frames) {
        for (const uint32_t prev : last_frames_) {
          const int32_t step = static_cast<int32_t>(pattern::Step(prev, f));
          newer = newer || (step >= 1 && step <= starts_since_);
        }
      }
      if (!newer) {
        found->push_back("the delivered frame is not newer than the one delivered before (" +
                         std::to_string(starts_since_) + " acquisitions started since)");
      }
    }
    last_frames_ = frames;
    starts_since_ = 0;
    // A frame collected after a new region may have been started before it: the same pixels
    // then stand for another frame number, so the chain starts at a frame started after it.
    chain_ = starts_since_region_ > 0;
  }

  FaultShadow &faults_;
  int64_t first_call_ = 0;
  const InstanceInfo *counted_ = nullptr;
  int64_t frames_at_open_ = 0;
  int64_t open_first_call_ = 0;
  bool has_snapshot_ = false;
  bool acquiring_before_ = false;
  InstanceInfo slot_before_{};
  FGOpenParams params_before_{};
  bool scene_frames_ = false;
  // Frame numbers of the last delivered frame, while no region change came between.
  bool chain_ = false;
  std::set<uint32_t> last_frames_;
  int32_t starts_since_ = 0;
  int32_t starts_since_region_ = 0;
  std::map<std::pair<int32_t, int32_t>, std::vector<uint32_t>> sums_;
};

}  // namespace robust

#endif  // EMCCD_TESTS_ROBUST_INVARIANTS_H
