// Simulator answers as the SDK documents them, one row per function and state.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "SimTestSupport.h"

namespace {

// The codes are held as uint32_t, the type in which a row's answer and its documented code are
// compared.
constexpr uint32_t kOk = ATM_SUCCESS;
constexpr uint32_t kNoData = ATM_NO_NEW_DATA;
constexpr uint32_t kAcquiring = ATM_ACQUIRING;
// What a row's call answers when the call itself broke the documented behaviour (a value
// written, a cycle changed); no SDK code is 0.
constexpr uint32_t kBroken = 0;

using std::chrono::milliseconds;

// A camera that exposes for 100 s on the real clock.
void Exposing() {
  // The test opens its camera on the instant clock, where a scan completes at once; real speed has
  // to be set before the start, or there would be no exposure left to catch.
  SimSetTimeScale(1);
  // 100 s outlasts the longest time bound in the table (5000 ms), so the camera is still exposing
  // when the row's call is made.
  ASSERT_EQ(SetExposureTime(100.0f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
}

// An abort answers success only while something is running. On an idle camera it answers ATM_IDLE,
// so the exposure has to come first or the assertion fails.
void Aborted() {
  Exposing();
  ASSERT_EQ(AbortAcquisition(), kOk);
}

// A single scan the instant clock completed at once, never fetched.
void Completed() { ASSERT_EQ(StartAcquisition(), kOk); }

// The wait takes the single event the scan left behind, so a later wait has nothing to find and
// runs to its time-out.
void CompletedAndWaitedFor() {
  Completed();
  ASSERT_EQ(WaitForAcquisition(), kOk);
}

// For rows that ask a freshly opened camera. The test calls arrange without a null check, so such
// a row still needs a function here.
void Nothing() {}

// Back to the state before Initialize.
void NotInitialised() { ASSERT_EQ(ShutDown(), kOk); }

// Metadata goes on before the start for two reasons: the setting at the start decides whether
// times are recorded, and SetMetaData is refused while the camera acquires.
void ExposingWithMetadata() {
  ASSERT_EQ(SetMetaData(1), kOk);
  Exposing();
}

// Same order as above: a scan started with metadata off would record no time for image 1, and
// GetMetaDataInfo would answer ATM_NO_NEW_DATA.
void CompletedWithMetadata() {
  ASSERT_EQ(SetMetaData(1), kOk);
  Completed();
}

// A frame completed a moment ago on a camera that stays busy lag_ms after each frame.
void JustCompletedWithLagOf(int lag_ms) {
  // At scale 1 the lag passes in real milliseconds, so LagOver can outlast it with an ordinary
  // sleep.
  SimSetTimeScale(1);
  SimSetIdleLag(lag_ms);
  ASSERT_EQ(SetExposureTime(0.001f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  // The wait returns when the frame completes, so the row's call follows at the start of the lag.
  // The 5 s limit turns a frame that never comes into a failure instead of a hang.
  ASSERT_EQ(WaitForAcquisitionTimeOut(5000), kOk);
}

// The lag of a USB camera; the lag is long enough that a late wake-up of the test on a loaded
// machine still makes its call inside it.
void JustCompletedWithLag() { JustCompletedWithLagOf(500); }

void JustCompletedWithoutLag() { JustCompletedWithLagOf(0); }

// The sleep begins after the frame completed, so 30 ms covers the 20 ms lag with 10 ms to spare.
void LagOver() {
  JustCompletedWithLagOf(20);
  std::this_thread::sleep_for(milliseconds(30));
}

void SoftwareTriggerIdle() { ASSERT_EQ(SetTriggerMode(ATM_TRIGGER_SOFTWARE), kOk); }

// The acquisition mode stays at single scan. The last assertion proves that the camera is waiting
// for a trigger even on the instant clock; if it were idle, SendSoftwareTrigger would have a
// different reason to refuse (ATM_IDLE).
void SoftwareTriggerArmed() {
  SoftwareTriggerIdle();
  ASSERT_EQ(StartAcquisition(), kOk);
  ASSERT_EQ(SimIsAcquiring(), 1);
}

// The trigger mode is left as Open set it and the camera is busy, so a refused software trigger is
// due to the mode and not to an idle camera.
void InternalTriggerExposing() { Exposing(); }

// Calls a blocking wait on this thread while another cancels it once it sleeps.
template <typename Wait>
uint32_t Cancelled(Wait wait) {
  // The cancel is held back until the other thread is seen waiting, because a cancel sent earlier
  // could find no wait to end.
  std::thread canceller([] {
    if (AwaitWaitInProgress()) CancelWait();
  });
  const uint32_t code = wait();
  // The join has to come before the return: destroying a std::thread that is still joinable
  // terminates the program.
  canceller.join();
  return code;
}

uint32_t UnlimitedWaitCancelled() {
  return Cancelled([] { return WaitForAcquisition(); });
}
uint32_t LongWaitCancelled() {
  // The time-out of 10 s is twice the row's upper bound of 5 s, so a wait that ignored the cancel
  // and ran to its end would fail the row on time, even though its code would be the same.
  return Cancelled([] { return WaitForAcquisitionTimeOut(10000); });
}

// 12345 is a marker no real reading would give. If it has changed, the refused call wrote a
// temperature and the row gets kBroken instead of the code.
uint32_t TemperatureWithoutValue() {
  int temperature = 12345;
  const uint32_t code = GetTemperature(&temperature);
  return temperature == 12345 ? code : kBroken;
}

// Checks the value together with the code: 20 degrees is the simulator's ambient temperature, and
// any other reading gives kBroken. It serves an idle camera and one that can be read while it
// acquires.
uint32_t TemperatureAtAmbient() {
  int temperature = 12345;
  const uint32_t code = GetTemperature(&temperature);
  return temperature == 20 ? code : kBroken;
}

// Needs the real clock, which the row's arrange step sets, so that the sleep of 1.1 s gives the
// sensor time to cool. The reading is a whole number, so it has to reach 19 or less to count as
// below 20.
uint32_t TemperatureAfterCoolerOn() {
  EXPECT_EQ(CoolerON(), kOk);
  std::this_thread::sleep_for(milliseconds(1100));
  int temperature = 12345;
  const uint32_t code = GetTemperature(&temperature);
  return temperature < 20 ? code : kBroken;
}

uint32_t HeadModel() {
  char name[ATM_HEAD_MODEL_LENGTH] = {};
  return GetHeadModel(name);
}

uint32_t SerialNumber() {
  int serial = 0;
  return GetCameraSerialNumber(&serial);
}

uint32_t PixelSize() {
  float x = 0, y = 0;
  return GetPixelSize(&x, &y);
}

// The record starts zeroed apart from ulSize. With size 0 the call should refuse, and a
// ulSetFunctions that is no longer 0 then shows that it wrote to the record anyway, which becomes
// kBroken. A successful call passes its code through unchecked.
uint32_t CapabilitiesSized(uint32_t size) {
  AndorCapabilities caps{};
  caps.ulSize = size;
  const uint32_t code = GetCapabilities(&caps);
  return code != kOk && caps.ulSetFunctions != 0 ? kBroken : code;
}

uint32_t Capabilities() { return CapabilitiesSized(sizeof(AndorCapabilities)); }

// Image 1's time: under the internal trigger the sensor's clean after the start.
uint32_t FirstImageTime() {
  SYSTEMTIME start{};
  float ms = -1;
  const uint32_t code = GetMetaDataInfo(&start, &ms, 1);
  float keep_clean = 0;
  // Refusals skip these checks and go back to the row as they are. On success the time must match
  // the clean to within 0.001 ms: a clean of 0.002 s means 2 ms. The zeroed record has year 0, so
  // the year test fails if the start was not filled in. GetKeepCleanTime stands first because the
  // comparison after it uses its result.
  if (code == kOk && (GetKeepCleanTime(&keep_clean) != kOk ||
                      std::fabs(ms - keep_clean * 1000.0f) > 1e-3f || start.wYear < 2020)) {
    return kBroken;
  }
  return code;
}

// Relies on the single scan mode of a newly opened camera. The cycle is read on both sides of the
// switch and compared exactly, since a setting without effect should give the identical number.
uint32_t FrameTransferKeepsTheCycle() {
  float exposure = 0, accumulate = 0, before = 0, after = 0;
  EXPECT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &before), kOk);
  const uint32_t code = SetFrameTransferMode(1);
  EXPECT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &after), kOk);
  return before == after ? code : kBroken;
}

// Run till abort on the instant clock, where each wait completes an image: images 1 and 2.
void Streaming() {
  // The mode is set before the start because the camera refuses settings while it acquires.
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  // Rows depend on there being exactly two images: the range 1 to 2 can be fetched, while image 3
  // is not yet acquired.
  ASSERT_EQ(WaitForAcquisition(), kOk);
  ASSERT_EQ(WaitForAcquisition(), kOk);
}

// Images 1 to 10 through a circular buffer of 4.
void StreamedPastTheBuffer() {
  SimSetCircularBufferSize(4);
  Streaming();
  // Two images from Streaming and eight here make ten. A buffer of 4 then holds 7 to 10, so image
  // 6 is the newest one lost, and the range 6 to 7 fails on its first image alone.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(WaitForAcquisition(), kOk);
}

// The run stopped by itself with GetStatus code `status`.
template <int status>
void RunStopped() {
  // The status is a template argument and not a parameter, so that each RunStopped<code> is a
  // function without arguments and fits the arrange pointer of a row.
  Streaming();
  SimStopRun(status);
}

// The run has already ended, so the abort answers ATM_IDLE and not success. It still has an
// effect: GetStatus reports the stop code before it and idle after it.
void RunStoppedThenAborted() {
  RunStopped<ATM_BUFFER_FULL>();
  ASSERT_EQ(AbortAcquisition(), static_cast<uint32_t>(ATM_IDLE));
}

// A single scan whose camera stopped answering while it exposed.
void ScanStopped() {
  // The 100 s exposure on the real clock guarantees that the scan is unfinished when it is
  // stopped; on the instant clock it would already have completed.
  Exposing();
  SimStopRun(ATM_ERROR_ACK);
}

// Within the settling after an abort; long enough for a test woken late on a loaded machine.
void Settling() {
  // The settling time is set before the abort that starts it. Until it ends the camera counts as
  // acquiring for status, settings and starts, although another abort answers ATM_IDLE.
  SimSetAbortSettle(500);
  Aborted();
}

// The settling of a camera that settles for 20 ms has ended: GetStatus reports idle again.
void Settled() {
  SimSetAbortSettle(20);
  Aborted();
  const auto start = std::chrono::steady_clock::now();
  // Starting from ATM_ACQUIRING makes the loop ask at least once. After 10 s it gives up, and the
  // assertion below reports the status it was stuck on.
  int status = ATM_ACQUIRING;
  while (status == ATM_ACQUIRING && SecondsSince(start) < 10) ASSERT_EQ(GetStatus(&status), kOk);
  ASSERT_EQ(status, ATM_IDLE);
}

// Exposure 0.5 s set before a change of the acquisition mode.
void LongExposure() { ASSERT_EQ(SetExposureTime(0.5f), kOk); }

// Leaves 0.5 s set, well away from the default of 0.01 s, so that a reset and a kept exposure
// cannot be confused.
void LongExposureModeResets() {
  SimSetModeResetsExposure(1);
  LongExposure();
}

// The call's answer if the exposure afterwards is `seconds`.
uint32_t WithExposure(uint32_t code, float seconds) {
  // The mode change is written as the argument for code, so it has already run when this body
  // reads the exposure back. Exact comparison works because the expected seconds are the same
  // float values as the ones set, such as 0.5f.
  float exposure = 0, accumulate = 0, kinetic = 0;
  EXPECT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), kOk);
  return exposure == seconds ? code : kBroken;
}

