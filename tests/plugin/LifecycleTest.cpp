// Camera lifecycle: open and its geometry, the open failures and their clean-up, close.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "PluginFixture.h"
#include "support/Pattern.h"

namespace plugin_test {
namespace {

using ::testing::ElementsAre;

// 1024 x 1024 pixels of 2 bytes make 2,097,152 bytes a frame. It fits only the default sensor
// size; a test that changes the sensor has to compute its own size.
constexpr size_t kFullFrameBytes = 1024 * 1024 * 2;

// Fills the single integer conversion of a format known only at run time. Each caller's text must
// hold exactly one %d and no other percent sign, since the text itself is the format. The result
// is cut at 511 characters, so a longer expected text would compare unequal.
std::string Format(const char *format, int32_t number) {
  char text[512];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

// Bounded by FG_TEXT_LEN, so the field must have at least that many bytes. A longer text is cut
// and still ends with a null.
void SetText(char *field, const char *text) { std::snprintf(field, FG_TEXT_LEN, "%s", text); }

// The open of the default parameters on a 1024 x 1024, 16-bit camera, call by call.
TEST_F(PluginTest, OpenWithDefaultsProgramsTheFullSensor) {
  // The exact list below fixes order as well as content. The read and acquisition modes appear
  // twice: once set by the open itself, then again by the preparation that starts with SetImage.
  // The rows of OpenFailure tell the two apart by skipping the first call.
  ASSERT_EQ(Open(), FG_OK);
  EXPECT_THAT(SdkCalls(),
              ElementsAre("Initialize()", "GetBitDepth(0)", "GetDetector()", "CoolerON()",
                          "SetExposureTime(0.1)", "SetReadMode(4)", "SetAcquisitionMode(1)",
                          "SetShutter(0,0,1,1)", "SetImage(1,1,1,1024,1,1024)", "SetReadMode(4)",
                          "SetAcquisitionMode(1)", "PrepareAcquisition()"));
  // The open writes back into the host's record what it settled on, so the parameters read here
  // are results and not the values passed in.
  const FGInstance &record = Record();
  EXPECT_EQ(record.params.horizontal_resolution, 1024);
  EXPECT_EQ(record.params.vertical_resolution, 1024);
  EXPECT_EQ(record.params.image_width, 1024);
  EXPECT_EQ(record.params.image_height, 1024);
  EXPECT_EQ(record.params.bits_per_channel, 16);
  EXPECT_EQ(record.width_max, 1024);
  EXPECT_EQ(record.height_max, 1024);
  EXPECT_EQ(record.num_channels, 1);
  EXPECT_EQ(record.async_grab, 0);
  // Board record and two full-sensor frame buffers, nothing else.
  EXPECT_EQ(VTestLiveBlocks(), 3);
  EXPECT_EQ(VTestLiveBytes(), static_cast<int64_t>(sizeof(BoardInfo) + 2 * kFullFrameBytes));
  const InstanceInfo &slot = Slot();
  // Fatal on failure, because the next two checks read through the pointer.
  ASSERT_NE(slot.board, nullptr);
  EXPECT_STREQ(slot.board->name, "0");
  EXPECT_EQ(slot.board->users, 1);
  EXPECT_NE(slot.InstFrameBuffer[0], nullptr);
  EXPECT_NE(slot.InstFrameBuffer[1], nullptr);
  EXPECT_FALSE(slot.acquiring);
  EXPECT_EQ(slot.next_buffer, 0);
  EXPECT_EQ(slot.cooler, 1);
  EXPECT_EQ(slot.baseline_clamp, 0);
  EXPECT_EQ(slot.preamp_gain, -1);
  EXPECT_EQ(slot.binning, 1);
  EXPECT_EQ(slot.horizontal_binning, 1);
  EXPECT_EQ(slot.vertical_binning, 1);
  EXPECT_EQ(slot.grab_timeout, 5000);
  EXPECT_TRUE(slot.start_async_after_grab_async);
  EXPECT_TRUE(slot.sdk_initialized);
  EXPECT_EQ(slot.frame_transfer, 0);
  EXPECT_FALSE(slot.timeout_derived);
  EXPECT_FALSE(slot.timeout_user_set);
  EXPECT_FLOAT_EQ(slot.exposure, 0.1f);
  EXPECT_EQ(slot.trigger_source, 0);
  EXPECT_TRUE(Messages().empty());
}

// The trigger is settled between the bit depth and the detector size. Only the first five calls
// are compared, so a change later in the open does not break this test.
TEST_F(PluginTest, OpenWithExternalTriggerSelectsItBeforeReadingTheSensor) {
  FGOpenParams params = Defaults();
  params.external_trigger = 1;
  ASSERT_EQ(Open(params), FG_OK);
  const std::vector<std::string> calls = SdkCalls();
  // Must stop the test here: the range of five taken below would otherwise run past the end of a
  // shorter log.
  ASSERT_GE(calls.size(), 5u);
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 5),
              ElementsAre("Initialize()", "GetBitDepth(0)", "IsTriggerModeAvailable(1)",
                          "SetTriggerMode(1)", "GetDetector()"));
  EXPECT_EQ(Slot().trigger_source, 1);
}

// Every depth from 9 to 16 bits opens with frame buffers of 2 bytes a pixel, and its frames
// come clipped to the depth.
TEST_F(PluginTest, OpensAtEveryDepthFromNineToSixteenBits) {
  for (int32_t bits = 9; bits <= 16; ++bits) {
    SCOPED_TRACE(Format("%d bits", bits));
    // Set before the open, which reads the depth once while it sets itself up and records it in
    // the parameters.
    SimSetBitDepth(bits);
    ASSERT_EQ(Open(), FG_OK);
    EXPECT_EQ(Record().params.bits_per_channel, bits);
    EXPECT_EQ(VTestLiveBytes(), static_cast<int64_t>(sizeof(BoardInfo) + 2 * kFullFrameBytes));
    ASSERT_EQ(Grab(), FG_OK);
    // The highest value the depth can hold: 511 at 9 bits, 4095 at 12 and 65535 at 16.
    const int32_t clip = (1 << bits) - 1;
    // Read after the grab, so it names the frame now in the image. The second column below moves
    // left with it, for example to 997 for frame 3, and stays inside the image as long as the
    // index is between 0 and 1000.
    const int64_t frame = SimLastFrameIndex();
    for (const int32_t x : {100, 1000 - static_cast<int32_t>(frame)}) {
      EXPECT_EQ(ImagePixel(x, 0), test_support::pattern::Pixel(x, 0, 1, 1, frame, clip)) << x;
    }
    // Each round has to close, since the next open needs the slot free.
    EXPECT_EQ(Handle().Close(), FG_OK);
  }
}

TEST_F(PluginTest, CloseReleasesEverythingAndShutsTheSdkDown) {
  ASSERT_EQ(Open(), FG_OK);
  // Taken while the instance is open and read again after the close. That works because a close
  // empties the slot but leaves it in place, as the check of gen_pointer below confirms.
  InstanceInfo &slot = Slot();
  // Written straight into the slot to show that the close does not consult it: SetCoolerMode(1) is
  // expected even with the cooler recorded as off.
  slot.cooler = 0;
  SimClearLog();
  ASSERT_EQ(Handle().Close(), FG_OK);
  EXPECT_THAT(SdkCalls(), ElementsAre("SetCoolerMode(1)", "ShutDown()"));
  EXPECT_EQ(slot.board, nullptr);
  EXPECT_EQ(slot.InstFrameBuffer[0], nullptr);
  EXPECT_EQ(slot.InstFrameBuffer[1], nullptr);
  EXPECT_TRUE(slot.sdk_initialized) << "a close never clears it";
  EXPECT_EQ(Record().gen_pointer, &slot) << "the host's link stays";
  // Two frame buffers and the board record, the same three blocks that the open allocated.
  EXPECT_EQ(VTestFreeCount(), 3);
}

TEST_F(PluginTest, CloseWithAPendingAcquisitionAbortsItFirst) {
  ASSERT_EQ(Open(), FG_OK);
  ASSERT_EQ(Handle().GrabStartAsync(100), FG_OK);
  // The slot's own flag makes the close abort. It is still set here although the camera has
  // finished, because no grab has fetched the frame yet.
  ASSERT_TRUE(Slot().acquiring);
  InstanceInfo &slot = Slot();
  SimClearLog();
  ASSERT_EQ(Handle().Close(), FG_OK);
  EXPECT_FALSE(slot.acquiring);
  // The instant camera has already finished: it answers "not acquiring", which changes nothing.
  EXPECT_EQ(SdkCalls(),
            (std::vector<std::string>{"AbortAcquisition()", "SetCoolerMode(1)", "ShutDown()"}));
}

// A close during an exposure or with an armed trigger: the camera is idle when it is told to
// keep cooling, so the sensor stays cold after the shut-down.
TEST_F(PluginTest, CloseDuringAnExposureOrAnArmedTriggerKeepsTheSensorCooled) {
  for (const bool armed : {false, true}) {
    SCOPED_TRACE(armed ? "armed trigger" : "exposing");
    ASSERT_EQ(Open(), FG_OK);
    // At scale 1 the camera takes real time. With the 100 second exposure set next, the
    // acquisition cannot finish by itself before the close.
    SimSetTimeScale(1);
    // Goes to the SDK directly, past the plug-in, so only the camera knows about the long
    // exposure. The same holds for the trigger mode below.
    ASSERT_EQ(SetExposureTime(100.0f), ATM_SUCCESS);
    if (armed) {
      // No software trigger is ever sent, so the camera waits in the armed state until the close
      // aborts it.
      ASSERT_EQ(SetTriggerMode(ATM_TRIGGER_SOFTWARE), ATM_SUCCESS);
    }
    ASSERT_EQ(Handle().GrabStartAsync(100), FG_OK);
    // Without a running acquisition the round would prove nothing about the order of abort and
    // cooler mode, so it ends here.
    ASSERT_EQ(SimIsAcquiring(), 1);
    SimClearLog();
    ASSERT_EQ(Handle().Close(), FG_OK);
    EXPECT_EQ(SdkCalls(),
              (std::vector<std::string>{"AbortAcquisition()", "SetCoolerMode(1)", "ShutDown()"}));
    EXPECT_EQ(SimCoolerOn(), 1) << "SetCoolerMode(1) met an idle camera";
    // Back to the instant camera for the next round's open.
    SimSetTimeScale(0);
  }
}

TEST_F(PluginTest, NoSecondSlotWhileAnInstanceIsOpen) {
  ASSERT_EQ(Open(), FG_OK);
  FGInstance other{};
  // Filled with a pattern instead of zeros, so that a stray write of zero into the refused record
  // would show in the byte comparison.
  std::memset(&other, 0x3C, sizeof other);
  const FGInstance before = other;
  EXPECT_EQ(Class().open_request(Plugin().Proc(), &other), nullptr);
  EXPECT_EQ(std::memcmp(&other, &before, sizeof other), 0) << "the refused record is untouched";
  // The same refusal seen through the host's handle, which reports the missing slot as a status of
  // its own.
  velmora::FgHandle second(Plugin());
  EXPECT_EQ(second.Open(Defaults()), velmora::kNoInstanceSlot);
}

TEST_F(PluginTest, ReopenTakesSlotZeroAgain) {
  void *slot_zero = nullptr;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Open(), FG_OK) << "round " << round;
    // Only the first round stores the address. Its own comparison is trivially true; rounds 1 and
    // 2 do the checking.
    if (round == 0) slot_zero = Record().gen_pointer;
    EXPECT_EQ(Record().gen_pointer, slot_zero) << "round " << round;
    ASSERT_EQ(Handle().Close(), FG_OK) << "round " << round;
    EXPECT_EQ(SimIsInitialized(), 0);
  }
}

