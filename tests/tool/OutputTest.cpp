// Units of the output layer: the frame record, one-strip TIFF pages, stack page numbers past
// 16 bits, BigTIFF OME-TIFF, FITS edge values, all read back through libtiff and cfitsio, not
// through the writers.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tiffio.h>

#include "FitsWriter.h"
#include "FrameOutput.h"
#include "FrameRecord.h"
#include "ImageFiles.h"
#include "OmeTiffWriter.h"
#include "support/ScratchDirTest.h"

#ifdef EMCCD_TEST_HAVE_FITS
#include "support/FitsReader.h"
#endif

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
#ifdef EMCCD_TEST_HAVE_FITS
using test_support::FitsImageInfo;
using test_support::ReadFits;
#endif

// Writes small synthetic frames through the output writers into a scratch directory, then opens
// the files again and compares layout, tags and pixels with what went in. The stack, OME-TIFF and
// cube tests follow the order open, write each frame, Finish, and the files that are looked at
// under their .part name lose it once complete. The FrameRecord tests touch no files: they fill a
// FrameInfo from JSON or by hand and look at the JSON or XML made from it.
class OutputTest : public test_support::ScratchDirTest {
 protected:
  OutputTest() : ScratchDirTest("/tmp/emccd-output-test-XXXXXX") {}
  std::string Path(const std::string &name) const { return (dir_ / name).string(); }
};

// Counts up in uint16_t, so the ramp wraps: from 65000 the pixel at index 535 is 65535 and the one
// at 536 is 0. Neighbouring pixels differ everywhere, which makes a shifted or swapped byte
// visible.
std::vector<uint16_t> Ramp(size_t count, uint16_t first) {
  std::vector<uint16_t> pixels(count);
  std::iota(pixels.begin(), pixels.end(), first);
  return pixels;
}

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into the bytes.
std::vector<char> FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(OutputTest, PlainPageIsOneStripOfTheCallersBytes) {
  const int32_t width = 333, height = 77;  // odd sizes: no row padding may creep in
  const std::vector<uint16_t> pixels = Ramp(size_t(width) * height, 65000);
  acq::TiffWriter writer;
  std::string error;
  const std::string path = Path("one.tif");
  ASSERT_TRUE(writer.Write(path, pixels.data(), width, height, "{\"frame\":0}", &error)) << error;
  // The finished file has its final name and no copy under the temporary one stays beside it.
  EXPECT_FALSE(fs::exists(path + ".part"));

  // "c": strips as the file has them; libtiff's reader otherwise cuts large ones up.
  TIFF *tif = TIFFOpen(path.c_str(), "rc");
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
  uint64_t *offsets = nullptr, *counts = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
  // Copied out now, because the two arrays belong to the libtiff handle and go with TIFFClose.
  const uint64_t offset = offsets[0], count = counts[0];
  char *description = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description));
  EXPECT_STREQ(description, "{\"frame\":0}");
  TIFFClose(tif);
  // 333 x 77 pixels are 25641, so the strip must be 51282 bytes; a padded row would make it
  // longer.
  ASSERT_EQ(count, pixels.size() * 2);
  const std::vector<char> bytes = FileBytes(path);
  // Keeps the memcmp below inside the buffer if the file is shorter than its strip tags say.
  ASSERT_GE(bytes.size(), offset + count);
  EXPECT_EQ(std::memcmp(bytes.data() + offset, pixels.data(), count), 0)
      << "the strip holds the frame's bytes as they lie in memory";
}

TEST_F(OutputTest, FailedSingleFileLeavesNothing) {
  acq::TiffWriter writer;
  std::string error;
  const std::vector<uint16_t> pixels = Ramp(16, 0);
  // The folder "missing" does not exist. The error names the .part file, since that is the name
  // the writer tries to create first, and carries the system's reason.
  EXPECT_FALSE(writer.Write(Path("missing/x.tif"), pixels.data(), 4, 4, "", &error));
  EXPECT_THAT(error, HasSubstr("missing/x.tif.part: No such file or directory"));
}

