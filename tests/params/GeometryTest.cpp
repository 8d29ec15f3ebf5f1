// Binning and image part set by name: sizes, the region the camera gets, refusals.
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "params/ParamsFixture.h"

namespace params_test {
namespace {

using velmora::IntPar;
using velmora::RealPar;
using velmora::StringPar;

// The calls of re-applying the geometry, after the region itself.
std::vector<std::string> Prepared(const std::string &set_image) {
  // Tests compare the whole list, so a call that is added, missing or out of order fails them.
  return {set_image, "SetReadMode(4)", "SetAcquisitionMode(1)", "PrepareAcquisition()"};
}

// Writes the image part in the form the tables use, such as 100,11 206x250.
std::string Part(const FGInstance &f) {
  return std::to_string(f.params.start_column) + "," + std::to_string(f.params.start_row) + " " +
         std::to_string(f.params.image_width) + "x" + std::to_string(f.params.image_height);
}

// Steps applied in order to a freshly opened 512 x 512 camera.
struct GeometryStep {
  const char *name;
  int32_t value;
  int32_t status;
  // The arguments are the horizontal and vertical binning, then the first and last column and the
  // first and last row. Those are sensor pixels counted from 1 with both ends included, so
  // start_column 112 with a width of 400 becomes 113,512.
  const char *set_image;  // the region programmed, null when the camera is not called
  // Start counted from 0 in sensor pixels, size in binned pixels.
  const char *part;       // image part afterwards: "column,row widthxheight"
};

struct GeometryCase {
  const char *label;
  std::vector<GeometryStep> steps;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the object's
// bytes.
void PrintTo(const GeometryCase &c, std::ostream *os) { *os << c.label; }

// A status of 1 means accepted. With start 100,11, binning 2 takes (512 - 100) / 2 = 206 columns
// and (512 - 11) / 2 = 250 rows, the half row being dropped, so the rows end at 11 + 2 * 250 =
// 511. A single factor divides the current size instead: 400 / 3 = 133 columns, which cover 399
// sensor columns, 101 to 499. Setting it back to 1 therefore does not restore the old width, and
// setting 2 twice halves the width twice.
const GeometryCase kGeometryCases[] = {
    {"binning_whole_sensor",
     {{"binning", 2, 1, "SetImage(2,2,1,512,1,512)", "0,0 256x256"}}},
    {"binning_back_to_one",
     {{"binning", 4, 1, "SetImage(4,4,1,512,1,512)", "0,0 128x128"},
      {"BINNING", 1, 1, "SetImage(1,1,1,512,1,512)", "0,0 512x512"}}},
    {"horizontal_binning_divides_the_current_width",
     {{"horizontal_binning", 2, 1, "SetImage(2,1,1,512,1,512)", "0,0 256x512"},
      {"horizontal_binning", 2, 1, "SetImage(2,1,1,256,1,512)", "0,0 128x512"}}},
    {"horizontal_binning_in_capitals",
     {{"HORIZONTAL_BINNING", 2, 1, "SetImage(2,1,1,512,1,512)", "0,0 256x512"},
      {"Horizontal_BinninG", 1, 1, "SetImage(1,1,1,256,1,512)", "0,0 256x512"}}},
    {"vertical_binning_divides_the_current_height",
     {{"vertical_binning", 2, 1, "SetImage(1,2,1,512,1,512)", "0,0 512x256"},
      {"Vertical_Binning", 4, 1, "SetImage(1,4,1,512,1,256)", "0,0 512x64"}}},
    {"image_width_up_to_the_room_after_the_start",
     {{"image_width", 400, 1, "SetImage(1,1,1,400,1,512)", "0,0 400x512"},
      {"start_column", 112, 1, "SetImage(1,1,113,512,1,512)", "112,0 400x512"},
      {"start_column", 113, 5326, nullptr, "112,0 400x512"},
      {"image_width", 401, 5326, nullptr, "112,0 400x512"},
      {"image_width", 400, 1, "SetImage(1,1,113,512,1,512)", "112,0 400x512"}}},
    {"image_height_and_start_row",
     {{"image_height", 100, 1, "SetImage(1,1,1,512,1,100)", "0,0 512x100"},
      {"start_row", 412, 1, "SetImage(1,1,1,512,413,512)", "0,412 512x100"},
      {"image_height", 101, 5326, nullptr, "0,412 512x100"},
      {"start_row", 413, 5326, nullptr, "0,412 512x100"}}},
    // A start offset: binning bins the sensor from the start to its edge, the single factors
    // divide the current size; the region always stays on the sensor.
    {"binning_with_a_start_offset",
     {{"image_width", 400, 1, "SetImage(1,1,1,400,1,512)", "0,0 400x512"},
      {"start_column", 100, 1, "SetImage(1,1,101,500,1,512)", "100,0 400x512"},
      {"image_height", 500, 1, "SetImage(1,1,101,500,1,500)", "100,0 400x500"},
      {"start_row", 11, 1, "SetImage(1,1,101,500,12,511)", "100,11 400x500"},
      {"binning", 2, 1, "SetImage(2,2,101,512,12,511)", "100,11 206x250"}}},
    {"single_factors_with_a_start_offset",
     {{"image_width", 400, 1, "SetImage(1,1,1,400,1,512)", "0,0 400x512"},
      {"start_column", 100, 1, "SetImage(1,1,101,500,1,512)", "100,0 400x512"},
      {"horizontal_binning", 3, 1, "SetImage(3,1,101,499,1,512)", "100,0 133x512"},
      {"image_height", 300, 1, "SetImage(3,1,101,499,1,300)", "100,0 133x300"},
      {"start_row", 200, 1, "SetImage(3,1,101,499,201,500)", "100,200 133x300"},
      {"vertical_binning", 2, 1, "SetImage(3,2,101,499,201,500)", "100,200 133x150"}}},
};

// OpenCameraTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class GeometryTest : public OpenCameraTest, public ::testing::WithParamInterface<GeometryCase> {
};

TEST_P(GeometryTest, ProgramsTheRegionOfTheNewPart) {
  for (const GeometryStep &step : GetParam().steps) {
    SCOPED_TRACE(std::string(step.name) + " " + std::to_string(step.value));
    // Cleared before each step, so the calls and messages checked below belong to that step alone.
    ClearCaptures(true);
    EXPECT_EQ(Set(step.name, IntPar(step.value)), step.status);
    // A value refused by the range check must not reach the camera at all, hence the empty list.
    EXPECT_EQ(SdkCalls(), step.set_image != nullptr ? Prepared(step.set_image)
                                                    : std::vector<std::string>{});
    // Messages are switched on here, so this shows that a range refusal is reported by its status
    // alone.
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Part(Record()), step.part);
  }
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Steps, GeometryTest, ::testing::ValuesIn(kGeometryCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(OpenCameraTest, BinningReadsBackAndShapesTheGrabbedImage) {
  ASSERT_EQ(Set("binning", IntPar(2)), FG_OK);
  EXPECT_EQ(Read("binning"), "i:2");
  EXPECT_EQ(Read("horizontal_binning"), "i:2");
  EXPECT_EQ(Read("vertical_binning"), "i:2");
  ASSERT_EQ(Set("horizontal_binning", IntPar(4)), FG_OK);
  // Changing the horizontal factor alone leaves binning at 2, so binning does not tell the
  // horizontal factor.
  EXPECT_EQ(Read("binning"), "i:2");
  EXPECT_EQ(Read("horizontal_binning"), "i:4");
  Vimage image{};
  ASSERT_EQ(Handle().Grab(&image), FG_OK);
  // 512 / 2 / 4 = 64 columns, since the second setting divides the width already halved. The
  // height was halved only once, to 256.
  EXPECT_EQ(image.width, 64);
  EXPECT_EQ(image.height, 256);
  VReleaseImage(&image);
}

// With vertical binning 2, a height of 300 passes the check against the sensor, but the region
// of 600 rows does not fit: the camera refuses it and the new height stays recorded.
TEST_F(OpenCameraTest, RegionRefusedByTheCameraKeepsTheNewField) {
  ASSERT_EQ(Set("vertical_binning", IntPar(2)), FG_OK);
  ClearCaptures(true);
  EXPECT_EQ(Set("image_height", IntPar(300)), FG_ERR_SET_PARAM);
  EXPECT_EQ(SdkCalls(), std::vector<std::string>{"SetImage(1,2,1,512,1,600)"});
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Set the image dimension and/or binning parameters failed.");
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix
  // without fixing the code after it.
  EXPECT_EQ(messages[1].rfind("Error in preparing the andor acquisition parameters. Error code: ",
                              0),
            0u);
  EXPECT_NE(messages[1], "Error in preparing the andor acquisition parameters. Error code: 20002");
  EXPECT_EQ(Record().params.image_height, 300);
}

TEST_F(OpenCameraTest, PrepareAcquisitionFailures) {
  const std::string ours = "Error in preparing the andor acquisition parameters. Error code: ";
  struct {
    const char *function;
    uint32_t code;
    std::vector<std::string> messages;
    // The number of camera calls up to and including the one that fails. SetImage comes first and
    // gives 1, PrepareAcquisition comes last and gives 4, so nothing may be called after a
    // failure.
    size_t calls;
  } const cases[] = {
      {"PrepareAcquisition", ATM_ERROR, {ours + "20001"}, 4},
      {"PrepareAcquisition", ATM_NOT_SUPPORTED, {ours + "20991"}, 4},
      {"SetImage", ATM_ERROR, {"Set the image dimension and/or binning parameters failed.",
                            ours + "20001"}, 1},
      {"SetReadMode", ATM_ERROR, {"Set the read mode to image failed.", ours + "20001"}, 2},
      {"SetAcquisitionMode", ATM_NOT_AVAILABLE,
       {"Set the acquisition mode to single scan failed.", ours + "20992"}, 3},
  };
  for (const auto &c : cases) {
    // Switching the messages off must change neither the status nor the calls.
    for (bool low_level : {true, false}) {
      SCOPED_TRACE(std::string(c.function) + (low_level ? ", printed" : ", silent"));
      ClearCaptures(low_level);
      // The failure is used up by one call, so the next round starts with a working camera.
      SimFail(c.function, c.code, 0, 1);
      // Re-applying the geometry never gives 5331: every failure is a refused setting.
      EXPECT_EQ(Set("do_prepare_acquisition", IntPar(0)), FG_ERR_SET_PARAM);
      EXPECT_EQ(SdkCalls().size(), c.calls);
      EXPECT_EQ(Messages(), low_level ? c.messages : std::vector<std::string>{});
    }
  }
}

TEST_F(OpenCameraTest, PrepareAcquisitionTakesAnyValue) {
  // Neither the type nor the value matters, and the geometry that gets applied is the recorded
  // one.
  for (const Vcpar &value : {IntPar(7), RealPar(-1), StringPar("x"), TypedPar(0)}) {
    SCOPED_TRACE(Describe(value));
    ClearCaptures(true);
    EXPECT_EQ(Set("do_prepare_acquisition", value), FG_OK);
    EXPECT_EQ(SdkCalls(), Prepared("SetImage(1,1,1,512,1,512)"));
  }
}

// Whatever sequence of geometry settings the host sends, accepted or refused, the image part
// stays on the sensor, so a grab never moves more than a frame buffer holds.
TEST_F(OpenCameraTest, ImagePartStaysOnTheSensorUnderAnySequence) {
  // The order matters: the first three names are the binning factors, which the index test below
  // gives the small range.
  static const char *const kNames[] = {"binning",     "horizontal_binning", "vertical_binning",
                                       "image_width", "image_height",       "start_column",
                                       "start_row"};
  // A fixed seed, so that a failing sequence can be run again.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> pick(0, 6);
  // Both ranges reach below zero and the large one goes past the 512-pixel sensor, so refused
  // settings are mixed in with accepted ones.
  std::uniform_int_distribution<int> small(-2, 9);
  std::uniform_int_distribution<int> large(-5, 600);
  // A reference to the live record, so each round checks the fields as the latest setting left
  // them.
  const FGInstance &f = Record();
  for (int i = 0; i < 400; ++i) {
    const int which = pick(random);
    const int32_t v = which < 3 ? small(random) : large(random);
    const int32_t status = Set(kNames[which], IntPar(v));
    SCOPED_TRACE(std::string(kNames[which]) + " " + std::to_string(v) + " -> " +
                 std::to_string(status) + ", part " + Part(f));
    // FG_ERR_SET_PARAM is the case where the camera refuses the region but the new field stays
    // recorded; the limits below must hold even then.
    ASSERT_TRUE(status == FG_OK || status == FG_ERR_PARAM_VALUE || status == FG_ERR_SET_PARAM);
    ASSERT_GE(f.params.start_column, 0);
    ASSERT_GE(f.params.start_row, 0);
    // Widened to 64 bits so that the sum cannot overflow and slip under the limit.
    ASSERT_LE(int64_t{f.params.start_column} + f.params.image_width, f.width_max);
    ASSERT_LE(int64_t{f.params.start_row} + f.params.image_height, f.height_max);
    ASSERT_GE(f.params.image_width, 0);
    ASSERT_GE(f.params.image_height, 0);
  }
}

}  // namespace
}  // namespace params_test
