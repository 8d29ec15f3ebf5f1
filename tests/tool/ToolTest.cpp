// End-to-end tests of emccd-acq: the tool run as a process on the simulated camera, its exit
// status, output and files (16-bit TIFF with the frame's JSON state, PNG preview) checked.
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <tiffio.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

#ifdef FG_PARALLEL
const char *const kTool = EMCCD_ACQ_MT;
const char kRevision[] = "3.0";
const char kOtherPlugin[] = "emccdgrab";
const char kOtherRevision[] = "4.0";
#else
const char *const kTool = EMCCD_ACQ_STD;
const char kRevision[] = "4.0";
const char kOtherPlugin[] = "emccdgrabmt";
const char kOtherRevision[] = "3.0";
#endif

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

std::ostream &operator<<(std::ostream &os, const RunResult &r) {
  return os << "exit " << r.code << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
}

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct TiffPage {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0, format = 0;
  std::string description;
  std::vector<uint16_t> pixels;
};

std::vector<TiffPage> ReadTiff(const fs::path &path) {
  std::vector<TiffPage> pages;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return pages;
  do {
    TiffPage p;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &p.format);
    char *description = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description)) p.description = description;
    if (p.bits == 16 && p.samples == 1) {
      p.pixels.resize(size_t(p.width) * p.height);
      for (uint32_t y = 0; y < p.height; ++y) {
        if (TIFFReadScanline(tif, p.pixels.data() + size_t(y) * p.width, y, 0) < 0) break;
      }
    }
    pages.push_back(std::move(p));
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

struct PngImage {
  bool ok = false;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> grey;
};

PngImage ReadPng(const fs::path &path) {
  PngImage result;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return result;
  image.format = PNG_FORMAT_GRAY;
  result.grey.resize(PNG_IMAGE_SIZE(image));
  result.ok = png_image_finish_read(&image, nullptr, result.grey.data(), 0, nullptr) != 0;
  result.width = image.width;
  result.height = image.height;
  return result;
}

// The simulator's pattern: sensor pixel (x + 2*y + f) mod 1024, a binned pixel the sum of its
// sensor pixels, clipped to the bit depth.
uint16_t PatternPixel(int bx, int by, int column, int row, int hbin, int vbin, int64_t frame,
                      int bits) {
  uint64_t sum = 0;
  for (int dy = 0; dy < vbin; ++dy) {
    for (int dx = 0; dx < hbin; ++dx) {
      const int64_t x = column + int64_t(bx) * hbin + dx;
      const int64_t y = row + int64_t(by) * vbin + dy;
      sum += uint64_t((x + 2 * y + frame) % 1024);
    }
  }
  return uint16_t(std::min<uint64_t>(sum, (uint64_t{1} << bits) - 1));
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/emccd-acq-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // Runs the tool in the test's own directory with the simulator's environment cleared; the
  // run is bounded to two minutes.
  RunResult Run(const std::vector<std::string> &args, const std::string &tool = kTool) {
    std::string command = "cd " + Quote(dir_.string()) +
                          " && env -u ATMCD_SIM_CAMERA -u ATMCD_SIM_TIME_SCALE timeout 120 " +
                          Quote(tool);
    for (const std::string &a : args) command += " " + Quote(a);
    command += " >out.txt 2>err.txt </dev/null";
    const int raw = std::system(command.c_str());
    RunResult r;
    r.code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(dir_ / "out.txt");
    r.err = ReadFile(dir_ / "err.txt");
    return r;
  }

  json ParamsJson(std::vector<std::string> args) {
    args.insert(args.begin(), {"--time-scale", "0", "params", "--json"});
    const RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << r;
    return json::parse(r.out, nullptr, false);
  }

  fs::path dir_;
};