// Turns the status that GetStatus writes through its pointer into the row's answer. The documented
// code of such a row is therefore a status like ATM_BUFFER_FULL, and kBroken means the query
// itself failed.
uint32_t StatusCode() {
  int status = 0;
  const uint32_t code = GetStatus(&status);
  return code == kOk ? static_cast<uint32_t>(status) : kBroken;
}

// One size serves both the allocation and the call, so the call is always told the true length of
// the buffer. Asking for images 1 to 2 with kFrame passes 262144 pixels where the range needs
// 524288, which has to be refused.
uint32_t FetchImages(int32_t first, int32_t last, uint32_t size) {
  std::vector<uint16_t> images(size);
  int32_t valid_first = 0, valid_last = 0;
  return GetImages16(first, last, images.data(), size, &valid_first, &valid_last);
}

// Pixels in a full, unbinned frame of the emccd512 model: 262144.
constexpr uint32_t kFrame = 512 * 512;

// The model's max_exposure (30 s in the row's model), as the SDK reports it.
uint32_t MaximumExposureOfTheModel() {
  float seconds = 0;
  const uint32_t code = GetMaximumExposure(&seconds);
  return seconds == 30.0f ? code : kBroken;
}

// The call's answer if *value came out as expected (within single precision).
uint32_t WithValue(uint32_t code, float value, float expected) {
  // The tolerance is 1e-6 s for expected values up to 1 s and one part in a million above that.
  // For a clean of 0.002 s, a reading of 0.0020005 passes and 0.002002 does not.
  return std::fabs(value - expected) <= 1e-6f * std::max(1.0f, expected) ? code : kBroken;
}