// Open records the shutter and trigger it sends; the other kept settings carry over.
TEST_F(PluginTest, ReopenRecordsWhatItSendsAndKeepsTheRest) {
  ASSERT_EQ(Open(), FG_OK);
  // One reference serves all three opens of this test, because a reopen takes the same slot again.
  InstanceInfo &slot = Slot();
  // These five values differ from what the open sends, which is SetShutter(0,0,1,1) and trigger 0
  // or 1, so any of them that survived would be noticed. The four after them are settings the open
  // does not send and must leave alone.
  slot.shutter_mode = 1;
  slot.shutter_ttl = 1;
  slot.shutter_closetime = 40;
  slot.shutter_opentime = 30;
  slot.trigger_source = 10;
  slot.em_gain = 77;
  slot.target_temperature = -40;
  slot.vs_speed_index = 2;
  slot.max_delay = 123;
  ASSERT_EQ(Handle().Close(), FG_OK);

  FGOpenParams params = Defaults();
  params.external_trigger = 1;
  ASSERT_EQ(Open(params), FG_OK);
  EXPECT_EQ(slot.shutter_ttl, 0);
  EXPECT_EQ(slot.shutter_mode, 0);
  EXPECT_EQ(slot.shutter_closetime, 1);
  EXPECT_EQ(slot.shutter_opentime, 1);
  // The open's own choice replaces the 10 stored above.
  EXPECT_EQ(slot.trigger_source, 1);
  EXPECT_EQ(slot.em_gain, 77);
  EXPECT_EQ(slot.target_temperature, -40);
  EXPECT_EQ(slot.vs_speed_index, 2);
  EXPECT_EQ(slot.max_delay, 123);
  ASSERT_EQ(Handle().Close(), FG_OK);

  // Opened without the external trigger, so the 1 recorded by the previous open must not carry
  // over either.
  ASSERT_EQ(Open(), FG_OK);
  EXPECT_EQ(slot.trigger_source, 0);
}