TEST_F(ToolTest, InfoListsQueriesWithAccessMarks) {
  const RunResult r = Run({"info"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_THAT(r.out, ContainsRegex(std::string("revision +") + kRevision)) << r;
  EXPECT_THAT(r.out, ContainsRegex("cameras +device:0")) << r;
  EXPECT_THAT(r.out, ContainsRegex("num_ad_channels +ro")) << r;
  EXPECT_THAT(r.out, ContainsRegex("temperature_status +ro")) << r;
  EXPECT_THAT(r.out, ContainsRegex("do_abort_grab +wo")) << r;
  EXPECT_THAT(r.out, ContainsRegex("\n  exposure\n")) << "read-write names carry no mark\n" << r;
  EXPECT_THAT(r.out, ContainsRegex("external_trigger +true, false")) << r;
  EXPECT_THAT(r.out, ContainsRegex("device +0, 1, 2, 3")) << r;
  EXPECT_THAT(r.out, ContainsRegex("horizontal_resolution +1, 2, 4")) << r;
  EXPECT_THAT(r.out, ContainsRegex("vertical_resolution +1, 2, 4")) << r;
  EXPECT_THAT(r.out, ContainsRegex("color_space +gray")) << "open defaults\n" << r;
  EXPECT_THAT(r.out, ContainsRegex("parameters \\(31;")) << r;
}

TEST_F(ToolTest, OtherPluginRunsThroughItsOwnHost) {
  const RunResult r = Run({"--plugin", kOtherPlugin, "info"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_THAT(r.out, ContainsRegex(std::string("revision +") + kOtherRevision)) << r;
  EXPECT_THAT(r.out, HasSubstr(std::string("plug-in    ") + kOtherPlugin)) << r;
}

TEST_F(ToolTest, UnloadablePluginNamesItsStatus) {
  const RunResult r = Run({"--plugin", "/nonexistent/libnothing.so", "info"});
  EXPECT_EQ(r.code, 3) << r;
  EXPECT_THAT(r.err, HasSubstr("5303")) << r;
}

TEST_F(ToolTest, ParamsPrintsAlignedColumns) {
  const RunResult r = Run({"--time-scale", "0", "params"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_THAT(r.out, ContainsRegex("\nexposure +rw +0\\.10000000149011612")) << r;
  EXPECT_THAT(r.out, ContainsRegex("\ncooler +rw +on +on, off")) << r;
  EXPECT_THAT(r.out, ContainsRegex("\ntrigger_source +rw +internal +internal, hardware, software"))
      << r;
  EXPECT_THAT(r.out, ContainsRegex("\ntemperature +ro +-?[0-9]+\n")) << r;
  EXPECT_THAT(r.out, ContainsRegex("\nbinning +rw +1\n")) << "answered though not listed\n" << r;
  EXPECT_THAT(r.out, Not(ContainsRegex("\ndo_abort_grab "))) << "write-only\n" << r;
  EXPECT_THAT(r.out, Not(ContainsRegex("\nbits_per_channel "))) << "not answered\n" << r;
  // The access and value columns start at the same offsets on every row.
  std::istringstream lines(r.out);
  std::string line;
  size_t access_column = 0, value_column = 0;
  int rows = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("camera:", 0) == 0) continue;
    const size_t access = line.find_first_not_of(' ', line.find(' '));
    const size_t value = line.find_first_not_of(' ', line.find(' ', access));
    ASSERT_NE(value, std::string::npos) << line;
    if (rows++ == 0) {
      access_column = access;
      value_column = value;
    }
    EXPECT_EQ(access, access_column) << line;
    EXPECT_EQ(value, value_column) << line;
  }
  EXPECT_GT(rows, 25);
}

TEST_F(ToolTest, SettingsTakeTheTypeTheParameterExpects) {
  const json before = ParamsJson({});
  ASSERT_TRUE(before.is_object());
  const json &p = before["params"];
  std::vector<std::string> args = {"--set", "exposure=0.02",       "--set", "binning=2",
                                   "--set", "shutter_mode=open",   "--set", "shutter_ttl=1",
                                   "--set", "trigger_source=software", "--set",
                                   "target_temperature=-20",       "--set", "grab_timeout=-1",
                                   "--set", "frame_transfer=on"};
  // A listed speed or gain given back as the list prints it: the tool must send it as a real.
  struct Listed {
    const char *name;
    double expected;
    bool present = false;
  };
  std::vector<Listed> listed = {{"hs_speed", 0}, {"vs_speed", 0}, {"preamp_gain", 0}};
  for (Listed &l : listed) {
    const json &values = p[l.name]["values"];
    if (!values.is_array() || values.empty()) continue;
    args.insert(args.end(), {"--set", std::string(l.name) + "=" + values.back().dump()});
    l.present = true;
    // The listed value, sent as a real, selects exactly itself and reads back as listed.
    l.expected = values.back().get<double>();
  }
  const json after = ParamsJson(args);
  ASSERT_TRUE(after.is_object());
  const json &a = after["params"];
  EXPECT_NEAR(a["exposure"]["value"].get<double>(), 0.02, 1e-7);
  EXPECT_EQ(a["binning"]["value"], 2);
  EXPECT_EQ(a["shutter_mode"]["value"], "open");
  EXPECT_EQ(a["shutter_ttl"]["value"], "high") << "an integer for a word-or-number parameter";
  EXPECT_EQ(a["trigger_source"]["value"], "software");
  EXPECT_EQ(a["target_temperature"]["value"], -20);
  EXPECT_EQ(a["grab_timeout"]["value"], -1);
  EXPECT_EQ(a["frame_transfer"]["value"], "on");
  EXPECT_EQ(after["open"]["image_width"], before["open"]["width_max"].get<int>() / 2);
  for (const Listed &l : listed) {
    if (l.present) {
      EXPECT_EQ(a[l.name]["value"].get<double>(), l.expected) << l.name;
    }
  }
}

TEST_F(ToolTest, CameraModelSelectsTheSensor) {
  struct Case {
    const char *model;
    int size;
  };
  for (const Case c : {Case{"emccd512", 512}, Case{"emccd1024", 1024}, Case{"ccd2048", 2048}}) {
    const json j = ParamsJson({"--camera", c.model});
    ASSERT_TRUE(j.is_object()) << c.model;
    EXPECT_EQ(j["open"]["width_max"], c.size) << c.model;
    EXPECT_EQ(j["open"]["height_max"], c.size) << c.model;
  }
  const RunResult r = Run({"--camera", "no-such-model", "info"});
  EXPECT_EQ(r.code, 3) << r;
}

// A grab of the simulator's pattern and what the files must then hold.
struct GrabCase {
  const char *name;
  std::vector<std::string> args;
  int frames;
  int width, height;            // 0: the sensor size divided by the divisor
  int width_divisor, height_divisor;
  int hbin, vbin, column, row;  // the geometry the frames must follow
  bool stack;
};

void PrintTo(const GrabCase &c, std::ostream *os) { *os << c.name; }

class GrabTest : public ToolTest, public ::testing::WithParamInterface<GrabCase> {};

TEST_P(GrabTest, FramesFollowRegionAndBinning) {
  const GrabCase &c = GetParam();
  std::vector<std::string> args = {"--camera", "emccd512", "--time-scale", "0", "grab",
                                   "--pattern", "-n", std::to_string(c.frames)};
  args.insert(args.end(), c.args.begin(), c.args.end());
  if (c.stack) args.insert(args.end(), {"--tiff", "stack"});
  const RunResult r = Run(args);
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_THAT(r.out, ContainsRegex("grabbed +" + std::to_string(c.frames) + " of " +
                                   std::to_string(c.frames) + " frames"))
      << r;
  EXPECT_THAT(r.out, ContainsRegex("failed +0")) << r;
  EXPECT_THAT(r.out, ContainsRegex("latency ms +min [0-9.]+ +median [0-9.]+ +p99 [0-9.]+ +max"))
      << r;
  EXPECT_THAT(r.out, ContainsRegex("rate +[0-9.]+ frames/s")) << r;

  const fs::path out = dir_ / "emccd-out";
  std::vector<TiffPage> pages;
  if (c.stack) {
    pages = ReadTiff(out / "frames.tif");
  } else {
    for (int i = 0; i < c.frames; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%06d.tif", i);
      std::vector<TiffPage> one = ReadTiff(out / name);
      ASSERT_EQ(one.size(), 1u) << name;
      pages.push_back(std::move(one[0]));
    }
  }
  ASSERT_EQ(pages.size(), size_t(c.frames));
  for (int i = 0; i < c.frames; ++i) {
    const TiffPage &page = pages[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(page.bits, 16);
    EXPECT_EQ(page.samples, 1);
    EXPECT_EQ(page.format, SAMPLEFORMAT_UINT);
    EXPECT_EQ(page.description.find('\n'), std::string::npos) << "one line of JSON";
    const json d = json::parse(page.description, nullptr, false);
    ASSERT_TRUE(d.is_object()) << page.description;
    EXPECT_EQ(d["frame"], i);
    EXPECT_THAT(d["time"].get<std::string>(),
                ContainsRegex("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{6}Z$"));
    const json &open = d["open"];
    const json &params = d["params"];
    for (const char *name : {"exposure", "binning", "horizontal_binning", "vertical_binning",
                             "hs_speed", "vs_speed", "preamp_gain", "em_gain", "temperature",
                             "temperature_status", "trigger_source", "shutter_mode", "cooler",
                             "frame_transfer", "revision"}) {
      EXPECT_TRUE(params.contains(name)) << name;
    }
    EXPECT_EQ(params["revision"], kRevision);
    EXPECT_EQ(d["simulator"]["frames"], "pattern");
    const int width_max = open["width_max"], height_max = open["height_max"];
    const int width = c.width ? c.width : width_max / c.width_divisor;
    const int height = c.height ? c.height : height_max / c.height_divisor;
    ASSERT_EQ(page.width, uint32_t(width));
    ASSERT_EQ(page.height, uint32_t(height));
    EXPECT_EQ(open["image_width"], width);
    EXPECT_EQ(open["image_height"], height);
    EXPECT_EQ(params["horizontal_binning"], c.hbin);
    EXPECT_EQ(params["vertical_binning"], c.vbin);
    const int bits = open["bits_per_channel"];
    int mismatches = 0;
    for (int y = 0; y < height && mismatches < 5; ++y) {
      for (int x = 0; x < width && mismatches < 5; ++x) {
        const uint16_t want = PatternPixel(x, y, c.column, c.row, c.hbin, c.vbin, i, bits);
        const uint16_t got = page.pixels[size_t(y) * width + x];
        if (got != want) {
          ++mismatches;
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << got << ", expected " << want;
        }
      }
    }
  }

  const PngImage preview = ReadPng(out / "preview.png");
  ASSERT_TRUE(preview.ok);
  EXPECT_EQ(preview.width, pages.back().width);
  EXPECT_EQ(preview.height, pages.back().height);
  const auto [lo, hi] = std::minmax_element(preview.grey.begin(), preview.grey.end());
  EXPECT_LE(*lo, 10) << "the stretch maps the low percentile to black";
  EXPECT_GE(*hi, 245) << "the stretch maps the high percentile to white";
}

const std::vector<std::string> kRegion = {"--image-width", "100", "--image-height", "50",
                                          "--start-column", "10", "--start-row", "20"};
const std::vector<std::string> kBinnedRegion = {
    "--horizontal-resolution", "2", "--vertical-resolution", "4", "--image-width", "60",
    "--image-height", "20", "--start-column", "8", "--start-row", "4"};

INSTANTIATE_TEST_SUITE_P(
    Tool, GrabTest,
    ::testing::Values(
        GrabCase{"full_sensor", {}, 2, 0, 0, 1, 1, 1, 1, 0, 0, false},
        GrabCase{"joint_binning", {"--set", "binning=2"}, 2, 0, 0, 2, 2, 2, 2, 0, 0, false},
        GrabCase{"split_binning",
                 {"--set", "horizontal_binning=2", "--set", "vertical_binning=4"},
                 2, 0, 0, 2, 4, 2, 4, 0, 0, false},
        GrabCase{"region", kRegion, 2, 100, 50, 0, 0, 1, 1, 10, 20, false},
        GrabCase{"binned_region_at_open", kBinnedRegion, 2, 60, 20, 0, 0, 2, 4, 8, 4, false},
        GrabCase{"async", {"--async", "--max-delay", "100000"}, 3, 0, 0, 1, 1, 1, 1, 0, 0,
                 false},
        GrabCase{"stack", {"--set", "binning=2"}, 3, 0, 0, 2, 2, 2, 2, 0, 0, true},
        GrabCase{"async_region_stack",
                 {"--async", "--max-delay", "100000", "--image-width", "100", "--image-height",
                  "50", "--start-column", "10", "--start-row", "20"},
                 4, 100, 50, 0, 0, 1, 1, 10, 20, true}),
    [](const ::testing::TestParamInfo<GrabCase> &info) { return std::string(info.param.name); });

TEST_F(ToolTest, DefaultFramesShowTheScene) {
  const RunResult r = Run({"--time-scale", "0", "grab", "-n", "2"});
  ASSERT_EQ(r.code, 0) << r;
  const std::vector<TiffPage> pages = ReadTiff(dir_ / "emccd-out" / "frame_000001.tif");
  ASSERT_EQ(pages.size(), 1u);
  const json d = json::parse(pages[0].description, nullptr, false);
  EXPECT_EQ(d["simulator"]["frames"], "scene");
  const auto [lo, hi] = std::minmax_element(pages[0].pixels.begin(), pages[0].pixels.end());
  EXPECT_LT(*lo, *hi) << "a scene is no flat field";
  EXPECT_TRUE(ReadPng(dir_ / "emccd-out" / "preview.png").ok);
}

// A setting the plug-in refuses: its status with the meaning, exit 5, nothing grabbed.
struct RefusedCase {
  const char *setting;
  const char *status;
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.setting; }

class RefusedSettingTest : public ToolTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSettingTest, StatusAndMeaningPrinted) {
  const RefusedCase &c = GetParam();
  const RunResult r = Run({"--time-scale", "0", "grab", "-n", "1", "--set", "exposure=0.01",
                           "--set", c.setting});
  EXPECT_EQ(r.code, 5) << r;
  EXPECT_THAT(r.err, HasSubstr(std::string("setting ") + c.setting)) << r;
  EXPECT_THAT(r.err, HasSubstr(std::string("status ") + c.status)) << r;
  EXPECT_FALSE(fs::exists(dir_ / "emccd-out" / "frame_000000.tif"));
}

INSTANTIATE_TEST_SUITE_P(
    Tool, RefusedSettingTest,
    ::testing::Values(RefusedCase{"binning=0", "5326 (parameter value out of range)"},
                      RefusedCase{"binning=2.5", "5325 (parameter value of the wrong type)"},
                      RefusedCase{"exposure=fast", "5326 (parameter value out of range)"},
                      RefusedCase{"no_such_parameter=1", "5321 (parameter name not recognised)"},
                      RefusedCase{"trigger_source=sideways",
                                  "5326 (parameter value out of range)"},
                      RefusedCase{"do_force_trigger=1",
                                  "5329 (the camera rejected a command or setting)"}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) {
      std::string name = info.param.setting;
      for (char &ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST_F(ToolTest, RefusalQuotesThePluginMessage) {
  const RunResult r = Run({"--time-scale", "0", "grab", "-n", "1", "--set", "do_force_trigger=1"});
  EXPECT_EQ(r.code, 5) << r;
  EXPECT_THAT(r.err, HasSubstr("plug-in message: The 'trigger_source' must be 'software'.")) << r;
}

// Grabs that time out: each failure with status, meaning and the plug-in's message; the summary
// counts them by status.
struct FailingGrabCase {
  const char *name;
  bool async;
  const char *message;
};

void PrintTo(const FailingGrabCase &c, std::ostream *os) { *os << c.name; }

class FailingGrabTest : public ToolTest, public ::testing::WithParamInterface<FailingGrabCase> {};

TEST_P(FailingGrabTest, EachFailureReported) {
  const FailingGrabCase &c = GetParam();
  std::vector<std::string> args = {"--time-scale", "1", "grab", "-n", "2", "--max-failures", "0",
                                   "--set", "exposure=2", "--set", "grab_timeout=1"};
  if (c.async) args.push_back("--async");
  const RunResult r = Run(args);
  EXPECT_EQ(r.code, 6) << r;
  const std::string status = "status 5322 (waiting for a frame failed or timed out)";
  EXPECT_THAT(r.err, HasSubstr("grab 0 failed: " + status)) << r;
  EXPECT_THAT(r.err, HasSubstr("grab 1 failed: " + status)) << r;
  EXPECT_THAT(r.err, HasSubstr(std::string("plug-in message: ") + c.message)) << r;
  EXPECT_THAT(r.out, ContainsRegex("failed +2: 5322 \\(waiting for a frame failed or timed "
                                   "out\\) x2"))
      << r;
  EXPECT_THAT(r.out, ContainsRegex("grabbed +0 of 2")) << r;
  EXPECT_FALSE(fs::exists(dir_ / "emccd-out" / "preview.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Tool, FailingGrabTest,
    ::testing::Values(FailingGrabCase{"sync", false, "Error while waiting for the new grab."},
                      FailingGrabCase{"async", true, "Error during asynchronous grab."}),
    [](const ::testing::TestParamInfo<FailingGrabCase> &info) { return info.param.name; });

TEST_F(ToolTest, FailuresStopAtTheLimit) {
  const RunResult r = Run({"--time-scale", "1", "grab", "-n", "50", "--max-failures", "2",
                           "--set", "exposure=2", "--set", "grab_timeout=1"});
  EXPECT_EQ(r.code, 6) << r;
  EXPECT_THAT(r.err, HasSubstr("stopping after 2 failed grabs")) << r;
  EXPECT_THAT(r.err, Not(HasSubstr("grab 2 failed"))) << r;
}

// The camera takes software triggers only in run till abort; single-scan grabs fail clearly.
TEST_F(ToolTest, SoftwareTriggerOfSingleScansFailsWithTheCamerasRefusal) {
  const RunResult r = Run({"--time-scale", "10", "grab", "-n", "3", "--async", "--pattern",
                           "--set", "trigger_source=software", "--set", "grab_timeout=2000"});
  EXPECT_EQ(r.code, 6) << r;
  EXPECT_THAT(r.out, ContainsRegex("grabbed +0 of 3")) << r;
  EXPECT_THAT(r.err, HasSubstr("Error in sending the software trigger.")) << r;

  const RunResult sync = Run({"--time-scale", "10", "grab", "-n", "1", "--set",
                              "trigger_source=software"});
  EXPECT_EQ(sync.code, 2) << sync;
  EXPECT_THAT(sync.err, HasSubstr("needs --async")) << sync;
}

TEST_F(ToolTest, UnwritableOutputEndsWithItsExitCode) {
  const RunResult r = Run({"--time-scale", "0", "grab", "-n", "1", "-o", "/proc/emccd-out"});
  EXPECT_EQ(r.code, 8) << r;
  EXPECT_THAT(r.err, HasSubstr("cannot create output directory /proc/emccd-out")) << r;
}

TEST_F(ToolTest, RefusedOpenNamesItsStatus) {
  struct Case {
    std::vector<std::string> args;
    const char *status;
  };
  for (const Case &c : {Case{{"--image-width", "100000"}, "5308 (image part does not fit"},
                        Case{{"--horizontal-resolution", "5"}, "5307 (resolution not supported)"}}) {
    std::vector<std::string> args = {"--time-scale", "0", "grab", "-n", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.code, 4) << r;
    EXPECT_THAT(r.err, HasSubstr(std::string("opening the camera failed: status ") + c.status))
        << r;
  }
}

TEST_F(ToolTest, TraceShowsTheHostsCallTrace) {
  const std::string grab_text = "GrabImg (proc_id, fginst, &readBuffer)";
  const RunResult traced = Run({"--trace", "--time-scale", "0", "grab", "-n", "1", "--pattern"});
  ASSERT_EQ(traced.code, 0) << traced;
  EXPECT_THAT(traced.err, HasSubstr(grab_text)) << traced;
  const RunResult plain = Run({"--time-scale", "0", "grab", "-n", "1", "--pattern"});
  ASSERT_EQ(plain.code, 0) << plain;
  EXPECT_THAT(plain.err, Not(HasSubstr(grab_text))) << plain;
}

TEST_F(ToolTest, CoolFollowsTheTemperature) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char *text;
  };
  const std::vector<Case> cases = {
      {{"--time-scale", "0", "cool", "--target", "-20", "--timeout", "30"}, 0, "stabilized at"},
      {{"--time-scale", "0.001", "cool", "--target", "-60", "--timeout", "1", "--interval",
        "0.25"},
       7,
       "not stabilized within 1 s"},
      {{"--time-scale", "0", "cool", "--off"}, 0, "cooler off"},
  };
  for (const Case &c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r;
    EXPECT_THAT(r.out, HasSubstr(c.text)) << r;
  }
  const RunResult refused = Run({"--time-scale", "0", "cool", "--target", "1000"});
  EXPECT_EQ(refused.code, 5) << refused;
  EXPECT_THAT(refused.err, HasSubstr("status 5326 (parameter value out of range)")) << refused;
}

TEST_F(ToolTest, UsageErrorsAndHelp) {
  const std::vector<std::vector<std::string>> bad = {
      {}, {"frobnicate"}, {"grab", "--set", "novalue"}, {"grab", "--tiff", "jpeg"},
      {"cool"}, {"cool", "--target", "-20", "--off"}, {"--time-scale", "-1", "info"}};
  for (const auto &args : bad) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.code, 2) << r;
  }
  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.code, 0) << help;
  EXPECT_THAT(help.out, HasSubstr("Exit codes:")) << help;
  EXPECT_THAT(help.out, HasSubstr("--plugin")) << help;
  const RunResult grab_help = Run({"grab", "--help"});
  EXPECT_EQ(grab_help.code, 0) << grab_help;
  EXPECT_THAT(grab_help.out, HasSubstr("--set")) << grab_help;
  EXPECT_THAT(grab_help.out, HasSubstr("emccd-out")) << "defaults shown\n" << grab_help;
  EXPECT_THAT(grab_help.out, HasSubstr("5000")) << grab_help;
}

}  // namespace
