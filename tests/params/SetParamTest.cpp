// Setting parameters: names, type and value checks, accepted values and what reads back.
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

// The three type codes are single bits, 1, 2 and 4, so a set of accepted types can be written as
// kI | kR.
constexpr uint8_t kI = VPAR_INT;
constexpr uint8_t kR = VPAR_REAL;
constexpr uint8_t kS = VPAR_STRING;

// Every settable name with the types it accepts and the status of another type;
// do_prepare_acquisition and do_abort_grab take every type (tested on their own).
struct TypeCase {
  const char *name;
  // Bit mask of the accepted types, used by the test to choose which types to try. It says nothing
  // about how the plug-in itself compares types.
  uint8_t accepted;
  // 5325 is the usual answer to a wrong type; exposure and preamp_gain answer with 5326, the
  // status of a bad value.
  int32_t wrong_type;
};

void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.name; }

// Names must stay unique, because they also serve as the test names. A new settable parameter
// needs a row here to have its type check covered.
const TypeCase kTypeCases[] = {
    {"binning", kI, 5325},
    {"horizontal_binning", kI, 5325},
    {"vertical_binning", kI, 5325},
    {"image_width", kI, 5325},
    {"image_height", kI, 5325},
    {"start_column", kI, 5325},
    {"start_row", kI, 5325},
    {"exposure", kI | kR, 5326},
    {"grab_timeout", kI, 5325},
    {"start_async_after_grab_async", kS, 5325},
    {"trigger_source", kS, 5325},
    {"do_force_trigger", kI, 5325},
    {"ad_channel", kI, 5325},
    {"hs_speed", kR, 5325},
    {"vs_speed", kR, 5325},
    {"preamp_gain", kR, 5326},
    {"em_gain", kI, 5325},
    {"em_gain_mode", kS, 5325},
    {"em_advanced", kS, 5325},
    {"baseline_clamp", kS, 5325},
    {"set_baseline_clamp", kS, 5325},
    {"frame_transfer", kS, 5325},
    {"cooler", kS, 5325},
    {"target_temperature", kI | kR, 5325},
    {"shutter_ttl", kS | kI, 5325},
    {"shutter_mode", kS | kI, 5325},
    {"shutter_closetime", kI, 5325},
    {"shutter_opentime", kI, 5325},
    {"frame_period", kI | kR, 5325},
    {"crop_mode", kS, 5325},
    {"fast_external_trigger", kS, 5325},
    {"number_kinetics", kI, 5325},
    {"number_accumulations", kI, 5325},
    {"accumulation_cycle", kI | kR, 5325},
};

class TypeCheckTest : public OpenCameraTest, public ::testing::WithParamInterface<TypeCase> {};