// The initial -1 lies far outside the tolerance of any expected time, so a call that succeeds
// without writing a value becomes kBroken.
uint32_t KeepCleanTime(float expected) {
  float seconds = -1;
  const uint32_t code = GetKeepCleanTime(&seconds);
  return WithValue(code, seconds, expected);
}

// Compares two figures from the simulator, the SDK call's and SimReadoutTime's, so no readout time
// is written down here and the row holds for whatever settings its arrange step made.
uint32_t ReadOutTimeIsTheSimulators() {
  float seconds = -1;
  const uint32_t code = GetReadOutTime(&seconds);
  return WithValue(code, seconds, static_cast<float>(SimReadoutTime()));
}

void FrameTransferOn() { ASSERT_EQ(SetFrameTransferMode(1), kOk); }

// Software trigger mode set, then frame transfer switched on, and a run started.
void SoftwareTriggerThenFrameTransferRunning() {
  // Run till abort is needed because a software trigger during a single scan is refused with the
  // same ATM_INVALID_MODE, which would hide the refusal these rows are about.
  ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), kOk);
  // The trigger mode has to come before frame transfer. In the opposite order a camera that cannot
  // combine them refuses SetTriggerMode with ATM_INVALID_ARGUMENT, and the run would never start.
  ASSERT_EQ(SetTriggerMode(ATM_TRIGGER_SOFTWARE), kOk);
  FrameTransferOn();
  ASSERT_EQ(StartAcquisition(), kOk);
}