// Geometry of a successful open: requested resolution, size and offset against what the
// camera is asked for.
// The pairs of a geometry row, each named for what it holds.
struct Sensor {
  int width, height;
};
// As input, a value is either a size in pixels or a binning factor: on a 1024 sensor, 512 and 2
// both give factor 2, and 1 gives the full width. As the value read back, it is always the binned
// size, 512 in both cases.
struct Resolution {
  int32_t horizontal, vertical;
};
// Counted in binned pixels. A zero on input asks the open to derive the size from the resolution
// and the start.
struct Size {
  int32_t width, height;
};
// Counted from zero, while SetImage counts from one: column 10 becomes 11. The start is not
// multiplied by the binning factor.
struct Start {
  int32_t column, row;
};
// The binning of each axis as the slot keeps it. The slot's separate field for a common factor
// stays 1 in every row.
struct Factors {
  int32_t horizontal, vertical;
};

// What the open is given after the sensor, and what it must derive from it.
struct GeometryCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and use
  // letters, digits or underscores.
  const char *name;
  Sensor sensor;
  Resolution resolution;
  Size size;
  Start start;
  Factors factors;
  // What the open writes back into the host's record, which differs from the request whenever that
  // gave a factor or a zero.
  Resolution resolution_read;
  Size size_read;
  // Horizontal and vertical factor, then first and last column, then first and last row, both ends
  // included. A part 100 wide at factor 2 from column 10 covers 200 sensor columns, 11 to 210.
  const char *set_image;
};

// GoogleTest finds this by the argument's namespace, so it has to stay beside the type. Without
// it, a failure would print the case as raw bytes.
void PrintTo(const GeometryCase &c, std::ostream *os) { *os << c.name; }

class OpenGeometry : public PluginTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(OpenGeometry, DerivesFactorsSizeAndRegion) {
  const GeometryCase &c = GetParam();
  // Before the open, which derives all geometry from the size GetDetector reports.
  SimSetSensor(c.sensor.width, c.sensor.height);
  FGOpenParams params = Defaults();
  params.horizontal_resolution = c.resolution.horizontal;
  params.vertical_resolution = c.resolution.vertical;
  params.image_width = c.size.width;
  params.image_height = c.size.height;
  params.start_column = c.start.column;
  params.start_row = c.start.row;
  ASSERT_EQ(Open(params), FG_OK);
  EXPECT_EQ(Slot().horizontal_binning, c.factors.horizontal);
  EXPECT_EQ(Slot().vertical_binning, c.factors.vertical);
  EXPECT_EQ(Slot().binning, 1);
  EXPECT_EQ(Record().params.horizontal_resolution, c.resolution_read.horizontal);
  EXPECT_EQ(Record().params.vertical_resolution, c.resolution_read.vertical);
  EXPECT_EQ(Record().params.image_width, c.size_read.width);
  EXPECT_EQ(Record().params.image_height, c.size_read.height);
  EXPECT_EQ(Record().params.start_column, c.start.column);
  EXPECT_EQ(Record().params.start_row, c.start.row);
  // One call only: the region is sent once, already with its final factors and limits.
  EXPECT_EQ(SimCallCountOf("SetImage"), 1);
  const std::vector<std::string> calls = SdkCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), c.set_image), calls.end()) << c.set_image;
  // The buffers cover the whole sensor whatever the binning and part.
  EXPECT_EQ(VTestLiveBytes(), static_cast<int64_t>(sizeof(BoardInfo)) +
                                  2 * 2 * int64_t{c.sensor.width} * c.sensor.height);
}