// Page numbers are 16-bit: past 65535 pages the last pages carry none and no page a total.
TEST_F(OutputTest, StackPageNumbersNeverWrap) {
  // pages is the length of the stack; total tells whether its pages are expected to state that
  // length.
  struct Case {
    int64_t pages;
    bool total;
  };
  // 65537 pages reach index 65536, the first that does not fit 16 bits, while index 65535 still
  // does. Three pages are the ordinary stack, where each looked-at page has both its number and
  // the total.
  for (const Case c : {Case{3, true}, Case{65537, false}}) {
    SCOPED_TRACE(c.pages);
    const std::string path = Path("stack" + std::to_string(c.pages) + ".tif");
    acq::TiffWriter writer;
    std::string error;
    ASSERT_TRUE(writer.OpenStack(path, c.pages, 2, true, &error)) << error;
    // One pixel a page keeps a stack of 65537 pages small.
    const uint16_t pixel = 7;
    for (int64_t i = 0; i < c.pages; ++i) {
      // With a stack open the path stays empty: the page is appended to the file that OpenStack
      // named.
      ASSERT_TRUE(writer.Write("", &pixel, 1, 1, "", &error)) << i << ": " << error;
    }
    EXPECT_TRUE(fs::exists(path + ".part"));
    // Until Finish the stack exists under its .part name, as the checks on either side of this
    // call show.
    ASSERT_TRUE(writer.Finish(std::nullopt, &error)) << error;
    EXPECT_FALSE(fs::exists(path + ".part"));

    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif), c.pages);
    // For 65537 pages this looks at 0, 2, 65535 and 65536, so the last page that can be numbered
    // and the first that cannot are both read. For three pages it gives 0, 2, 1 and 2.
    for (const int64_t page : {int64_t{0}, int64_t{2}, c.pages - 2, c.pages - 1}) {
      ASSERT_TRUE(TIFFSetDirectory(tif, static_cast<tdir_t>(page)));
      uint16_t number = 0, total = 0;
      const bool tagged = TIFFGetField(tif, TIFFTAG_PAGENUMBER, &number, &total);
      if (page > 65535) {
        EXPECT_FALSE(tagged) << page;
        continue;
      }
      ASSERT_TRUE(tagged) << page;
      EXPECT_EQ(number, page);
      // A total of 0 in this tag means that the number of pages is not stated, which is what the
      // long stack must say on each page that has the tag.
      EXPECT_EQ(total, c.total ? c.pages : 0) << page;
    }
    TIFFClose(tif);
    fs::remove(path);
  }
}

TEST_F(OutputTest, LargeOmeRunIsBigTiffWithItsXml) {
  acq::OmeTiffWriter writer;
  std::string error;
  const std::string path = Path("big.ome.tif");
  const int32_t width = 64, height = 32;
  // Planned: 3000 frames of 2 MiB, past what a classic TIFF holds.
  ASSERT_TRUE(writer.Open(path, 3000, int64_t{2} << 20, &error)) << error;
  // Two frames of 64 x 32 pixels, 4096 bytes each, are all that is written. The format therefore
  // has to follow from the size planned at Open: 3000 x 2 MiB is about 5.9 GiB, over the 4 GiB
  // that 32-bit offsets reach.
  for (int64_t i = 0; i < 2; ++i) {
    acq::FrameInfo frame;
    frame.index = i;
    frame.width = width;
    frame.height = height;
    // Frame 1 starts at 0.5 s, the DeltaT looked for in its Plane element below.
    frame.run_seconds_start = 0.5 * double(i);
    frame.exposure_s = 0.25;
    const std::vector<uint16_t> pixels = Ramp(size_t(width) * height, uint16_t(i));
    ASSERT_TRUE(writer.Write(frame, pixels.data(), &error)) << error;
  }
  acq::RunSetupInfo run;
  run.version = "9.9";
  ASSERT_TRUE(writer.Finish(run, &error)) << error;
  const std::vector<char> bytes = FileBytes(path);
  ASSERT_GE(bytes.size(), 4u);
  // The TIFF header holds its version number in bytes 2 and 3: 43 for BigTIFF, 42 for classic. In
  // a little-endian file the low byte comes first, so byte 2 is enough.
  EXPECT_EQ(bytes[2], 43) << "BigTIFF";
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 2);
  char *description = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description));
  const std::string xml = description;
  // The XML counts the two frames written, not the 3000 planned, so it has to be completed at
  // Finish.
  EXPECT_THAT(xml, HasSubstr("SizeT=\"2\""));
  EXPECT_THAT(xml, HasSubstr("<Plane TheZ=\"0\" TheC=\"0\" TheT=\"1\" DeltaT=\"0.5\""));
  EXPECT_THAT(xml, HasSubstr("Creator=\"emccd-acq 9.9\""));
  ASSERT_TRUE(TIFFSetDirectory(tif, 1));
  EXPECT_FALSE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description))
      << "only the first page carries the XML";
  TIFFClose(tif);
}