// An external trigger line pulsing every millisecond, a short exposure, started at once.
void ExternalTriggerFastLine(int acquisition_mode) {
  // Pulses come every 1 ms but the camera takes 100 ms to arm. If it accepted pulses before it was
  // armed, the first image would be done after a few milliseconds and the row's lower bound of 100
  // ms would catch it.
  SimSetTimeScale(1);
  SimSetTriggerArming(100);
  ASSERT_EQ(SetTriggerMode(ATM_TRIGGER_EXTERNAL), kOk);
  SimSetExternalTriggerRate(1000);
  ASSERT_EQ(SetExposureTime(0.001f), kOk);
  ASSERT_EQ(SetAcquisitionMode(acquisition_mode), kOk);
  // One image per transfer, so the time measured is that of a single image and not of a batch.
  ASSERT_EQ(SetDMAParameters(1, 0), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
}

// The buffer really holds the one extra pixel that is announced, so the size is wrong only in
// relation to the frame.
uint32_t FetchWrongSize() {
  std::vector<uint16_t> frame(512 * 512 + 1);
  return GetMostRecentImage16(frame.data(), 512 * 512 + 1);
}

// A camera model file in the test's temporary directory.
std::string ModelFile(const char *name, const char *text) {
  // An unset and an empty TMPDIR both fall back to /tmp. The process id in the file name keeps
  // test processes that run side by side from overwriting each other's model.
  const char *dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + name +
                     "." + std::to_string(getpid()) + ".model";
  FILE *file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return path;
  std::fputs(text, file);
  std::fclose(file);
  return path;
}

// One row of the table: open the model, run arrange, then time call and compare its answer with
// documented. Both steps are plain function pointers, so a lambda used in a row cannot capture
// anything.
struct AnswerCase {
  const char *function;
  const char *state;
  uint32_t documented;
  const char *model;
  // Returns void because the ASSERT macros of GoogleTest can only be used in functions that do;
  // call returns a value, so its helpers use EXPECT or answer kBroken.
  void (*arrange)();
  uint32_t (*call)();
  int min_ms;  // the answer takes at least this long (a wait that runs to its end)
  int max_ms;  // and at most this long; 0: no bound checked
};

// GoogleTest finds this by its name and prints the row's function and state when a test fails,
// instead of the raw bytes of the struct.
void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.function << " | " << c.state; }

// Wraps an SDK call so that it runs when the row is tested and not when the table is built. The
// cast fixes the return type, which must be exactly uint32_t for the lambda to convert to the
// row's pointer.
#define CALL(expression) [] { return static_cast<uint32_t>(expression); }

