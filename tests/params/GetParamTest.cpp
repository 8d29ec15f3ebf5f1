// Reading parameters: record settings, live camera values, value lists, descriptions, names.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "params/ParamsFixture.h"
#include "support/ParameterNames.h"

namespace params_test {
namespace {

using velmora::IntPar;
using velmora::RealPar;
using velmora::StringPar;

// Checks what reading a parameter returns: status, number of values, their types and their texts.
// Two tables of name and expected answer run through one parameterized test, and the tests after
// them cover synonyms, unknown names, failing SDK calls, oversized and empty lists, and
// temperature. Get gives the status and the values, and Describe turns the values into one text,
// with "-" for an element left unwritten. Read gives the same text, or "status" and a code on
// failure. SimFail makes chosen SDK calls return a given code, so the error paths run without real
// hardware.
struct ReadCase {
  const char *name;
  std::string answer;
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class ReadTest : public OpenCameraTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTest, Answers) {
  const ReadCase &c = GetParam();
  std::vector<Vcpar> values;
  EXPECT_EQ(Get(c.name, &values), FG_OK);
  EXPECT_EQ(Describe(values), c.answer);
}

// Builds a test name from the parameter name, with 'X' for '_', and adds the index, so a name
// listed twice still gives two different test names, as GoogleTest requires. "baseline_clamp" at
// index 2 becomes "baselineXclamp_2".
std::string CaseName(const ::testing::TestParamInfo<ReadCase> &info) {
  std::string name;
  for (const char *p = info.param.name; *p != '\0'; ++p) name += *p == '_' ? 'X' : *p;
  return name + "_" + std::to_string(info.index);
}

// Right after the open, on emccd512.
const ReadCase kAfterOpen[] = {
    {"exposure", "r:0.10000000149011612"},
    {"cooler", "s:on"},
    {"baseline_clamp", "s:disable"},
    {"frame_transfer", "s:off"},
    {"binning", "i:1"},
    {"horizontal_binning", "i:1"},
    {"HORIZONTAL_BINNING", "i:1"},  // 'Z' against 'z', the last letter
    {"vertical_binning", "i:1"},
    {"grab_timeout", "i:5000"},
    {"start_async_after_grab_async", "s:enable"},
    {"trigger_source", "s:internal"},
    {"shutter_mode", "s:auto"},
    {"shutter_ttl", "s:low"},
    {"shutter_closetime", "i:1"},
    {"shutter_opentime", "i:1"},
    {"ad_channel", "i:0"},
    {"em_gain_mode", "s:dac_255"},
    {"em_advanced", "s:off"},
    {"preamp_gain", "r:1"},
    {"hs_speed", "r:17"},
    {"vs_speed", "r:0.30000001192092896"},
    {"num_hs_speeds", "i:4"},
    {"num_vs_speeds", "i:5"},
    {"num_ad_channels", "i:2"},
    {"revision", std::string("s:") + kRevision},
    {"REVISION", std::string("s:") + kRevision},
    {"Grab_Timeout", "i:5000"},
};

// Reals show the digits of a float widened to double: an exposure of 0.1 reads
// 0.10000000149011612, while 17 is exact and stays short.
INSTANTIATE_TEST_SUITE_P(AfterOpen, ReadTest, ::testing::ValuesIn(kAfterOpen), CaseName);

// The order of the values is part of the answer: cooler lists "on" first,
// start_async_after_grab_async lists "disable" first. The speeds are those of AD channel 0, the
// channel in use after the open.
const ReadCase kValueLists[] = {
    {"cooler_values", "s:on s:off"},
    {"em_advanced_values", "s:on s:off"},
    {"frame_transfer_values", "s:on s:off"},
    {"baseline_clamp_values", "s:enable s:disable"},
    {"start_async_after_grab_async_values", "s:disable s:enable"},
    {"shutter_ttl_values", "s:low s:high"},
    {"shutter_mode_values", "s:auto s:open s:close"},
    {"trigger_source_values",
     "s:internal s:hardware s:software s:external_start s:external_exposure"},
    {"em_gain_mode_values", "s:dac_255 s:dac_4095 s:linear s:real"},
    {"do_abort_grab_values", "i:-1"},
    {"do_force_trigger_values", "i:-1"},
    {"do_prepare_acquisition_values", "i:-1"},
    {"ad_channel_values", "i:0 i:1"},
    {"hs_speed_values", "r:17 r:10 r:5 r:1"},
    {"vs_speed_values",
     "r:0.30000001192092896 r:0.5 r:0.89999997615814209 r:1.7000000476837158 "
     "r:3.2999999523162842"},
    {"preamp_gain_values", "r:1 r:2.4000000953674316 r:4.9000000953674316"},
    {"Cooler_Values", "s:on s:off"},
    {"do_abort_grab_description", "s:Aborts the current grab"},
    {"grab_timeout_description",
     "s:Specifies the desired time-out for aborting a pending grab in milliseconds"},
    {"start_async_after_grab_async_description",
     "s:Specifies if at the end of 'grab_image_async' a new async grab command is called "
     "automatically"},
};

INSTANTIATE_TEST_SUITE_P(ListsAndTexts, ReadTest, ::testing::ValuesIn(kValueLists), CaseName);

TEST_F(OpenCameraTest, SynonymsGiveIdenticalAnswers) {
  const char *const pairs[][2] = {{"ad_channel_values", "available_ad_channels"},
                                  {"hs_speed_values", "available_hs_speeds"},
                                  {"vs_speed_values", "available_vs_speeds"},
                                  {"preamp_gain_values", "available_preamp_gains"},
                                  {"cooler_values", "Cooler_VALUES"},
                                  {"hs_speed_values", "AVAILABLE_hs_Speeds"},
                                  {"grab_timeout_description", "Grab_Timeout_Description"}};
  for (const auto &pair : pairs) {
    SCOPED_TRACE(pair[1]);
    EXPECT_EQ(Read(pair[1]), Read(pair[0]));
    // Needed beside the comparison above, because two names refused with the same status would
    // also compare equal.
    EXPECT_NE(Read(pair[1]).rfind("status", 0), 0u);
  }
  // Channel 1 has its own speeds, so both names must follow the setting and not repeat the list
  // read in the loop.
  ASSERT_EQ(Set("ad_channel", IntPar(1)), FG_OK);
  EXPECT_EQ(Read("available_hs_speeds"), "r:3 r:1");
  EXPECT_EQ(Read("hs_speed_values"), "r:3 r:1");
}

// Names no table answers, the write-only ones among them: 5321, count 1, nothing written.
TEST_F(OpenCameraTest, UnansweredNames) {
  // Many of these are near misses for the name lookup: a trailing blank, a last letter missing
  // ("revisio") or doubled ("available_hs_speedss"), a suffix used twice, and a suffix or prefix
  // with no parameter name.
  for (const char *name :
       {"do_abort_grab", "do_force_trigger", "do_prepare_acquisition", "bits_per_channel",
        "image_width", "image_height", "start_row", "start_column", "exposure_description",
        "binning_values", "set_baseline_clamp", "available_em_gain_modes", "cooler ", "",
        "revisio", "no_such_name", "set_cooler", "available_coolers", "cooler_description",
        "set_baseline_clamp_values", "available_ad_channels_values", "available_ad_channel",
        "available_hs_speedss", "cooler_values_values", "_values", "available_s",
        "grab_timeout_descriptions"}) {
    SCOPED_TRACE(std::string("'") + name + "'");
    std::vector<Vcpar> values;
    ClearCaptures(true);
    EXPECT_EQ(Get(name, &values), FG_ERR_PARAM_NAME);
    EXPECT_EQ(Describe(values), "-");
    // The name is refused before the camera is asked.
    EXPECT_EQ(SimCallCount(), 0);
    EXPECT_TRUE(Messages().empty());
  }
}

// Every documented name is answered or refused by name as its access says, so a name the
// plug-in's table lacks shows here; some answers need a frame first, so only the name counts.
TEST_F(OpenCameraTest, EveryDocumentedNameReadsAsItsAccessSays) {
  for (const test_support::ParameterName &p : test_support::ParameterNames()) {
    std::vector<Vcpar> values;
    // Statuses other than FG_ERR_PARAM_NAME count as known: a value that needs a frame fails here,
    // yet its name was found.
    const bool known = Get(p.name, &values) != FG_ERR_PARAM_NAME;
    // Works in both directions: a readable name that is refused fails, and so does an unreadable
    // one that is answered.
    EXPECT_EQ(known, test_support::IsReadable(p)) << p.name;
  }
}

TEST_F(OpenCameraTest, ChosenGainIsAnsweredFromTheRecord) {
  // 4.9f widened to double is 4.9000000953674316, exactly the third gain in the list. A plain 4.9
  // would be a slightly different number.
  ASSERT_EQ(Set("preamp_gain", RealPar(static_cast<double>(4.9f))), FG_OK);
  ClearCaptures(false);
  EXPECT_EQ(Read("preamp_gain"), "r:4.9000000953674316") << "the listed gain itself";
  // Before a gain is chosen, the same read calls GetPreAmpGain, as the preamp_gain case of the
  // next test shows. After a Set the record answers and the SDK is left alone.
  EXPECT_EQ(SimCallCount(), 0);
}

TEST_F(OpenCameraTest, LiveValuesFailWithReadStatus) {
  struct {
    const char *name;
    const char *function;
  } const cases[] = {
      {"hs_speed", "GetHSSpeed"},           {"vs_speed", "GetVSSpeed"},
      {"num_hs_speeds", "GetNumberHSSpeeds"}, {"num_vs_speeds", "GetNumberVSSpeeds"},
      {"num_ad_channels", "GetNumberADChannels"}, {"preamp_gain", "GetPreAmpGain"},
      {"ad_channel_values", "GetNumberADChannels"}, {"hs_speed_values", "GetNumberHSSpeeds"},
      {"vs_speed_values", "GetNumberVSSpeeds"}, {"preamp_gain_values", "GetNumberPreAmpGains"},
  };
  // The list names fail here at the call that asks for the number of values, so there is no list
  // to fill and the answer is a single unwritten element. Compare the next test, where the count
  // succeeds and one element is refused.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCaptures(true);
    SimFail(c.function, ATM_NOT_SUPPORTED, 0, 1);
    std::vector<Vcpar> values;
    EXPECT_EQ(Get(c.name, &values), FG_ERR_GET_PARAM);
    EXPECT_EQ(Describe(values), "-") << "nothing is written";
    // Empty even with low-level printing on: these reads report a failure by status alone.
    EXPECT_TRUE(Messages().empty());
  }
}

// An element whose read fails stays unwritten; the status follows the last read made.
TEST_F(OpenCameraTest, CameraListElementFailures) {
  // skip is the number of calls let through before the refused one. With skip 1, GetHSSpeed gives
  // 17, is refused for 10, then gives 5 and 1; the last read succeeded, so the status is 1 in
  // spite of the gap. With skip 3 the last read is the refused one, and the status is 5330.
  struct {
    const char *name;
    const char *function;
    int32_t skip;
    int32_t status;
    const char *answer;
  } const cases[] = {
      {"hs_speed_values", "GetHSSpeed", 1, 1, "r:17 - r:5 r:1"},
      {"hs_speed_values", "GetHSSpeed", 3, 5330, "r:17 r:10 r:5 -"},
      {"vs_speed_values", "GetVSSpeed", 0, 1,
       "- r:0.5 r:0.89999997615814209 r:1.7000000476837158 r:3.2999999523162842"},
      {"available_preamp_gains", "GetPreAmpGain", 2, 5330, "r:1 r:2.4000000953674316 -"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " skip " + std::to_string(c.skip));
    SimFail(c.function, ATM_ERROR, c.skip, 1);
    std::vector<Vcpar> values;
    EXPECT_EQ(Get(c.name, &values), c.status);
    EXPECT_EQ(Describe(values), c.answer);
  }
}

// However many values the camera reports, the host's array of FG_MAX_PARAM_VALUES elements is
// never overrun, and the count says how many were written.
TEST_F(OpenCameraTest, CameraListsStopAtTheHostsArray) {
  std::vector<float> speeds(1500);
  // The value tells its index, and the added 0.25 is exact in float, so the last value written
  // shows where the list stopped.
  for (size_t i = 0; i < speeds.size(); ++i) speeds[i] = static_cast<float>(i) + 0.25f;
  // The three lists are well over the limit, one over it and exactly at it, so a bound that is off
  // by one shows up.
  SimSetHSSpeeds(0, speeds.data(), static_cast<int>(speeds.size()));
  SimSetVSSpeeds(speeds.data(), FG_MAX_PARAM_VALUES + 1);
  SimSetPreAmpGains(speeds.data(), FG_MAX_PARAM_VALUES);
  for (const char *name : {"hs_speed_values", "vs_speed_values", "preamp_gain_values"}) {
    SCOPED_TRACE(name);
    ClearCaptures(false);
    std::vector<Vcpar> values;
    EXPECT_EQ(Get(name, &values), FG_OK);
    ASSERT_EQ(values.size(), size_t{FG_MAX_PARAM_VALUES});
    // Index 1023 plus 0.25: the last of 1024 elements.
    EXPECT_EQ(Describe(values.back()), "r:1023.25");
    // One call for the number of values and one for each element written, 1025 together. Reading
    // on and dropping the surplus would show as more calls.
    EXPECT_EQ(SimCallCount(), 1 + FG_MAX_PARAM_VALUES) << "no element read past the array";
  }
}

TEST_F(OpenCameraTest, EmptyCameraListsHaveCountZero) {
  SimSetPreAmpGains(nullptr, 0);
  SimSetVSSpeeds(nullptr, 0);
  SimSetHSSpeeds(0, nullptr, 0);
  for (const char *name : {"preamp_gain_values", "vs_speed_values", "available_hs_speeds"}) {
    SCOPED_TRACE(name);
    std::vector<Vcpar> values;
    EXPECT_EQ(Get(name, &values), FG_OK);
    // An empty list is a success with count 0, unlike a refused read, which leaves one unwritten
    // element.
    EXPECT_TRUE(values.empty());
  }
  // With nothing listed, a lookup finds no value the camera offers.
  EXPECT_EQ(Set("preamp_gain", RealPar(1.0)), FG_ERR_PARAM_VALUE);
  EXPECT_EQ(Set("vs_speed", RealPar(0.3)), FG_ERR_PARAM_VALUE);
  // 17 is in the list right after an open, so refusing it shows that the lookup goes by what the
  // camera lists now.
  EXPECT_EQ(Set("hs_speed", RealPar(17.0)), FG_ERR_PARAM_VALUE);
}

TEST_F(OpenCameraTest, TemperatureStatusTexts) {
  // GetTemperature reports its state through its return code, so SimFail serves here to deliver
  // ordinary states as well as errors.
  struct {
    uint32_t code;
    const char *text;
  } const cases[] = {
      {20034, "Temperature is off"},
      {20035, "Temperature reached but not stabilized"},
      {20036, "Temperature stabilized"},
      {20037, "Temperature not reached"},
      {20040, "Temperature had stabilized but has drifted"},
      {20072, "Unable to get temperature. Acquisition in progress."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    ClearCaptures(true);
    SimFail("GetTemperature", c.code, 0, 1);
    EXPECT_EQ(Read("temperature_status"), std::string("s:") + c.text);
    EXPECT_TRUE(Messages().empty());
  }
  // ATM_SUCCESS belongs here too: it has no status text of its own, so it is reported like an
  // error, with its code in the message.
  for (uint32_t code : {ATM_ERROR, ATM_SUCCESS, ATM_NOT_SUPPORTED}) {
    for (bool low_level : {true, false}) {
      SCOPED_TRACE(std::to_string(code) + (low_level ? " printed" : " silent"));
      ClearCaptures(low_level);
      SimFail("GetTemperature", code, 0, 1);
      EXPECT_EQ(Read("temperature_status"), "status 5330");
      const std::string text =
          "Error in get the temperature status. Error code: " + std::to_string(code);
      // Printing changes the message and nothing else; the status above is 5330 either way.
      EXPECT_EQ(Messages(), low_level ? std::vector<std::string>{text}
                                      : std::vector<std::string>{});
    }
  }
}

// Only what the camera reported is an answer: while it acquires, the last temperature it gave.
TEST_F(OpenCameraTest, TemperatureIsOnlyWhatTheCameraReported) {
  const std::string live = Read("temperature");
  // Stops the test if the first read failed, since the checks below need a real temperature to
  // compare with.
  ASSERT_EQ(live.rfind("i:", 0), 0u);
  EXPECT_EQ(live, "i:" + std::to_string(SimTemperature()));
  // ATM_ACQUIRING is the one code here that falls back on the last temperature. The codes in the
  // loop below fail the read, although a temperature is already known by then.
  SimFail("GetTemperature", ATM_ACQUIRING, 0, 1);
  EXPECT_EQ(Read("temperature"), live);
  for (uint32_t code : {ATM_ERROR, ATM_ERROR_ACK, ATM_NOT_SUPPORTED}) {
    SCOPED_TRACE(code);
    ClearCaptures(true);
    SimFail("GetTemperature", code, 0, 1);
    std::vector<Vcpar> values;
    EXPECT_EQ(Get("temperature", &values), FG_ERR_GET_PARAM);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Error in get the temperature status. Error code: " +
                                                   std::to_string(code)});
  }
}