#ifdef EMCCD_TEST_HAVE_FITS
// Unsigned 16-bit pixels are stored less BZERO 32768 as signed: the edge values of both ranges.
constexpr uint16_t kEdgeValues[] = {0, 1, 32767, 32768, 65534, 65535};

// Cycles through the six edge values, starting one further on for each frame: frame 0 begins 0, 1,
// 32767 and frame 5 begins 65535, 0, 1. Consecutive frames thus differ in every pixel, and planes
// stored in the wrong order show.
std::vector<uint16_t> EdgeFrame(size_t count, int64_t frame) {
  std::vector<uint16_t> pixels(count);
  for (size_t i = 0; i < count; ++i) {
    pixels[i] = kEdgeValues[(i + size_t(frame)) % std::size(kEdgeValues)];
  }
  return pixels;
}

// Compares the raw signed numbers with the pixels as read: 0 is stored as -32768, 32768 as 0 and
// 65535 as 32767. The int casts keep the subtraction from wrapping.
void ExpectStoredLessOffset(const FitsImageInfo &image) {
  for (size_t i = 0; i < image.values.size(); ++i) {
    ASSERT_EQ(int(image.stored[i]), int(image.values[i]) - 32768) << "pixel " << i;
  }
}

// Odd sizes: no frame ends on a block, so the padding and the header's frame count show.
TEST_F(OutputTest, FitsCubeAndFrameFilesKeepTheEdgeValues) {
  // A frame is 21 pixels or 42 bytes and the cube's three are 126 bytes, far from a multiple of
  // the 2880-byte block.
  const int32_t width = 7, height = 3;
  const size_t count = size_t(width) * height;
  acq::RunSetupInfo run;
  acq::FrameInfo frame;
  frame.width = width;
  frame.height = height;
  std::string error;
  acq::FitsWriter writer;
  const std::string cube = Path("cube.fits");
  ASSERT_TRUE(writer.OpenCube(cube, &error)) << error;
  // Collects the frames in the order written, which is the plane order the cube must read back in.
  std::vector<uint16_t> all;
  for (int64_t i = 0; i < 3; ++i) {
    frame.index = i;
    const std::vector<uint16_t> pixels = EdgeFrame(count, i);
    all.insert(all.end(), pixels.begin(), pixels.end());
    // The empty path sends the frame to the open cube; further down the same call with a path
    // makes a file of its own.
    ASSERT_TRUE(writer.Write(run, frame, "", pixels.data(), &error)) << error;
  }
  ASSERT_TRUE(writer.Finish(&error)) << error;
  EXPECT_FALSE(fs::exists(cube + ".part"));
  EXPECT_EQ(fs::file_size(cube) % 2880, 0u) << "whole blocks";
  const FitsImageInfo read = ReadFits(cube);
  ASSERT_EQ(read.status, 0);
  EXPECT_EQ(read.naxis, 3);
  EXPECT_EQ(std::vector<long>(read.axes, read.axes + 3), (std::vector<long>{width, height, 3}));
  EXPECT_EQ((std::pair<double, double>(read.bzero, read.bscale)), (std::pair<double, double>(32768, 1)));
  EXPECT_EQ(read.values, all);
  ExpectStoredLessOffset(read);
  EXPECT_EQ(read.frames_table_rows, 3);

  const std::string single = Path("frame_000005.fits");
  frame.index = 5;
  const std::vector<uint16_t> pixels = EdgeFrame(count, 5);
  // The writer is used again after Finish, so a finished cube must not stand in the way of single
  // files.
  ASSERT_TRUE(writer.Write(run, frame, single, pixels.data(), &error)) << error;
  EXPECT_FALSE(fs::exists(single + ".part"));
  EXPECT_EQ(fs::file_size(single) % 2880, 0u);
  const FitsImageInfo one = ReadFits(single);
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(one.naxis, 2);
  EXPECT_EQ(std::vector<long>(one.axes, one.axes + 2), (std::vector<long>{width, height}));
  EXPECT_EQ(one.values, pixels);
  ExpectStoredLessOffset(one);
  EXPECT_EQ(one.frame_keyword, 5);
  // Stands for no table of frames: a single file names its frame in a header keyword instead,
  // checked above.
  EXPECT_EQ(one.frames_table_rows, -1);
}
#endif

