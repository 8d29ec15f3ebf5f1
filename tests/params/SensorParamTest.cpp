// Readout, gain, clamp, frame-transfer, cooling and shutter settings: lookups, refusals, texts.
#include <cmath>
#include <cstdint>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

#include "params/ParamsFixture.h"

namespace params_test {
namespace {

using velmora::IntPar;
using velmora::RealPar;
using velmora::StringPar;

// NaN compares unequal to each listed speed or gain and has no whole-number part to fall back on,
// so its rows expect the complete list to be read and the value then refused.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// emccd512: channel 0 shifts at 17, 10, 5 and 1 MHz, channel 1 at 3 and 1; vertical speeds
// 0.3, 0.5, 0.9, 1.7 and 3.3; pre-amplifier gains 1.0, 2.4f and 4.9f.
std::vector<std::string> HsReads(int channel, int through) {
  // The count is asked first, then the speeds from index 0 up to and including through. HsReads(0,
  // 2) gives GetNumberHSSpeeds(0,0) followed by GetHSSpeed(0,0,0), (0,0,1) and (0,0,2), four
  // strings in the order of the SDK log.
  std::vector<std::string> calls{"GetNumberHSSpeeds(" + std::to_string(channel) + ",0)"};
  for (int i = 0; i <= through; ++i) {
    calls.push_back("GetHSSpeed(" + std::to_string(channel) + ",0," + std::to_string(i) + ")");
  }
  return calls;
}

// Vertical speeds do not depend on the channel, so the calls carry just an index. VsReads(2) is
// the count plus three reads, the log of a lookup that stops at an exact match on index 2.
std::vector<std::string> VsReads(int through) {
  std::vector<std::string> calls{"GetNumberVSSpeeds()"};
  for (int i = 0; i <= through; ++i) calls.push_back("GetVSSpeed(" + std::to_string(i) + ")");
  return calls;
}

// Same shape for the gains: GainReads(0) is the count and one read, as for 1.0, which matches at
// index 0 and ends the search there.
std::vector<std::string> GainReads(int through) {
  std::vector<std::string> calls{"GetNumberPreAmpGains()"};
  for (int i = 0; i <= through; ++i) calls.push_back("GetPreAmpGain(" + std::to_string(i) + ")");
  return calls;
}

// Takes the list by value, so the selecting call is appended to a copy. A refused lookup uses the
// bare reads instead, which makes a stray selection show up as a difference.
std::vector<std::string> Then(std::vector<std::string> calls, const std::string &call) {
  calls.push_back(call);
  return calls;
}

// One lookup: the value set, the status, the SDK log of that set and a reading afterwards that
// shows which index is now stored.
struct LookupCase {
  const char *label;
  // Some rows mix capitals into the name, as in HS_SPEED, since names match without regard to
  // case.
  const char *name;
  double value;
  int32_t status;
  // Compared whole and in order, so it also fixes how far the list is read: an exact match ends
  // the reading early, while a whole-number match is decided after the last entry.
  std::vector<std::string> calls;
  // Usually the same setting. The row vs_speed_no_match reads num_vs_speeds instead, which shows
  // the list still answers after the refusal.
  const char *read_name;
  const char *read_back;
};

void PrintTo(const LookupCase &c, std::ostream *os) { *os << c.label; }

// With the list 17, 10, 5, 1 the value 5.9 equals no entry, so all four are read and the whole
// part 5 selects index 2. The value 5.0 equals index 2 exactly, so index 3 is not read. A negative
// value is refused after the count, before any speed is read.
const LookupCase kLookups[] = {
    // Without an exact match, the first speed with the value's whole-number part.
    {"hs_speed_whole_part_matches", "hs_speed", 5.9, 1, Then(HsReads(0, 3), "SetHSSpeed(0,2)"),
     "hs_speed", "r:5"},
    {"hs_speed_exact", "HS_SPEED", 5.0, 1, Then(HsReads(0, 2), "SetHSSpeed(0,2)"), "hs_speed",
     "r:5"},
    {"hs_speed_first", "hs_speed", 17.99, 1, Then(HsReads(0, 3), "SetHSSpeed(0,0)"), "hs_speed",
     "r:17"},
    // No listed speed: the camera does not offer the value, and nothing changes.
    {"hs_speed_no_match", "hs_speed", 4.5, 5326, HsReads(0, 3), "hs_speed", "r:17"},
    {"hs_speed_below_one", "hs_speed", 0.5, 5326, HsReads(0, 3), "hs_speed", "r:17"},
    {"hs_speed_nan", "hs_speed", kNaN, 5326, HsReads(0, 3), "hs_speed", "r:17"},
    {"hs_speed_infinite", "hs_speed", kInfinity, 5326, HsReads(0, 3), "hs_speed", "r:17"},
    {"hs_speed_beyond_int", "hs_speed", 1e300, 5326, HsReads(0, 3), "hs_speed", "r:17"},
    {"hs_speed_zero", "hs_speed", 0.0, 5326, HsReads(0, 3), "hs_speed", "r:17"},
    {"hs_speed_negative_zero", "hs_speed", -0.0, 5326, HsReads(0, 3), "hs_speed", "r:17"},
    // No speed is 0 exactly, so the whole part 0 selects the first below one.
    {"vs_speed_zero_matches_the_first", "vs_speed", 0.0, 1, Then(VsReads(4), "SetVSSpeed(0)"),
     "vs_speed", "r:0.30000001192092896"},
    {"hs_speed_negative", "hs_speed", -1.0, 5326, {"GetNumberHSSpeeds(0,0)"}, "hs_speed",
     "r:17"},
    // An exact match wins over an earlier speed with the same whole-number part.
    {"vs_speed_exact_below_one", "vs_speed", 0.9, 1, Then(VsReads(2), "SetVSSpeed(2)"),
     "vs_speed", "r:0.89999997615814209"},
    {"vs_speed_other_below_one_matches_the_first", "vs_speed", 0.7, 1,
     Then(VsReads(4), "SetVSSpeed(0)"), "vs_speed", "r:0.30000001192092896"},
    {"vs_speed_truncated", "vs_speed", 1.0, 1, Then(VsReads(4), "SetVSSpeed(3)"), "vs_speed",
     "r:1.7000000476837158"},
    {"vs_speed_last", "Vs_Speed", 3.99, 1, Then(VsReads(4), "SetVSSpeed(4)"), "vs_speed",
     "r:3.2999999523162842"},
    {"vs_speed_no_match", "vs_speed", 2.0, 5326, VsReads(4), "num_vs_speeds", "i:5"},
    // The camera lists 2.4 in single precision; 2.4 rounds to it, and the gain reads back.
    {"preamp_gain_rounds_to_the_listed", "preamp_gain", 2.4, 1,
     Then(GainReads(1), "SetPreAmpGain(1)"), "preamp_gain", "r:2.4000000953674316"},
    {"preamp_gain_single_precision", "preamp_gain", static_cast<double>(2.4f), 1,
     Then(GainReads(1), "SetPreAmpGain(1)"), "preamp_gain", "r:2.4000000953674316"},
    {"preamp_gain_not_listed", "preamp_gain", 2.5, 5326, GainReads(2), "preamp_gain", "r:1"},
    {"preamp_gain_first", "PreAmp_Gain", 1.0, 1, Then(GainReads(0), "SetPreAmpGain(0)"),
     "preamp_gain", "r:1"},
    {"preamp_gain_nan", "preamp_gain", kNaN, 5326, GainReads(2), "preamp_gain", "r:1"},
    {"preamp_gain_infinite", "preamp_gain", kInfinity, 5326, GainReads(2), "preamp_gain", "r:1"},
};

// Joins the camera fixture with WithParamInterface rather than TestWithParam, which would bring in
// a second testing::Test base. Each row runs on a newly opened camera at the baseline, hence the
// r:17 and r:1 after refusals.
class LookupTest : public OpenCameraTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupTest, FindsTheIndexByValue) {
  const LookupCase &c = GetParam();
  // Drops what the open logged, so the log below holds this one set. The low-level flag is on,
  // otherwise the check for no messages would prove nothing.
  ClearCaptures(true);
  EXPECT_EQ(Set(c.name, RealPar(c.value)), c.status);
  // Compared before the read-back, so that calls made by reading cannot enter the expected list.
  EXPECT_EQ(SdkCalls(), c.calls);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Read(c.read_name), c.read_back);
}

