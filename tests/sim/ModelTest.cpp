// Simulator models: the built-in table, model files, the environment, features a model lacks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "SimTestSupport.h"

namespace {

// The codes are held as uint32_t, the type the function pointers in FeatureCase return, so they
// can be chosen with ?: and compared without a cast at each check.
constexpr uint32_t kOk = ATM_SUCCESS;
constexpr uint32_t kInvalid = ATM_INVALID_FIRST_ARGUMENT;
constexpr uint32_t kInvalidSecond = ATM_INVALID_SECOND_ARGUMENT;
constexpr uint32_t kNotSupported = ATM_NOT_SUPPORTED;

// The answers one model must give. The position in each list is the index passed to the library,
// so the order of the values matters as much as the values themselves. Every channel in bit_depths
// needs its own list in hs_speeds, because the test walks both with the same channel number.
struct ModelCase {
  const char *name;
  int width, height;
  std::vector<int> bit_depths;
  std::vector<std::vector<float>> hs_speeds;  // per channel
  std::vector<float> vs_speeds;
  std::vector<float> preamp_gains;
  bool em;
  bool frame_transfer;
  // Only modes 0, 1 and 10 are compared with this list. Modes 6 and 7, which a model file may also
  // name, are left out, so a model that has them needs no entry here.
  std::vector<int> trigger_modes;
  int temperature_min, temperature_max;
};

// The speeds and gains are compared exactly, not within a tolerance, so each must be written as
// the same float the library returns. The last row is a model file, its path joined to the
// directory macro at compile time. It puts the file parser through the same checks as the built-in
// table, and its numbers must change together with the file.
const ModelCase kModels[] = {
    {.name = "emccd512", .width = 512, .height = 512, .bit_depths = {16, 14},
     .hs_speeds = {{17, 10, 5, 1}, {3, 1}}, .vs_speeds = {0.3f, 0.5f, 0.9f, 1.7f, 3.3f},
     .preamp_gains = {1.0f, 2.4f, 4.9f}, .em = true, .frame_transfer = true,
     .trigger_modes = {0, 1, 10}, .temperature_min = -80, .temperature_max = 20},
    {.name = "emccd1024", .width = 1024, .height = 1024, .bit_depths = {16, 16},
     .hs_speeds = {{30, 20, 10, 1}, {1, 0.1f}}, .vs_speeds = {0.6f, 1.13f, 2.2f, 4.33f},
     .preamp_gains = {1.0f, 2.0f, 3.8f}, .em = true, .frame_transfer = true,
     .trigger_modes = {0, 1, 10}, .temperature_min = -95, .temperature_max = 20},
    {.name = "ccd2048", .width = 2048, .height = 2048, .bit_depths = {16},
     .hs_speeds = {{3, 1, 0.05f}}, .vs_speeds = {4.25f, 8.25f, 16.25f, 32.25f},
     .preamp_gains = {1.0f, 2.0f, 4.0f}, .em = false, .frame_transfer = false,
     .trigger_modes = {0, 1}, .temperature_min = -60, .temperature_max = 20},
    {.name = ATMCD_SIM_MODELS_DIR "/example.model", .width = 640, .height = 480,
     .bit_depths = {16, 12}, .hs_speeds = {{20, 10, 5}, {0.5f}},
     .vs_speeds = {0.45f, 0.9f, 1.8f}, .preamp_gains = {1.0f, 2.6f, 5.2f}, .em = true,
     .frame_transfer = true, .trigger_modes = {0, 10}, .temperature_min = -70,
     .temperature_max = 25},
};

class ModelTableTest : public SimTest, public ::testing::WithParamInterface<ModelCase> {};

// Walks each list of the model by index. The counts are checked with ASSERT because the loops
// after them index the expected vectors: a count that is too large would otherwise read past their
// end instead of failing the test.
TEST_P(ModelTableTest, ReportsItsTable) {
  const ModelCase &m = GetParam();
  Open(m.name);
  int width = 0, height = 0, count = 0;
  ASSERT_EQ(GetDetector(&width, &height), kOk);
  EXPECT_EQ(width, m.width);
  EXPECT_EQ(height, m.height);

  ASSERT_EQ(GetNumberADChannels(&count), kOk);
  ASSERT_EQ(count, static_cast<int>(m.bit_depths.size()));
  for (int channel = 0; channel < count; ++channel) {
    int depth = 0;
    ASSERT_EQ(GetBitDepth(channel, &depth), kOk);
    EXPECT_EQ(depth, m.bit_depths[channel]) << "channel " << channel;
    int speeds = 0;
    ASSERT_EQ(GetNumberHSSpeeds(channel, 0, &speeds), kOk);
    ASSERT_EQ(speeds, static_cast<int>(m.hs_speeds[channel].size())) << "channel " << channel;
    for (int i = 0; i < speeds; ++i) {
      float speed = 0;
      ASSERT_EQ(GetHSSpeed(channel, 0, i, &speed), kOk);
      EXPECT_EQ(speed, m.hs_speeds[channel][i]) << "channel " << channel << " index " << i;
    }
    // The first index past the list is refused as the third argument, and the output keeps its -1:
    // a refused call must not write a speed.
    float past_end = -1;
    EXPECT_EQ(GetHSSpeed(channel, 0, speeds, &past_end), ATM_INVALID_THIRD_ARGUMENT);
    EXPECT_EQ(past_end, -1);
  }
  // Passed by value, count is the first channel number that does not exist, for example 2 on a
  // camera with channels 0 and 1. It can serve as the output too, since the next call sets it
  // anew.
  EXPECT_EQ(GetBitDepth(count, &count), kInvalid);

  ASSERT_EQ(GetNumberVSSpeeds(&count), kOk);
  ASSERT_EQ(count, static_cast<int>(m.vs_speeds.size()));
  for (int i = 0; i < count; ++i) {
    float speed = 0;
    ASSERT_EQ(GetVSSpeed(i, &speed), kOk);
    EXPECT_EQ(speed, m.vs_speeds[i]) << "index " << i;
  }
  ASSERT_EQ(GetNumberPreAmpGains(&count), kOk);
  ASSERT_EQ(count, static_cast<int>(m.preamp_gains.size()));
  for (int i = 0; i < count; ++i) {
    float gain = 0;
    ASSERT_EQ(GetPreAmpGain(i, &gain), kOk);
    EXPECT_EQ(gain, m.preamp_gains[i]) << "index " << i;
  }

  int low = 0, high = 0;
  // On a model without EM gain the call is refused, so low and high mean nothing here. They are
  // read only after the temperature call further down has filled them.
  EXPECT_EQ(GetEMGainRange(&low, &high), m.em ? kOk : kNotSupported);
  EXPECT_EQ(SetFrameTransferMode(1), m.frame_transfer ? kOk : kNotSupported);
  // Switching off is accepted even by a model without frame transfer. It also has to come before
  // the trigger modes are tried, because example.model refuses mode 10 while frame transfer is on.
  EXPECT_EQ(SetFrameTransferMode(0), kOk);
  const int all_modes[] = {0, 1, 10};
  // The query and the setter must agree on each mode. A mode the model lacks counts as a bad first
  // argument, not as an unsupported feature.
  for (int mode : all_modes) {
    bool has = std::find(m.trigger_modes.begin(), m.trigger_modes.end(), mode) !=
               m.trigger_modes.end();
    EXPECT_EQ(IsTriggerModeAvailable(mode), has ? kOk : kInvalid) << "mode " << mode;
    EXPECT_EQ(SetTriggerMode(mode), has ? kOk : kInvalid) << "mode " << mode;
  }
  ASSERT_EQ(GetTemperatureRange(&low, &high), kOk);
  EXPECT_EQ(low, m.temperature_min);
  EXPECT_EQ(high, m.temperature_max);
}

// Each row runs as a test of its own with a new fixture, so a failed ASSERT in one model does not
// keep the others from being checked.
INSTANTIATE_TEST_SUITE_P(Models, ModelTableTest, ::testing::ValuesIn(kModels));

using ModelTest = SimTest;

// Collects names until the null pointer that ends the list, so an added, removed or reordered
// model shows up here. The refused selections, an unknown name and a null pointer, must leave the
// default model in place.
TEST_F(ModelTest, BuiltInModelsAreListedByName) {
  std::vector<std::string> names;
  for (int i = 0; SimBuiltInModel(i) != nullptr; ++i) names.push_back(SimBuiltInModel(i));
  std::vector<std::string> expected = {"emccd512", "emccd1024", "ccd2048"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(SimSelectModel("emccd4096"), -1);
  EXPECT_EQ(SimSelectModel(nullptr), -1);
  EXPECT_STREQ(SimModelName(), "emccd512");
}

// The float nearest to 2.4 is about 2.4000001, so widened to double it differs from the double
// 2.4. A caller who looks for a gain by value has to compare with 2.4f.
TEST_F(ModelTest, PreAmpGainIsTheSinglePrecisionNumber) {
  Open("emccd512");
  float gain = 0;
  ASSERT_EQ(GetPreAmpGain(1, &gain), kOk);
  EXPECT_EQ(gain, 2.4f);
  EXPECT_NE(static_cast<double>(gain), 2.4);
}

TEST_F(ModelTest, EachChannelHasItsOwnSpeedList) {
  Open("emccd512");
  EXPECT_EQ(SetHSSpeed(0, 3), kOk);
  // SetHSSpeed has no channel argument: it checks the index against the list of the channel
  // selected here. Channel 1 of emccd512 has the speeds 3 and 1, so index 1 is the last one
  // accepted, although channel 0 goes up to 3.
  ASSERT_EQ(SetADChannel(1), kOk);
  // Channel 1 has two speeds; the index 3 of channel 0 fell back to the fastest.
  EXPECT_EQ(SetHSSpeed(0, 2), kInvalidSecond);
  EXPECT_EQ(SetHSSpeed(0, 1), kOk);
  EXPECT_EQ(SetHSSpeed(2, 0), kInvalid) << "amplifier 2: the camera has two";
  EXPECT_EQ(SetADChannel(2), kInvalid);
  EXPECT_EQ(SetADChannel(-1), kInvalid);
  int speeds = 0;
  // The channel comes first and the amplifier second, and the code tells which of them was out of
  // range.
  EXPECT_EQ(GetNumberHSSpeeds(0, 2, &speeds), kInvalidSecond);
  EXPECT_EQ(GetNumberHSSpeeds(2, 0, &speeds), kInvalid);
  // One past the end in both lists: emccd512 has five vertical speeds, 0 to 4, and three gains, 0
  // to 2.
  EXPECT_EQ(SetVSSpeed(5), kInvalid);
  EXPECT_EQ(SetPreAmpGain(3), kInvalid);
  EXPECT_EQ(SetPreAmpGain(2), kOk);
}

struct EmRangeCase {
  int mode;
  int advanced;
  int low, high;
};

// Modes 0 and 1 have ranges of their own, while modes 2 and 3 share 2 to 300, which the advanced
// switch raises to 1000. In mode 0 the switch changes nothing. Each range is tried at both ends
// and one step beyond, so for mode 2 without the switch 300 and 2 pass, and 301 and 1 are refused.
TEST_F(ModelTest, EmGainRangeFollowsModeAndAdvanced) {
  Open("emccd512");
  const EmRangeCase cases[] = {{0, 0, 0, 255},  {1, 0, 0, 4095},   {2, 0, 2, 300},
                               {3, 0, 2, 300},  {3, 1, 2, 1000},   {2, 1, 2, 1000},
                               {0, 1, 0, 255}};
  for (const EmRangeCase &c : cases) {
    // Both settings are made anew for each row, so the range never depends on what the row before
    // it left behind.
    ASSERT_EQ(SetEMAdvanced(c.advanced), kOk);
    ASSERT_EQ(SetEMGainMode(c.mode), kOk);
    int low = -1, high = -1;
    ASSERT_EQ(GetEMGainRange(&low, &high), kOk);
    EXPECT_EQ(low, c.low) << "mode " << c.mode << " advanced " << c.advanced;
    EXPECT_EQ(high, c.high) << "mode " << c.mode << " advanced " << c.advanced;
    EXPECT_EQ(SetEMCCDGain(c.high), kOk);
    EXPECT_EQ(SetEMCCDGain(c.low), kOk);
    EXPECT_EQ(SetEMCCDGain(c.high + 1), kInvalid);
    EXPECT_EQ(SetEMCCDGain(c.low - 1), kInvalid);
  }
  EXPECT_EQ(SetEMGainMode(4), kInvalid);
  EXPECT_EQ(SetEMGainMode(-1), kInvalid);
  EXPECT_EQ(SetEMAdvanced(2), kInvalid);
  // The last accepted settings were mode 0 with the advanced switch on, a range of 0 to 255. The
  // override takes its place, so a gain of 51, valid until now, is refused.
  SimSetEMGainRange(5, 50);
  int low = 0, high = 0;
  ASSERT_EQ(GetEMGainRange(&low, &high), kOk);
  EXPECT_EQ(low, 5);
  EXPECT_EQ(high, 50);
  EXPECT_EQ(SetEMCCDGain(51), kInvalid);
}

struct FeatureCase {
  const char *model;
  const char *call;
  // A plain function pointer: the lambdas in the table capture nothing and so convert to it. It
  // cannot describe itself, hence the text in call for the failure message.
  uint32_t (*function)();
  uint32_t code;
};

// The code for a missing feature depends on the call: EM gain answers "not supported", the
// advanced switch "not available", and a trigger mode is an invalid argument. Rows that expect
// kOk, or an invalid value on a model that has the feature, show that the refusal comes from the
// model and not from the call.
const FeatureCase kFeatureCases[] = {
    {"ccd2048", "SetEMCCDGain(10)", [] { return SetEMCCDGain(10); }, kNotSupported},
    {"ccd2048", "SetEMGainMode(2)", [] { return SetEMGainMode(2); }, kNotSupported},
    {"ccd2048", "SetEMAdvanced(1)", [] { return SetEMAdvanced(1); },
     static_cast<uint32_t>(ATM_NOT_AVAILABLE)},
    {"ccd2048", "SetFrameTransferMode(1)", [] { return SetFrameTransferMode(1); }, kNotSupported},
    {"ccd2048", "SetTriggerMode(10)", [] { return SetTriggerMode(10); }, kInvalid},
    {"ccd2048", "SetBaselineClamp(1)", [] { return SetBaselineClamp(1); }, kNotSupported},
    {"ccd2048", "SetMetaData(1)", [] { return SetMetaData(1); }, kNotSupported},
    {"emccd512", "SetMetaData(1)", [] { return SetMetaData(1); }, kOk},
    {"emccd512", "SetMetaData(2)", [] { return SetMetaData(2); }, kInvalid},
    {"emccd1024", "SetEMAdvanced(1)", [] { return SetEMAdvanced(1); },
     static_cast<uint32_t>(ATM_NOT_AVAILABLE)},
    {"emccd512", "SetEMAdvanced(1)", [] { return SetEMAdvanced(1); }, kOk},
    {"emccd512", "SetBaselineClamp(2)", [] { return SetBaselineClamp(2); }, kInvalid},
    {ATMCD_SIM_MODELS_DIR "/example.model", "SetShutter(0,0,1,1)",
     [] { return SetShutter(0, 0, 1, 1); }, kNotSupported},
    {ATMCD_SIM_MODELS_DIR "/example.model", "SetTriggerMode(1)", [] { return SetTriggerMode(1); },
     kInvalid},
};

TEST_F(ModelTest, FeaturesAModelLacksAreRefusedWithTheirCode) {
  for (const FeatureCase &c : kFeatureCases) {
    // All rows share one test, so the reset keeps the settings and model of one row from reaching
    // the next.
    SimReset();
    Open(c.model);
    EXPECT_EQ(c.function(), c.code) << c.model << ": " << c.call;
  }
}

// Each refused row has exactly one bad argument, and the code gives its position. The table
// therefore does not fix which argument is reported when several are bad. Opening and closing
// times of 0 are valid; negative ones are not.
TEST_F(ModelTest, ShutterSettingsAreChecked) {
  Open("emccd512");
  struct ShutterCase {
    int ttl, mode, closing, opening;
    uint32_t code;
  };
  const ShutterCase cases[] = {
      {0, 0, 1, 1, kOk},       {1, 2, 0, 0, kOk},       {1, 1, 50, 50, kOk},
      {2, 0, 1, 1, kInvalid},  {-1, 0, 1, 1, kInvalid}, {0, 3, 1, 1, kInvalidSecond},
      {0, -1, 1, 1, kInvalidSecond}, {0, 0, -1, 1, ATM_INVALID_THIRD_ARGUMENT},
      {0, 0, 1, -1, ATM_INVALID_FOURTH_ARGUMENT},
  };
  for (const ShutterCase &c : cases) {
    EXPECT_EQ(SetShutter(c.ttl, c.mode, c.closing, c.opening), c.code)
        << c.ttl << "," << c.mode << "," << c.closing << "," << c.opening;
  }
}

// Checks positions where the override differs from the model: speed index 2 goes from 5 to 3, gain
// index 1 from 2.4 to 2.0, and the vertical speeds from five to three.
TEST_F(ModelTest, ListOverridesReplaceTheModelsValues) {
  Open("emccd512");
  const float speeds[] = {10, 5, 3, 1};
  SimSetHSSpeeds(0, speeds, 4);
  const float gains[] = {1.0f, 2.0f, 4.0f};
  SimSetPreAmpGains(gains, 3);
  const float vertical[] = {0.3f, 0.5f, 0.9f};
  SimSetVSSpeeds(vertical, 3);
  float value = 0;
  ASSERT_EQ(GetHSSpeed(0, 0, 2, &value), kOk);
  EXPECT_EQ(value, 3.0f);
  ASSERT_EQ(GetPreAmpGain(1, &value), kOk);
  EXPECT_EQ(value, 2.0f);
  int count = 0;
  ASSERT_EQ(GetNumberVSSpeeds(&count), kOk);
  EXPECT_EQ(count, 3);
  // A long list, as a camera might report one, and an added channel.
  std::vector<float> many(2000, 1.0f);
  // emccd512 has channels 0 and 1, so a list for channel 2 adds a third channel. All 2000 entries
  // must be counted, with no shorter limit.
  SimSetHSSpeeds(2, many.data(), 2000);
  ASSERT_EQ(GetNumberADChannels(&count), kOk);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(GetNumberHSSpeeds(2, 0, &count), kOk);
  EXPECT_EQ(count, 2000);
}

// The stream closes when the function returns, so the whole text is in the file before the caller
// selects it. An existing file is overwritten, which lets the cases share one path.
void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream file(path);
  file << text;
}

// ccd2048 is opened first as the state that has to survive. After all the refused files, the open
// camera must still report its 2048 columns and its name.
TEST_F(ModelTest, BadModelFilesAreRefusedAndChangeNothing) {
  Open("ccd2048");
  std::string dir = ::testing::TempDir();
  struct FileCase {
    const char *what;
    const char *text;
    // Compared only as the start of the message, so an entry may stop early, as the one for
    // head_model does before the long value. The number is the line in the file, comments
    // included. The temperature message has none, because it concerns two keys together, one of
    // them not in the file.
    const char *error;  // after the file's path
  };
  // The table keeps only a pointer to this text, so the string has to be a named variable that
  // outlives the loop.
  const std::string long_head_model = "head_model = " + std::string(260, 'M') + "\n";
  // In the row for the default speed, 2 does appear among the speeds 1 and 2 but is still refused:
  // the key holds an index, and the list has only 0 and 1.
  const FileCase cases[] = {
      {"unknown key", "widht = 100\n", ":1: unknown key widht"},
      {"bad number", "# sensor\nwidth = 10x\n", ":2: key width: bad value '10x'"},
      {"no equals sign", "width 100\n", ":1: expected key = value, found 'width 100'"},
      {"base not first", "width = 100\nbase = emccd1024\n", ":2: key base: must come first"},
      {"unknown base", "base = emccd9\n", ":1: key base: must come first and name a built-in "
                                           "model, not 'emccd9'"},
      {"empty list", "vs_speeds =\n", ":1: key vs_speeds: bad value ''"},
      {"channel without speeds", "width = 100\nbit_depths = 16 16 16\n",
       ":2: key bit_depths: channel 2 has no hs_speeds.2"},
      {"default speed outside the list", "vs_speeds = 1 2\ndefault_vs_speed = 2\n",
       ":2: key default_vs_speed: outside the vs_speeds list"},
      {"bad trigger mode", "trigger_modes = 0 2\n", ":1: key trigger_modes: modes are 0, 1, 6, 7 and 10"},
      {"bad switch", "em_gain = maybe\n", ":1: key em_gain: bad value 'maybe'"},
      {"negative settling", "abort_settle_ms = -1\n",
       ":1: key abort_settle_ms: must not be negative"},
      {"no image per transfer", "max_images_per_dma = 0\n",
       ":1: key max_images_per_dma: must be 1 or more"},
      {"no buffer memory", "circular_buffer_bytes = 0\n",
       ":1: key circular_buffer_bytes: must be 1 or more"},
      {"negative arming", "external_arm_ms = -5\n",
       ":1: key external_arm_ms: must not be negative"},
      {"range from the base", "temperature_max = -90\n",
       ": key temperature_min: above temperature_max"},
      {"pixel size zero", "pixel_size_um = 0\n", ":1: key pixel_size_um: bad value '0'"},
      {"three pixel sizes", "pixel_size_um = 8 8 8\n",
       ":1: key pixel_size_um: bad value '8 8 8'"},
      {"head model too long", long_head_model.c_str(),
       ":1: key head_model: bad value"},
      {"serial not a number", "serial = A123\n", ":1: key serial: bad value 'A123'"},
      {"bad capability switch", "metadata = sometimes\n",
       ":1: key metadata: bad value 'sometimes'"},
  };
  for (const FileCase &c : cases) {
    std::string path = dir + "/bad.model";
    WriteFile(path, c.text);
    EXPECT_EQ(SimSelectModel(path.c_str()), -1) << c.what;
    // With a start position of 0, rfind can match only at the beginning, so a result of 0 means
    // the message starts with the path and the expected text.
    EXPECT_EQ(std::string(SimModelError()).rfind(path + c.error, 0), 0u)
        << c.what << ": " << SimModelError();
    std::remove(path.c_str());
  }
  EXPECT_EQ(SimSelectModel((dir + "/missing/none.model").c_str()), -1);
  EXPECT_NE(std::string(SimModelError()).find("No such file or directory"), std::string::npos)
      << SimModelError();
  int width = 0, height = 0;
  ASSERT_EQ(GetDetector(&width, &height), kOk);
  EXPECT_EQ(width, 2048);
  EXPECT_STREQ(SimModelName(), "ccd2048");
}

// Width comes from the file, while the height of 2048 and the lack of EM gain come from the base.
// The text also holds a comment line, a blank line and a comment after a value, which the parser
// has to skip.
TEST_F(ModelTest, ModelFileStartsFromItsBase) {
  std::string path = ::testing::TempDir() + "/based.model";
  WriteFile(path, "# a CCD with a smaller sensor\nbase = ccd2048\n\nwidth = 1000  # columns\n");
  ASSERT_EQ(SimSelectModel(path.c_str()), 0);
  EXPECT_STREQ(SimModelName(), path.c_str());
  ASSERT_EQ(Initialize(const_cast<char *>("")), kOk);
  int width = 0, height = 0;
  ASSERT_EQ(GetDetector(&width, &height), kOk);
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 2048);
  EXPECT_EQ(SetEMCCDGain(1), kNotSupported);
  std::remove(path.c_str());
}