TEST(FrameRecord, ReportedFieldsOnlyAndSingleRealsAsSet) {
  // The exposure is the float nearest 0.1 widened to double, as a single-precision parameter reads
  // back. The record must turn it into the plain 0.1, which is compared exactly below. The null is
  // a read that failed, and preamp_gain is missing altogether: both must end as an empty field.
  const nlohmann::json params = {{"exposure", 0.10000000149011612},
                                 {"hs_speed", 17.0},
                                 {"vs_speed", nullptr},
                                 {"em_gain", 0},
                                 {"temperature", -40},
                                 {"target_temperature", -20},
                                 {"shutter_mode", "close"}};
  const nlohmann::json open = {{"start_column", 10}, {"width_max", 512}};
  acq::FrameInfo frame;
  // The false says that the run set no target temperature, so the -20 in params must not reach the
  // record; the second call, with true, must take it.
  acq::FillReportedFields(params, open, false, &frame);
  ASSERT_TRUE(frame.exposure_s);
  EXPECT_EQ(*frame.exposure_s, 0.1);
  EXPECT_EQ(frame.hs_speed_mhz.value_or(0), 17.0);
  EXPECT_FALSE(frame.vs_speed_us) << "a failed read is left out";
  EXPECT_FALSE(frame.preamp_gain) << "not answered at all";
  EXPECT_FALSE(frame.target_temperature_c) << "no target set in this run";
  EXPECT_FALSE(frame.camera_model);
  // The fallback -1 differs from the expected value, so an empty field fails the comparison.
  EXPECT_EQ(frame.start_column.value_or(-1), 10);
  EXPECT_FALSE(frame.start_row);
  EXPECT_EQ(acq::DetectorType(frame), "") << "EM gain 0 does not tell EMCCD from CCD";

  acq::FrameInfo with_target;
  acq::FillReportedFields(params, open, true, &with_target);
  EXPECT_EQ(with_target.target_temperature_c.value_or(0), -20);

  const nlohmann::json d =
      nlohmann::json::parse(acq::FrameDescriptionJson(acq::RunSetupInfo{}, frame));
  EXPECT_FALSE(d.contains("acquired")) << "counts appear only when a mode reports them";
  EXPECT_FALSE(d.contains("kinetic_cycle_s"));
  frame.lost = 3;
  EXPECT_EQ(nlohmann::json::parse(acq::FrameDescriptionJson(acq::RunSetupInfo{}, frame))["lost"],
            3);
}

TEST(FrameRecord, OmeXmlLeavesOutWhatWasNotReported) {
  acq::FrameInfo first;
  first.width = 8;
  first.height = 4;
  // One plane with a start time but neither exposure nor camera time, from a setup and a frame
  // that are otherwise empty.
  const std::string xml = acq::OmeXml(acq::RunSetupInfo{}, first,
                                      {{0.0, std::nullopt, std::nullopt}}, "a&b.ome.tif",
                                      "urn:uuid:x");
  EXPECT_THAT(xml, Not(HasSubstr("ExposureTime")));
  EXPECT_THAT(xml, Not(HasSubstr("Binning")));
  EXPECT_THAT(xml, Not(HasSubstr("Gain")));
  EXPECT_THAT(xml, Not(HasSubstr("Type=\"EMCCD\"")));
  // The ampersand of the file name must be escaped or the XML would not parse.
  EXPECT_THAT(xml, HasSubstr("Name=\"a&amp;b.ome.tif\""));
  EXPECT_THAT(xml, Not(HasSubstr("PhysicalSize")));
  EXPECT_THAT(xml, Not(HasSubstr("sensor_pixel")));
}