// The label becomes part of the test name. GoogleTest wants these unique and made of letters,
// digits and underscores, which binds the labels of new rows.
INSTANTIATE_TEST_SUITE_P(Lists, LookupTest, ::testing::ValuesIn(kLookups),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(OpenCameraTest, HorizontalSpeedsAreThoseOfTheStoredChannel) {
  // 10 MHz is index 1 of channel 0. Channel 1 has just two speeds, so index 1 is still valid there
  // and reads as 1 MHz after the switch.
  ASSERT_EQ(Set("hs_speed", RealPar(10.0)), FG_OK);
  ASSERT_EQ(Set("ad_channel", IntPar(1)), FG_OK);
  // The index stays; it now points into channel 1's list (3 and 1 MHz).
  EXPECT_EQ(Read("hs_speed"), "r:1");
  ClearCaptures(false);
  // Channel 1 lists 3 and 1, neither equal to 3.5, so both are read and the whole part 3 selects
  // index 0.
  EXPECT_EQ(Set("hs_speed", RealPar(3.5)), FG_OK);
  // The channel appears in the reads but not in the selection: the first argument of SetHSSpeed
  // stays 0 although channel 1 is stored.
  EXPECT_EQ(SdkCalls(), Then(HsReads(1, 1), "SetHSSpeed(0,0)"));
  EXPECT_EQ(Read("hs_speed"), "r:3");
  // 17 MHz exists on channel 0 but not on channel 1, so the refusal shows that the old channel's
  // list is no longer searched.
  EXPECT_EQ(Set("hs_speed", RealPar(17.0)), FG_ERR_PARAM_VALUE);
}

// The reads stop at index 1, so this model lists exactly 2.0 there. The later reading must come
// from what the set recorded, without a call to the camera.
TEST_F(PlainCcdTest, WholeGainSelectsItsIndexAndStoresItsWholePart) {
  ClearCaptures(false);
  EXPECT_EQ(Set("preamp_gain", RealPar(2.0)), FG_OK);
  EXPECT_EQ(SdkCalls(), Then(GainReads(1), "SetPreAmpGain(1)"));
  // Clears the lookup's calls, so the count below covers the reading alone.
  ClearCaptures(false);
  EXPECT_EQ(Read("preamp_gain"), "r:2");
  EXPECT_EQ(SimCallCount(), 0) << "a chosen gain is answered from the record";
}

// Failures of the SDK during the lookups.
struct LookupFailureCase {
  const char *label;
  const char *name;
  double value;
  // Name of the SDK function made to fail, spelled as it appears in the call log without its
  // arguments.
  const char *function;
  uint32_t code;
  // Calls of the function that still succeed before the failing one. With four speeds, a skip of 3
  // lets indices 0 to 2 be read and fails index 3, the last.
  int32_t skip;
  // A failing count gives 5330, as does a failing selection of a speed. A failing last read gives
  // 5331 for not supported or not available and 5329 for ATM_ERROR.
  int32_t status;
  const char *read_name;
  const char *read_back;
};

void PrintTo(const LookupFailureCase &c, std::ostream *os) { *os << c.label; }

// The count is asked before the sign of the value is looked at, so -1.0 with a failing count gives
// 5330 and not 5326. When just the first speed is unreadable, 17.0 finds no equal among 10, 5 and
// 1, and because the last read succeeded the status is the plain 5326.
const LookupFailureCase kLookupFailures[] = {
    {"hs_count", "hs_speed", 5.0, "GetNumberHSSpeeds", ATM_NOT_SUPPORTED, 0, 5330, "hs_speed",
     "r:17"},
    {"hs_count_before_range", "hs_speed", -1.0, "GetNumberHSSpeeds", ATM_ERROR, 0, 5330,
     "hs_speed", "r:17"},
    {"hs_select", "hs_speed", 5.0, "SetHSSpeed", ATM_NOT_SUPPORTED, 0, 5330, "hs_speed", "r:17"},
    // The last read decides a lookup without a match.
    {"hs_last_read_not_supported", "hs_speed", 4.5, "GetHSSpeed", ATM_NOT_SUPPORTED, 3, 5331,
     "hs_speed", "r:17"},
    {"hs_last_read_error", "hs_speed", 4.5, "GetHSSpeed", ATM_ERROR, 3, 5329, "hs_speed", "r:17"},
    // A speed that cannot be read cannot match; the later reads succeed.
    {"hs_unreadable_speed", "hs_speed", 17.0, "GetHSSpeed", ATM_ERROR, 0, 5326,
     "num_hs_speeds", "i:4"},
    {"vs_count", "vs_speed", 0.5, "GetNumberVSSpeeds", ATM_ERROR, 0, 5330, "vs_speed",
     "r:0.30000001192092896"},
    {"vs_select", "vs_speed", 1.7, "SetVSSpeed", ATM_NOT_AVAILABLE, 0, 5330, "vs_speed",
     "r:0.30000001192092896"},
    {"vs_last_read", "vs_speed", 2.0, "GetVSSpeed", ATM_NOT_AVAILABLE, 4, 5331,
     "num_vs_speeds", "i:5"},
    {"gain_count", "preamp_gain", 1.0, "GetNumberPreAmpGains", ATM_ERROR, 0, 5330,
     "preamp_gain", "r:1"},
    {"gain_last_read", "preamp_gain", 3.0, "GetPreAmpGain", ATM_NOT_SUPPORTED, 2, 5331,
     "preamp_gain", "r:1"},
    // The gain is recorded whatever the camera answers to the selection.
    {"gain_select_not_supported", "preamp_gain", 1.0, "SetPreAmpGain", ATM_NOT_SUPPORTED, 0,
     5331, "preamp_gain", "r:1"},
    {"gain_select_error", "preamp_gain", static_cast<double>(4.9f), "SetPreAmpGain", ATM_ERROR,
     0, 5329, "preamp_gain", "r:4.9000000953674316"},
};

class LookupFailureTest : public OpenCameraTest,
                          public ::testing::WithParamInterface<LookupFailureCase> {};

TEST_P(LookupFailureTest, GivesTheStatusOfTheFailure) {
  const LookupFailureCase &c = GetParam();
  ClearCaptures(true);
  // Fails a single call after the skipped ones. It is armed after the log is cleared and is used
  // up by the set, so the read-back runs against a working camera.
  SimFail(c.function, c.code, c.skip, 1);
  EXPECT_EQ(Set(c.name, RealPar(c.value)), c.status);
  EXPECT_TRUE(Messages().empty());
  // Shows what the failure left behind: a refused speed selection keeps the old index, whereas a
  // refused gain selection has already stored the new one, such as 4.9.
  EXPECT_EQ(Read(c.read_name), c.read_back);
}

INSTANTIATE_TEST_SUITE_P(Sdk, LookupFailureTest, ::testing::ValuesIn(kLookupFailures),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(OpenCameraTest, ChannelFailuresGiveReadStatus) {
  // Moves off channel 0 first, so a refused return to 0 can be told apart from a successful one by
  // the final reading.
  ASSERT_EQ(Set("ad_channel", IntPar(1)), FG_OK);
  ClearCaptures(true);
  SimFail("GetNumberADChannels", ATM_NOT_SUPPORTED, 0, 1);
  // Both failures of this setting are reported with the read status, although the host is setting
  // a value.
  EXPECT_EQ(Set("ad_channel", IntPar(0)), FG_ERR_GET_PARAM);
  // Without a channel count the value cannot be checked, so SetADChannel is not sent.
  EXPECT_EQ(SdkCalls(), std::vector<std::string>{"GetNumberADChannels()"});
  // The count query works again here, since the earlier failure applied to one call, and the set
  // now gets as far as the selection.
  SimFail("SetADChannel", ATM_NOT_SUPPORTED, 0, 1);
  EXPECT_EQ(Set("ad_channel", IntPar(0)), FG_ERR_GET_PARAM);
  EXPECT_EQ(Read("ad_channel"), "i:1");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(OpenCameraTest, EmGainRangeBothEndsAccepted) {
  // A narrow range gives both ends a refused neighbour: 1 below and 301 above.
  SimSetEMGainRange(2, 300);
  // The accepted values come first, 300 and then 2, so the reading after the loop must be 2 if the
  // two refused values left the field alone.
  struct {
    int32_t value;
    int32_t status;
    std::vector<std::string> calls;
  } const cases[] = {
      {300, 1, {"GetEMGainRange()", "SetEMCCDGain(300)"}},
      {2, 1, {"GetEMGainRange()", "SetEMCCDGain(2)"}},
      {301, 5326, {"GetEMGainRange()"}},
      {1, 5326, {"GetEMGainRange()"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    ClearCaptures(true);
    EXPECT_EQ(Set("em_gain", IntPar(c.value)), c.status);
    // The range is asked again for each set and not remembered from the previous one. An
    // out-of-range value ends after that query.
    EXPECT_EQ(SdkCalls(), c.calls);
  }
  EXPECT_EQ(Read("em_gain"), "i:2");
  SimFail("GetEMGainRange", ATM_ERROR, 0, 1);
  // 100 lies inside 2 to 300, so the refusal comes from the failed range query alone, and it is
  // reported as a bad value rather than as a read failure.
  EXPECT_EQ(Set("em_gain", IntPar(100)), FG_ERR_PARAM_VALUE);
  EXPECT_EQ(Read("em_gain"), "i:2");
}

TEST_F(OpenCameraTest, TargetTemperatureRangeFailureIsABadValue) {
  ClearCaptures(true);
  SimFail("GetTemperatureRange", ATM_ERROR, 0, 1);
  // -20 is a temperature this model accepts when the range can be read, so the status here is due
  // to the failed query. SetTemperature must not follow.
  EXPECT_EQ(Set("target_temperature", IntPar(-20)), FG_ERR_PARAM_VALUE);
  EXPECT_EQ(SdkCalls(), std::vector<std::string>{"GetTemperatureRange()"});
}

// Settings whose refusal follows the common result rule; the field takes the new value anyway.
struct CommonRuleCase {
  const char *label;
  const char *name;
  Vcpar value;
  const char *function;
  // The value after the refusal, which is the new one: these handlers store the field whatever the
  // camera answers.
  const char *read_back;
};

void PrintTo(const CommonRuleCase &c, std::ostream *os) { *os << c.label; }

// The temperature row also covers conversion: -30.2 loses its fraction toward zero, and -30 is
// what is recorded. Both shutter times go through the same SetShutter call.
const CommonRuleCase kCommonRule[] = {
    {"em_gain", "em_gain", IntPar(40), "SetEMCCDGain", "i:40"},
    {"frame_transfer", "frame_transfer", StringPar("on"), "SetFrameTransferMode", "s:on"},
    {"target_temperature", "target_temperature", RealPar(-30.2), "SetTemperature", "i:-30"},
    {"shutter_closetime", "shutter_closetime", IntPar(30), "SetShutter", "i:30"},
    {"shutter_opentime", "shutter_opentime", IntPar(45), "SetShutter", "i:45"},
};

class CommonRuleTest : public OpenCameraTest,
                       public ::testing::WithParamInterface<CommonRuleCase> {};

TEST_P(CommonRuleTest, NotSupportedGivesNotAvailableOthersRefused) {
  const CommonRuleCase &c = GetParam();
  // Keeps 40 inside the gain range, so the em_gain row reaches SetEMCCDGain instead of ending at
  // the range check.
  SimSetEMGainRange(0, 1000);
  // Two codes mean the feature is missing and map to 5331; the two others stand for a plain
  // refusal and map to 5329.
  struct {
    uint32_t code;
    int32_t status;
  } const codes[] = {{ATM_NOT_SUPPORTED, 5331},
                     {ATM_NOT_AVAILABLE, 5331},
                     {ATM_ERROR, 5329},
                     {ATM_INVALID_ARGUMENT, 5329}};
  for (const auto &code : codes) {
    SCOPED_TRACE(code.code);
    // An open puts frame transfer and the shutter times back to their defaults, so for those rows
    // the new value read below was recorded in this pass. EM gain and target temperature are kept
    // across an open.
    Reopen();
    SimSetEMGainRange(0, 1000);
    ClearCaptures(true);
    SimFail(c.function, code.code, 0, 1);
    EXPECT_EQ(Set(c.name, c.value), code.status);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Read(c.name), c.read_back);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, CommonRuleTest, ::testing::ValuesIn(kCommonRule),
                         [](const auto &info) { return std::string(info.param.label); });

// Settings that report their own texts: always 5329, never 5331, and the field stays.
struct ReportedCase {
  const char *label;
  const char *name;
  const char *word;
  const char *function;
  uint32_t code;
  // The texts expected with the low-level flag on, in print order. The em_gain_mode rows expect
  // two for a single failure.
  std::vector<std::string> messages;
  const char *read_back;  // of the field the setting writes
};

void PrintTo(const ReportedCase &c, std::ostream *os) { *os << c.label; }

// The names set_baseline_clamp and baseline_clamp write one field, which is read back under the
// latter. The result is a literal or the caller's own pointer, so it does not depend on the
// temporary string.
const char *FieldOf(const char *name) {
  return std::string(name) == "set_baseline_clamp" ? "baseline_clamp" : name;
}

// The numbers in the texts are the SDK codes in decimal, 20991 for ATM_NOT_SUPPORTED. Baseline
// clamp and advanced EM gain have a separate text for ATM_NOT_AVAILABLE, while the cooler prints
// 20992 for it like any other code.
const ReportedCase kReported[] = {
    {"baseline_clamp_not_supported", "baseline_clamp", "enable", "SetBaselineClamp",
     ATM_NOT_SUPPORTED, {"Error set baseline clamp. Err: 20991"}, "s:disable"},
    {"baseline_clamp_not_available", "baseline_clamp", "enable", "SetBaselineClamp",
     ATM_NOT_AVAILABLE, {"Driver is not available."}, "s:disable"},
    {"baseline_clamp_error", "baseline_clamp", "enable", "SetBaselineClamp", ATM_ERROR,
     {"Error set baseline clamp. Err: 20001"}, "s:disable"},
    {"set_baseline_clamp_not_supported", "set_baseline_clamp", "enable", "SetBaselineClamp",
     ATM_NOT_SUPPORTED, {"Error set baseline clamp. Err: 20991"}, "s:disable"},
    {"set_baseline_clamp_not_available", "set_baseline_clamp", "Enable", "SetBaselineClamp",
     ATM_NOT_AVAILABLE, {"Driver is not available."}, "s:disable"},
    {"em_advanced_not_available", "em_advanced", "on", "SetEMAdvanced", ATM_NOT_AVAILABLE,
     {"This feature is not supported by this camera."}, "s:off"},
    {"em_advanced_not_supported", "em_advanced", "on", "SetEMAdvanced", ATM_NOT_SUPPORTED,
     {"Error set emadvanced mode. Err: 20991"}, "s:off"},
    {"em_gain_mode_not_supported", "em_gain_mode", "real", "SetEMGainMode", ATM_NOT_SUPPORTED,
     {"Error set emgain mode. Err: 20991",
      "Maybe this feature is not supported by this camera model."},
     "s:dac_255"},
    {"em_gain_mode_error", "em_gain_mode", "linear", "SetEMGainMode", ATM_ERROR,
     {"Error set emgain mode. Err: 20001",
      "Maybe this feature is not supported by this camera model."},
     "s:dac_255"},
    {"cooler_off_refused", "cooler", "off", "CoolerOFF", ATM_NOT_SUPPORTED,
     {"Error setting cooler. Error code: 20991"}, "s:on"},
    {"cooler_off_not_available", "cooler", "off", "CoolerOFF", ATM_NOT_AVAILABLE,
     {"Error setting cooler. Error code: 20992"}, "s:on"},
    {"shutter_ttl_refused", "shutter_ttl", "high", "SetShutter", ATM_NOT_SUPPORTED,
     {"Failed setting the shutter_tll."}, "s:low"},
    {"shutter_mode_refused", "shutter_mode", "open", "SetShutter", ATM_NOT_AVAILABLE,
     {"Failed setting the shutter mode."}, "s:auto"},
};

class ReportedTest : public OpenCameraTest, public ::testing::WithParamInterface<ReportedCase> {
};

TEST_P(ReportedTest, PrintsItsTextsOnlyUnderTheLowLevelFlag) {
  const ReportedCase &c = GetParam();
  // Both passes run on the same open camera. That works because a refused setting leaves its field
  // alone, so the second pass starts from the same value.
  for (bool low_level : {true, false}) {
    SCOPED_TRACE(low_level ? "printed" : "silent");
    ClearCaptures(low_level);
    SimFail(c.function, c.code, 0, 1);
    EXPECT_EQ(Set(c.name, StringPar(c.word)), FG_ERR_SET_PARAM);
    // The flag decides about the texts alone; the status above is the same in both passes.
    EXPECT_EQ(Messages(), low_level ? c.messages : std::vector<std::string>{});
    EXPECT_EQ(Read(FieldOf(c.name)), c.read_back);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ReportedTest, ::testing::ValuesIn(kReported),
                         [](const auto &info) { return std::string(info.param.label); });

// Models that lack a feature refuse it with the SDK's own code.
TEST_F(PlainCcdTest, EmAdvancedMissingOnAPlainCcd) {
  // No failure is armed in this test: the simulated model itself refuses the call.
  ClearCaptures(true);
  EXPECT_EQ(Set("em_advanced", StringPar("on")), FG_ERR_SET_PARAM);
  // A camera without the extended range answers as a driver without it.
  EXPECT_EQ(Messages(), std::vector<std::string>{"This feature is not supported by this camera."});
  EXPECT_EQ(Read("em_advanced"), "s:off");
}

TEST_F(PlainCcdTest, FrameTransferMissingOnAPlainCcdIsRecordedAnyway) {
  // The model's refusal goes through the common result rule, so the host gets the not-available
  // status and the field still changes to on.
  EXPECT_EQ(Set("frame_transfer", StringPar("on")), FG_ERR_NOT_AVAILABLE);
  EXPECT_EQ(Read("frame_transfer"), "s:on");
}

class DriverLacksEmAdvancedTest : public OpenCameraTest {
 protected:
  DriverLacksEmAdvancedTest() : OpenCameraTest("emccd1024") {}
};

// The word is given in capitals and must still be recognised, since an unknown word would be
// refused without a text.
TEST_F(DriverLacksEmAdvancedTest, EmAdvancedReportsTheMissingFeature) {
  ClearCaptures(true);
  EXPECT_EQ(Set("em_advanced", StringPar("ON")), FG_ERR_SET_PARAM);
  EXPECT_EQ(Messages(), std::vector<std::string>{"This feature is not supported by this camera."});
}

// The four shutter values form one setting: each handler sends the stored other three.
TEST_F(OpenCameraTest, ShutterSettingsSendTheStoredOthers) {
  // The arguments of SetShutter are TTL level, mode, closing time and opening time. The steps
  // build on each other, so their order matters. The refused closing time 40 is stored and appears
  // in the next call, while the refused TTL level low is not: the last call sends 1 for it again.
  struct {
    const char *name;
    Vcpar value;
    const char *fail;
    int32_t status;
    const char *call;
  } const steps[] = {
      {"shutter_mode", StringPar("open"), nullptr, 1, "SetShutter(0,1,1,1)"},
      {"shutter_opentime", IntPar(30), nullptr, 1, "SetShutter(0,1,1,30)"},
      {"shutter_ttl", IntPar(1), nullptr, 1, "SetShutter(1,1,1,30)"},
      {"shutter_closetime", IntPar(40), "SetShutter", 5329, "SetShutter(1,1,40,30)"},
      {"shutter_ttl", StringPar("low"), "SetShutter", 5329, "SetShutter(0,1,40,30)"},
      {"shutter_mode", IntPar(0), nullptr, 1, "SetShutter(1,0,40,30)"},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(std::string(step.name) + " " + Describe(step.value));
    ClearCaptures(false);
    // Fails one SetShutter call, so a refused step does not disturb the one after it.
    if (step.fail != nullptr) SimFail(step.fail, ATM_ERROR, 0, 1);
    EXPECT_EQ(Set(step.name, step.value), step.status);
    EXPECT_EQ(SdkCalls(), std::vector<std::string>{step.call});
  }
  EXPECT_EQ(Read("shutter_ttl"), "s:high");
  EXPECT_EQ(Read("shutter_mode"), "s:auto");
  EXPECT_EQ(Read("shutter_closetime"), "i:40");
  EXPECT_EQ(Read("shutter_opentime"), "i:30");
}

// The open sends its own shutter setting and records it, so the first setting after a re-open
// sends the camera's real values for the other three.
TEST_F(OpenCameraTest, ReopenRecordsTheShutterTheOpenSent) {
  // Close and 70 differ from what an open sends, so values left over from before the re-open would
  // show in the readings below.
  ASSERT_EQ(Set("shutter_mode", StringPar("close")), FG_OK);
  ASSERT_EQ(Set("shutter_opentime", IntPar(70)), FG_OK);
  Reopen();
  EXPECT_EQ(Read("shutter_ttl"), "s:low");
  EXPECT_EQ(Read("shutter_mode"), "s:auto");
  EXPECT_EQ(Read("shutter_closetime"), "i:1");
  EXPECT_EQ(Read("shutter_opentime"), "i:1");
  ClearCaptures(false);
  ASSERT_EQ(Set("shutter_opentime", IntPar(5)), FG_OK);
  // The first three arguments are the low level, auto mode and closing time 1 sent by the open;
  // close and 70 must not come back.
  EXPECT_EQ(SdkCalls(), std::vector<std::string>{"SetShutter(0,0,1,5)"});
}

TEST_F(OpenCameraTest, OpenResetsSomeSettingsAndKeepsTheOthers) {
  // Makes room for the gain of 150 set below.
  SimSetEMGainRange(0, 1000);
  ASSERT_EQ(Set("em_gain_mode", StringPar("linear")), FG_OK);
  ASSERT_EQ(Set("em_gain", IntPar(150)), FG_OK);
  ASSERT_EQ(Set("target_temperature", IntPar(-42)), FG_OK);
  ASSERT_EQ(Set("ad_channel", IntPar(1)), FG_OK);
  // The float constant widened to double equals the listed gain exactly, so this selects the third
  // gain.
  ASSERT_EQ(Set("preamp_gain", RealPar(static_cast<double>(4.9f))), FG_OK);
  ASSERT_EQ(Set("cooler", StringPar("off")), FG_OK);
  ASSERT_EQ(Set("baseline_clamp", StringPar("enable")), FG_OK);
  ASSERT_EQ(Set("frame_transfer", StringPar("on")), FG_OK);
  ASSERT_EQ(Set("binning", IntPar(2)), FG_OK);
  // Up to here each field holds a value unlike the one a new open gives. The readings below then
  // split them: gain mode, EM gain, temperature and channel survive, while the others return to
  // their defaults.
  Reopen();
  EXPECT_EQ(Read("em_gain_mode"), "s:linear");
  EXPECT_EQ(Read("em_gain"), "i:150");
  EXPECT_EQ(Read("target_temperature"), "i:-42");
  EXPECT_EQ(Read("ad_channel"), "i:1");
  EXPECT_EQ(Read("preamp_gain"), "r:1") << "no gain chosen since the open: the camera's first";
  EXPECT_EQ(Read("cooler"), "s:on");
  EXPECT_EQ(Read("baseline_clamp"), "s:disable");
  EXPECT_EQ(Read("frame_transfer"), "s:off");
  EXPECT_EQ(Read("binning"), "i:1");
}

}  // namespace
}  // namespace params_test