// The example documents every key of continuous acquisition; its values reach the answers.
TEST_F(ModelTest, ExampleModelSetsContinuousAcquisition) {
  Open(ATMCD_SIM_MODELS_DIR "/example.model");
  float keep_clean = 0;
  ASSERT_EQ(GetKeepCleanTime(&keep_clean), kOk);
  EXPECT_FLOAT_EQ(keep_clean, 0.003f);
  int32_t images = 0;
  ASSERT_EQ(GetSizeOfCircularBuffer(&images), kOk);
  // Two bytes a pixel make 614400 bytes an image, and 16777216 bytes hold 27.3 of them. The
  // integer division keeps the 27 whole images.
  EXPECT_EQ(images, 16777216 / (640 * 480 * 2));
  ASSERT_EQ(SetFrameTransferMode(1), kOk);
  // The same model accepts mode 10 while frame transfer is off, so it is the combination that is
  // refused here.
  EXPECT_EQ(IsTriggerModeAvailable(10), kInvalid) << "software trigger with frame transfer";
  ASSERT_EQ(SetExposureTime(0.5f), kOk);
  ASSERT_EQ(SetAcquisitionMode(5), kOk);
  float exposure = 0, accumulate = 0, kinetic = 0;
  ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), kOk);
  EXPECT_FLOAT_EQ(exposure, 0.5f) << "the mode change keeps the exposure";
}

