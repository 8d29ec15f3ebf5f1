// Fuzz driver: decodes an input into host calls on instances of the plug-in, with the
// simulator's and the host's faults switched by the input, and checks what must always hold.
#include "FuzzSession.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "robust/Invariants.h"
#include "robust/RobustHarness.h"

namespace fuzz {
namespace {

using velmora::FgHandle;
using velmora::FgPlugin;

#ifdef EMCCD_FUZZ_PLUGIN_PATH
constexpr const char *kPlugin = EMCCD_FUZZ_PLUGIN_PATH;
#else
constexpr const char *kPlugin = robust::kPluginName;
#endif

constexpr int kMaxOperations = 128;
constexpr size_t kMaxText = 48;
constexpr int kCloseAttempts = 3;
// What VProcessErr returns when the input asks the host to replace failed statuses.
constexpr int32_t kProcessErrResult = 7002;
// A grab on a camera that may wait for a trigger is made only with a user time-out this short.
constexpr int32_t kTriggeredGrabTimeout = 20;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every name FGSetParam or FGGetParam answers, the names that only one of them answers, and the
// derived ones; mutations of them are made by the input.
constexpr const char *kNames[] = {
    "binning", "horizontal_binning", "vertical_binning", "image_width", "image_height",
    "start_column", "start_row", "do_prepare_acquisition", "exposure", "grab_timeout",
    "start_async_after_grab_async", "trigger_source", "do_force_trigger", "do_abort_grab",
    "ad_channel", "hs_speed", "vs_speed", "preamp_gain", "em_gain", "em_gain_mode",
    "em_advanced", "baseline_clamp", "set_baseline_clamp", "frame_transfer", "cooler",
    "target_temperature", "shutter_ttl", "shutter_mode", "shutter_closetime",
    "shutter_opentime", "revision", "num_hs_speeds", "num_vs_speeds", "num_ad_channels",
    "temperature", "temperature_status", "bits_per_channel", "cooler_values",
    "em_advanced_values", "frame_transfer_values", "baseline_clamp_values",
    "start_async_after_grab_async_values", "shutter_ttl_values", "shutter_mode_values",
    "trigger_source_values", "em_gain_mode_values", "do_abort_grab_values",
    "do_force_trigger_values", "do_prepare_acquisition_values", "ad_channel_values",
    "available_ad_channels", "hs_speed_values", "available_hs_speeds", "vs_speed_values",
    "available_vs_speeds", "preamp_gain_values", "available_preamp_gains",
    "do_abort_grab_description", "grab_timeout_description",
    "start_async_after_grab_async_description", "acquisition_mode", "acquisition_mode_values",
    "frames_acquired", "frames_delivered", "frames_skipped", "frames_lost", "frame_index",
    "kinetic_cycle", "frame_period", "camera_model", "camera_serial", "camera_type",
    "pixel_width", "pixel_height", "camera_timestamps", "camera_timestamps_values", "frame_time",
    "acquisition_start", "readout_time",
};

constexpr const char *kWords[] = {
    "enable", "disable", "on", "off", "internal", "hardware", "software", "dac_255",
    "dac_4095", "linear", "real", "auto", "open", "close", "low", "high", "", "gray",
    "single_scan", "run_till_abort",
};

// Failure codes only: a "success without effect" would leave out values unwritten, which no
// camera does.
constexpr uint32_t kSdkCodes[] = {
    ATM_ERROR, ATM_NOT_SUPPORTED, ATM_NOT_AVAILABLE, ATM_NO_NEW_DATA, ATM_ACQUIRING, ATM_IDLE,
    ATM_NOT_INITIALIZED, ATM_INVALID_ARGUMENT, ATM_INVALID_SIZE, ATM_TEMP_OFF,
    ATM_TEMP_NOT_STABILIZED, ATM_TEMP_STABILIZED, ATM_TEMP_NOT_REACHED, ATM_TEMP_DRIFT, 0u,
    0xFFFFFFFFu, ATM_GENERAL_ERROR, ATM_ERROR_ACK,
};

// What GetStatus reports for a run the camera ended by itself.
constexpr int kStoppedRunStatuses[] = {
    ATM_BUFFER_FULL, ATM_SPOOL_ERROR, ATM_ACQ_BUFFER, ATM_ERROR_ACK, ATM_KINETIC_TIME_NOT_MET,
    ATM_TEMP_CYCLE, ATM_IDLE,
};

constexpr const char *kModels[] = {"emccd512", "emccd1024", "ccd2048"};
constexpr int kBitDepths[] = {16, 16, 14, 12, 9, 8, 17, 0};
constexpr int32_t kCameraCounts[] = {1, 2, 0, 4, 64, 65, 1000, -1};
constexpr const char *kColorSpaces[] = {"gray", "Gray", "GRAY", "rgb", "", "grayscale"};
constexpr const char *kDevices[] = {"0", "1", "default", "DEVICE:0"};

constexpr int32_t kInts[] = {
    0, 1, -1, 2, 3, 4, 5, 8, 16, 100, 200, 300, 301, -20, -80, 20, 21, 1000, -1000,
    std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
};

constexpr double kReals[] = {
    0.0, -0.0, 0.5, 1.0, 2.0, 2.4, 2.4000000953674316, 3.7, 99.5, 99.4, -1.0, -1.5, -20.7,
    20.5, 1e-3, 1e300, -1e300, 1e-300, 3.0e9, -3.0e9, 1e39, kInf, -kInf, kNaN,
};

constexpr double kDelays[] = {
    0.0, 0.4, 0.5, 20.0, 50.0, 99.5, -1.0, -1.5, 60000.0, 2147483647.0, 3.0e9, -3.0e9,
    1e300, kInf, -kInf, kNaN,
};

constexpr int32_t kQueries[] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 19, 20, 21, 23, 24, -1,
    std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
};

// Reads the input front to back; past its end every read gives zeros.
class InputReader {
 public:
  InputReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t U32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return value;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  double F64() {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | Byte();
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
  }
  // Up to max bytes, ended early by a zero byte or the end of the input.
  std::string Text(size_t max) {
    const size_t length = Byte() % (max + 1);
    std::string text;
    while (text.size() < length && !Empty()) {
      const char c = static_cast<char>(Byte());
      if (c == '\0') break;
      text.push_back(c);
    }
    return text;
  }
  template <typename T, size_t N>
  const T &Pick(const T (&table)[N]) {
    return table[Byte() % N];
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// Letters flipped to the other case where the mask has a bit, cycling through its 8 bits.
std::string MixCase(const char *text, uint8_t mask) {
  std::string mixed = text;
  for (size_t i = 0; i < mixed.size(); ++i) {
    const char c = mixed[i];
    if ((mask >> (i % 8) & 1) == 0) continue;
    if (c >= 'a' && c <= 'z') mixed[i] = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') mixed[i] = static_cast<char>(c - 'A' + 'a');
  }
  return mixed;
}

// A known text as it is, in mixed case, cut short, with something appended, or raw input.
std::string Mutated(InputReader &in, const char *known) {
  switch (in.Byte() % 6) {
    case 0:
    case 1: return known;
    case 2: return MixCase(known, in.Byte());
    case 3: return std::string(known).substr(0, in.Byte() % (std::strlen(known) + 1));
    case 4: return std::string(known) + in.Text(4);
    default: return in.Text(kMaxText);
  }
}

void Touch(const Vcpar &value) {
  if (value.type == VPAR_STRING && value.value.s) {
    volatile size_t length = std::strlen(value.value.s);
    (void)length;
  }
}

void DisarmAll(robust::FaultShadow &faults) {
  faults.DisarmAll(robust::kSdkFunctions);
  robust::DisarmHostFaults();
  VTestSetProcessErrResult(FG_OK);
}

// Settings answered from the instance record alone, without asking the camera: reading them
// changes nothing and moves no fault rule.
constexpr const char *kRecordReadable[] = {
    "ad_channel", "binning", "horizontal_binning", "vertical_binning", "em_gain", "grab_timeout",
    "target_temperature", "shutter_closetime", "shutter_opentime", "exposure", "baseline_clamp",
    "cooler", "em_advanced", "frame_transfer", "em_gain_mode", "shutter_mode", "shutter_ttl",
    "start_async_after_grab_async", "trigger_source",
};

// Settings that keep their old value when the camera refuses the new one; the others record
// the value asked for (the geometry, em_gain, target_temperature, frame_transfer, the shutter
// times) or are actions.
constexpr const char *kKeptWhenRefused[] = {
    "ad_channel", "exposure", "baseline_clamp", "set_baseline_clamp", "cooler", "em_advanced",
    "em_gain_mode", "shutter_mode", "shutter_ttl", "trigger_source",
};

bool IsRefusal(int32_t status) {
  return status == FG_ERR_PARAM_TYPE || status == FG_ERR_PARAM_VALUE ||
         status == FG_ERR_SET_PARAM || status == FG_ERR_GET_PARAM ||
         status == FG_ERR_NOT_AVAILABLE;
}

bool KeepsOldValueWhenRefused(const char *name) {
  for (const char *kept : kKeptWhenRefused) {
    if (strcasecmp(kept, name) == 0) return true;
  }
  return false;
}

// The value a record-backed setting reads back, as text; empty for any other name.
std::string ReadBack(FgHandle &handle, const char *name) {
  const char *canonical = nullptr;
  for (const char *readable : kRecordReadable) {
    if (strcasecmp(readable, name) == 0) canonical = readable;
  }
  if (strcasecmp(name, "set_baseline_clamp") == 0) canonical = "baseline_clamp";
  if (canonical == nullptr) return std::string();
  std::vector<Vcpar> values;
  const int32_t status = handle.GetParam(canonical, &values);
  std::string text = std::string(canonical) + "=" + std::to_string(status);
  for (const Vcpar &value : values) {
    if (value.type == VPAR_INT) text += " i:" + std::to_string(value.value.i);
    if (value.type == VPAR_REAL) text += " r:" + std::to_string(value.value.d);
    if (value.type == VPAR_STRING) text += std::string(" s:") + (value.value.s ? value.value.s : "(null)");
  }
  return text;
}

class Driver {
 public:
  Driver(FgPlugin &plugin, const uint8_t *data, size_t size)
      : plugin_(plugin),
        in_(data, size),
        handles_{std::make_unique<FgHandle>(plugin), std::make_unique<FgHandle>(plugin)},
        invariants_(faults_) {}

  std::string Run() {
    Configure();
    const int64_t baseline = VTestLiveBlocks();
    for (int op = 0; op < kMaxOperations && !in_.Empty(); ++op) Operate();
    Finish(baseline);
    return problems_;
  }

 private:
  void Problem(const std::string &text) { problems_ += text + "\n"; }
  void Problems(const std::string &what, const std::vector<std::string> &found) {
    for (const std::string &finding : found) Problem(what + ": " + finding);
  }

  void Check(const std::string &what, int32_t status, bool from_new_image = false) {
    if (trace_) std::fprintf(stderr, "fuzz: %s -> %d\n", what.c_str(), status);
    if (robust::IsPluginStatus(status) || status == robust::kInjectedHostStatus ||
        status == kProcessErrResult) {
      return;
    }
    // VNewImage's own refusal is passed on as it came.
    if (from_new_image && (status == VHOST_ERR_ARGUMENT || status == VHOST_ERR_NO_MEMORY)) return;
    Problem(what + " returned " + std::to_string(status));
  }

  void CheckImagePart(const std::string &what, int i) {
    if (!handles_[i]->IsOpen()) return;
    const std::string part = robust::ImagePartProblem(handles_[i]->Record());
    if (!part.empty()) Problem("after " + what + ": " + part);
  }

  // The camera, and the host's flags, as the input's first bytes choose them.
  void Configure() {
    SimReset();
    SimSetTimeScale(0.0);
    SimSelectModel(in_.Pick(kModels));
    width_ = 1 + in_.Byte() % 80;
    height_ = 1 + in_.Byte() % 64;
    SimSetSensor(width_, height_);
    SimSetBitDepth(in_.Pick(kBitDepths));
    SimSetCameraCount(in_.Pick(kCameraCounts));
    const uint8_t flags = in_.Byte();
    // Every read is a statement of its own: the order in which a call's arguments are
    // evaluated differs between compilers, and the replay must decode as the fuzzer did.
    if (flags & 1) {
      const int low = in_.Byte() % 4;
      const int high = static_cast<int>(in_.U32() % 5000);
      SimSetEMGainRange(low, high);
    }
    if (flags & 2) {
      const int low = -static_cast<int>(in_.Byte());
      const int high = in_.Byte() % 40;
      SimSetTemperatureRange(low, high);
    }
    SimSetFrameMode(flags >> 2 & 1);
    faults_.Reset();
    invariants_.Reset((flags >> 2 & 1) != 0);
    VTestReset();
    VDoLowError = flags >> 3 & 1;
    VTraceMemory = flags >> 4 & 1;
    VROInfo.spy_on = flags >> 5 & 1;
    VROInfo.spy_proc = flags >> 6 & 1;
  }

  int32_t PickResolution(int32_t size) {
    const int32_t choices[] = {1, 2, 3, 4, 0, 5, -1, size, size / 2, size / 4, in_.I32()};
    return in_.Pick(choices);
  }
  int32_t PickSize(int32_t size) {
    const int32_t choices[] = {0, 1, size, size - 1, size + 1, size / 2, in_.I32()};
    return in_.Pick(choices);
  }
  int32_t PickStart(int32_t size) {
    const int32_t choices[] = {0, 1, size / 2, size - 1, size, -1, in_.I32()};
    return in_.Pick(choices);
  }

  double PickDelay() { return in_.Byte() % 4 == 0 ? in_.F64() : in_.Pick(kDelays); }

  Vcpar PickValue(std::string *text) {
    Vcpar value{};
    switch (in_.Byte() % 5) {
      case 0:
        value.type = VPAR_INT;
        value.value.i = in_.Byte() % 3 == 0 ? in_.I32() : in_.Pick(kInts);
        break;
      case 1:
        value.type = VPAR_REAL;
        value.value.d = in_.Byte() % 3 == 0 ? in_.F64() : in_.Pick(kReals);
        break;
      case 2:
      case 3:
        *text = Mutated(in_, in_.Pick(kWords));
        value.type = VPAR_STRING;
        value.value.s = text->c_str();
        break;
      default:
        // A type code the host does not define, over an integer's bits.
        value.type = in_.Byte();
        value.value.i = in_.I32();
        if (value.type == VPAR_STRING) value.type = 0;
        break;
    }
    return value;
  }

  // A grab on a camera that may wait for a trigger nobody sends would wait out its whole
  // time-out, or for ever; the driver makes it only when the host's own time-out is short.
  bool GrabIsBounded(int i) {
    if (internal_[i]) return true;
    std::vector<Vcpar> values;
    if (handles_[i]->GetParam("grab_timeout", &values) != FG_OK || values.empty()) return false;
    const int32_t timeout = values[0].value.i;
    return timeout >= 0 && timeout <= kTriggeredGrabTimeout;
  }

  void Open(int i) {
    FgHandle &handle = *handles_[i];
    if (handle.IsOpen()) return;
    FGOpenParams params = plugin_.Defaults();
    const uint8_t mask = in_.Byte();
    if (mask & 1) params.horizontal_resolution = PickResolution(width_);
    if (mask & 2) params.vertical_resolution = PickResolution(height_);
    if (mask & 4) params.image_width = PickSize(width_);
    if (mask & 8) params.image_height = PickSize(height_);
    if (mask & 16) {
      params.start_column = PickStart(width_);
      params.start_row = PickStart(height_);
    }
    if (mask & 32) std::snprintf(params.color_space, FG_TEXT_LEN, "%s", in_.Pick(kColorSpaces));
    params.external_trigger = mask >> 6 & 1;
    if (mask & 128) std::snprintf(params.device, FG_TEXT_LEN, "%s", in_.Pick(kDevices));
    // The clean-up of a failed open ignores the statuses of its releases, so a release the
    // host refuses there is lost by design; release faults are aimed at FGClose only.
    VTestFail("VXFree", 0, 0, 0);
    const bool other_open = handles_[1 - i]->IsOpen();
    invariants_.Before(nullptr);
    const int32_t status = handle.Open(params);
    invariants_.After();
    if (status == FG_OK) invariants_.Opened();
    if (status == velmora::kNoInstanceSlot) {
      if (!other_open) Problem("open refused a slot with no instance open");
      return;
    }
    Check("open", status);
    if (status == FG_OK) internal_[i] = params.external_trigger == 0;
    CheckImagePart("open", i);
  }

  void SetParam(int i) {
    const std::string name = Mutated(in_, in_.Pick(kNames));
    std::string text;
    const Vcpar value = PickValue(&text);
    FgHandle &handle = *handles_[i];
    const std::string before = ReadBack(handle, name.c_str());
    invariants_.Before(&handle.Record());
    const int32_t status = handle.SetParam(name.c_str(), value);
    invariants_.After();
    Check("set " + name, status);
    CheckImagePart("set " + name, i);
    Problems("set " + name, invariants_.AfterSetting(status, &handle.Record()));
    Problems("set " + name, invariants_.AfterCounts());
    if (IsRefusal(status) && (status == FG_ERR_PARAM_TYPE || status == FG_ERR_PARAM_VALUE ||
                              KeepsOldValueWhenRefused(name.c_str()))) {
      const std::string after = ReadBack(handle, name.c_str());
      if (after != before) {
        Problem("set " + name + " refused with " + std::to_string(status) + " but reads back " +
                after + ", was " + before);
      }
    }
    if (status == FG_OK && strcasecmp(name.c_str(), "trigger_source") == 0 &&
        value.type == VPAR_STRING) {
      internal_[i] = strcasecmp(value.value.s, "internal") == 0;
    }
  }

  void GetParam(int i) {
    const std::string name = Mutated(in_, in_.Pick(kNames));
    std::vector<Vcpar> values;
    invariants_.Before(&handles_[i]->Record());
    Check("get " + name, handles_[i]->GetParam(name.c_str(), &values));
    invariants_.After();
    Problems("get " + name, invariants_.AfterCounts());
    for (const Vcpar &value : values) Touch(value);
  }

  void Info() {
    const int32_t query = in_.Byte() % 4 == 0 ? in_.I32() : in_.Pick(kQueries);
    // The operator layer releases the list itself and does not retry; FGInfo releases nothing,
    // so a release fault armed now could only hit the host's own release.
    VTestFail("VXFree", 0, 0, 0);
    std::string text;
    std::vector<Vcpar> values;
    invariants_.Before(nullptr);
    Check("info " + std::to_string(query), plugin_.Info(query, &text, &values));
    invariants_.After();
    for (const Vcpar &value : values) Touch(value);
  }

  void InjectFault() {
    switch (in_.Byte() % 5) {
      case 0: {
        const char *function = in_.Pick(robust::kSdkFunctions);
        const uint32_t code = in_.Pick(kSdkCodes);
        const int32_t skip = in_.Byte() % 4;
        const int32_t counts[] = {1, 2, -1};
        faults_.Fail(function, code, skip, in_.Pick(counts));
        break;
      }
      case 1: {
        const int64_t nth = 1 + in_.Byte() % 24;
        faults_.FailNthCall(nth, in_.Pick(kSdkCodes));
        break;
      }
      case 2: {
        const int32_t skip = in_.Byte() % 8;
        VTestFail(in_.Pick(robust::kHostServices), robust::kInjectedHostStatus, skip, 1);
        break;
      }
      case 3: VTestSetProcessErrResult(in_.Byte() & 1 ? kProcessErrResult : FG_OK); break;
      default: {
        const uint8_t flags = in_.Byte();
        VDoLowError = flags & 1;
        VTraceMemory = flags >> 1 & 1;
        VROInfo.spy_on = flags >> 2 & 1;
        VROInfo.spy_proc = flags >> 3 & 1;
        // The camera ends its run by itself, as a real one may. A single scan that stopped
        // would make its grab wait out the whole time-out.
        if ((flags & 0x10) != 0 && Streaming()) {
          SimStopRun(kStoppedRunStatuses[(flags >> 5) % std::size(kStoppedRunStatuses)]);
        }
        break;
      }
    }
  }

  bool Streaming() const {
    for (const std::unique_ptr<FgHandle> &handle : handles_) {
      if (handle->IsOpen() &&
          robust::SlotOfRecord(handle->Record()).acquisition_mode == ATM_ACQ_MODE_RUN_TILL_ABORT) {
        return true;
      }
    }
    return false;
  }

  void Operate() {
    const uint8_t op = in_.Byte();
    const int i = op >> 7;
    FgHandle &handle = *handles_[i];
    FGClass &cls = plugin_.Record();
    int32_t count = 0;
    switch (op % 16) {
      case 0: Open(i); return;
      case 1:
        if (handle.IsOpen()) {
          invariants_.Before(&handle.Record());
          Check("close", handle.Close());
          Problems("close", invariants_.AfterClose());
          Problems("close", invariants_.AfterCounts());
        }
        return;
      case 9: Info(); return;
      case 12: InjectFault(); return;
      case 13: DisarmAll(faults_); return;
      default: break;
    }
    if (!handle.IsOpen()) return;
    switch (op % 16) {
      case 2:
        if (GrabIsBounded(i)) {
          invariants_.Before(&handle.Record());
          const int32_t status = handle.Grab(&image_);
          Check("grab", status, true);
          Problems("grab", invariants_.AfterGrab(status, handle.Record(), image_));
          Problems("grab", invariants_.AfterCounts());
        }
        break;
      case 3: {
        const double delay = PickDelay();
        invariants_.Before(&handle.Record());
        const int32_t status = handle.GrabStartAsync(delay);
        Check("start async", status);
        Problems("start async", invariants_.AfterStartAsync(status));
        Problems("start async", invariants_.AfterCounts());
        break;
      }
      case 4: {
        const double delay = PickDelay();
        if (GrabIsBounded(i)) {
          invariants_.Before(&handle.Record());
          const int32_t status = handle.GrabAsync(delay, &image_);
          Check("async grab", status, true);
          Problems("async grab", invariants_.AfterGrab(status, handle.Record(), image_));
          Problems("async grab", invariants_.AfterCounts());
        }
        break;
      }
      case 5:
        Check("grab extended", cls.grab_extended(plugin_.Proc(), &handle.Record(), nullptr,
                                                 nullptr, nullptr, nullptr, &count));
        break;
      case 6:
        Check("grab extended async",
              cls.grab_extended_async(plugin_.Proc(), &handle.Record(), PickDelay(), nullptr,
                                      nullptr, nullptr, nullptr, &count));
        break;
      case 7:
      case 10:
      case 14: SetParam(i); break;
      case 8:
      case 15: GetParam(i); break;
      default:
        Check("no-op", cls.no_op(plugin_.Proc(), &handle.Record(), nullptr, nullptr, nullptr, 0));
        Check("zero count", cls.zero_count(plugin_.Proc(), &handle.Record(), nullptr, nullptr,
                                           nullptr, &count));
        if (count != 0) Problem("FGZeroCount left the count at " + std::to_string(count));
        break;
    }
  }

  // With every fault off, the SDK's rules included, every instance closes, the session ends
  // as it must, and nothing the input did is left allocated.
  void Finish(int64_t baseline) {
    DisarmAll(faults_);
    for (std::unique_ptr<FgHandle> &handle : handles_) {
      for (int attempt = 0; attempt < kCloseAttempts && handle->IsOpen(); ++attempt) {
        handle->Close();
      }
      if (handle->IsOpen()) Problem("an instance does not close with every fault off");
    }
    if (!handles_[0]->IsOpen() && !handles_[1]->IsOpen()) {
      Problems("after the last close", invariants_.AfterLastClose());
    }
    if (VTestLiveBlocks() != baseline) {
      Problem(std::to_string(VTestLiveBlocks() - baseline) + " blocks left allocated");
    }
    if (VTestBadFrees() != 0) {
      Problem(std::to_string(VTestBadFrees()) + " releases of blocks that were not live");
    }
    VTraceMemory = 0;
    VROInfo.spy_on = 0;
    VROInfo.spy_proc = 0;
  }

  FgPlugin &plugin_;
  InputReader in_;
  std::unique_ptr<FgHandle> handles_[2];
  robust::FaultShadow faults_;
  robust::InvariantChecker invariants_;
  bool internal_[2] = {true, true};
  int32_t width_ = 1;
  int32_t height_ = 1;
  std::string problems_;
  // EMCCD_FUZZ_TRACE set: every call and its status go to stderr, to read what an input does.
  const bool trace_ = std::getenv("EMCCD_FUZZ_TRACE") != nullptr;
  // The host recycles one image block across inputs, as its operators do.
  static Vimage image_;
};

Vimage Driver::image_{};

}  // namespace

std::string RunInput(const uint8_t *data, size_t size) {
  static FgPlugin *plugin = [] {
    std::string error;
    FgPlugin *loaded = FgPlugin::Load(kPlugin, &error);
    if (!loaded) {
      std::fprintf(stderr, "fuzz: %s\n", error.c_str());
      std::abort();
    }
    return loaded;
  }();
  Driver driver(*plugin, data, size);
  return driver.Run();
}

}  // namespace fuzz