TEST_F(OpenCameraTest, TemperatureStatusWhileAcquiring) {
  SimSetTimeScale(1);
  // The long exposure keeps the grab running while the status is read, so the code comes from a
  // real acquisition and not from SimFail.
  ASSERT_EQ(Set("exposure", RealPar(30.0)), FG_OK);
  ASSERT_EQ(Handle().GrabStartAsync(-1), FG_OK);
  EXPECT_EQ(Read("temperature_status"), "s:Unable to get temperature. Acquisition in progress.");
  // Ends the grab, so the test need not wait for the exposure.
  EXPECT_EQ(Set("do_abort_grab", IntPar(0)), FG_OK);
}

// Reading asks the camera but never changes a setting or the record.
TEST_F(OpenCameraTest, ReadingChangesNothing) {
  static const char *const kNames[] = {
      "hs_speed", "vs_speed", "num_hs_speeds", "num_vs_speeds", "num_ad_channels", "preamp_gain",
      "temperature", "temperature_status", "ad_channel_values", "hs_speed_values",
      "vs_speed_values", "preamp_gain_values", "available_ad_channels", "cooler_values",
      "revision", "grab_timeout_description"};
  // The snapshot covers the plug-in's record; the check of the logged calls further down covers
  // the camera.
  const std::string before = RecordSnapshot();
  ClearCaptures(true);
  for (const char *name : kNames) {
    std::vector<Vcpar> values;
    EXPECT_EQ(Get(name, &values), FG_OK) << name;
  }
  // Passes when the logged call begins with "Get", so a call that sets or starts something fails
  // the test and is named in the output.
  for (const std::string &call : SdkCalls()) EXPECT_EQ(call.rfind("Get", 0), 0u) << call;
  EXPECT_EQ(RecordSnapshot(), before);
}

