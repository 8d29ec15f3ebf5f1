// Simulator: a bad argument is answered with the code of its position, in every function that
// checks its arguments; the table covers every SDK function that takes any.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "SimTestSupport.h"

namespace {

// 20066 for the first parameter to 20077 for the sixth.
constexpr uint32_t kPositionCodes[] = {ATM_INVALID_FIRST_ARGUMENT,  ATM_INVALID_SECOND_ARGUMENT,
                                       ATM_INVALID_THIRD_ARGUMENT,  ATM_INVALID_FOURTH_ARGUMENT,
                                       ATM_INVALID_FIFTH_ARGUMENT,  ATM_INVALID_SIXTH_ARGUMENT};

// Output targets shared by the table's rows. They have static storage, so the lambdas can use them
// without a capture and they outlive the static table. Sharing is harmless because the tests
// compare only the returned codes and never read what a call wrote here.
int i1, i2;
int32_t l1, l2;
float f1, f2, f3;
// Rows for a buffer that is too short pass this same array with a smaller length, 1 for
// GetVersionInfo and 20 for GetAmpDesc, so the refusal has to come from the stated length.
char text[64];
// Holds one full unbinned emccd512 frame. At two bytes a pixel that is 512 KiB, better kept in
// static storage than on a stack.
uint16_t pixels[512 * 512];
// A usable pair of rows, passed with a track count of 0, so that the count is the only bad
// argument in that row.
int areas[2] = {1, 2};
// The pointer is good but the size field is not, as a caller has to set ulSize to the structure's
// size before the call. This gives GetCapabilities a second way to fail at position 1.
AndorCapabilities caps_wrong_size{};  // ulSize 0
SYSTEMTIME start_time;
// The exact size, in pixels, that a full frame needs; rows pass kFrame - 1 to be a single pixel
// short.
constexpr uint32_t kFrame = 512 * 512;

// Before the call: an initialised emccd512 on the instant clock, then this.
enum class State {
  // Enough for functions that only check settings or pointers. Image reads need one of the other
  // states: with no image they could answer ATM_NO_NEW_DATA, which would hide the argument's own
  // code.
  kOpen,
  kFrame,    // a single scan completed
  kRunning,  // run till abort with two images
  kTimedFrame,  // a single scan completed with metadata on
};

// One bad call and the answer it must get. The setup is named by the state instead of being done
// in the call, so the call can be logged and counted alone.
struct ArgumentCase {
  // Has to be the exact SDK name: it is looked up in the simulator's call log and matched against
  // the SDK's function list.
  const char *function;
  int position;  // 1-based
  State state;
  // Kept as a callable because the arguments must reach the camera only after the test has opened
  // it and brought it to the state.
  std::function<uint32_t()> call;
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe a
// failing row, which would otherwise be printed as raw bytes.
void PrintTo(const ArgumentCase &c, std::ostream *os) {
  *os << c.function << " argument " << c.position;
}

using C = ArgumentCase;
// Shortens the state that most rows use; the others stay qualified.
constexpr State kOpen = State::kOpen;

// The table is a static local, built on the first call. That makes it ready when the suite is
// instantiated during static initialisation, whatever the order of the globals, and gives the
// coverage test below the same rows.
const std::vector<ArgumentCase> &Cases() {
  // Each row should have one bad argument, or the answer would depend on the order of the checks.
  // Index values sit just past the model's last: channel 2 where 0 and 1 exist, speed 4 where 0 to
  // 3 do. A mismatch between two arguments is charged to the binning: 512 columns in bins of 3
  // leave 2 over, so SetImage answers position 1, and a crop of 127 in bins of 2 answers position
  // 4.
  static const std::vector<ArgumentCase> cases = {
      {"GetAvailableCameras", 1, kOpen, [] { return GetAvailableCameras(nullptr); }},
      {"GetBitDepth", 1, kOpen, [] { return GetBitDepth(2, &i1); }},
      {"GetBitDepth", 2, kOpen, [] { return GetBitDepth(0, nullptr); }},
      {"GetDetector", 1, kOpen, [] { return GetDetector(nullptr, &i2); }},
      {"GetDetector", 2, kOpen, [] { return GetDetector(&i1, nullptr); }},
      {"GetCameraHandle", 1, kOpen, [] { return GetCameraHandle(1, &l1); }},
      {"GetCameraHandle", 2, kOpen, [] { return GetCameraHandle(0, nullptr); }},
      {"GetCurrentCamera", 1, kOpen, [] { return GetCurrentCamera(nullptr); }},
      {"SetCurrentCamera", 1, kOpen, [] { return SetCurrentCamera(0); }},
      {"WaitForAcquisitionByHandle", 1, kOpen, [] { return WaitForAcquisitionByHandle(0); }},
      {"WaitForAcquisitionByHandleTimeOut", 1, kOpen,
       [] { return WaitForAcquisitionByHandleTimeOut(0, 0); }},
      {"GetControllerCardModel", 1, kOpen, [] { return GetControllerCardModel(nullptr); }},
      {"GetVersionInfo", 1, kOpen, [] { return GetVersionInfo(1, text, sizeof text); }},
      {"GetVersionInfo", 2, kOpen,
       [] { return GetVersionInfo(ATM_VERSION_SDK, nullptr, sizeof text); }},
      {"GetVersionInfo", 3, kOpen, [] { return GetVersionInfo(ATM_VERSION_SDK, text, 1); }},
      {"GetNumberAmp", 1, kOpen, [] { return GetNumberAmp(nullptr); }},
      {"GetAmpDesc", 1, kOpen, [] { return GetAmpDesc(2, text, sizeof text); }},
      {"GetAmpDesc", 2, kOpen, [] { return GetAmpDesc(0, nullptr, sizeof text); }},
      {"GetAmpDesc", 3, kOpen, [] { return GetAmpDesc(0, text, 20); }},
      {"SetOutputAmplifier", 1, kOpen, [] { return SetOutputAmplifier(2); }},
      {"IsPreAmpGainAvailable", 1, kOpen, [] { return IsPreAmpGainAvailable(2, 0, 0, 0, &i1); }},
      {"IsPreAmpGainAvailable", 2, kOpen, [] { return IsPreAmpGainAvailable(0, 2, 0, 0, &i1); }},
      {"IsPreAmpGainAvailable", 3, kOpen, [] { return IsPreAmpGainAvailable(0, 0, 4, 0, &i1); }},
      {"IsPreAmpGainAvailable", 4, kOpen, [] { return IsPreAmpGainAvailable(0, 0, 0, 3, &i1); }},
      {"IsPreAmpGainAvailable", 5, kOpen,
       [] { return IsPreAmpGainAvailable(0, 0, 0, 0, nullptr); }},
      {"GetFastestRecommendedVSSpeed", 1, kOpen,
       [] { return GetFastestRecommendedVSSpeed(nullptr, &f1); }},
      {"GetFastestRecommendedVSSpeed", 2, kOpen,
       [] { return GetFastestRecommendedVSSpeed(&i1, nullptr); }},
      {"GetMaximumBinning", 1, kOpen, [] { return GetMaximumBinning(5, 0, &i1); }},
      {"GetMaximumBinning", 2, kOpen, [] { return GetMaximumBinning(4, 2, &i1); }},
      {"GetMaximumBinning", 3, kOpen, [] { return GetMaximumBinning(4, 0, nullptr); }},
      {"IsCoolerOn", 1, kOpen, [] { return IsCoolerOn(nullptr); }},
      {"GetTemperatureF", 1, kOpen, [] { return GetTemperatureF(nullptr); }},
      {"GetEMCCDGain", 1, kOpen, [] { return GetEMCCDGain(nullptr); }},
      {"GetEMAdvanced", 1, kOpen, [] { return GetEMAdvanced(nullptr); }},
      {"GetAcquisitionProgress", 1, kOpen, [] { return GetAcquisitionProgress(nullptr, &l2); }},
      {"GetAcquisitionProgress", 2, kOpen, [] { return GetAcquisitionProgress(&l1, nullptr); }},
      {"SetNumberAccumulations", 1, kOpen, [] { return SetNumberAccumulations(0); }},
      {"SetAccumulationCycleTime", 1, kOpen, [] { return SetAccumulationCycleTime(-1.0f); }},
      {"SetNumberKinetics", 1, kOpen, [] { return SetNumberKinetics(0); }},
      {"SetSingleTrack", 1, kOpen, [] { return SetSingleTrack(0, 1); }},
      {"SetSingleTrack", 2, kOpen, [] { return SetSingleTrack(256, 0); }},
      {"SetMultiTrack", 1, kOpen, [] { return SetMultiTrack(0, 1, 0, &i1, &i2); }},
      {"SetMultiTrack", 2, kOpen, [] { return SetMultiTrack(2, 300, 0, &i1, &i2); }},
      {"SetMultiTrack", 3, kOpen, [] { return SetMultiTrack(2, 10, 1000, &i1, &i2); }},
      {"SetMultiTrack", 4, kOpen, [] { return SetMultiTrack(2, 10, 0, nullptr, &i2); }},
      {"SetMultiTrack", 5, kOpen, [] { return SetMultiTrack(2, 10, 0, &i1, nullptr); }},
      {"SetRandomTracks", 1, kOpen, [] { return SetRandomTracks(0, areas); }},
      {"SetRandomTracks", 2, kOpen, [] { return SetRandomTracks(1, nullptr); }},
      {"GetHeadModel", 1, kOpen, [] { return GetHeadModel(nullptr); }},
      {"GetCameraSerialNumber", 1, kOpen, [] { return GetCameraSerialNumber(nullptr); }},
      {"GetPixelSize", 1, kOpen, [] { return GetPixelSize(nullptr, &f2); }},
      {"GetPixelSize", 2, kOpen, [] { return GetPixelSize(&f1, nullptr); }},
      {"GetCapabilities", 1, kOpen, [] { return GetCapabilities(nullptr); }},
      {"GetCapabilities", 1, kOpen, [] { return GetCapabilities(&caps_wrong_size); }},
      {"SetMetaData", 1, kOpen, [] { return SetMetaData(2); }},
      {"GetMetaDataInfo", 1, State::kTimedFrame, [] { return GetMetaDataInfo(nullptr, &f1, 1); }},
      {"GetMetaDataInfo", 2, State::kTimedFrame,
       [] { return GetMetaDataInfo(&start_time, nullptr, 1); }},
      {"GetMetaDataInfo", 3, State::kTimedFrame,
       [] { return GetMetaDataInfo(&start_time, &f1, 2); }},
      {"SetCoolerMode", 1, kOpen, [] { return SetCoolerMode(2); }},
      {"SetReadMode", 1, kOpen, [] { return SetReadMode(5); }},
      {"SetAcquisitionMode", 1, kOpen, [] { return SetAcquisitionMode(4); }},
      {"SetImage", 1, kOpen, [] { return SetImage(0, 1, 1, 512, 1, 512); }},
      {"SetImage", 2, kOpen, [] { return SetImage(1, 17, 1, 512, 1, 512); }},
      {"SetImage", 3, kOpen, [] { return SetImage(1, 1, 0, 512, 1, 512); }},
      {"SetImage", 4, kOpen, [] { return SetImage(1, 1, 1, 513, 1, 512); }},
      {"SetImage", 5, kOpen, [] { return SetImage(1, 1, 1, 512, 600, 512); }},
      {"SetImage", 6, kOpen, [] { return SetImage(1, 1, 1, 512, 1, 513); }},
      // A range that is not a whole number of bins: the binning's position.
      {"SetImage", 1, kOpen, [] { return SetImage(3, 1, 1, 512, 1, 512); }},
      {"SetImage", 2, kOpen, [] { return SetImage(1, 2, 1, 512, 1, 511); }},
      {"SetExposureTime", 1, kOpen, [] { return SetExposureTime(-1.0f); }},
      {"GetAcquisitionTimings", 1, kOpen, [] { return GetAcquisitionTimings(nullptr, &f2, &f3); }},
      {"GetAcquisitionTimings", 2, kOpen, [] { return GetAcquisitionTimings(&f1, nullptr, &f3); }},
      {"GetAcquisitionTimings", 3, kOpen, [] { return GetAcquisitionTimings(&f1, &f2, nullptr); }},
      {"GetMaximumExposure", 1, kOpen, [] { return GetMaximumExposure(nullptr); }},
      {"SetTriggerMode", 1, kOpen, [] { return SetTriggerMode(3); }},
      {"IsTriggerModeAvailable", 1, kOpen, [] { return IsTriggerModeAvailable(3); }},
      {"SetShutter", 1, kOpen, [] { return SetShutter(2, 0, 0, 0); }},
      {"SetShutter", 2, kOpen, [] { return SetShutter(1, 3, 0, 0); }},
      {"SetShutter", 3, kOpen, [] { return SetShutter(1, 0, -1, 0); }},
      {"SetShutter", 4, kOpen, [] { return SetShutter(1, 0, 0, -1); }},
      {"SetFrameTransferMode", 1, kOpen, [] { return SetFrameTransferMode(2); }},
      {"SetEMAdvanced", 1, kOpen, [] { return SetEMAdvanced(2); }},
      {"SetBaselineClamp", 1, kOpen, [] { return SetBaselineClamp(2); }},
      {"GetNumberADChannels", 1, kOpen, [] { return GetNumberADChannels(nullptr); }},
      {"SetADChannel", 1, kOpen, [] { return SetADChannel(2); }},
      {"GetNumberHSSpeeds", 1, kOpen, [] { return GetNumberHSSpeeds(2, 0, &i1); }},
      {"GetNumberHSSpeeds", 2, kOpen, [] { return GetNumberHSSpeeds(0, 2, &i1); }},
      {"GetNumberHSSpeeds", 3, kOpen, [] { return GetNumberHSSpeeds(0, 0, nullptr); }},
      {"GetHSSpeed", 1, kOpen, [] { return GetHSSpeed(2, 0, 0, &f1); }},
      {"GetHSSpeed", 2, kOpen, [] { return GetHSSpeed(0, 2, 0, &f1); }},
      {"GetHSSpeed", 3, kOpen, [] { return GetHSSpeed(0, 0, 4, &f1); }},
      {"GetHSSpeed", 4, kOpen, [] { return GetHSSpeed(0, 0, 0, nullptr); }},
      {"SetHSSpeed", 1, kOpen, [] { return SetHSSpeed(2, 0); }},
      {"SetHSSpeed", 2, kOpen, [] { return SetHSSpeed(0, 4); }},
      {"GetNumberVSSpeeds", 1, kOpen, [] { return GetNumberVSSpeeds(nullptr); }},
      {"GetVSSpeed", 1, kOpen, [] { return GetVSSpeed(5, &f1); }},
      {"GetVSSpeed", 2, kOpen, [] { return GetVSSpeed(0, nullptr); }},
      {"SetVSSpeed", 1, kOpen, [] { return SetVSSpeed(5); }},
      {"GetNumberPreAmpGains", 1, kOpen, [] { return GetNumberPreAmpGains(nullptr); }},
      {"GetPreAmpGain", 1, kOpen, [] { return GetPreAmpGain(3, &f1); }},
      {"GetPreAmpGain", 2, kOpen, [] { return GetPreAmpGain(0, nullptr); }},
      {"SetPreAmpGain", 1, kOpen, [] { return SetPreAmpGain(3); }},
      {"GetEMGainRange", 1, kOpen, [] { return GetEMGainRange(nullptr, &i2); }},
      {"GetEMGainRange", 2, kOpen, [] { return GetEMGainRange(&i1, nullptr); }},
      {"SetEMCCDGain", 1, kOpen, [] { return SetEMCCDGain(100000); }},
      {"SetEMGainMode", 1, kOpen, [] { return SetEMGainMode(4); }},
      {"GetTemperatureRange", 1, kOpen, [] { return GetTemperatureRange(nullptr, &i2); }},
      {"GetTemperatureRange", 2, kOpen, [] { return GetTemperatureRange(&i1, nullptr); }},
      {"SetTemperature", 1, kOpen, [] { return SetTemperature(-500); }},
      {"GetTemperature", 1, kOpen, [] { return GetTemperature(nullptr); }},
      {"SetKineticCycleTime", 1, kOpen, [] { return SetKineticCycleTime(-1.0f); }},
      {"SetDMAParameters", 1, kOpen, [] { return SetDMAParameters(0, 0.03f); }},
      {"SetDMAParameters", 2, kOpen, [] { return SetDMAParameters(1, -1.0f); }},
      {"GetKeepCleanTime", 1, kOpen, [] { return GetKeepCleanTime(nullptr); }},
      {"GetReadOutTime", 1, kOpen, [] { return GetReadOutTime(nullptr); }},
      {"SetIsolatedCropMode", 1, kOpen, [] { return SetIsolatedCropMode(2, 128, 128, 1, 1); }},
      {"SetIsolatedCropMode", 2, kOpen, [] { return SetIsolatedCropMode(1, 513, 128, 1, 1); }},
      {"SetIsolatedCropMode", 3, kOpen, [] { return SetIsolatedCropMode(1, 128, 0, 1, 1); }},
      {"SetIsolatedCropMode", 4, kOpen, [] { return SetIsolatedCropMode(1, 127, 128, 2, 1); }},
      {"SetIsolatedCropMode", 5, kOpen, [] { return SetIsolatedCropMode(1, 128, 128, 1, 0); }},
      {"SetFastExtTrigger", 1, kOpen, [] { return SetFastExtTrigger(2); }},
      {"GetStatus", 1, kOpen, [] { return GetStatus(nullptr); }},
      {"GetTotalNumberImagesAcquired", 1, kOpen,
       [] { return GetTotalNumberImagesAcquired(nullptr); }},
      {"GetSizeOfCircularBuffer", 1, kOpen, [] { return GetSizeOfCircularBuffer(nullptr); }},
      {"GetNumberNewImages", 1, State::kRunning, [] { return GetNumberNewImages(nullptr, &l2); }},
      {"GetNumberNewImages", 2, State::kRunning, [] { return GetNumberNewImages(&l1, nullptr); }},
      {"GetNumberAvailableImages", 1, State::kRunning,
       [] { return GetNumberAvailableImages(nullptr, &l2); }},
      {"GetNumberAvailableImages", 2, State::kRunning,
       [] { return GetNumberAvailableImages(&l1, nullptr); }},
      {"GetMostRecentImage16", 1, State::kFrame,
       [] { return GetMostRecentImage16(nullptr, kFrame); }},
      {"GetMostRecentImage16", 2, State::kFrame,
       [] { return GetMostRecentImage16(pixels, kFrame - 1); }},
      {"GetOldestImage16", 1, State::kRunning, [] { return GetOldestImage16(nullptr, kFrame); }},
      {"GetOldestImage16", 2, State::kRunning, [] { return GetOldestImage16(pixels, 1); }},
      // The range is the series: out of range is a general error, not an argument's.
      {"GetImages16", 3, State::kRunning,
       [] { return GetImages16(1, 1, nullptr, kFrame, &l1, &l2); }},
      {"GetImages16", 4, State::kRunning,
       [] { return GetImages16(1, 1, pixels, kFrame - 1, &l1, &l2); }},
      {"GetImages16", 5, State::kRunning,
       [] { return GetImages16(1, 1, pixels, kFrame, nullptr, &l2); }},
      {"GetImages16", 6, State::kRunning,
       [] { return GetImages16(1, 1, pixels, kFrame, &l1, nullptr); }},
  };
  return cases;
}

class ArgumentPositionTest : public SimTest, public ::testing::WithParamInterface<ArgumentCase> {};

// Brings a fresh camera to the row's state, makes the one bad call and compares its code. Setup
// steps use ASSERT, so a row whose state was not reached stops there instead of reporting a
// misleading code.
TEST_P(ArgumentPositionTest, ABadArgumentIsAnsweredWithItsPosition) {
  const ArgumentCase &c = GetParam();
  // Scale 0 is the instant clock, which lets well over a hundred rows run without waiting for
  // exposures.
  Open("emccd512", 0);
  // Metadata has to be on before the start below, so that the frame is taken with it.
  if (c.state == State::kTimedFrame) {
    ASSERT_EQ(SetMetaData(1), static_cast<uint32_t>(ATM_SUCCESS));
  }
  // No wait is needed for these two states: on the instant clock the single scan is complete when
  // the start returns.
  if (c.state == State::kFrame || c.state == State::kTimedFrame) {
    ASSERT_EQ(StartAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
  } else if (c.state == State::kRunning) {
    ASSERT_EQ(SetAcquisitionMode(ATM_ACQ_MODE_RUN_TILL_ABORT), static_cast<uint32_t>(ATM_SUCCESS));
    ASSERT_EQ(StartAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
    // Each wait takes one image's event, so the two waits together leave the run with two images
    // and still in progress. Image 1, which the GetImages16 rows ask for, then exists.
    ASSERT_EQ(WaitForAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
    ASSERT_EQ(WaitForAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
  }
  // Drops the setup's own calls from the log. Without this, the row for SetAcquisitionMode in
  // another state, or any function the setup uses, could be counted twice.
  SimClearLog();
  // Positions count from 1 and the array from 0: position 3 reads entry 2,
  // ATM_INVALID_THIRD_ARGUMENT.
  EXPECT_EQ(c.call(), kPositionCodes[c.position - 1]);
  // Many functions share the same code, so a row copied from another and left calling the old
  // function could pass the check above. The count catches it, and shows that refused calls are
  // logged too.
  EXPECT_EQ(SimCallCountOf(c.function), 1) << "the row calls the function it names";
}

INSTANTIATE_TEST_SUITE_P(Sdk, ArgumentPositionTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ArgumentCase> &info) {
                           // GoogleTest needs unique names made of letters, digits and
                           // underscores. Function and position alone are not unique, as
                           // GetCapabilities has two rows for position 1, so the index is added.
                           // It shifts when a row is inserted earlier, so a filter is better
                           // written as SetImage_1_* than with the full name.
                           return std::string(info.param.function) + "_" +
                                  std::to_string(info.param.position) + "_" +
                                  std::to_string(info.index);
                         });

// Counts a function's parameters from its type alone: the compiler deduces the pack P from the
// pointer, and the function is not called. SetImage, with six parameters, gives 6.
template <typename R, typename... P>
constexpr size_t Arity(R (*)(P...)) {
  return sizeof...(P);
}

// Pairs an SDK function with the parameter count taken from its declaration, so the number cannot
// drift from the header as a handwritten one could.
struct FunctionArity {
  const char *name;
  size_t parameters;
};

// The function list applies the row macro to its entries, and this macro uses only the name, once
// as text and once as an address. A function added to the list is therefore checked for coverage
// without a change here. The macro is undefined afterwards to keep it out of the code below.
const FunctionArity kFunctions[] = {
#define ARITY_ROW(result, name, parameters, arguments, needs_init, refused_while_acquiring) \
  {#name, Arity(&name)},
    ATMCD_FUNCTIONS(ARITY_ROW)
#undef ARITY_ROW
};

// Functions every value of whose arguments is valid.
const std::set<std::string> kAnyValue = {
    "Initialize",                 // the directory: the simulator reads no files
    "WaitForAcquisitionTimeOut",  // any time-out; a negative one checks once
};

// Compares the table and the SDK's function list in both directions: a function with parameters
// must have a row or be listed in kAnyValue, and a row must name a real function and a position it
// has. No camera is opened, as only the tables are read.
TEST(ArgumentPositionTable, CoversEveryFunctionThatTakesArguments) {
  std::set<std::string> covered;
  // Several rows for one function collapse into one entry. One row is enough to count as covered;
  // the test does not ask for a row for each position.
  for (const ArgumentCase &c : Cases()) covered.insert(c.function);
  for (const FunctionArity &function : kFunctions) {
    if (function.parameters == 0) continue;
    // EXPECT lets the loop go on after a failure, so one run names all the functions without a
    // row.
    EXPECT_TRUE(covered.count(function.name) > 0 || kAnyValue.count(function.name) > 0)
        << function.name << " has arguments but no row";
  }
  for (const ArgumentCase &c : Cases()) {
    bool known = false;
    for (const FunctionArity &function : kFunctions) {
      // The conversion to std::string makes this compare the text; two const char pointers would
      // be compared by address.
      if (c.function == std::string(function.name)) {
        known = true;
        // Keeps a row from claiming a parameter that does not exist: position 2 for SetReadMode,
        // which takes one, would fail here.
        EXPECT_LE(static_cast<size_t>(c.position), function.parameters) << c.function;
      }
    }
    // Fails for a name that is misspelt or no longer in the SDK's list, which the first loop would
    // not notice.
    EXPECT_TRUE(known) << c.function;
  }
}

}  // namespace