// What the camera tells of itself: its identity and pixel pitch, and its own frame time, the
// exposure's start being the acquisition's start plus the frame time.
TEST(FrameRecord, CameraFactsAndItsOwnFrameTime) {
  // The start 04:05:06.789 plus the frame time of 1.25 s gives 04:05:08.039. An EM gain of 50
  // would point to an EMCCD, while camera_type says ccd.
  const nlohmann::json params = {{"camera_model", "SIM-EM512"},  {"camera_serial", 12345},
                                 {"camera_type", "ccd"},          {"pixel_width", 16.0},
                                 {"pixel_height", 8.0},           {"em_gain", 50},
                                 {"frame_time", 1.25},
                                 {"acquisition_start", "2030-02-03T04:05:06.789Z"}};
  acq::FrameInfo frame;
  acq::FillReportedFields(params, {}, false, &frame);
  EXPECT_EQ(frame.camera_model.value_or(""), "SIM-EM512");
  // The serial number comes as an integer and is kept as text.
  EXPECT_EQ(frame.camera_serial.value_or(""), "12345");
  EXPECT_EQ(acq::DetectorType(frame), "CCD") << "the camera's word, not the EM gain's guess";
  ASSERT_TRUE(frame.camera_start);
  EXPECT_EQ(acq::IsoUtc(*frame.camera_start, 6, true), "2030-02-03T04:05:08.039000Z");
  EXPECT_EQ(nlohmann::json::parse(acq::FrameDescriptionJson({}, frame))["camera_time"],
            "2030-02-03T04:05:08.039000Z");

  acq::RunSetupInfo run;
  EXPECT_EQ(acq::SensorPixelSize(run, frame), std::make_pair(16.0, 8.0));
  run.pixel_size_um = 6.5;
  EXPECT_EQ(acq::SensorPixelSize(run, frame), std::make_pair(6.5, 6.5)) << "the user's first";

  // A blank in place of the T, a stray letter after the fraction and an empty text are each
  // refused; the line after the loop shows that the fraction and the Z may be left out.
  for (const char *text : {"2030-02-03 04:05:06", "2030-02-03T04:05:06.5X", ""}) {
    EXPECT_FALSE(acq::ParseIsoUtc(text)) << text;
  }
  EXPECT_TRUE(acq::ParseIsoUtc("2030-02-03T04:05:06"));
}

// The physical pixel size is the size in the sample: the sensor's pixel, binned, through the
// optics. Without a magnification the camera's own pitch gives none; a pitch the user gave does.
TEST(FrameRecord, OmePhysicalSizeFollowsTheOptics) {
  // Unequal binning, 2 across and 4 down, tells a swapped X and Y apart.
  acq::FrameInfo first;
  first.width = 8;
  first.height = 4;
  first.horizontal_binning = 2;
  first.vertical_binning = 4;
  first.pixel_width_um = first.pixel_height_um = 16.0;
  first.camera_model = "SIM-EM512";
  first.camera_serial = "4242";
  first.camera_type = "emccd";
  struct Case {
    std::optional<double> pixel_size, magnification;
    const char *x, *y;  // null: no physical size
    const char *sensor;
  };
  // The size is pitch times binning divided by magnification: 16 x 2 / 100 = 0.32 and 16 x 4 / 100
  // = 0.64 um, or for a pitch of 6.5 from the user 13 and 26 um, at magnification 10 a tenth of
  // that.
  for (const Case &c : {Case{std::nullopt, std::nullopt, nullptr, nullptr, "16"},
                        Case{std::nullopt, 100.0, "0.32", "0.64", "16"},
                        Case{6.5, std::nullopt, "13", "26", "6.5"},
                        Case{6.5, 10.0, "1.3", "2.6", "6.5"}}) {
    acq::RunSetupInfo run;
    run.pixel_size_um = c.pixel_size;
    run.magnification = c.magnification;
    const std::string xml = acq::OmeXml(run, first, {{0.0, std::nullopt, std::nullopt}},
                                        "x.ome.tif", "urn:uuid:x");
    SCOPED_TRACE(xml);
    if (c.x) {
      EXPECT_THAT(xml, HasSubstr(std::string("PhysicalSizeX=\"") + c.x + "\""));
      EXPECT_THAT(xml, HasSubstr(std::string("PhysicalSizeY=\"") + c.y + "\""));
    } else {
      EXPECT_THAT(xml, Not(HasSubstr("PhysicalSize")));
    }
    // The annotation holds the pitch of one sensor pixel, before binning and optics.
    EXPECT_THAT(xml, HasSubstr(std::string("<M K=\"sensor_pixel_width_um\">") + c.sensor));
    EXPECT_THAT(xml, HasSubstr("Model=\"SIM-EM512\" SerialNumber=\"4242\" Type=\"EMCCD\""));
  }
}