// With size zero, the start is taken off both sides of the binned size: 512 - 2 * 10 = 492
// columns, which at factor 2 cover 984 sensor columns, 11 to 994. Factor 3 shows the rounding:
// 1024 / 3 gives 341, and 341 * 3 ends the region at column 1023. In the row at the far edge, 500
// + 12 reaches the binned width of 512 exactly and is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenGeometry,
    ::testing::Values(
        GeometryCase{"Defaults", Sensor{1024, 1024},
                     Resolution{1, 1}, Size{0, 0}, Start{0, 0},
                     Factors{1, 1}, Resolution{1024, 1024}, Size{1024, 1024},
                     "SetImage(1,1,1,1024,1,1024)"},
        GeometryCase{"FullSizeGiven", Sensor{1024, 1024},
                     Resolution{1024, 1024}, Size{0, 0}, Start{0, 0},
                     Factors{1, 1}, Resolution{1024, 1024}, Size{1024, 1024},
                     "SetImage(1,1,1,1024,1,1024)"},
        GeometryCase{"HalfWidth", Sensor{1024, 1024},
                     Resolution{512, 1}, Size{0, 0}, Start{0, 0},
                     Factors{2, 1}, Resolution{512, 1024}, Size{512, 1024},
                     "SetImage(2,1,1,1024,1,1024)"},
        GeometryCase{"FactorTwo", Sensor{1024, 1024},
                     Resolution{2, 1}, Size{0, 0}, Start{0, 0},
                     Factors{2, 1}, Resolution{512, 1024}, Size{512, 1024},
                     "SetImage(2,1,1,1024,1,1024)"},
        GeometryCase{"FactorThree", Sensor{1024, 1024},
                     Resolution{3, 1}, Size{0, 0}, Start{0, 0},
                     Factors{3, 1}, Resolution{341, 1024}, Size{341, 1024},
                     "SetImage(3,1,1,1023,1,1024)"},
        GeometryCase{"HalfHeight", Sensor{1024, 1024},
                     Resolution{1, 512}, Size{0, 0}, Start{0, 0},
                     Factors{1, 2}, Resolution{1024, 512}, Size{1024, 512},
                     "SetImage(1,2,1,1024,1,1024)"},
        // The tests run in order on what the earlier ones left: 2 is a quarter of 8.
        GeometryCase{"FactorReadAsQuarterSize", Sensor{8, 8},
                     Resolution{2, 1}, Size{0, 0}, Start{0, 0},
                     Factors{4, 1}, Resolution{2, 8}, Size{2, 8}, "SetImage(4,1,1,8,1,8)"},
        GeometryCase{"QuarterHeight", Sensor{1024, 512},
                     Resolution{1, 128}, Size{0, 0}, Start{0, 0},
                     Factors{1, 4}, Resolution{1024, 128}, Size{1024, 128},
                     "SetImage(1,4,1,1024,1,512)"},
        GeometryCase{"PartBinnedTwo", Sensor{1024, 1024},
                     Resolution{2, 2}, Size{100, 50}, Start{10, 20},
                     Factors{2, 2}, Resolution{512, 512}, Size{100, 50},
                     "SetImage(2,2,11,210,21,120)"},
        GeometryCase{"SizeZeroCentresThePart", Sensor{1024, 1024},
                     Resolution{1, 1}, Size{0, 0}, Start{10, 20},
                     Factors{1, 1}, Resolution{1024, 1024}, Size{1004, 984},
                     "SetImage(1,1,11,1014,21,1004)"},
        GeometryCase{"SizeZeroBinned", Sensor{1024, 1024},
                     Resolution{2, 4}, Size{0, 0}, Start{10, 8},
                     Factors{2, 4}, Resolution{512, 256}, Size{492, 240},
                     "SetImage(2,4,11,994,9,968)"},
        GeometryCase{"PartAtTheFarEdge", Sensor{1024, 1024},
                     Resolution{2, 1}, Size{12, 1}, Start{500, 1023},
                     Factors{2, 1}, Resolution{512, 1024}, Size{12, 1},
                     "SetImage(2,1,501,524,1024,1024)"}),
    [](const ::testing::TestParamInfo<GeometryCase> &info) { return info.param.name; });

// Every failure of the open: its status, its texts, and nothing left behind (the fixture's
// end-of-test checks: no memory, SDK shut down, slot 0 free).
struct OpenFailureCase {
  const char *name;
  // Runs after the reset and before the open. It may change the parameters, the simulated camera
  // or the host's allocator, so one table covers all three sources of failure.
  std::function<void(FGOpenParams *)> arrange;
  int32_t status;
  // The texts in order, as reported with low-level messages on. With them off, the same failure
  // must report none.
  std::vector<std::string> messages;
  // False when Initialize itself fails: nothing was started, so nothing is shut down. Otherwise
  // the log has to end with the cooler mode and then the shut-down.
  bool sdk_called_after_initialize;
};

void PrintTo(const OpenFailureCase &c, std::ostream *os) { *os << c.name; }

// Lets the first `skip` calls of the function through and fails exactly the one after them. A skip
// of 1 therefore reaches the second SetReadMode of an open, the one made by the preparation.
void FailSdk(const char *function, int32_t skip = 0) { SimFail(function, ATM_ERROR_ACK, skip, 1); }