// The last two numbers bound the call's time in ms. A pair of 40 and 5000 belongs to a wait that
// must run to its 40 ms time-out; 0 and 1000 beside a 10 s time-out shows that the wait found its
// event at once; 0 and 0 leave the time unchecked.
const AnswerCase kAnswers[] = {
    {"AbortAcquisition", "idle", ATM_IDLE, "emccd512", Nothing, CALL(AbortAcquisition()), 0, 0},
    {"AbortAcquisition", "after an abort", ATM_IDLE, "emccd512", Aborted,
     CALL(AbortAcquisition()), 0, 0},
    {"AbortAcquisition", "single scan completed, frame not fetched", ATM_IDLE, "emccd512",
     Completed, CALL(AbortAcquisition()), 0, 0},
    {"AbortAcquisition", "exposing", kOk, "emccd512", Exposing, CALL(AbortAcquisition()), 0, 0},
    {"WaitForAcquisitionTimeOut", "nothing started", kNoData, "emccd512", Nothing,
     CALL(WaitForAcquisitionTimeOut(40)), 40, 5000},
    {"WaitForAcquisitionTimeOut", "after an abort", kNoData, "emccd512", Aborted,
     CALL(WaitForAcquisitionTimeOut(40)), 40, 5000},
    {"WaitForAcquisitionTimeOut", "the event was taken by an earlier wait", kNoData, "emccd512",
     CompletedAndWaitedFor, CALL(WaitForAcquisitionTimeOut(40)), 40, 5000},
    {"WaitForAcquisition", "nothing started, until CancelWait", kNoData, "emccd512", Nothing,
     UnlimitedWaitCancelled, 0, 5000},
    {"WaitForAcquisition", "after an abort, until CancelWait", kNoData, "emccd512", Aborted,
     UnlimitedWaitCancelled, 0, 5000},
    {"WaitForAcquisition", "scan completed before the call", kOk, "emccd512", Completed,
     CALL(WaitForAcquisition()), 0, 1000},
    {"WaitForAcquisitionTimeOut", "scan completed before the call", kOk, "emccd512", Completed,
     CALL(WaitForAcquisitionTimeOut(10000)), 0, 1000},
    {"CancelWait", "a thread waits with a long time-out", kNoData, "emccd512", Exposing,
     LongWaitCancelled, 0, 5000},
    {"GetMostRecentImage16", "pixel count not that of the frame", ATM_INVALID_SIZE, "emccd512",
     Completed, FetchWrongSize, 0, 0},
    {"StartAcquisition", "within the idle lag after a frame", kAcquiring, "ccd2048",
     JustCompletedWithLag, CALL(StartAcquisition()), 0, 0},
    {"PrepareAcquisition", "within the idle lag after a frame", kAcquiring, "ccd2048",
     JustCompletedWithLag, CALL(PrepareAcquisition()), 0, 0},
    {"StartAcquisition", "after the idle lag", kOk, "ccd2048", LagOver, CALL(StartAcquisition()),
     0, 0},
    {"StartAcquisition", "right after a frame, idle lag 0", kOk, "ccd2048",
     JustCompletedWithoutLag, CALL(StartAcquisition()), 0, 0},
    {"SetEMCCDGain", "acquiring", kAcquiring, "emccd512", Exposing, CALL(SetEMCCDGain(0)), 0, 0},
    {"SetTemperature", "acquiring", kAcquiring, "emccd512", Exposing, CALL(SetTemperature(-20)),
     0, 0},
    {"CoolerON", "acquiring", kAcquiring, "emccd512", Exposing, CALL(CoolerON()), 0, 0},
    {"CoolerOFF", "acquiring", kAcquiring, "emccd512", Exposing, CALL(CoolerOFF()), 0, 0},
    {"SetShutter", "acquiring", kAcquiring, "emccd512", Exposing, CALL(SetShutter(1, 0, 0, 0)),
     0, 0},
    {"SetCoolerMode", "acquiring", kAcquiring, "emccd512", Exposing, CALL(SetCoolerMode(1)), 0,
     0},
    {"GetTemperatureRange", "acquiring", kAcquiring, "emccd512", Exposing, [] {
       // CALL takes a single expression, so calls that need variables to write to are spelled out
       // as lambdas, here and in the rows below.
       int low = 0, high = 0;
       return GetTemperatureRange(&low, &high);
     }, 0, 0},
    {"GetAcquisitionTimings", "acquiring", kAcquiring, "emccd512", Exposing, [] {
       float e = 0, a = 0, k = 0;
       return GetAcquisitionTimings(&e, &a, &k);
     }, 0, 0},
    {"GetVSSpeed", "acquiring", kAcquiring, "emccd512", Exposing, [] {
       float speed = 0;
       return GetVSSpeed(0, &speed);
     }, 0, 0},
    {"GetNumberPreAmpGains", "acquiring", kAcquiring, "emccd512", Exposing, [] {
       int n = 0;
       return GetNumberPreAmpGains(&n);
     }, 0, 0},
    {"GetPreAmpGain", "acquiring", kAcquiring, "emccd512", Exposing, [] {
       float gain = 0;
       return GetPreAmpGain(0, &gain);
     }, 0, 0},
    {"GetTemperature", "acquiring: no temperature written", kAcquiring, "emccd512", Exposing,
     TemperatureWithoutValue, 0, 0},
    {"GetTemperature", "after power-on: ambient, cooler off", ATM_TEMP_OFF, "emccd512", Nothing,
     TemperatureAtAmbient, 0, 0},
    {"GetTemperature", "cooling after CoolerON", ATM_TEMP_NOT_REACHED, "emccd512",
     [] { SimSetTimeScale(1); }, TemperatureAfterCoolerOn, 0, 0},
    {"SendSoftwareTrigger", "not in software trigger mode", ATM_INVALID_MODE, "emccd512",
     InternalTriggerExposing, CALL(SendSoftwareTrigger()), 0, 0},
    {"SendSoftwareTrigger", "not acquiring", ATM_IDLE, "emccd512", SoftwareTriggerIdle,
     CALL(SendSoftwareTrigger()), 0, 0},
    {"SendSoftwareTrigger", "acquisition mode single scan, not run till abort",
     ATM_INVALID_MODE, "emccd512", SoftwareTriggerArmed, CALL(SendSoftwareTrigger()), 0, 0},
    {"SetBaselineClamp", "camera without a clamp", ATM_NOT_SUPPORTED,
     "base = emccd512\nbaseline_clamp = no\n", Nothing,
     CALL(SetBaselineClamp(1)), 0, 0},
    {"SetEMAdvanced", "camera without it", ATM_NOT_AVAILABLE, "ccd2048", Nothing,
     CALL(SetEMAdvanced(1)), 0, 0},
    {"SetEMAdvanced", "driver without it", ATM_NOT_AVAILABLE, "emccd1024", Nothing,
     CALL(SetEMAdvanced(1)), 0, 0},
    {"SetFrameTransferMode", "single scan: no effect on the cycle", kOk, "emccd512", Nothing,
     FrameTransferKeepsTheCycle, 0, 0},
    {"GetImages16", "an image overwritten", ATM_GENERAL_ERROR, "emccd512",
     StreamedPastTheBuffer, [] { return FetchImages(6, 6, kFrame); }, 0, 0},
    {"GetImages16", "the first of the range overwritten", ATM_GENERAL_ERROR, "emccd512",
     StreamedPastTheBuffer, [] { return FetchImages(6, 7, 2 * kFrame); }, 0, 0},
    {"GetImages16", "an image not yet acquired", ATM_GENERAL_ERROR, "emccd512", Streaming,
     [] { return FetchImages(3, 3, kFrame); }, 0, 0},
    {"GetImages16", "the last of the range not yet acquired", ATM_GENERAL_ERROR, "emccd512",
     Streaming, [] { return FetchImages(2, 3, 2 * kFrame); }, 0, 0},
    {"GetImages16", "size not the range's pixel count", ATM_INVALID_FOURTH_ARGUMENT, "emccd512",
     Streaming, [] { return FetchImages(1, 2, kFrame); }, 0, 0},
    {"GetImages16", "no buffer", ATM_INVALID_THIRD_ARGUMENT, "emccd512", Streaming, [] {
       // Range and size are right for image 1, which leaves the null buffer as the only ground for
       // a refusal.
       int32_t valid_first = 0, valid_last = 0;
       return GetImages16(1, 1, nullptr, kFrame, &valid_first, &valid_last);
     }, 0, 0},
    {"GetImages16", "right after a wait, data not yet readable (fault rule)", kNoData,
     "emccd512", [] {
       Streaming();
       // Images 1 and 2 are acquired by now, so without this rule the fetch of image 2 would
       // succeed; the answer comes from the rule alone.
       SimFail("GetImages16", ATM_NO_NEW_DATA, 0, 1);
     }, [] { return FetchImages(2, 2, kFrame); }, 0, 0},
    {"GetStatus", "run stopped by itself: acquisition buffer", ATM_ACQ_BUFFER, "emccd512",
     RunStopped<ATM_ACQ_BUFFER>, StatusCode, 0, 0},
    {"GetStatus", "run stopped by itself: internal buffer overflowed", ATM_BUFFER_FULL,
     "emccd512", RunStopped<ATM_BUFFER_FULL>, StatusCode, 0, 0},
    {"GetStatus", "run stopped by itself: computer could not read in time", ATM_SPOOL_ERROR,
     "emccd512", RunStopped<ATM_SPOOL_ERROR>, StatusCode, 0, 0},
    {"GetStatus", "single scan: the camera stopped answering", ATM_ERROR_ACK, "emccd512",
     ScanStopped, StatusCode, 0, 0},
    {"WaitForAcquisitionTimeOut", "run stopped by itself: to its time-out", kNoData, "emccd512",
     RunStopped<ATM_SPOOL_ERROR>, CALL(WaitForAcquisitionTimeOut(40)), 40, 5000},
    {"WaitForAcquisition", "run stopped by itself, until CancelWait", kNoData, "emccd512",
     RunStopped<ATM_BUFFER_FULL>, UnlimitedWaitCancelled, 0, 5000},
    {"WaitForAcquisitionTimeOut", "single scan stopped by itself: to its time-out", kNoData,
     "emccd512", ScanStopped, CALL(WaitForAcquisitionTimeOut(40)), 40, 5000},
    {"AbortAcquisition", "run stopped by itself", ATM_IDLE, "emccd512",
     RunStopped<ATM_BUFFER_FULL>, CALL(AbortAcquisition()), 0, 0},
    {"GetStatus", "after the abort of a run that stopped by itself", ATM_IDLE, "emccd512",
     RunStoppedThenAborted, StatusCode, 0, 0},
    {"GetImages16", "run stopped by itself: its images stay readable", kOk, "emccd512",
     RunStopped<ATM_BUFFER_FULL>, [] { return FetchImages(1, 2, 2 * kFrame); }, 0, 0},
    {"SetExposureTime", "run stopped by itself: not acquiring", kOk, "emccd512",
     RunStopped<ATM_BUFFER_FULL>, CALL(SetExposureTime(0.02f)), 0, 0},
    {"StartAcquisition", "run stopped by itself: a new run", kOk, "emccd512",
     RunStopped<ATM_BUFFER_FULL>, [] {
       // Success is not enough: the status still held the stop code before the start and must now
       // read acquiring. A start that left the old code in place gives kBroken.
       const uint32_t code = StartAcquisition();
       return StatusCode() == ATM_ACQUIRING ? code : kBroken;
     }, 0, 0},
    {"GetStatus", "settling after an abort", kAcquiring, "emccd512", Settling, StatusCode, 0, 0},
    {"SetExposureTime", "settling after an abort", kAcquiring, "emccd512", Settling,
     CALL(SetExposureTime(0.02f)), 0, 0},
    {"SetAcquisitionMode", "settling after an abort", kAcquiring, "emccd512", Settling,
     CALL(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT)), 0, 0},
    {"StartAcquisition", "settling after an abort", kAcquiring, "emccd512", Settling,
     CALL(StartAcquisition()), 0, 0},
    {"PrepareAcquisition", "settling after an abort", kAcquiring, "emccd512", Settling,
     CALL(PrepareAcquisition()), 0, 0},
    {"AbortAcquisition", "settling after an abort", ATM_IDLE, "emccd512", Settling,
     CALL(AbortAcquisition()), 0, 0},
    {"StartAcquisition", "settling over, GetStatus idle", kOk, "emccd512", Settled,
     CALL(StartAcquisition()), 0, 0},
    {"GetStatus", "settling from the model key abort_settle_ms", kAcquiring,
     "base = emccd512\nabort_settle_ms = 500\n", Aborted, StatusCode, 0, 0},
    {"StartAcquisition", "right after an abort, abort_settle_ms 0", kOk,
     "base = emccd512\nabort_settle_ms = 0\n", Aborted, CALL(StartAcquisition()), 0, 0},
    {"SetAcquisitionMode", "mode_resets_exposure: another mode, the default exposure", kOk,
     "emccd512", LongExposureModeResets,
     [] { return WithExposure(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), 0.01f); }, 0, 0},
    {"SetAcquisitionMode", "mode_resets_exposure: the same mode keeps the exposure", kOk,
     "emccd512", LongExposureModeResets,
     [] { return WithExposure(SetAcquisitionMode(ATM_ACQ_MODE_SINGLE_SCAN), 0.5f); }, 0, 0},
    {"SetAcquisitionMode", "model key mode_resets_exposure", kOk,
     "base = emccd512\nmode_resets_exposure = yes\n", LongExposure,
     [] { return WithExposure(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), 0.01f); }, 0, 0},
    {"SetDMAParameters", "no image per transfer", ATM_INVALID_ARGUMENT, "emccd512", Nothing,
     CALL(SetDMAParameters(0, 0.03f)), 0, 0},
    {"SetDMAParameters", "negative seconds", ATM_INVALID_SECOND_ARGUMENT, "emccd512", Nothing,
     CALL(SetDMAParameters(4, -0.01f)), 0, 0},
    {"SetDMAParameters", "acquiring", kAcquiring, "emccd512", Exposing,
     CALL(SetDMAParameters(4, 0.03f)), 0, 0},
    {"SetDMAParameters", "idle", kOk, "emccd512", Nothing, CALL(SetDMAParameters(1, 0)), 0, 0},
    {"GetKeepCleanTime", "the model's keep_clean_ms", kOk, "emccd512", Nothing,
     [] { return KeepCleanTime(0.002f); }, 0, 0},
    {"GetKeepCleanTime", "model key keep_clean_ms", kOk, "base = emccd512\nkeep_clean_ms = 7\n",
     Nothing, [] { return KeepCleanTime(0.007f); }, 0, 0},
    {"GetReadOutTime", "the readout of the present settings", kOk, "emccd512", [] {
       // A binned part of the sensor instead of the full frame, so that a readout time worked out
       // for the default settings would not match.
       ASSERT_EQ(SetImage(2, 2, 1, 256, 1, 128), kOk);
     }, ReadOutTimeIsTheSimulators, 0, 0},
    {"IsTriggerModeAvailable", "software, frame transfer on, a camera that cannot combine them",
     ATM_INVALID_ARGUMENT, "emccd1024", FrameTransferOn,
     CALL(IsTriggerModeAvailable(ATM_TRIGGER_SOFTWARE)), 0, 0},
    {"IsTriggerModeAvailable", "software, frame transfer off", kOk, "emccd1024", Nothing,
     CALL(IsTriggerModeAvailable(ATM_TRIGGER_SOFTWARE)), 0, 0},
    {"IsTriggerModeAvailable", "software, frame transfer on, a camera that combines them", kOk,
     "emccd512", FrameTransferOn, CALL(IsTriggerModeAvailable(ATM_TRIGGER_SOFTWARE)), 0, 0},
    {"SetTriggerMode", "software, frame transfer on, a camera that cannot combine them",
     ATM_INVALID_ARGUMENT, "emccd1024", FrameTransferOn,
     CALL(SetTriggerMode(ATM_TRIGGER_SOFTWARE)), 0, 0},
    {"SendSoftwareTrigger", "frame transfer switched on after the mode, on such a camera",
     ATM_INVALID_MODE, "emccd1024", SoftwareTriggerThenFrameTransferRunning,
     CALL(SendSoftwareTrigger()), 0, 0},
    {"SendSoftwareTrigger", "model key software_trigger_with_frame_transfer", ATM_INVALID_MODE,
     "base = emccd512\nsoftware_trigger_with_frame_transfer = no\n",
     SoftwareTriggerThenFrameTransferRunning, CALL(SendSoftwareTrigger()), 0, 0},
    {"WaitForAcquisitionTimeOut", "external trigger, run till abort: pulses before arming missed",
     kOk, "emccd512", [] { ExternalTriggerFastLine(ATM_ACQ_MODE_RUN_TILL_ABORT); },
     CALL(WaitForAcquisitionTimeOut(5000)), 100, 5000},
    {"WaitForAcquisitionTimeOut", "external trigger, single scan: pulses before arming missed",
     kOk, "emccd512", [] { ExternalTriggerFastLine(ATM_ACQ_MODE_SINGLE_SCAN); },
     CALL(WaitForAcquisitionTimeOut(5000)), 100, 5000},
    {"SetAcquisitionMode", "without mode_resets_exposure the exposure stays", kOk,
     "base = emccd512\nmode_resets_exposure = no\n", LongExposure,
     [] { return WithExposure(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), 0.5f); }, 0, 0},
    {"GetMaximumExposure", "idle: the model's max_exposure", kOk,
     "base = emccd512\nmax_exposure = 30\n", Nothing, MaximumExposureOfTheModel, 0, 0},
    {"SetBaselineClamp", "built-in camera without a clamp", ATM_NOT_SUPPORTED, "ccd2048",
     Nothing, CALL(SetBaselineClamp(1)), 0, 0},
    {"GetTemperature", "acquiring, camera reads it while acquiring: temperature written",
     ATM_TEMP_OFF, "emccd1024", Exposing, TemperatureAtAmbient, 0, 0},
    {"GetHeadModel", "before Initialize", ATM_NOT_INITIALIZED, "emccd512", NotInitialised,
     HeadModel, 0, 0},
    {"GetHeadModel", "acquiring", kOk, "emccd512", Exposing, HeadModel, 0, 0},
    {"GetCameraSerialNumber", "before Initialize", ATM_NOT_INITIALIZED, "emccd512",
     NotInitialised, SerialNumber, 0, 0},
    {"GetPixelSize", "before Initialize", ATM_NOT_INITIALIZED, "emccd512", NotInitialised,
     PixelSize, 0, 0},
    {"GetCapabilities", "before Initialize", ATM_NOT_INITIALIZED, "emccd512", NotInitialised,
     Capabilities, 0, 0},
    {"GetCapabilities", "ulSize not the record's size: nothing written", ATM_INVALID_ARGUMENT,
     "emccd512", Nothing, [] { return CapabilitiesSized(0); }, 0, 0},
    {"GetCapabilities", "acquiring", kOk, "emccd512", Exposing, Capabilities, 0, 0},
    {"SetMetaData", "before Initialize", ATM_NOT_INITIALIZED, "emccd512", NotInitialised,
     CALL(SetMetaData(1)), 0, 0},
    {"SetMetaData", "acquiring", kAcquiring, "emccd512", Exposing, CALL(SetMetaData(1)), 0, 0},
    {"SetMetaData", "camera without metadata", ATM_NOT_SUPPORTED, "ccd2048", Nothing,
     CALL(SetMetaData(1)), 0, 0},
    {"SetMetaData", "camera without metadata, switched off", ATM_NOT_SUPPORTED, "ccd2048",
     Nothing, CALL(SetMetaData(0)), 0, 0},
    {"SetMetaData", "model key metadata = no", ATM_NOT_SUPPORTED,
     "base = emccd512\nmetadata = no\n", Nothing, CALL(SetMetaData(1)), 0, 0},
    {"GetMetaDataInfo", "before Initialize", ATM_NOT_INITIALIZED, "emccd512", NotInitialised,
     FirstImageTime, 0, 0},
    {"GetMetaDataInfo", "camera without metadata", ATM_NOT_SUPPORTED, "ccd2048", Completed,
     FirstImageTime, 0, 0},
    {"GetMetaDataInfo", "acquisition started with metadata off", kNoData, "emccd512", Completed,
     FirstImageTime, 0, 0},
    {"GetMetaDataInfo", "exposing: image 1 not yet acquired", ATM_INVALID_THIRD_ARGUMENT,
     "emccd512", ExposingWithMetadata, FirstImageTime, 0, 0},
    {"GetMetaDataInfo", "single scan completed: image 1, exposed after the clean", kOk, "emccd512",
     CompletedWithMetadata, FirstImageTime, 0, 0},
    {"GetTemperature", "acquiring, model key temperature_during_acquisition", ATM_TEMP_OFF,
     "base = emccd512\ntemperature_during_acquisition = yes\n", Exposing,
     TemperatureAtAmbient, 0, 0},
};