TEST_F(OpenCameraTest, StoredCodesReadAsTheirWords) {
  // A setting given as a code reads back as its word. Codes count from 0 in the order of the value
  // list: auto, open, close makes 2 "close", and low, high makes 1 "high" in the next line.
  ASSERT_EQ(Set("shutter_mode", IntPar(2)), FG_OK);
  ASSERT_EQ(Set("shutter_ttl", IntPar(1)), FG_OK);
  ASSERT_EQ(Set("start_async_after_grab_async", StringPar("disable")), FG_OK);
  EXPECT_EQ(Read("shutter_mode"), "s:close");
  EXPECT_EQ(Read("shutter_ttl"), "s:high");
  EXPECT_EQ(Read("start_async_after_grab_async"), "s:disable");
}

// String answers are the plug-in's constant texts: the same address on every read.
TEST_F(OpenCameraTest, StringAnswersPointToConstantTexts) {
  std::vector<Vcpar> first;
  std::vector<Vcpar> second;
  ASSERT_EQ(Get("trigger_source_values", &first), FG_OK);
  ASSERT_EQ(Get("trigger_source_values", &second), FG_OK);
  // Stops here on a wrong count, before the loop uses the values by index.
  ASSERT_EQ(first.size(), 5u);
  // Compares the addresses, not the letters: a fresh copy of the same text would fail.
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].value.s, second[i].value.s);
  // Counted before and after the read, so a block allocated for the answer and left to the host
  // would show as a difference.
  const int64_t blocks = VTestLiveBlocks();
  ASSERT_EQ(Get("revision", &first), FG_OK);
  EXPECT_EQ(VTestLiveBlocks(), blocks);
  EXPECT_EQ(VTestAllocCount(), 0);
}

}  // namespace
}  // namespace params_test