class OpenFailure : public PluginTest, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailure, ReportsAndLeavesNothingBehind) {
  const OpenFailureCase &c = GetParam();
  // Each case runs with messages on and then off, to show that the switch changes only the
  // reporting and not the status or the clean-up.
  for (const int32_t low_error : {1, 0}) {
    SCOPED_TRACE(low_error ? "low-level messages on" : "low-level messages off");
    // Clears the logs and the camera of the previous round, since the checks below read whole
    // logs. The injected failure lasts for one call, so the arrangement has to be made again each
    // time.
    ResetHostAndCamera();
    VDoLowError = low_error;
    FGOpenParams params = Defaults();
    c.arrange(&params);
    EXPECT_EQ(Open(params), c.status);
    EXPECT_EQ(Messages(), low_error ? c.messages : std::vector<std::string>{});
    EXPECT_EQ(SimIsInitialized(), 0);
    EXPECT_EQ(VTestLiveBlocks(), 0);
    EXPECT_EQ(VTestBadFrees(), 0);
    EXPECT_EQ(Slot().board, nullptr);
    EXPECT_EQ(Slot().InstFrameBuffer[0], nullptr);
    EXPECT_EQ(Slot().InstFrameBuffer[1], nullptr);
    const std::vector<std::string> calls = SdkCalls();
    if (c.sdk_called_after_initialize) {
      // Guards the index two from the end, which would wrap around on an empty log.
      ASSERT_GE(calls.size(), 2u);
      EXPECT_EQ(calls[calls.size() - 2], "SetCoolerMode(1)");
      EXPECT_EQ(calls.back(), "ShutDown()");
    } else {
      EXPECT_THAT(calls, ElementsAre("Initialize()"));
    }
  }
  // The failed open left the slot free and the counter unchanged: the next open succeeds.
  ResetHostAndCamera();
  ASSERT_EQ(Open(), FG_OK);
}

std::vector<OpenFailureCase> OpenFailureCases() {
  // A failure inside the preparation is reported twice, first by the step that failed and then
  // with this general text. Failures before it carry at most one text. A failed allocation passes
  // its own status through: the skips 0, 1 and 2 select the board, the first frame buffer and the
  // second.
  const std::string prepare = "Failed preparing the acquisition.";
  return {
      {"InitializeFails", [](FGOpenParams *) { FailSdk("Initialize"); }, FG_ERR_SETUP,
       {"Inititialize the Andor SDK System failed."}, false},
      {"GetBitDepthFails", [](FGOpenParams *) { FailSdk("GetBitDepth"); }, FG_ERR_SET_PARAM, {},
       true},
      {"EightBits", [](FGOpenParams *) { SimSetBitDepth(8); }, FG_ERR_BIT_DEPTH,
       {"Result from GetBitDepth: 8 "}, true},
      {"SeventeenBits", [](FGOpenParams *) { SimSetBitDepth(17); }, FG_ERR_BIT_DEPTH,
       {"Result from GetBitDepth: 17 "}, true},
      {"ColourSpaceRgb", [](FGOpenParams *p) { SetText(p->color_space, "rgb"); },
       FG_ERR_COLOR_SPACE, {}, true},
      {"NoHardwareTrigger",
       [](FGOpenParams *p) {
         // Without the external trigger the open never asks for the trigger mode, and the injected
         // failure would wait unused.
         p->external_trigger = 1;
         FailSdk("IsTriggerModeAvailable");
       },
       FG_ERR_SET_PARAM, {"The camera doesn't support hardware triggering"}, true},
      {"SetTriggerModeFails",
       [](FGOpenParams *p) {
         p->external_trigger = 1;
         FailSdk("SetTriggerMode");
       },
       FG_ERR_SET_PARAM, {}, true},
      {"GetDetectorFails", [](FGOpenParams *) { FailSdk("GetDetector"); }, FG_ERR_GET_PARAM, {},
       true},
      {"WidthNotAFactor", [](FGOpenParams *p) { p->horizontal_resolution = 341; },
       FG_ERR_RESOLUTION, {}, true},
      {"FactorFive", [](FGOpenParams *p) { p->horizontal_resolution = 5; }, FG_ERR_RESOLUTION,
       {}, true},
      {"HeightNotAFactor", [](FGOpenParams *p) { p->vertical_resolution = 0; },
       FG_ERR_RESOLUTION, {}, true},
      {"PartPastTheBinnedWidth",
       [](FGOpenParams *p) {
         // The part is checked against the binned width: 10 + 503 = 513, one more than 512.
         p->horizontal_resolution = 2;
         p->start_column = 10;
         p->image_width = 503;
       },
       FG_ERR_IMAGE_PART, {}, true},
      {"PartPastTheHeight",
       [](FGOpenParams *p) {
         // 1 + 1024 = 1025 is one row past the sensor.
         p->start_row = 1;
         p->image_height = 1024;
       },
       FG_ERR_IMAGE_PART, {}, true},
      {"NegativeStartColumn", [](FGOpenParams *p) { p->start_column = -1; }, FG_ERR_IMAGE_PART,
       {}, true},
      {"NegativeStartRow",
       [](FGOpenParams *p) {
         // The sum of -2 and 10 lies well inside the sensor, so only a check of the start itself
         // can refuse this part.
         p->start_row = -2;
         p->image_height = 10;
       },
       FG_ERR_IMAGE_PART, {}, true},
      {"NegativeWidth", [](FGOpenParams *p) { p->image_width = -5; }, FG_ERR_IMAGE_PART, {},
       true},
      {"OffsetLeavesNoWidth", [](FGOpenParams *p) { p->start_column = 512; }, FG_ERR_IMAGE_PART,
       {}, true},
      {"HugeWidthDoesNotWrap", [](FGOpenParams *p) { p->image_width = INT32_MAX; },
       FG_ERR_IMAGE_PART, {}, true},
      {"HugeStartDoesNotWrap",
       [](FGOpenParams *p) {
         // In 32 bits, the largest start plus 1 would not fit and could come out negative, passing
         // a plain upper limit. The open has to refuse it as out of range.
         p->start_column = INT32_MAX;
         p->image_width = 1;
       },
       FG_ERR_IMAGE_PART, {}, true},
      {"BoardAllocationFails", [](FGOpenParams *) { VTestFail("VXAlloc", 4711, 0, 1); }, 4711,
       {}, true},
      {"FirstFrameBufferFails", [](FGOpenParams *) { VTestFail("VXAlloc", 4712, 1, 1); }, 4712,
       {}, true},
      {"SecondFrameBufferFails", [](FGOpenParams *) { VTestFail("VXAlloc", 4713, 2, 1); }, 4713,
       {}, true},
      {"SetReadModeFails", [](FGOpenParams *) { FailSdk("SetReadMode"); }, FG_ERR_SETUP,
       {"Failed setting the read out mode."}, true},
      {"SetAcquisitionModeFails", [](FGOpenParams *) { FailSdk("SetAcquisitionMode"); },
       FG_ERR_SETUP, {"Failed setting the acquisition mode."}, true},
      {"SetImageFails", [](FGOpenParams *) { FailSdk("SetImage"); }, FG_ERR_SETUP,
       {"Set the image dimension and/or binning parameters failed.", prepare}, true},
      {"PrepareReadModeFails", [](FGOpenParams *) { FailSdk("SetReadMode", 1); }, FG_ERR_SETUP,
       {"Set the read mode to image failed.", prepare}, true},
      {"PrepareAcquisitionModeFails", [](FGOpenParams *) { FailSdk("SetAcquisitionMode", 1); },
       FG_ERR_SETUP, {"Set the acquisition mode to single scan failed.", prepare}, true},
      {"PrepareAcquisitionFails", [](FGOpenParams *) { FailSdk("PrepareAcquisition"); },
       FG_ERR_SETUP, {prepare}, true},
      {"SensorWithoutWidth", [](FGOpenParams *) { SimSetSensor(0, 1024); }, FG_ERR_GET_PARAM, {},
       true},
  };
}