// The variables are set before SimReset because the reset is what reads them.
TEST_F(ModelTest, EnvironmentChoosesModelAndClockAtReset) {
  setenv("ATMCD_SIM_CAMERA", "emccd1024", 1);
  setenv("ATMCD_SIM_TIME_SCALE", "0", 1);
  SimReset();
  EXPECT_STREQ(SimModelName(), "emccd1024");
  ASSERT_EQ(Initialize(const_cast<char *>("")), kOk);
  ASSERT_EQ(SetExposureTime(1000.0f), kOk);
  ASSERT_EQ(StartAcquisition(), kOk);
  // An exposure of 1000 s that is over as soon as it has started can only come from a clock that
  // does not wait.
  EXPECT_EQ(SimIsAcquiring(), 0) << "time scale 0 from the environment";

  setenv("ATMCD_SIM_CAMERA", ATMCD_SIM_MODELS_DIR "/example.model", 1);
  SimReset();
  EXPECT_STREQ(SimModelName(), "example640");

  // An unknown name falls back to the default model.
  setenv("ATMCD_SIM_CAMERA", "nonsense", 1);
  SimReset();
  EXPECT_STREQ(SimModelName(), "emccd512");
  // The environment belongs to the whole process: left set, these values would choose the model
  // and clock at later resets in other tests.
  unsetenv("ATMCD_SIM_CAMERA");
  unsetenv("ATMCD_SIM_TIME_SCALE");
}

}  // namespace