// Planes on the camera's clock when it timed the first frame: DeltaT from that frame's
// exposure, the host's times kept in the annotation; a plane it did not time has no DeltaT.
TEST(FrameRecord, OmePlanesOnTheCamerasClock) {
  acq::FrameInfo first;
  first.width = 8;
  first.height = 4;
  // The host's time for the first frame is half a second later than the camera's, so the XML shows
  // which clock it used.
  first.utc_start = *acq::ParseIsoUtc("2030-02-03T04:05:07.000Z");
  const auto camera = *acq::ParseIsoUtc("2030-02-03T04:05:06.500Z");
  // Each plane gives its start on the host's clock in seconds, its exposure and the camera's time
  // if there is one. The camera puts plane 1 at 0.25 s after plane 0, the host at 0.20 s.
  const std::vector<acq::PlaneInfo> planes = {
      {0.01, 0.1, camera},
      {0.21, 0.1, camera + std::chrono::milliseconds(250)},
      {0.41, 0.1, std::nullopt}};
  const std::string xml = acq::OmeXml({}, first, planes, "x.ome.tif", "urn:uuid:x");
  EXPECT_THAT(xml, HasSubstr("<AcquisitionDate>2030-02-03T04:05:06.500</AcquisitionDate>"));
  EXPECT_THAT(xml, HasSubstr("TheT=\"0\" DeltaT=\"0\" DeltaTUnit=\"s\""));
  EXPECT_THAT(xml, HasSubstr("TheT=\"1\" DeltaT=\"0.25\" DeltaTUnit=\"s\""));
  // ExposureTime follows TheT directly, so this plane has no DeltaT at all rather than a host
  // value among camera values.
  EXPECT_THAT(xml, HasSubstr("TheT=\"2\" ExposureTime"));
  EXPECT_THAT(xml, HasSubstr("<M K=\"delta_t_clock\">camera</M>"));
  EXPECT_THAT(xml, HasSubstr("<M K=\"host_delta_t_s\">0.01 0.21 0.41</M>"));
  EXPECT_THAT(xml, HasSubstr("<M K=\"host_acquisition_date\">2030-02-03T04:05:07.000Z</M>"));

  // Here the first plane has no camera time and the second has one. The first decides: all goes by
  // the host's clock, and the second plane's DeltaT is its host start, 0.01 s.
  const std::string host = acq::OmeXml({}, first, {{0.01, 0.1, std::nullopt}, planes[0]},
                                       "x.ome.tif", "urn:uuid:x");
  EXPECT_THAT(host, HasSubstr("<AcquisitionDate>2030-02-03T04:05:07.000</AcquisitionDate>"));
  EXPECT_THAT(host, HasSubstr("TheT=\"1\" DeltaT=\"0.01\""));
  EXPECT_THAT(host, HasSubstr("<M K=\"delta_t_clock\">host</M>"));
  EXPECT_THAT(host, Not(HasSubstr("host_delta_t_s")));
}

}  // namespace