// The list is built by a function, because its rows hold lambdas and share the preparation text.
INSTANTIATE_TEST_SUITE_P(Table, OpenFailure, ::testing::ValuesIn(OpenFailureCases()),
                         [](const ::testing::TestParamInfo<OpenFailureCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(PluginTest, ColourSpaceIgnoresLetterCase) {
  // Only the spelling differs from the accepted name; another colour space is refused, as the rgb
  // row of the failure table shows.
  FGOpenParams params = Defaults();
  SetText(params.color_space, "GrAY");
  EXPECT_EQ(Open(params), FG_OK);
}

// A board allocation the error processor turns into its own status.
TEST_F(PluginTest, FailedBoardAllocationReportsTheErrorProcessorsStatus) {
  VTestFail("VXAlloc", 4711, 0, 1);
  // The processor receives 4711 and its answer becomes the status of the open. In the failure
  // table, where no answer is set, the allocator's own status comes through.
  VTestSetProcessErrResult(5555);
  EXPECT_EQ(Open(), 5555);
  ASSERT_EQ(ProcessErrors().count(), 1);
  EXPECT_EQ(ProcessErrors()[0].status, 4711);
  EXPECT_EQ(SimIsInitialized(), 0);
}

// Only the trigger rows can see the board after a failed open: a second open of the same
// device must not find it still in use.
TEST_F(PluginTest, FailedTriggerOpenFreesTheDeviceForTheNextOpen) {
  FGOpenParams params = Defaults();
  params.external_trigger = 1;
  // The camera is not reset between the two opens, so whatever the failed one left on the board
  // would meet the second. The failure lasts for one call only.
  SimFail("IsTriggerModeAvailable", ATM_NOT_SUPPORTED, 0, 1);
  EXPECT_EQ(Open(params), FG_ERR_SET_PARAM);
  EXPECT_EQ(Open(), FG_OK);
}

#if UINTPTR_MAX == 0xffffffffu
// Two 46341 x 46341 frames of 2 bytes need more than 4 GiB each: no size_t holds that here.
TEST_F(PluginTest, FrameBufferSizeBeyondTheAddressSpaceFails) {
  // 46341 * 46341 * 2 is 4,294,976,562, which is 9,266 more than 32 bits can count. A wrapped size
  // would allocate just those 9,266 bytes for a whole frame.
  SimSetSensor(46341, 46341);
  EXPECT_EQ(Open(), FG_ERR_GET_PARAM);
  EXPECT_EQ(VTestAllocCount(), 1) << "only the board was allocated";
}
#endif

// Two host records linked to the same slot: the second open must not take over the first's
// board and buffers.
TEST_F(PluginTest, SecondOpenOfTheSameSlotIsRefusedAtOnce) {
  FGInstance *first = new FGInstance{};
  FGInstance *second = new FGInstance{};
  first->params = Defaults();
  second->params = Defaults();
  FGInstance **cell_first = Class().open_request(Plugin().Proc(), first);
  FGInstance **cell_second = Class().open_request(Plugin().Proc(), second);
  // A request alone does not reserve the slot; it counts as taken only once an open succeeds. That
  // is how both records come to share one cell.
  ASSERT_EQ(cell_first, cell_second);
  *cell_first = first;
  ASSERT_EQ(Class().open(Plugin().Proc(), first), FG_OK);
  SimClearLog();
  // Taken just before the refused open, so that any allocation or any byte written to the second
  // record shows as a difference.
  const int64_t allocations = VTestAllocCount();
  const FGInstance second_before = *second;
  EXPECT_EQ(Class().open(Plugin().Proc(), second), FG_ERR_DEVICE_USED);
  EXPECT_EQ(SimCallCount(), 0);
  EXPECT_EQ(VTestAllocCount(), allocations);
  EXPECT_EQ(std::memcmp(second, &second_before, sizeof *second), 0);
  auto *slot = static_cast<InstanceInfo *>(first->gen_pointer);
  // The refusal must come before the user count is touched, or the first instance's close would
  // find a user too many.
  EXPECT_EQ(slot->board->users, 1);

  Vimage image{};
  int32_t count = 0;
  // A working grab shows that the first instance still owns its frame buffers after the refusal.
  EXPECT_EQ(Class().grab(Plugin().Proc(), first, &image, &count), FG_OK);
  VReleaseImage(&image);
  EXPECT_EQ(Class().close(Plugin().Proc(), first), FG_OK);
  // The second record's slot has no board any more: its close does nothing.
  SimClearLog();
  EXPECT_EQ(Class().close(Plugin().Proc(), second), FG_OK);
  EXPECT_EQ(SimCallCount(), 0);
  *cell_first = nullptr;
  // The cell is cleared before this, because it still pointed at the record being deleted.
  delete first;
  delete second;
}

TEST_F(PluginTest, CloseOfASlotWithoutBoardDoesNothing) {
  FGInstance record{};
  // The request links the record to a slot but opens nothing, which gives the close a slot without
  // a board.
  ASSERT_NE(Class().open_request(Plugin().Proc(), &record), nullptr);
  SimClearLog();
  EXPECT_EQ(Class().close(Plugin().Proc(), &record), FG_OK);
  EXPECT_EQ(SimCallCount(), 0);
  EXPECT_EQ(VTestFreeCount(), 0);
  EXPECT_EQ(ProcessErrors().count(), 0);
}

// A failed release ends the close at once; the instance stays open and a retry finishes it.
struct CloseFailureCase {
  const char *name;
  int64_t failing_free;  // 1: InstFrameBuffer[0], 2: [1], 3: the board
  // Which buffer pointers are null after the failed close. The buffers go in order and the board
  // last, and a block whose release failed keeps its pointer so that the retry can find it.
  bool buffer0_null, buffer1_null;
};

void PrintTo(const CloseFailureCase &c, std::ostream *os) { *os << c.name; }

class CloseFailure : public PluginTest, public ::testing::WithParamInterface<CloseFailureCase> {};

TEST_P(CloseFailure, LeavesTheInstanceOpenForARetry) {
  const CloseFailureCase &c = GetParam();
  ASSERT_EQ(Open(), FG_OK);
  InstanceInfo &slot = Slot();
  // Kept from before the close, to show that the surviving pointers are the original ones and not
  // merely non-null.
  BoardInfo *board = slot.board;
  uint16_t *buffer1 = slot.InstFrameBuffer[1];
  SimClearLog();
  // The number of calls to let through is one less than the number of the release that should
  // fail.
  VTestFail("VXFree", 4800, c.failing_free - 1, 1);
  VTestSetProcessErrResult(4900);
  EXPECT_EQ(Handle().Close(), 4900);
  ASSERT_EQ(ProcessErrors().count(), 1);
  EXPECT_EQ(ProcessErrors()[0].status, 4800);
  EXPECT_EQ(slot.InstFrameBuffer[0] == nullptr, c.buffer0_null);
  EXPECT_EQ(slot.InstFrameBuffer[1] == nullptr, c.buffer1_null);
  if (!c.buffer1_null) {
    EXPECT_EQ(slot.InstFrameBuffer[1], buffer1);
  }
  EXPECT_EQ(slot.board, board);
  // The SDK is left alone until all memory has been returned, so the instance remains usable for a
  // further close.
  EXPECT_EQ(SimCallCount(), 0) << "no shut-down after a failed release";
  EXPECT_EQ(SimIsInitialized(), 1);
  FGInstance probe{};
  EXPECT_EQ(Class().open_request(Plugin().Proc(), &probe), nullptr) << "still counted open";

  // An answer of 1 from the processor means that the original status stands, so this second
  // failure returns 4801 where the first returned 4900.
  VTestSetProcessErrResult(1);
  VTestFail("VXFree", 4801, 0, 1);
  EXPECT_EQ(Handle().Close(), 4801) << "the release's own status when the processor says 1";
  EXPECT_EQ(Handle().Close(), FG_OK);
  // Counted over all three closes: a block released by an earlier attempt is not handed to the
  // allocator again.
  EXPECT_EQ(VTestBadFrees(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, CloseFailure,
                         ::testing::Values(CloseFailureCase{"FirstBuffer", 1, false, false},
                                           CloseFailureCase{"SecondBuffer", 2, true, false},
                                           CloseFailureCase{"Board", 3, true, true}),
                         [](const ::testing::TestParamInfo<CloseFailureCase> &info) {
                           return std::string(info.param.name);
                         });

// A close that failed after releasing a frame buffer leaves an open instance that cannot hold a
// frame: every grab refuses with 5306 before reaching the SDK, and the next close completes.
TEST_F(PluginTest, GrabsOfAnInstanceWithoutFrameBuffersFailWithoutTheSdk) {
  // Releases 2 and 3 are the ones that fail with at least the first buffer already gone. A failure
  // of release 1 leaves both buffers in place and so is no case for this test.
  for (const int64_t failing_free : {int64_t{2}, int64_t{3}}) {
    SCOPED_TRACE(failing_free == 2 ? "second buffer's release failed" : "board's release failed");
    ASSERT_EQ(Open(), FG_OK);
    ASSERT_EQ(Handle().GrabStartAsync(1000.0), FG_OK);
    VTestFail("VXFree", 4800, failing_free - 1, 1);
    ASSERT_EQ(Handle().Close(), 4800);
    ASSERT_TRUE(Handle().IsOpen());
    SimClearLog();
    // A value no grab would deliver, so a refused grab that wrote the image count would be
    // noticed.
    num_image_ = -7;
    EXPECT_EQ(Grab(), FG_ERR_ACQUISITION);
    EXPECT_EQ(GrabAsync(1000.0), FG_ERR_ACQUISITION);
    EXPECT_EQ(Handle().GrabStartAsync(1000.0), FG_ERR_ACQUISITION);
    // Repeated to show that the refused asynchronous calls left no pending state that would send a
    // later grab down another path.
    EXPECT_EQ(Grab(), FG_ERR_ACQUISITION) << "after the asynchronous calls";
    EXPECT_EQ(SimCallCount(), 0) << "a grab without frame buffers reached the SDK";
    EXPECT_EQ(num_image_, -7);
    EXPECT_EQ(Handle().Close(), FG_OK);
    EXPECT_EQ(SimIsInitialized(), 0);
    EXPECT_EQ(VTestLiveBlocks(), 0);
  }
}

// The call texts of the open's and the close's wrapped calls, as the host's tracer receives
// them: the parallel build spells the source, the standard build its expansion, and the
// traced line is the line of the call.
struct TraceInfo {
  const char *source;    // as written in the source: the parallel build's text
  const char *expanded;  // the standard build's text; %d stands for the line
};

// Only the standard build's text contains the line number, so the parallel build ignores `line`.
std::string ExpectedText(const TraceInfo &trace, int32_t line) {
#ifdef FG_PARALLEL
  const bool expanded = false;
#else
  const bool expanded = true;
#endif
  return expanded ? Format(trace.expanded, line) : std::string(trace.source);
}

// Finds the call in the plug-in's source by its text and expects the tracer to report that very
// line. The caller must first have checked that the record at index `spy` exists.
void ExpectTraced(int32_t spy, const char *unit, const TraceInfo &trace) {
  const std::vector<int32_t> lines = SourceLinesOf(unit, trace.source);
  // The text has to occur exactly once in the unit. With two matches the expected line would be
  // ambiguous, and with none there is nothing to index.
  ASSERT_EQ(lines.size(), 1u) << trace.source;
  EXPECT_EQ(Spies()[spy].text, ExpectedText(trace, lines[0]));
  EXPECT_EQ(Spies()[spy].line, lines[0]);
  EXPECT_EQ(Spies()[spy].file, ".\\CIOAndor");
}

// Both texts must match the plug-in's source character for character, spaces included: the first
// is searched for in the source, and the second is what the preprocessor makes of the same call.
// Reformatting that call means changing the text here.
const TraceInfo kBoardAlloc = {
    "VAlloc (proc_id,(size_t)sizeof(BoardInfo),&currInst->board)",
    "(VTraceMemory?VXAllocMemCheck(proc_id,(size_t)sizeof(BoardInfo),\".\\\\CIOAndor\","
    "(long)%d,-112,&currInst->board):VXAlloc(proc_id,(size_t)sizeof(BoardInfo),"
    "&currInst->board))"};
// The index appears as the letter i and not as its value, so both buffers leave the same text and
// line.
const TraceInfo kBufferFree = {
    "VFree(proc_id,currInst->InstFrameBuffer[i])",
    "(VTraceMemory?VXFreeMemCheck(proc_id,currInst->InstFrameBuffer[i],\".\\\\CIOAndor\","
    "(long)%d):VXFree(proc_id,currInst->InstFrameBuffer[i]))"};
const TraceInfo kBoardFree = {
    "VFree(proc_id,currInst->board)",
    "(VTraceMemory?VXFreeMemCheck(proc_id,currInst->board,\".\\\\CIOAndor\",(long)%d):"
    "VXFree(proc_id,currInst->board))"};

TEST_F(PluginTest, OpenAndCloseTraceTheirWrappedCalls) {
  // Both bytes are needed for any record; the next test shows that either one alone leaves the
  // list empty.
  VROInfo.spy_on = 1;
  VROInfo.spy_proc = 1;
  ASSERT_EQ(Open(), FG_OK);
  ASSERT_EQ(Spies().count(), 1) << "the frame buffers are plain allocations";
  ExpectTraced(0, "CameraLifecycle.cpp", kBoardAlloc);
  ASSERT_EQ(Handle().Close(), FG_OK);
  // The one record of the open plus three releases. Their order, both buffers and then the board,
  // fixes the indexes used below.
  ASSERT_EQ(Spies().count(), 4);
  ExpectTraced(1, "CameraLifecycle.cpp", kBufferFree);
  ExpectTraced(2, "CameraLifecycle.cpp", kBufferFree);
  ExpectTraced(3, "CameraLifecycle.cpp", kBoardFree);
}

TEST_F(PluginTest, SpyNeedsBothSpyBytes) {
  VROInfo.spy_on = 1;
  VROInfo.spy_proc = 0;
  ASSERT_EQ(Open(), FG_OK);
  ASSERT_EQ(Handle().Close(), FG_OK);
  VROInfo.spy_on = 0;
  VROInfo.spy_proc = 1;
  ASSERT_EQ(Open(), FG_OK);
  ASSERT_EQ(Handle().Close(), FG_OK);
  EXPECT_EQ(Spies().count(), 0);
}

TEST_F(PluginTest, ErrorProcessorGetsTheTextStatusAndLine) {
  ASSERT_EQ(Open(), FG_OK);
  // Skips the two buffer releases, so the failing call is the board's, whose text is compared
  // below.
  VTestFail("VXFree", 4800, 2, 1);
  EXPECT_EQ(Handle().Close(), 4800);
  ASSERT_EQ(ProcessErrors().count(), 1);
  const int32_t line = SourceLinesOf("CameraLifecycle.cpp", kBoardFree.source).at(0);
  EXPECT_EQ(ProcessErrors()[0].text, ExpectedText(kBoardFree, line));
  EXPECT_EQ(ProcessErrors()[0].line, line);
  EXPECT_EQ(ProcessErrors()[0].file, ".\\CIOAndor");
  // The retry finishes the close, so the test does not end with an open instance.
  EXPECT_EQ(Handle().Close(), FG_OK);
}

// With memory tracing on, every block is taken and returned through the tracking variants.
TEST_F(PluginTest, MemoryTracingUsesTheTrackingAllocator) {
  // Switched on before the open, so that taking and returning a block go through the same kind of
  // allocator call.
  VTraceMemory = 1;
  ASSERT_EQ(Open(), FG_OK);
  EXPECT_STREQ(VTestLastCheckFile(), ".\\CIOAndor");
  // The same id that stands in the expanded text of the board's allocation.
  EXPECT_EQ(VTestLastCheckId(), -112);
  EXPECT_GT(VTestLastCheckLine(), 0);
  ASSERT_EQ(Handle().Close(), FG_OK);
  // A global of the host, so it is put back once the close has returned its blocks.
  VTraceMemory = 0;
  EXPECT_EQ(VTestLiveBlocks(), 0);
}

}  // namespace
}  // namespace plugin_test