// A wrong type is refused before the camera is asked anything and before any field changes;
// type codes outside 1, 2 and 4 (0, 3, 6) are never taken for an accepted one.
TEST_P(TypeCheckTest, WrongTypeIsRefusedBeforeAnything) {
  const TypeCase &c = GetParam();
  // Taken before the captures are cleared, so calls made while reading the settings are not
  // counted against the refused set.
  const std::string before = RecordSnapshot();
  for (uint8_t type : {kI, kR, kS, uint8_t{0}, uint8_t{3}, uint8_t{6}}) {
    // The mask applies to the three real codes alone. For exposure, which accepts kI | kR, the
    // invalid code 3 would also pass the mask test and be skipped, although it must be refused.
    if (type == kI || type == kR || type == kS) {
      if ((c.accepted & type) != 0) continue;
    }
    SCOPED_TRACE("type " + std::to_string(type));
    ClearCaptures(true);
    EXPECT_EQ(Set(c.name, TypedPar(type)), c.wrong_type);
    // Checked before the snapshot below, whose readings may call the camera themselves.
    EXPECT_EQ(SimCallCount(), 0) << "SDK called: " << ::testing::PrintToString(SdkCalls());
    EXPECT_TRUE(Messages().empty());
    // Compares the readable settings in one go, so a refused value that changed some other field
    // is noticed too.
    EXPECT_EQ(RecordSnapshot(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryName, TypeCheckTest, ::testing::ValuesIn(kTypeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A value that fails its check: 5326, and the camera is asked at most for the range or list.
struct RefusedValueCase {
  const char *label;
  const char *name;
  // Has a type the setting accepts, so that the value check and not the type check is what refuses
  // it.
  Vcpar value;
};

void PrintTo(const RefusedValueCase &c, std::ostream *os) { *os << c.label; }

// Many rows sit just past a limit: 513 on a 512 pixel sensor, or channel 2 where the two channels
// are 0 and 1. A start column of 1 fails because the full width leaves no room to move. The
// temperatures 20.5 and -80.5 would truncate to the allowed 20 and -80, so their refusal shows
// that the range is checked before the fraction is dropped.
const RefusedValueCase kRefusedValues[] = {
    {"binning_0", "binning", IntPar(0)},
    {"binning_negative", "binning", IntPar(-3)},
    {"horizontal_binning_0", "horizontal_binning", IntPar(0)},
    {"vertical_binning_negative", "vertical_binning", IntPar(INT32_MIN)},
    {"image_width_0", "image_width", IntPar(0)},
    {"image_width_above_sensor", "image_width", IntPar(513)},
    {"image_width_int_max", "image_width", IntPar(INT32_MAX)},
    {"image_height_0", "image_height", IntPar(0)},
    {"image_height_above_sensor", "image_height", IntPar(513)},
    {"start_column_negative", "start_column", IntPar(-1)},
    {"start_column_past_full_width", "start_column", IntPar(1)},
    {"start_column_int_min", "start_column", IntPar(INT32_MIN)},
    {"start_row_negative", "start_row", IntPar(-1)},
    {"start_row_int_max", "start_row", IntPar(INT32_MAX)},
    {"start_async_unknown_word", "start_async_after_grab_async", StringPar("enabled")},
    {"start_async_trailing_blank", "start_async_after_grab_async", StringPar("enable ")},
    {"start_async_empty", "start_async_after_grab_async", StringPar("")},
    {"trigger_source_unknown_word", "trigger_source", StringPar("external")},
    {"trigger_source_prefix", "trigger_source", StringPar("soft")},
    {"ad_channel_negative", "ad_channel", IntPar(-1)},
    {"ad_channel_equal_to_count", "ad_channel", IntPar(2)},
    {"hs_speed_negative", "hs_speed", RealPar(-1.0)},
    {"vs_speed_negative", "vs_speed", RealPar(-0.5)},
    {"em_gain_above_range", "em_gain", IntPar(100000)},
    {"em_gain_below_range", "em_gain", IntPar(-1)},
    {"em_gain_mode_unknown_word", "em_gain_mode", StringPar("dac255")},
    {"em_advanced_unknown_word", "em_advanced", StringPar("yes")},
    {"baseline_clamp_other_words", "baseline_clamp", StringPar("on")},
    {"set_baseline_clamp_unknown_word", "set_baseline_clamp", StringPar("enabled")},
    {"frame_transfer_other_words", "frame_transfer", StringPar("enable")},
    {"cooler_unknown_word", "cooler", StringPar("true")},
    {"target_temperature_below_min", "target_temperature", IntPar(-81)},
    {"target_temperature_above_max", "target_temperature", IntPar(21)},
    {"target_temperature_real_above_max", "target_temperature", RealPar(20.5)},
    {"target_temperature_real_below_min", "target_temperature", RealPar(-80.5)},
    {"target_temperature_nan", "target_temperature",
     RealPar(std::numeric_limits<double>::quiet_NaN())},
    {"target_temperature_huge", "target_temperature", RealPar(1e300)},
    {"target_temperature_minus_infinity", "target_temperature",
     RealPar(-std::numeric_limits<double>::infinity())},
    {"shutter_ttl_integer_2", "shutter_ttl", IntPar(2)},
    {"shutter_ttl_integer_negative", "shutter_ttl", IntPar(-1)},
    {"shutter_ttl_unknown_word", "shutter_ttl", StringPar("medium")},
    {"shutter_mode_integer_3", "shutter_mode", IntPar(3)},
    {"shutter_mode_unknown_word", "shutter_mode", StringPar("closed")},
    {"shutter_closetime_negative", "shutter_closetime", IntPar(-1)},
    {"shutter_opentime_negative", "shutter_opentime", IntPar(INT32_MIN)},
    {"frame_period_negative", "frame_period", RealPar(-0.001)},
    {"frame_period_negative_integer", "frame_period", IntPar(-1)},
    {"frame_period_nan", "frame_period", RealPar(std::numeric_limits<double>::quiet_NaN())},
    {"frame_period_infinity", "frame_period", RealPar(std::numeric_limits<double>::infinity())},
    {"frame_period_beyond_single_precision", "frame_period", RealPar(1e300)},
    {"number_accumulations_zero", "number_accumulations", IntPar(0)},
    {"number_accumulations_negative", "number_accumulations", IntPar(INT32_MIN)},
    {"accumulation_cycle_negative", "accumulation_cycle", RealPar(-0.5)},
    {"accumulation_cycle_nan", "accumulation_cycle",
     RealPar(std::numeric_limits<double>::quiet_NaN())},
    {"accumulation_cycle_beyond_single_precision", "accumulation_cycle", RealPar(1e300)},
    // A string value whose pointer is null is no word, for every setting that takes words.
    {"start_async_null_text", "start_async_after_grab_async", StringPar(nullptr)},
    {"trigger_source_null_text", "trigger_source", StringPar(nullptr)},
    {"em_gain_mode_null_text", "em_gain_mode", StringPar(nullptr)},
    {"em_advanced_null_text", "em_advanced", StringPar(nullptr)},
    {"baseline_clamp_null_text", "baseline_clamp", StringPar(nullptr)},
    {"set_baseline_clamp_null_text", "set_baseline_clamp", StringPar(nullptr)},
    {"frame_transfer_null_text", "frame_transfer", StringPar(nullptr)},
    {"cooler_null_text", "cooler", StringPar(nullptr)},
    {"shutter_ttl_null_text", "shutter_ttl", StringPar(nullptr)},
    {"shutter_mode_null_text", "shutter_mode", StringPar(nullptr)},
};

// Tells queries from calls that change the camera. IsTriggerModeAvailable is not listed, so an
// unknown trigger word has to be refused before the camera is asked about a mode.
bool IsQuery(const std::string &call) {
  static const char *const kQueries[] = {
      "GetNumberADChannels", "GetNumberHSSpeeds", "GetNumberVSSpeeds", "GetNumberPreAmpGains",
      "GetHSSpeed",          "GetVSSpeed",        "GetPreAmpGain",     "GetEMGainRange",
      "GetTemperatureRange"};
  for (const char *query : kQueries) {
    // The opening bracket is part of the comparison, so a query name matches as a whole and not as
    // the beginning of a longer one. A call shorter than that simply compares unequal.
    if (call.compare(0, std::string(query).size() + 1, std::string(query) + "(") == 0) {
      return true;
    }
  }
  return false;
}

class RefusedValueTest : public OpenCameraTest,
                         public ::testing::WithParamInterface<RefusedValueCase> {};

TEST_P(RefusedValueTest, GivesBadValueAndChangesNothing) {
  const RefusedValueCase &c = GetParam();
  // The reference for the final comparison. It is read while the log may still fill up, since the
  // clear on the next line follows it.
  const std::string before = RecordSnapshot();
  ClearCaptures(true);
  EXPECT_EQ(Set(c.name, c.value), FG_ERR_PARAM_VALUE);
  // An empty log passes as well, which suits settings whose check needs nothing from the camera. A
  // call that is not a query is printed by name.
  for (const std::string &call : SdkCalls()) EXPECT_TRUE(IsQuery(call)) << call;
  EXPECT_TRUE(Messages().empty());
  // The refused value must not have reached the record, neither in its own field nor in another
  // one the snapshot covers.
  EXPECT_EQ(RecordSnapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Checks, RefusedValueTest, ::testing::ValuesIn(kRefusedValues),
                         [](const auto &info) { return std::string(info.param.label); });

// Accepted settings: the exact SDK calls, status 1, and what reads back.
struct AcceptedCase {
  const char *label;
  const char *name;
  Vcpar value;
  // The exact calls in order. It is empty for settings the plug-in keeps to itself, such as
  // grab_timeout.
  std::vector<std::string> calls;
  // Differs from name where the capitals are under test and for set_baseline_clamp, whose value is
  // read as baseline_clamp.
  const char *read_name;
  const char *read_back;
};

void PrintTo(const AcceptedCase &c, std::ostream *os) { *os << c.label; }

// Rows start from the state after an open, where SetShutter would be (0,0,1,1), so a changed
// argument stands out. Reals show their conversion: -20.7 is sent as -20, truncated toward zero,
// and 0.3 reads back as 0.30000001192092896, the nearest single-precision value. Words come back
// in lower case whatever the host wrote.
const AcceptedCase kAccepted[] = {
    {"grab_timeout_capitals", "GRAB_TIMEOUT", IntPar(1234), {}, "grab_timeout", "i:1234"},
    {"grab_timeout_mixed_case", "Grab_TimeOut", IntPar(77), {}, "grab_timeout", "i:77"},
    {"grab_timeout_without_limit", "grab_timeout", IntPar(-1), {}, "grab_timeout", "i:-1"},
    {"start_async_disable_capitals", "start_async_after_grab_async", StringPar("DISABLE"), {},
     "start_async_after_grab_async", "s:disable"},
    {"exposure_integer", "exposure", IntPar(2), {"SetExposureTime(2)"}, "exposure", "r:2"},
    {"exposure_real_nearest_float", "exposure", RealPar(0.3), {"SetExposureTime(0.3)"},
     "exposure", "r:0.30000001192092896"},
    {"trigger_source_software", "trigger_source", StringPar("Software"),
     {"IsTriggerModeAvailable(10)", "SetTriggerMode(10)"}, "trigger_source", "s:software"},
    {"trigger_source_hardware", "TRIGGER_SOURCE", StringPar("HARDWARE"),
     {"IsTriggerModeAvailable(1)", "SetTriggerMode(1)"}, "trigger_source", "s:hardware"},
    {"trigger_source_internal", "trigger_source", StringPar("internal"),
     {"IsTriggerModeAvailable(0)", "SetTriggerMode(0)"}, "trigger_source", "s:internal"},
    {"ad_channel_last", "ad_channel", IntPar(1), {"GetNumberADChannels()", "SetADChannel(1)"},
     "ad_channel", "i:1"},
    {"em_gain_mode_capitals", "em_gain_mode", StringPar("LINEAR"), {"SetEMGainMode(2)"},
     "em_gain_mode", "s:linear"},
    {"em_gain_mode_capital_first", "em_gain_mode", StringPar("Linear"), {"SetEMGainMode(2)"},
     "em_gain_mode", "s:linear"},
    {"em_gain_mode_real", "em_gain_mode", StringPar("real"), {"SetEMGainMode(3)"},
     "em_gain_mode", "s:real"},
    {"em_gain_mode_dac_4095", "em_gain_mode", StringPar("Dac_4095"), {"SetEMGainMode(1)"},
     "em_gain_mode", "s:dac_4095"},
    {"em_advanced_on", "em_advanced", StringPar("On"), {"SetEMAdvanced(1)"}, "em_advanced",
     "s:on"},
    {"baseline_clamp_enable", "baseline_clamp", StringPar("ENABLE"), {"SetBaselineClamp(1)"},
     "baseline_clamp", "s:enable"},
    {"set_baseline_clamp_enable", "Set_Baseline_Clamp", StringPar("enable"),
     {"SetBaselineClamp(1)"}, "baseline_clamp", "s:enable"},
    {"frame_transfer_on", "frame_transfer", StringPar("ON"), {"SetFrameTransferMode(1)"},
     "frame_transfer", "s:on"},
    {"cooler_off", "cooler", StringPar("Off"), {"CoolerOFF()"}, "cooler", "s:off"},
    {"cooler_on_capital_first", "cooler", StringPar("On"), {"CoolerON()"}, "cooler", "s:on"},
    {"target_temperature_real_truncated", "target_temperature", RealPar(-20.7),
     {"GetTemperatureRange()", "SetTemperature(-20)"}, "target_temperature", "i:-20"},
    {"target_temperature_minimum", "target_temperature", IntPar(-80),
     {"GetTemperatureRange()", "SetTemperature(-80)"}, "target_temperature", "i:-80"},
    {"target_temperature_maximum_real", "target_temperature", RealPar(20.0),
     {"GetTemperatureRange()", "SetTemperature(20)"}, "target_temperature", "i:20"},
    {"shutter_mode_integer", "shutter_mode", IntPar(1), {"SetShutter(0,1,1,1)"},
     "shutter_mode", "s:open"},
    {"shutter_mode_word", "shutter_mode", StringPar("Close"), {"SetShutter(0,2,1,1)"},
     "shutter_mode", "s:close"},
    {"shutter_ttl_word", "shutter_ttl", StringPar("HIGH"), {"SetShutter(1,0,1,1)"},
     "shutter_ttl", "s:high"},
    {"shutter_ttl_integer", "shutter_ttl", IntPar(1), {"SetShutter(1,0,1,1)"}, "shutter_ttl",
     "s:high"},
    {"shutter_closetime_zero", "shutter_closetime", IntPar(0), {"SetShutter(0,0,0,1)"},
     "shutter_closetime", "i:0"},
    {"shutter_opentime", "shutter_opentime", IntPar(25), {"SetShutter(0,0,1,25)"},
     "shutter_opentime", "i:25"},
};

class AcceptedTest : public OpenCameraTest, public ::testing::WithParamInterface<AcceptedCase> {
};

TEST_P(AcceptedTest, SendsTheSettingAndReadsItBack) {
  const AcceptedCase &c = GetParam();
  // The low-level flag is on, so the check for messages also shows that a successful setting
  // prints nothing.
  ClearCaptures(true);
  EXPECT_EQ(Set(c.name, c.value), FG_OK);
  // Compared before the read-back, which could add calls of its own.
  EXPECT_EQ(SdkCalls(), c.calls);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Read(c.read_name), c.read_back);
}

INSTANTIATE_TEST_SUITE_P(Values, AcceptedTest, ::testing::ValuesIn(kAccepted),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(OpenCameraTest, NamesMatchAsWholeStringsOnly) {
  // Near misses of grab_timeout, with a blank, a letter too few or too many, or another separator,
  // and names that are close to parameters but cannot be set.
  for (const char *name : {"grab_timeout ", " grab_timeout", "grab_timeou", "grab_timeoutx", "",
                           "grab-timeout", "binning_values", "temperature",
                           "grab_timeout_description", "grab_timeout_values",
                           "set_grab_timeout"}) {
    SCOPED_TRACE(std::string("name '") + name + "'");
    ClearCaptures(true);
    // 10 is a valid value for grab_timeout, so a name matched too loosely would succeed here and
    // change the reading below.
    EXPECT_EQ(Set(name, IntPar(10)), FG_ERR_PARAM_NAME);
    EXPECT_EQ(SimCallCount(), 0);
    // 5000 is the time-out after an open with default parameters.
    EXPECT_EQ(Read("grab_timeout"), "i:5000");
  }
}

TEST_F(OpenCameraTest, ExposureRefusedByTheCameraKeepsTheOldValue) {
  // The status follows the same rule as for frame transfer or the shutter times, but the field
  // does not: a refused exposure is not recorded.
  struct {
    uint32_t code;
    int32_t status;
  } const cases[] = {{ATM_NOT_SUPPORTED, 5331}, {ATM_NOT_AVAILABLE, 5331}, {ATM_ERROR, 5329}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    ClearCaptures(true);
    SimFail("SetExposureTime", c.code, 0, 1);
    EXPECT_EQ(Set("exposure", RealPar(0.5)), c.status);
    // The default of 0.1 seen through single precision, which shows that the refused 0.5 did not
    // replace it.
    EXPECT_EQ(Read("exposure"), "r:0.10000000149011612");
    EXPECT_TRUE(Messages().empty());
  }
}

// Reals beyond single precision reach the camera as IEEE rounding gives them, never through an
// undefined conversion; the camera refuses them and the old exposure stays.
TEST_F(OpenCameraTest, ExposureBeyondSinglePrecisionIsRoundedNotConverted) {
  for (double v : {1e300, -1e300, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(v);
    ClearCaptures(false);
    const int32_t status = Set("exposure", RealPar(v));
    // The plug-in does not judge the value itself, so exactly one call must reach the camera. This
    // is an ASSERT because the next line indexes the first entry.
    ASSERT_EQ(SdkCalls().size(), 1u);
    // Searching backwards from position 0 makes this a test of the beginning. The argument's text
    // is left open.
    EXPECT_EQ(SdkCalls()[0].rfind("SetExposureTime(", 0), 0u);
    // The old value is required just when the set was refused, so the test does not depend on the
    // status.
    if (status != FG_OK) {
      EXPECT_EQ(Read("exposure"), "r:0.10000000149011612");
    }
  }
}

TEST_F(OpenCameraTest, TriggerSourceRefusals) {
  // The two places where the change can fail. When the mode is reported as unavailable,
  // SetTriggerMode must not be sent; when the mode itself is refused, both calls appear in the
  // log.
  struct {
    const char *label;
    const char *function;
    uint32_t code;
    std::vector<std::string> calls;
    const char *message;
  } const cases[] = {
      {"mode unavailable", "IsTriggerModeAvailable", ATM_NOT_SUPPORTED,
       {"IsTriggerModeAvailable(10)"}, "For this camera model this feature is not supported."},
      {"mode refused", "SetTriggerMode", ATM_NOT_SUPPORTED,
       {"IsTriggerModeAvailable(10)", "SetTriggerMode(10)"}, "Error in settting the trigger mode."},
  };
  for (const auto &c : cases) {
    // Runs twice on one camera, which is possible because the refused source is not stored and the
    // next pass starts from internal again.
    for (bool low_level : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (low_level ? ", printed" : ", silent"));
      ClearCaptures(low_level);
      SimFail(c.function, c.code, 0, 1);
      EXPECT_EQ(Set("trigger_source", StringPar("software")), FG_ERR_SET_PARAM);
      EXPECT_EQ(SdkCalls(), c.calls);
      // With the flag off the host gets the status without a text.
      EXPECT_EQ(Messages(), low_level ? std::vector<std::string>{c.message}
                                      : std::vector<std::string>{});
      EXPECT_EQ(Read("trigger_source"), "s:internal");
    }
  }
}

TEST_F(PlainCcdTest, SoftwareTriggerMissingOnTheModel) {
  ClearCaptures(true);
  // No failure is armed; the plain CCD model reports the software mode as unavailable, and the
  // text is the one for an unavailable mode.
  EXPECT_EQ(Set("trigger_source", StringPar("software")), FG_ERR_SET_PARAM);
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"For this camera model this feature is not supported."});
  EXPECT_EQ(Read("trigger_source"), "s:internal");
}

TEST_F(OpenCameraTest, ForceTriggerNeedsTheSoftwareSource) {
  ClearCaptures(true);
  // After an open the source is internal, so the plug-in refuses on its own record, before any SDK
  // call.
  EXPECT_EQ(Set("do_force_trigger", IntPar(1)), FG_ERR_SET_PARAM);
  EXPECT_EQ(SimCallCount(), 0);
  EXPECT_EQ(Messages(), std::vector<std::string>{"The 'trigger_source' must be 'software'."});

  // From here on the source check passes, and the refusals that follow come from the camera.
  ASSERT_EQ(Set("trigger_source", StringPar("software")), FG_OK);
  // The camera takes a software trigger only while an acquisition waits for one.
  ClearCaptures(true);
  // The value plays no part in the decision: 0 gets as far as sending the trigger, just as 1
  // would.
  EXPECT_EQ(Set("do_force_trigger", IntPar(0)), FG_ERR_SET_PARAM);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Error in sending the software trigger."});

  // Even then only in run till abort: the single scan armed here refuses it (20078).
  ASSERT_EQ(Handle().GrabStartAsync(-1), FG_OK);
  // Drops the calls of the grab start, so the log shows the trigger attempt alone.
  ClearCaptures(true);
  EXPECT_EQ(Set("do_force_trigger", IntPar(0)), FG_ERR_SET_PARAM);
  // The mode is asked about again before each trigger, and the trigger is sent after a positive
  // answer.
  EXPECT_EQ(SdkCalls(),
            (std::vector<std::string>{"IsTriggerModeAvailable(10)", "SendSoftwareTrigger()"}));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Error in sending the software trigger."});
  // Ends the acquisition started above. One AbortAcquisition in the log proves that it was still
  // pending after the refused trigger.
  EXPECT_EQ(Set("do_abort_grab", IntPar(0)), FG_OK);
  EXPECT_EQ(SimCallCountOf("AbortAcquisition"), 1);
}

TEST_F(OpenCameraTest, ForceTriggerRefusals) {
  // Without this the refusal would come from the source check and neither SDK function would be
  // reached.
  ASSERT_EQ(Set("trigger_source", StringPar("software")), FG_OK);
  // One row for each of the two calls behind a trigger; the text tells the host which one failed.
  struct {
    const char *function;
    const char *message;
  } const cases[] = {
      {"IsTriggerModeAvailable", "For this camera model this feature is not supported."},
      {"SendSoftwareTrigger", "Error in sending the software trigger."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.function);
    ClearCaptures(true);
    // Applies to one call, so the second row does not inherit the first row's failure.
    SimFail(c.function, ATM_NOT_SUPPORTED, 0, 1);
    EXPECT_EQ(Set("do_force_trigger", IntPar(1)), FG_ERR_SET_PARAM);
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
  }
}

TEST_F(OpenCameraTest, AbortWithoutPendingAcquisitionCallsNothing) {
  // Goes through the three real type codes and two that belong to no type: this parameter acts as
  // a command and its value is not checked.
  for (uint8_t type : {kI, kR, kS, uint8_t{0}, uint8_t{9}}) {
    SCOPED_TRACE(type);
    ClearCaptures(true);
    EXPECT_EQ(Set("do_abort_grab", TypedPar(type)), FG_OK);
    // With nothing pending the plug-in answers from its own state and still reports success.
    EXPECT_EQ(SimCallCount(), 0);
  }
}

TEST_F(OpenCameraTest, AbortEndsAPendingAcquisitionOnce) {
  // Leaves an acquisition pending, which is what makes the abort below reach the camera.
  ASSERT_EQ(Handle().GrabStartAsync(-1), FG_OK);
  ClearCaptures(true);
  SimFail("AbortAcquisition", ATM_ERROR, 0, 1);
  // A failed abort gives the set status but prints no text, even with the low-level flag on.
  EXPECT_EQ(Set("do_abort_grab", IntPar(0)), FG_ERR_SET_PARAM);
  EXPECT_TRUE(Messages().empty());
  // Still pending: the next abort asks the camera again, and then there is nothing left.
  EXPECT_EQ(Set("do_abort_grab", RealPar(0)), FG_OK);
  EXPECT_EQ(Set("do_abort_grab", IntPar(0)), FG_OK);
  // Three sets but two calls: the failed abort, the one that succeeded, and none for the last,
  // when nothing was pending any more.
  EXPECT_EQ(SimCallCountOf("AbortAcquisition"), 2);
}

TEST_F(OpenCameraTest, GrabTimeoutSetByTheHostIsKeptByGrabs) {
  // A time-out chosen by the host takes the place of the one a grab would otherwise derive from
  // the acquisition timings.
  ASSERT_EQ(Set("grab_timeout", IntPar(-1)), FG_OK);
  Vimage image{};
  ASSERT_EQ(Handle().Grab(&image), FG_OK);
  EXPECT_EQ(Read("grab_timeout"), "i:-1");
  // The derived time-out needs this query, so its absence shows that the grab used the host's
  // value.
  EXPECT_EQ(SimCallCountOf("GetAcquisitionTimings"), 0);
  // The grab filled the image and the test owns it afterwards, so it is released here.
  VReleaseImage(&image);
}

// Every call, even one with an unknown name, makes the next grab derive its time-out again.
TEST_F(OpenCameraTest, EverySettingCallRenewsTheDerivedTimeout) {
  // One image serves all four grabs and is released once, after the last of them.
  Vimage image{};
  ASSERT_EQ(Handle().Grab(&image), FG_OK);
  // The second grab reuses the time-out derived by the first, so the count stays at 1 until a
  // setting call comes in between.
  ASSERT_EQ(Handle().Grab(&image), FG_OK);
  EXPECT_EQ(SimCallCountOf("GetAcquisitionTimings"), 1);
  EXPECT_EQ(Set("no_such_parameter", IntPar(1)), FG_ERR_PARAM_NAME);
  ASSERT_EQ(Handle().Grab(&image), FG_OK);
  EXPECT_EQ(SimCallCountOf("GetAcquisitionTimings"), 2);
  // Refused for its type, before any field changes, and yet the next grab asks for the timings
  // once more.
  EXPECT_EQ(Set("binning", RealPar(2)), FG_ERR_PARAM_TYPE);
  ASSERT_EQ(Handle().Grab(&image), FG_OK);
  // One query for the first pair of grabs and one after each refused setting makes three.
  EXPECT_EQ(SimCallCountOf("GetAcquisitionTimings"), 3);
  VReleaseImage(&image);
}

}  // namespace
}  // namespace params_test