// SimTest supplies the camera handling and WithParamInterface the row, so each row runs as a test
// of its own with a new fixture.
class DocumentedAnswerTest : public SimTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(DocumentedAnswerTest, AnswersAsDocumented) {
  const AnswerCase &c = GetParam();
  // A row's model is a built-in name or the text of a model file.
  const bool from_file = std::string(c.model).find('=') != std::string::npos;
  std::string model = from_file ? ModelFile("row", c.model) : c.model;
  // 0 selects the instant clock. Arrange steps that need real time switch to scale 1 themselves.
  Open(model.c_str(), 0);
  c.arrange();
  // A failed ASSERT inside arrange only leaves arrange. Without this check the call would be made
  // in the wrong state and report a second, misleading failure.
  if (HasFatalFailure()) return;
  // Taken after arrange, so the bounds apply to the call alone.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.call(), c.documented);
  const double ms = SecondsSince(start) * 1000.0;
  // The 1 ms allowance covers time that passed between the arrange step and the reading of the
  // clock: a 40 ms wait passes from 39 ms on. Rows with a minimum of 0 always pass.
  EXPECT_GE(ms, c.min_ms - 1.0);
  if (c.max_ms > 0) {
    EXPECT_LT(ms, c.max_ms);
  }
  if (from_file) std::remove(model.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sdk, DocumentedAnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<AnswerCase> &info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // state text cannot be used. The index tells rows of the same function
                           // apart: the first two are AbortAcquisition_0 and AbortAcquisition_1.
                           // Inserting a row renames the ones after it.
                           std::string name = std::string(info.param.function) + "_" +
                                              std::to_string(info.index);
                           return name;
                         });

// One wait takes one event: a second wait finds none.
TEST_F(SimTest, OneWaitTakesTheEventOfOneFrame) {
  // On the instant clock the scan is complete as soon as it is started, so the fetch below needs
  // no wait before it.
  Open("emccd512", 0);
  ASSERT_EQ(StartAcquisition(), kOk);
  std::vector<uint16_t> frame(512 * 512);
  // Fetching comes before the first wait on purpose, to show that reading a frame and taking its
  // event are independent.
  ASSERT_EQ(GetMostRecentImage16(frame.data(), 512 * 512), kOk);
  EXPECT_EQ(WaitForAcquisitionTimeOut(0), kOk) << "the fetch did not take the event";
  // A time-out of 0 only looks for an event and does not block; the scan made one, and the line
  // above took it.
  EXPECT_EQ(WaitForAcquisitionTimeOut(0), kNoData);
  EXPECT_EQ(GetMostRecentImage16(frame.data(), 512 * 512), kOk) << "the frame stays";
}

}  // namespace
