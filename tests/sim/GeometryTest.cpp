// Simulator geometry: SetImage validation, fetch size check and pattern content with binning.
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "support/Pattern.h"

namespace {

// The pairs of a region row, each named for what it holds (1-based, inclusive).
struct Bins {
  int horizontal, vertical;
};
struct Columns {
  int start, end;
};
struct Rows {
  int start, end;
};

struct RegionCase {
  const char *what;
  Bins bins;
  Columns columns;
  Rows rows;
  uint32_t code;
};

// On the 512 x 512 sensor of emccd512, binning up to 16.
const RegionCase kRegionCases[] = {
    {"full sensor", Bins{1, 1}, Columns{1, 512}, Rows{1, 512}, ATM_SUCCESS},
    {"single pixel", Bins{1, 1}, Columns{512, 512}, Rows{512, 512}, ATM_SUCCESS},
    {"plug-in example", Bins{2, 2}, Columns{11, 210}, Rows{21, 120}, ATM_SUCCESS},
    {"factor 3", Bins{3, 3}, Columns{1, 510}, Rows{1, 510}, ATM_SUCCESS},
    {"factor 4", Bins{4, 4}, Columns{1, 512}, Rows{1, 512}, ATM_SUCCESS},
    {"largest factor", Bins{16, 16}, Columns{1, 512}, Rows{1, 512}, ATM_SUCCESS},
    {"unequal factors", Bins{4, 1}, Columns{5, 12}, Rows{7, 7}, ATM_SUCCESS},
    {"hbin 0", Bins{0, 1}, Columns{1, 512}, Rows{1, 512}, ATM_INVALID_FIRST_ARGUMENT},
    {"vbin negative", Bins{1, -1}, Columns{1, 512}, Rows{1, 512}, ATM_INVALID_SECOND_ARGUMENT},
    {"factor above the model's", Bins{17, 1}, Columns{1, 17}, Rows{1, 512},
     ATM_INVALID_FIRST_ARGUMENT},
    {"hstart 0", Bins{1, 1}, Columns{0, 512}, Rows{1, 512}, ATM_INVALID_THIRD_ARGUMENT},
    {"hend past the sensor", Bins{1, 1}, Columns{1, 513}, Rows{1, 512},
     ATM_INVALID_FOURTH_ARGUMENT},
    {"vstart 0", Bins{1, 1}, Columns{1, 512}, Rows{0, 512}, ATM_INVALID_FIFTH_ARGUMENT},
    {"vend past the sensor", Bins{1, 1}, Columns{1, 512}, Rows{1, 513}, ATM_INVALID_SIXTH_ARGUMENT},
    {"columns reversed", Bins{1, 1}, Columns{100, 99}, Rows{1, 512}, ATM_INVALID_FOURTH_ARGUMENT},
    {"rows reversed", Bins{1, 1}, Columns{1, 512}, Rows{300, 200}, ATM_INVALID_SIXTH_ARGUMENT},
    {"columns not a multiple", Bins{3, 1}, Columns{1, 512}, Rows{1, 512},
     ATM_INVALID_FIRST_ARGUMENT},
    {"rows not a multiple", Bins{1, 2}, Columns{1, 512}, Rows{1, 511}, ATM_INVALID_SECOND_ARGUMENT},
    {"huge end", Bins{1, 1}, Columns{1, 2147483647}, Rows{1, 512}, ATM_INVALID_FOURTH_ARGUMENT},
    {"huge negative start", Bins{2, 2}, Columns{-2147483647 - 1, 512}, Rows{1, 512},
     ATM_INVALID_THIRD_ARGUMENT},
};

// Joins the simulator fixture with a RegionCase parameter, so a row of the table runs as a test
// with its own camera.
class SetImageTest : public SimTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(SetImageTest, AcceptsOnlyRegionsInsideTheSensorWithWholeBins) {
  Open();
  const RegionCase &c = GetParam();
  EXPECT_EQ(SetImage(c.bins.horizontal, c.bins.vertical, c.columns.start, c.columns.end,
                     c.rows.start, c.rows.end),
            c.code)
      << c.what;
  if (c.code != ATM_SUCCESS) {
    // A refused region leaves the programmed one (the full sensor) in force.
    ASSERT_EQ(StartAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
    std::vector<uint16_t> frame(512 * 512);
    EXPECT_EQ(GetMostRecentImage16(frame.data(), 512 * 512), static_cast<uint32_t>(ATM_SUCCESS));
  }
}

INSTANTIATE_TEST_SUITE_P(Regions, SetImageTest, ::testing::ValuesIn(kRegionCases));

using GeometryTest = SimTest;

TEST_F(GeometryTest, SetImageIsRefusedWhileAcquiring) {
  // The second argument selects real time; on the instant clock the 100 s exposure would be over
  // before SetImage is tried.
  Open("emccd512", 1);
  ASSERT_EQ(SetExposureTime(100.0f), static_cast<uint32_t>(ATM_SUCCESS));
  ASSERT_EQ(StartAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
  // The region itself is valid, as the call after the abort shows, so the refusal comes from the
  // running exposure alone.
  EXPECT_EQ(SetImage(1, 1, 1, 512, 1, 512), static_cast<uint32_t>(ATM_ACQUIRING));
  EXPECT_EQ(AbortAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
  EXPECT_EQ(SetImage(1, 1, 1, 512, 1, 512), static_cast<uint32_t>(ATM_SUCCESS));
}

TEST_F(GeometryTest, SensorOverridesBoundTheRegion) {
  Open();
  SimSetSensor(100, 40);
  int width = 0, height = 0;
  ASSERT_EQ(GetDetector(&width, &height), static_cast<uint32_t>(ATM_SUCCESS));
  EXPECT_EQ(width, 100);
  EXPECT_EQ(height, 40);
  EXPECT_EQ(SetImage(1, 1, 1, 100, 1, 40), static_cast<uint32_t>(ATM_SUCCESS));
  EXPECT_EQ(SetImage(1, 1, 1, 101, 1, 40), static_cast<uint32_t>(ATM_INVALID_FOURTH_ARGUMENT));

  // A camera that reports no sensor accepts no region at all.
  SimSetSensor(0, -5);
  ASSERT_EQ(GetDetector(&width, &height), static_cast<uint32_t>(ATM_SUCCESS));
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, -5);
  EXPECT_EQ(SetImage(1, 1, 1, 1, 1, 1), static_cast<uint32_t>(ATM_INVALID_THIRD_ARGUMENT));
}

TEST_F(GeometryTest, FetchChecksThePixelCountAgainstTheBinnedRegion) {
  Open();
  // 200 columns and 100 rows binned by 2 give 100 x 50 pixels, the count the fetches below are
  // measured against.
  ASSERT_EQ(SetImage(2, 2, 11, 210, 21, 120), static_cast<uint32_t>(ATM_SUCCESS));
  // One pixel more than the frame needs. The 0xBEEF filling shows whether a refused fetch wrote
  // anything at the front and whether the good one ran past the end.
  std::vector<uint16_t> frame(100 * 50 + 1, 0xBEEF);
  // Before any acquisition: the size is checked first, then there is no frame.
  EXPECT_EQ(GetMostRecentImage16(frame.data(), 100 * 50), static_cast<uint32_t>(ATM_NO_NEW_DATA));
  ASSERT_EQ(StartAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
  ASSERT_EQ(WaitForAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
  // Besides nothing and one pixel either way, these are the unbinned region and the whole sensor.
  // The larger ones exceed the buffer, so the refusal must come before any copying.
  const uint32_t wrong_sizes[] = {0, 100 * 50 - 1, 100 * 50 + 1, 200 * 100, 512 * 512};
  for (uint32_t pixels : wrong_sizes) {
    EXPECT_EQ(GetMostRecentImage16(frame.data(), pixels), static_cast<uint32_t>(ATM_INVALID_SIZE))
        << pixels;
  }
  EXPECT_EQ(frame[0], 0xBEEF);
  EXPECT_EQ(GetMostRecentImage16(frame.data(), 100 * 50), static_cast<uint32_t>(ATM_SUCCESS));
  EXPECT_EQ(frame[100 * 50], 0xBEEF) << "wrote past the region";
}

// Unnamed fields: the full sensor unbinned, 16 bits.
struct PatternCase {
  const char *what;
  int hbin = 1, vbin = 1, hstart = 1, hend = 512, vstart = 1, vend = 512;
  int bits = 16;
  int sensor_width = 0, sensor_height = 0;  // 0: the model's sensor
};

const PatternCase kPatternCases[] = {
    {.what = "unbinned full sensor"},
    {.what = "plug-in example region", .hbin = 2, .vbin = 2, .hstart = 11, .hend = 210,
     .vstart = 21, .vend = 120},
    {.what = "unequal factors", .hbin = 3, .hstart = 100, .hend = 399, .vstart = 7, .vend = 206},
    {.what = "16 x 16 sums above 16 bits clip", .hbin = 16, .vbin = 16},
    {.what = "8-bit camera clips", .hbin = 2, .bits = 8},
    {.what = "8-bit camera clips unbinned", .hstart = 3, .hend = 500, .vstart = 2, .vend = 9,
     .bits = 8},
    {.what = "10-bit camera clips the top value only", .vend = 4, .bits = 10},
    {.what = "17-bit camera clips at 16 bits", .hbin = 8, .vbin = 8, .bits = 17},
    {.what = "rows longer than the pattern's period", .hstart = 5, .hend = 2500, .vstart = 3,
     .vend = 6, .sensor_width = 2600, .sensor_height = 8},
    {.what = "9-bit camera clips long rows", .hend = 2100, .vend = 3, .bits = 9,
     .sensor_width = 2100, .sensor_height = 4},
    {.what = "odd factors on a wide sensor", .hbin = 5, .vbin = 7, .hstart = 2, .hend = 2051,
     .vend = 70, .sensor_width = 2100, .sensor_height = 80},
    {.what = "9-bit camera clips binned sums", .hbin = 2, .vbin = 3, .vend = 9, .bits = 9},
};

class PatternTest : public SimTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(PatternTest, EveryPixelIsTheBinnedPatternOfItsFrame) {
  const PatternCase &c = GetParam();
  Open();
  if (c.sensor_width > 0) SimSetSensor(c.sensor_width, c.sensor_height);
  SimSetBitDepth(c.bits);
  ASSERT_EQ(SetImage(c.hbin, c.vbin, c.hstart, c.hend, c.vstart, c.vend),
            static_cast<uint32_t>(ATM_SUCCESS));
  int width = (c.hend - c.hstart + 1) / c.hbin;
  int height = (c.vend - c.vstart + 1) / c.vbin;
  std::vector<uint16_t> frame(static_cast<size_t>(width) * height);
  // Three acquisitions, so the frame number is seen to move the pattern.
  for (int64_t f = 0; f < 3; ++f) {
    ASSERT_EQ(StartAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
    ASSERT_EQ(WaitForAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
    ASSERT_EQ(GetMostRecentImage16(frame.data(), static_cast<uint32_t>(frame.size())),
              static_cast<uint32_t>(ATM_SUCCESS));
    ASSERT_EQ(SimLastFrameIndex(), f);
    int mismatches = 0;
    for (int row = 0; row < height && mismatches < 5; ++row) {
      for (int column = 0; column < width && mismatches < 5; ++column) {
        int x = c.hstart - 1 + column * c.hbin;
        int y = c.vstart - 1 + row * c.vbin;
        // The shared oracle, independent of the simulator's helper.
        const uint16_t expected = test_support::pattern::Pixel(
            x, y, c.hbin, c.vbin, f, test_support::pattern::Clip(c.bits));
        uint16_t got = frame[static_cast<size_t>(row) * width + column];
        if (got != expected) {
          ++mismatches;
          ADD_FAILURE() << c.what << ": frame " << f << " pixel (" << column << "," << row
                        << ") is " << got << ", expected " << expected;
        }
        if (column < 3) {
          EXPECT_EQ(SimPatternPixel(x, y, c.hbin, c.vbin, f), expected);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Regions, PatternTest, ::testing::ValuesIn(kPatternCases));

TEST_F(GeometryTest, AFrameKeepsTheRegionItWasTakenWith) {
  Open();
  ASSERT_EQ(SetImage(1, 1, 1, 10, 1, 10), static_cast<uint32_t>(ATM_SUCCESS));
  ASSERT_EQ(StartAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
  ASSERT_EQ(WaitForAcquisition(), static_cast<uint32_t>(ATM_SUCCESS));
  ASSERT_EQ(SetImage(1, 1, 1, 20, 1, 20), static_cast<uint32_t>(ATM_SUCCESS));
  std::vector<uint16_t> frame(400);
  // The frame was taken as 10 x 10, so the 400 pixels of the region set afterwards do not fit it,
  // while 100 do.
  EXPECT_EQ(GetMostRecentImage16(frame.data(), 400), static_cast<uint32_t>(ATM_INVALID_SIZE));
  EXPECT_EQ(GetMostRecentImage16(frame.data(), 100), static_cast<uint32_t>(ATM_SUCCESS));
  // Index 99 is the last pixel, column 9 and row 9 counted from 0, with the value 9 + 2 * 9 = 27
  // in frame 0.
  EXPECT_EQ(frame[99], SimPatternPixel(9, 9, 1, 1, 0));
}

}  // namespace
