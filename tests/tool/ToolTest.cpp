// End-to-end tests of emccd-acq: the tool run as a process on the simulated camera, its exit
// status, output and files (16-bit TIFF with the frame's JSON state, PNG preview) checked.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Pattern.h"
#include "support/PngReader.h"
#include "support/ScratchDirTest.h"
#include "support/TiffReader.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::PngImage;
using test_support::ReadPng;
using test_support::ReadTiff;
using test_support::TiffPage;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

#ifdef FG_PARALLEL
const char *const kTool = EMCCD_ACQ_MT;
const char kRevision[] = "3.0";
// The plug-in that this build's tool does not load by default, and the revision it must report
// when asked for by name.
const char kOtherPlugin[] = "emccdgrab";
const char kOtherRevision[] = "4.0";
#else
const char *const kTool = EMCCD_ACQ_STD;
const char kRevision[] = "4.0";
const char kOtherPlugin[] = "emccdgrabmt";
const char kOtherRevision[] = "3.0";
#endif

// Two decimals, the form in which the printed summary gives the frame rate, so that the JSON
// figure can be looked for in the text.
std::string Fixed2(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// code is the exit status, or -1 when the shell command did not end by a normal exit.
struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Lets a failed expectation append the whole run with << r.
std::ostream &operator<<(std::ostream &os, const RunResult &r) {
  return os << "exit " << r.code << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
}

// A missing file reads as an empty string. Parsed without exceptions, that gives a discarded JSON
// value, which the is_object checks in the tests catch.
std::string ReadFile(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Wraps a word in single quotes for the shell, so that blanks, $ and the like reach the tool
// unchanged. A quote inside closes the string, adds an escaped quote and opens it again: a'b
// becomes 'a'\''b'.
std::string Quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The pattern's pixel (bx, by) of an image binned hbin x vbin from sensor column and row.
uint16_t PatternPixel(int bx, int by, int column, int row, int hbin, int vbin, int64_t frame,
                      int bits) {
  // Binning scales the image position, while the start is in unbinned sensor pixels. For 2 x 4
  // binning from column 8, row 4, pixel (1, 0) begins at sensor column 10, row 4; in frame 0 its
  // four rows sum to 37, 41, 45 and 49, together 172.
  return test_support::pattern::Pixel(column + int64_t(bx) * hbin, row + int64_t(by) * vbin,
                                      hbin, vbin, frame, test_support::pattern::Clip(bits));
}

// The user the tool runs as where a folder's permissions must stop it: root writes whatever the
// permissions say, so a test run as root runs the tool as nobody.
constexpr uid_t kUnprivilegedId = 65534;

// Gives each test its own directory and the two ways of running the tool in it. out.txt and
// err.txt are shared by all runs of a test, so runs follow one another and a spawned child must be
// waited for before its output is read.
class ToolTest : public test_support::ScratchDirTest {
 protected:
  ToolTest() : ScratchDirTest("/tmp/emccd-acq-test-XXXXXX") {}

  // The effective user counts, since that is what permission checks go by.
  static bool IsRoot() { return geteuid() == 0; }

  // Prepares the test's directory for a tool that runs as an unprivileged user (as nobody under
  // root); false with *reason when the tool cannot run so here.
  bool CanRunUnprivileged(std::string *reason) {
    // Any other user is already stopped by folder permissions, so nothing needs preparing.
    if (!IsRoot()) return true;
    // mkdtemp creates the directory for its owner alone (0700); nobody could neither enter it nor
    // write there.
    chmod(dir_.c_str(), 0777);
    // A trial run: it fails when setpriv is missing or when the path to the tool is closed to
    // other users, and the test can then be skipped with that reason.
    const RunResult r = Run({"--version"}, kTool, {}, true);
    if (r.code != 0) {
      *reason = "the tool cannot run as uid 65534 here (setpriv, or a folder on its path closed "
                "to others): " + r.err;
      return false;
    }
    return true;
  }

  // Runs the tool in the test's own directory with the simulator's environment cleared; the
  // run is bounded to two minutes.
  // env: NAME=VALUE words for the tool's environment.
  // unprivileged: as nobody when the test runs as root (see CanRunUnprivileged).
  RunResult Run(const std::vector<std::string> &args, const std::string &tool = kTool,
                const std::vector<std::string> &env = {}, bool unprivileged = false) {
    // The cd makes relative outputs such as emccd-out land in the scratch directory. The two
    // variables are removed so that a camera or time scale set in the caller's shell cannot change
    // the results.
    std::string command = "cd " + Quote(dir_.string()) +
                          " && env -u ATMCD_SIM_CAMERA -u ATMCD_SIM_TIME_SCALE";
    // The assignments stand after the -u options, so a test can set one of the very variables that
    // were just removed. env takes the first word without an equals sign as the command to run.
    for (const std::string &e : env) command += " " + Quote(e);
    // setpriv comes after env's own words and before timeout, so the tool and its timer both run
    // as nobody. The shell itself stays root and opens out.txt and err.txt.
    if (unprivileged && IsRoot()) {
      command += " setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    // A tool that hangs is ended by timeout, whose own status 124 then appears as the exit code.
    command += " timeout 120 " + Quote(tool);
    for (const std::string &a : args) command += " " + Quote(a);
    // Output goes to files and input comes from /dev/null, so the tool sees no terminal and writes
    // progress as plain lines.
    command += " >out.txt 2>err.txt </dev/null";
    const int raw = std::system(command.c_str());
    RunResult r;
    // std::system returns a wait status, not an exit code, so it has to be taken apart first.
    r.code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(dir_ / "out.txt");
    r.err = ReadFile(dir_ / "err.txt");
    return r;
  }

  // Starts the tool as a child process in the test's directory (stdout to out.txt, stderr to
  // err.txt), for tests that signal it.
  pid_t Spawn(const std::vector<std::string> &args, bool unprivileged = false) {
    // The parent gets the child's id, or -1 when fork failed, which the callers catch with
    // ASSERT_GT(pid, 0). From here on the rest of the function runs in the child.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The pointers refer to the strings in args, which stay alive in the child until execv
    // replaces the process. execv needs the null pointer at the end.
    std::vector<char *> argv = {const_cast<char *>(kTool)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Each failure in the child leaves through _exit and not exit: the child is a copy of the test
    // process and must not run its exit handlers or flush its buffered output a second time. 127
    // is the status a shell gives for a command it could not run.
    if (chdir(dir_.c_str()) != 0) _exit(127);
    // Opened before the change of user below, so the redirection works whoever owns the files.
    const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    dup2(in, 0);
    unsetenv("ATMCD_SIM_CAMERA");
    unsetenv("ATMCD_SIM_TIME_SCALE");
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Each call is checked, because a child that kept root would pass the permission bits
    // the test relies on.
    if (unprivileged && IsRoot() &&
        (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 ||
         setuid(kUnprivilegedId) != 0)) {
      _exit(127);
    }
    // Returns only when the tool could not be started; the _exit below then reports 127.
    execv(kTool, argv.data());
    _exit(127);
  }

  // The child's exit status, waiting at most limit; -1 (and the child killed) when it did not
  // end in time, -2 when a signal ended it.
  static int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right even if the system time is set while waiting.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      // With WNOHANG waitpid answers 0 while the child still runs, so the loop polls every 10 ms
      // and can give up at the deadline.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        // The killed child is waited for once more, this time without a limit, so that no zombie
        // is left and the next case starts with the tool gone.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Waits at most limit for one of the files to appear.
  static bool WaitForFile(const std::vector<fs::path> &paths, std::chrono::milliseconds limit) {
    // One existing path is enough. Callers give two names where a file may still be in its .part
    // state or already be renamed. The files are looked for before the clock is read, so one that
    // is already there counts even with no time left.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::none_of(paths.begin(), paths.end(), [](const fs::path &p) { return fs::exists(p); })) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // The given words are put after "params --json", so tests can add settings as well as options
  // like --camera. Output that is no JSON gives a discarded value instead of an exception, hence
  // the is_object checks in the callers. Each call is a new process: settings of one call do not
  // reach the next.
  json ParamsJson(std::vector<std::string> args) {
    args.insert(args.begin(), {"--time-scale", "0", "params", "--json"});
    const RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << r;
    return json::parse(r.out, nullptr, false);
  }
};

TEST_F(ToolTest, InfoListsQueriesWithAccessMarks) {
  const RunResult r = Run({"info"});
  ASSERT_EQ(r.code, 0) << r;
  // The columns are padded with blanks, so the patterns allow one or more between name and value.
  EXPECT_THAT(r.out, ContainsRegex(std::string("revision +") + kRevision)) << r;
  EXPECT_THAT(r.out, ContainsRegex("cameras +device:0")) << r;
  EXPECT_THAT(r.out, ContainsRegex("num_ad_channels +ro")) << r;
  EXPECT_THAT(r.out, ContainsRegex("temperature_status +ro")) << r;
  EXPECT_THAT(r.out, ContainsRegex("do_abort_grab +wo")) << r;
  // The line must end right after the name, which is how a parameter without a mark is told from
  // one with ro or wo.
  EXPECT_THAT(r.out, ContainsRegex("\n  exposure\n")) << "read-write names carry no mark\n" << r;
  EXPECT_THAT(r.out, ContainsRegex("external_trigger +true, false")) << r;
  EXPECT_THAT(r.out, ContainsRegex("device +0, 1, 2, 3")) << r;
  EXPECT_THAT(r.out, ContainsRegex("horizontal_resolution +1, 2, 4")) << r;
  EXPECT_THAT(r.out, ContainsRegex("vertical_resolution +1, 2, 4")) << r;
  EXPECT_THAT(r.out, ContainsRegex("color_space +gray")) << "open defaults\n" << r;
  // The number of parameters is fixed here: a parameter added to or removed from the plug-in's
  // list changes it, and this line with it.
  EXPECT_THAT(r.out, ContainsRegex("parameters \\(53;")) << r;
}

TEST_F(ToolTest, OtherPluginRunsThroughItsOwnHost) {
  const RunResult r = Run({"--plugin", kOtherPlugin, "info"});
  ASSERT_EQ(r.code, 0) << r;
  // The two plug-ins report different revisions, so this shows that the one asked for answered and
  // not the default.
  EXPECT_THAT(r.out, ContainsRegex(std::string("revision +") + kOtherRevision)) << r;
  EXPECT_THAT(r.out, HasSubstr(std::string("plug-in    ") + kOtherPlugin)) << r;
}

TEST_F(ToolTest, UnloadablePluginNamesItsStatus) {
  const RunResult r = Run({"--plugin", "/nonexistent/libnothing.so", "info"});
  // Exit 3 stands for a plug-in or camera model that cannot be used; a refused open gives 4 and a
  // refused setting 5, as tests further down show.
  EXPECT_EQ(r.code, 3) << r;
  EXPECT_THAT(r.err, HasSubstr("5303")) << r;
}

TEST_F(ToolTest, ParamsPrintsAlignedColumns) {
  // Patterns that begin and end with a newline describe a whole row, so an extra word after the
  // range would fail them too.
  const RunResult r = Run({"--time-scale", "0", "params"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_THAT(r.out, ContainsRegex("\nexposure +rw +0\\.1 +s +0 to 3600 \\(camera\\)\n"))
      << "shortest form, the camera's longest exposure\n" << r;
  EXPECT_THAT(r.out, ContainsRegex("\ncooler +rw +on +on, off")) << r;
  EXPECT_THAT(r.out, ContainsRegex("\ntrigger_source +rw +internal +internal, hardware, software"))
      << r;
  EXPECT_THAT(r.out, ContainsRegex("\ntemperature +ro +-?[0-9]+ +C\n")) << r;
  EXPECT_THAT(r.out, ContainsRegex("\nbinning +rw +1 +1 or more")) << "answered though not listed\n"
                                                                   << r;
  EXPECT_THAT(r.out, ContainsRegex("\npreamp_gain +rw +1 +x +1, 2\\.4, 4\\.9\n")) << r;
  EXPECT_THAT(r.out, ContainsRegex("\nem_gain +rw +0 +0 to 255")) << "the camera's range\n" << r;
  EXPECT_THAT(r.out,
              ContainsRegex("\ntarget_temperature +rw +not set \\(camera default\\) +C +-80 to 20"))
      << "no target was set in this run\n" << r;
  EXPECT_THAT(r.out, ContainsRegex("\nimage_width +rw +512 +px +1 to 512")) << r;
  // At full width there is no room to move the region, so the only start allowed is 0.
  EXPECT_THAT(r.out, ContainsRegex("\nstart_column +rw +0 +px +0 to 0")) << r;
  EXPECT_THAT(r.out, Not(ContainsRegex("\ndo_abort_grab "))) << "write-only\n" << r;
  EXPECT_THAT(r.out, Not(ContainsRegex("\nbits_per_channel "))) << "not answered\n" << r;
  // The access and value columns start at the same offsets on every row.
  std::istringstream lines(r.out);
  std::string line;
  size_t access_column = 0, value_column = 0;
  int rows = 0;
  while (std::getline(lines, line)) {
    // The heading line that names the camera is not a row of the table.
    if (line.rfind("camera:", 0) == 0) continue;
    // The access mark begins at the first non-blank after the name, the value at the first
    // non-blank after the mark. If a row has no value both searches run to npos, which the
    // assertion below reports together with the line.
    const size_t access = line.find_first_not_of(' ', line.find(' '));
    const size_t value = line.find_first_not_of(' ', line.find(' ', access));
    ASSERT_NE(value, std::string::npos) << line;
    // The first row sets the offsets that every later row is held to.
    if (rows++ == 0) {
      access_column = access;
      value_column = value;
    }
    EXPECT_EQ(access, access_column) << line;
    EXPECT_EQ(value, value_column) << line;
  }
  // Without a lower bound, output with hardly any rows would pass the loop unnoticed.
  EXPECT_GT(rows, 25);
}

TEST_F(ToolTest, SettingsTakeTheTypeTheParameterExpects) {
  // A first run without settings supplies the lists of speeds and gains and the sensor width, so
  // these are not written into the test.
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
    // present records that the camera listed values for this parameter and one was added to the
    // command line; without it the comparison at the end is left out.
    const char *name;
    double expected;
    bool present = false;
  };
  std::vector<Listed> listed = {{"hs_speed", 0}, {"vs_speed", 0}, {"preamp_gain", 0}};
  for (Listed &l : listed) {
    const json &values = p[l.name]["values"];
    if (!values.is_array() || values.empty()) continue;
    // The last entry is taken and printed as JSON prints it, which is the text a user would copy
    // from the list.
    args.insert(args.end(), {"--set", std::string(l.name) + "=" + values.back().dump()});
    l.present = true;
    // The listed value, sent as a real, selects exactly itself and reads back as listed.
    l.expected = values.back().get<double>();
  }
  const json after = ParamsJson(args);
  ASSERT_TRUE(after.is_object());
  const json &a = after["params"];
  // The exposure is held in single precision: 0.02 comes back a tiny amount off, so it is compared
  // with a tolerance rather than exactly.
  EXPECT_NEAR(a["exposure"]["value"].get<double>(), 0.02, 1e-7);
  EXPECT_EQ(a["binning"]["value"], 2);
  EXPECT_EQ(a["shutter_mode"]["value"], "open");
  EXPECT_EQ(a["shutter_ttl"]["value"], "high") << "an integer for a word-or-number parameter";
  EXPECT_EQ(a["trigger_source"]["value"], "software");
  EXPECT_EQ(a["target_temperature"]["value"], -20);
  EXPECT_EQ(a["grab_timeout"]["value"], -1);
  EXPECT_EQ(a["frame_transfer"]["value"], "on");
  // Binning by 2 halves the image while the region stays the whole sensor, so 512 columns give a
  // width of 256.
  EXPECT_EQ(after["open"]["image_width"], before["open"]["width_max"].get<int>() / 2);
  for (const Listed &l : listed) {
    if (l.present) {
      // An exact comparison is right here, since both numbers come from the same list entry.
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
  // An unknown model must end the run instead of falling back to a default camera.
  const RunResult r = Run({"--camera", "no-such-model", "info"});
  EXPECT_EQ(r.code, 3) << r;
}

// A grab of the simulator's pattern and what the files must then hold.
// The pairs of a grab row, each named for what it holds.
struct Size {
  int width, height;  // 0: the sensor's size divided by the divisor
};
// Used just where the matching size is 0. Rows that give their size can therefore have divisor 0
// without a division by it.
struct Divisor {
  int width, height;
};
struct Binning {
  int horizontal, vertical;
};
// In unbinned sensor pixels, also when the image is binned.
struct Start {
  int column, row;
};

// args is what the case adds to the grab command; the remaining members say what must be found
// afterwards. stack does both: it adds --tiff stack and makes the test read one frames.tif instead
// of numbered files.
struct GrabCase {
  const char *name;
  std::vector<std::string> args;
  int frames;
  Size size;
  Divisor divisor;
  Binning binning;  // the geometry the frames must follow, with the start
  Start start;
  bool stack;
};

// googletest calls this to describe the parameter in its messages; without it the struct would be
// shown as raw bytes.
void PrintTo(const GrabCase &c, std::ostream *os) { *os << c.name; }

class GrabTest : public ToolTest, public ::testing::WithParamInterface<GrabCase> {};

// One body serves all the ways of grabbing. The pages are collected from the stack or the single
// files first, so that the checks of description, size and pixels are the same for both.
TEST_P(GrabTest, FramesFollowRegionAndBinning) {
  const GrabCase &c = GetParam();
  std::vector<std::string> args = {"--camera", "emccd512", "--time-scale", "0", "grab",
                                   "--pattern", "-n", std::to_string(c.frames)};
  // The case's words go after the common ones, which already hold the subcommand grab, so options
  // such as --async are read as options of the grab.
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
    // Files are numbered from 0 with six digits, and each must hold exactly one page.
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
    // Parsed without exceptions, so a broken description fails the assertion below with its text
    // shown.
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
    // Without a size of its own the case expects the sensor's size over the divisor: 512 / 2 = 256
    // columns for joint binning, 512 / 4 = 128 rows for split binning.
    const int width = c.size.width ? c.size.width : width_max / c.divisor.width;
    const int height = c.size.height ? c.size.height : height_max / c.divisor.height;
    // These two must stop the test when they fail, since the pixel loop indexes the page by width
    // and height.
    ASSERT_EQ(page.width, uint32_t(width));
    ASSERT_EQ(page.height, uint32_t(height));
    EXPECT_EQ(open["image_width"], width);
    EXPECT_EQ(open["image_height"], height);
    EXPECT_EQ(params["horizontal_binning"], c.binning.horizontal);
    EXPECT_EQ(params["vertical_binning"], c.binning.vertical);
    const int bits = open["bits_per_channel"];
    int mismatches = 0;
    // Each wrong pixel adds a message; the loop stops at five a frame so that a shifted image does
    // not fill the log with thousands.
    for (int y = 0; y < height && mismatches < 5; ++y) {
      for (int x = 0; x < width && mismatches < 5; ++x) {
        // The pattern moves on by one with every acquisition, so i also ties each page to its
        // exposure: a frame dropped, repeated or stored out of order no longer matches.
        const uint16_t want = PatternPixel(x, y, c.start.column, c.start.row, c.binning.horizontal,
                                           c.binning.vertical, i, bits);
        const uint16_t got = page.pixels[size_t(y) * width + x];
        if (got != want) {
          ++mismatches;
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << got << ", expected " << want;
        }
      }
    }
  }

  // The preview belongs to the last frame of the run, hence the comparison with pages.back().
  const PngImage preview = ReadPng(out / "preview.png");
  ASSERT_TRUE(preview.ok);
  EXPECT_EQ(preview.width, pages.back().width);
  EXPECT_EQ(preview.height, pages.back().height);
  const auto [lo, hi] = std::minmax_element(preview.grey.begin(), preview.grey.end());
  // The limits leave room around 0 and 255, since the stretch works on percentiles and rounding
  // may move the ends a little.
  EXPECT_LE(*lo, 10) << "the stretch maps the low percentile to black";
  EXPECT_GE(*hi, 245) << "the stretch maps the high percentile to white";
}

// Sensor columns 10 to 109 and rows 20 to 69. Different numbers for each side and start make a
// swapped pair visible.
const std::vector<std::string> kRegion = {"--image-width", "100", "--image-height", "50",
                                          "--start-column", "10", "--start-row", "20"};
// The size counts binned pixels and the start sensor pixels: 60 columns of 2 cover sensor columns
// 8 to 127, and 20 rows of 4 cover rows 4 to 83.
const std::vector<std::string> kBinnedRegion = {
    "--horizontal-resolution", "2", "--vertical-resolution", "4", "--image-width", "60",
    "--image-height", "20", "--start-column", "8", "--start-row", "4"};

// The async rows allow a frame to be 100000 ms old, so one that waited on a slow machine is still
// accepted. If it were replaced by a new exposure, the pattern would be a step ahead of the page
// number.
INSTANTIATE_TEST_SUITE_P(
    Tool, GrabTest,
    ::testing::Values(
        GrabCase{"full_sensor", {}, 2,
                 Size{0, 0}, Divisor{1, 1}, Binning{1, 1}, Start{0, 0}, false},
        GrabCase{"joint_binning", {"--set", "binning=2"}, 2,
                 Size{0, 0}, Divisor{2, 2}, Binning{2, 2}, Start{0, 0}, false},
        GrabCase{"split_binning",
                 {"--set", "horizontal_binning=2", "--set", "vertical_binning=4"}, 2,
                 Size{0, 0}, Divisor{2, 4}, Binning{2, 4}, Start{0, 0}, false},
        GrabCase{"region", kRegion, 2,
                 Size{100, 50}, Divisor{0, 0}, Binning{1, 1}, Start{10, 20}, false},
        GrabCase{"binned_region_at_open", kBinnedRegion, 2,
                 Size{60, 20}, Divisor{0, 0}, Binning{2, 4}, Start{8, 4}, false},
        GrabCase{"async", {"--async", "--max-delay", "100000"}, 3,
                 Size{0, 0}, Divisor{1, 1}, Binning{1, 1}, Start{0, 0}, false},
        GrabCase{"stack", {"--set", "binning=2"}, 3,
                 Size{0, 0}, Divisor{2, 2}, Binning{2, 2}, Start{0, 0}, true},
        GrabCase{"stream", {"--mode", "stream"}, 3,
                 Size{0, 0}, Divisor{1, 1}, Binning{1, 1}, Start{0, 0}, false},
        GrabCase{"async_region_stack",
                 {"--async", "--max-delay", "100000", "--image-width", "100", "--image-height",
                  "50", "--start-column", "10", "--start-row", "20"}, 4,
                 Size{100, 50}, Divisor{0, 0}, Binning{1, 1}, Start{10, 20}, true}),
    [](const ::testing::TestParamInfo<GrabCase> &info) { return std::string(info.param.name); });

TEST_F(ToolTest, DefaultFramesShowTheScene) {
  const RunResult r = Run({"--time-scale", "0", "grab", "-n", "2"});
  ASSERT_EQ(r.code, 0) << r;
  // The second frame is read, so the setup must hold beyond the first one.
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
  // The text as given on the command line; it must come back unchanged in the error message, and
  // it also names the test.
  const char *setting;
  const char *status;
};

// Shows the setting in googletest's messages instead of the bytes of the struct.
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.setting; }

class RefusedSettingTest : public ToolTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSettingTest, StatusAndMeaningPrinted) {
  const RefusedCase &c = GetParam();
  // A valid exposure goes first, so the run has accepted a setting when it meets the refused one
  // and must still stop there.
  const RunResult r = Run({"--time-scale", "0", "grab", "-n", "1", "--set", "exposure=0.01",
                           "--set", c.setting});
  EXPECT_EQ(r.code, 5) << r;
  EXPECT_THAT(r.err, HasSubstr(std::string("setting ") + c.setting)) << r;
  EXPECT_THAT(r.err, HasSubstr(std::string("status ") + c.status)) << r;
  // The refusal has to come before the first grab, not after it.
  EXPECT_FALSE(fs::exists(dir_ / "emccd-out" / "frame_000000.tif"));
}

INSTANTIATE_TEST_SUITE_P(
    Tool, RefusedSettingTest,
    ::testing::Values(RefusedCase{"binning=0", "5326 (parameter value out of range)"},
                      RefusedCase{"binning=2.5", "5325 (parameter value of the wrong type)"},
                      RefusedCase{"exposure=fast", "5326 (parameter value out of range)"},
                      RefusedCase{"no_such_parameter=1", "5321 (parameter name not recognised)"},

                      RefusedCase{"do_force_trigger=1",
                                  "5329 (the camera rejected a command or setting)"}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) {
      std::string name = info.param.setting;
      for (char &ch : name) {
        // googletest allows just letters, digits and underscores in test names, so "binning=2.5"
        // becomes binning_2_5. The cast is needed because isalnum is undefined for negative char
        // values.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// A listed value is selected as given, or the tool says which value the camera took instead.
TEST_F(ToolTest, ListedValuesSelectedOrTheDifferenceSaid) {
  // asked is the number that value spells. Both are needed, because the warning must quote the
  // text as typed, 4.90 for example, while the comparison needs the number.
  struct Case {
    const char *name;
    const char *value;
    double asked;
  };
  for (const Case c : {Case{"vs_speed", "0.5", 0.5}, Case{"vs_speed", "0.9", 0.9},
                       Case{"preamp_gain", "2.4", 2.4}, Case{"preamp_gain", "4.90", 4.9},
                       Case{"hs_speed", "10", 10}, Case{"exposure", "0.02", 0.02}}) {
    const std::string setting = std::string(c.name) + "=" + c.value;
    const RunResult r = Run({"--time-scale", "0", "params", "--json", "--set", setting});
    ASSERT_EQ(r.code, 0) << setting << "\n" << r;
    const json j = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r;
    const double got = j["params"][c.name]["value"].get<double>();
    // Compared as floats, since the camera's value has gone through single precision: 2.4f widened
    // to double is not equal to 2.4, yet it is the value asked for.
    const bool same = float(got) == float(c.asked);
    const std::string warning = std::string("warning: ") + c.name + " reads back as ";
    // Either outcome is accepted as long as the message fits it: silence when the value was taken,
    // a warning with both values when it was not.
    if (same) {
      EXPECT_THAT(r.err, Not(HasSubstr("warning:"))) << setting << "\n" << r;
    } else {
      EXPECT_THAT(r.err, HasSubstr(warning)) << setting << " read back as " << got << "\n" << r;
      EXPECT_THAT(r.err, HasSubstr(std::string("not ") + c.value + " as asked")) << r;
    }
  }
  // The target is kept in whole degrees, so the fraction of -20.7 is dropped and the tool has to
  // say so; the run still succeeds.
  const RunResult whole = Run({"--time-scale", "0", "params", "--set", "target_temperature=-20.7"});
  EXPECT_EQ(whole.code, 0) << whole;
  EXPECT_THAT(whole.err, HasSubstr("warning: target_temperature reads back as -20 C, not -20.7 "
                                   "as asked"))
      << whole;
}

// Refusals that name what would have been accepted.
TEST_F(ToolTest, RefusalsListWhatIsAllowed) {
  struct Case {
    const char *setting;
    const char *text;
  };
  // The cases cover a list of numbers, a list of words, ranges from the camera and a range that
  // depends on another setting. For image_width the start is 0, which leaves all 512 columns of
  // the sensor as the upper limit.
  for (const Case c :
       {Case{"vs_speed=0.7", "0.7 is not one of the values the camera lists: 0.3, 0.5, 0.9, 1.7, "
                             "3.3 us"},
        Case{"preamp_gain=3", "3 is not one of the values the camera lists: 1, 2.4, 4.9 x"},
        Case{"trigger_source=sideways",
             "sideways is not one of the values the camera lists: internal, hardware, software"},
        Case{"em_gain=300", "allowed: 0 to 255 (camera, for the current em_gain_mode)"},
        Case{"target_temperature=40", "allowed: -80 to 20 (camera) C"},
        Case{"image_width=600", "allowed: 1 to 512 (sensor width less start_column) px"}}) {
    const RunResult r = Run({"--time-scale", "0", "grab", "-n", "1", "--set", c.setting});
    EXPECT_EQ(r.code, 5) << r;
    EXPECT_THAT(r.err, HasSubstr(std::string("setting ") + c.setting)) << r;
    EXPECT_THAT(r.err, HasSubstr(c.text)) << r;
  }
}

// The region's settings go binning, size, start, whatever order the command line gives.
TEST_F(ToolTest, RegionSettingsApplyInAFixedOrder) {
  // width to row are the geometry the camera must end up with, whichever order the settings came
  // in.
  struct Case {
    std::vector<std::string> settings;
    int width, height, column, row;
  };
  // With the full width in place a start of 100 would be refused, since the range is then 0 to 0;
  // the first row works only if the width is applied before it. In the last row binning by 4 makes
  // 60 rows cover 240 sensor rows, 50 to 289, which fits the sensor.
  const std::vector<Case> cases = {
      {{"start_column=100", "image_width=100"}, 100, 512, 100, 0},
      {{"image_width=100", "start_column=100"}, 100, 512, 100, 0},
      {{"image_width=100", "binning=2"}, 100, 256, 0, 0},
      {{"start_row=50", "image_height=60", "binning=4", "image_width=30"}, 30, 60, 0, 50},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args;
    // Every setting gets a --set of its own, in the order of the case.
    for (const std::string &s : c.settings) args.insert(args.end(), {"--set", s});
    const json j = ParamsJson(args);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["open"]["image_width"], c.width) << c.settings[0];
    EXPECT_EQ(j["open"]["image_height"], c.height) << c.settings[0];
    EXPECT_EQ(j["open"]["start_column"], c.column) << c.settings[0];
    EXPECT_EQ(j["open"]["start_row"], c.row) << c.settings[0];
    EXPECT_EQ(j["params"]["image_width"]["value"], c.width) << "region listed by params";
    EXPECT_EQ(j["params"]["start_row"]["value"], c.row);
  }
  const RunResult info = Run({"info"});
  ASSERT_EQ(info.code, 0) << info;
  for (const char *name : {"image_width", "image_height", "start_column", "start_row", "binning"}) {
    // The name must be followed by a blank or the end of the line, so a longer name that merely
    // begins alike does not count.
    EXPECT_THAT(info.out, ContainsRegex(std::string("\n  ") + name + "( |\n)")) << name << info;
  }
}

TEST_F(ToolTest, ParamsJsonCarriesUnitAndAllowed) {
  const json j = ParamsJson({});
  ASSERT_TRUE(j.is_object());
  const json &p = j["params"];
  EXPECT_EQ(p["exposure"]["unit"], "s");
  EXPECT_EQ(p["hs_speed"]["unit"], "MHz");
  EXPECT_EQ(p["em_gain"]["allowed"]["min"], 0);
  EXPECT_EQ(p["em_gain"]["allowed"]["max"], 255);
  // Two strings in braces make a JSON array here, not an object with one key.
  EXPECT_EQ(p["cooler"]["allowed"]["values"], json({"on", "off"}));
  EXPECT_TRUE(p["binning"]["allowed"]["max"].is_null()) << "no upper bound";
  EXPECT_EQ(p["exposure"]["allowed"]["min"], 0);
  EXPECT_EQ(p["exposure"]["allowed"]["max"], 3600) << "the camera's longest exposure";
  // The exact value for scripts, and beside it the shortest form the columns show.
  EXPECT_EQ(p["exposure"]["value"].get<double>(), double(0.1f));
  // The shortest decimal that still gives the same float, so 0.1 instead of 0.10000000149011612.
  EXPECT_EQ(p["exposure"]["shortest"].get<double>(), 0.1);
  // The list mixes an integer and reals; the JSON library compares numbers by value, so 1 and 1.0
  // are equal.
  EXPECT_EQ(p["preamp_gain"]["allowed"]["shortest"], json({1, 2.4, 4.9}));
  EXPECT_EQ(p["preamp_gain"]["allowed"]["values"][1].get<double>(), double(2.4f));
  EXPECT_EQ(p["cooler"]["shortest"], "on");
  EXPECT_TRUE(p["target_temperature"]["allowed"]["note"].is_string());
  // A text takes the place of a number until a target has been set, so a reader of this JSON
  // cannot count on a numeric value here.
  EXPECT_EQ(p["target_temperature"]["value"], "not set (camera default)");
}

// What the camera tells of itself, each with its value; its frame time answers once a frame has
// been delivered with camera_timestamps on, which params leaves as the open left it.
TEST_F(ToolTest, ParamsJsonListsWhatTheCameraTellsOfItself) {
  const json j = ParamsJson({});
  ASSERT_TRUE(j.is_object());
  const json &p = j["params"];
  EXPECT_EQ(p["camera_model"]["value"], "SIM-EM512");
  EXPECT_TRUE(p["camera_serial"]["value"].is_number_integer()) << p["camera_serial"];
  EXPECT_EQ(p["camera_type"]["value"], "emccd");
  // Pixel sizes are compared as floats, with the few units of rounding that single precision
  // needs.
  EXPECT_FLOAT_EQ(p["pixel_width"]["value"].get<float>(), 16);
  EXPECT_FLOAT_EQ(p["pixel_height"]["value"].get<float>(), 16);
  EXPECT_GT(p["readout_time"]["value"].get<double>(), 0);
  EXPECT_EQ(p["readout_time"]["unit"], "s");
  EXPECT_EQ(p["pixel_width"]["unit"], "um");
  EXPECT_EQ(p["frame_time"]["unit"], "s");
  for (const char *name : {"camera_model", "camera_serial", "camera_type", "pixel_width",
                           "pixel_height", "readout_time", "frame_time", "acquisition_start"}) {
    EXPECT_EQ(p[name]["access"], "ro") << name;
  }
  EXPECT_EQ(p["camera_timestamps"]["value"], "off");
  EXPECT_EQ(p["camera_timestamps"]["allowed"]["values"], json({"on", "off"}));
  // An unanswered parameter is still listed, with null as its value and the status that explains
  // it.
  for (const char *name : {"frame_time", "acquisition_start"}) {
    EXPECT_TRUE(p[name]["value"].is_null()) << name;
    EXPECT_EQ(p[name]["status"], 5331) << "no frame yet: " << p[name];
  }
  // A second model shows that these facts come from the camera chosen and are not fixed in the
  // tool.
  const json ccd = ParamsJson({"--camera", "ccd2048"});
  EXPECT_EQ(ccd["params"]["camera_type"]["value"], "ccd");
  EXPECT_FLOAT_EQ(ccd["params"]["pixel_width"]["value"].get<float>(), 13.5);
}

TEST_F(ToolTest, RefusalQuotesThePluginMessage) {
  // The default trigger source is internal, so forcing a trigger is refused. The plug-in's own
  // sentence must appear beside the status, because it names the setting to change.
  const RunResult r = Run({"--time-scale", "0", "grab", "-n", "1", "--set", "do_force_trigger=1"});
  EXPECT_EQ(r.code, 5) << r;
  EXPECT_THAT(r.err, HasSubstr("plug-in message: The 'trigger_source' must be 'software'.")) << r;
}

// Grabs that time out: each failure with status, meaning and the plug-in's message; the summary
// counts them by status.
struct FailingGrabCase {
  // message is what the plug-in says in this mode; the status and its meaning are the same for
  // both.
  const char *name;
  bool async;
  const char *message;
};

// Puts the case's name into googletest's messages.
void PrintTo(const FailingGrabCase &c, std::ostream *os) { *os << c.name; }

class FailingGrabTest : public ToolTest, public ::testing::WithParamInterface<FailingGrabCase> {};

TEST_P(FailingGrabTest, EachFailureReported) {
  const FailingGrabCase &c = GetParam();
  // At time scale 1 the exposure really lasts 2 s while the wait ends after 1 ms, so every grab
  // times out. A --max-failures of 0 sets no limit, so the second grab is tried although the first
  // failed.
  std::vector<std::string> args = {"--time-scale", "1", "grab", "-n", "2", "--max-failures", "0",
                                   "--set", "exposure=2", "--set", "grab_timeout=1"};
  if (c.async) args.push_back("--async");
  const RunResult r = Run(args);
  // Exit 6 reports failed grabs; the run itself went through to its summary.
  EXPECT_EQ(r.code, 6) << r;
  const std::string status = "status 5322 (waiting for a frame failed or timed out)";
  EXPECT_THAT(r.err, HasSubstr("grab 0 failed: " + status)) << r;
  EXPECT_THAT(r.err, HasSubstr("grab 1 failed: " + status)) << r;
  EXPECT_THAT(r.err, HasSubstr(std::string("plug-in message: ") + c.message)) << r;
  EXPECT_THAT(r.out, ContainsRegex("failed +2: 5322 \\(waiting for a frame failed or timed "
                                   "out\\) x2"))
      << r;
  EXPECT_THAT(r.out, ContainsRegex("grabbed +0 of 2")) << r;
  // The preview is made from a grabbed frame, and here there was none.
  EXPECT_FALSE(fs::exists(dir_ / "emccd-out" / "preview.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Tool, FailingGrabTest,
    ::testing::Values(FailingGrabCase{"sync", false, "Error while waiting for the new grab."},
                      FailingGrabCase{"async", true, "Error during asynchronous grab."}),
    [](const ::testing::TestParamInfo<FailingGrabCase> &info) { return info.param.name; });

TEST_F(ToolTest, FailuresStopAtTheLimit) {
  // The same timing as in the test above, now with a limit: of 50 grabs just 0 and 1 are tried,
  // and a message about grab 2 would mean that the stop came late.
  const RunResult r = Run({"--time-scale", "1", "grab", "-n", "50", "--max-failures", "2",
                           "--set", "exposure=2", "--set", "grab_timeout=1"});
  EXPECT_EQ(r.code, 6) << r;
  EXPECT_THAT(r.err, HasSubstr("stopping after 2 failed grabs")) << r;
  EXPECT_THAT(r.err, Not(HasSubstr("grab 2 failed"))) << r;
}

// The camera takes software triggers only in run till abort; single-scan grabs fail clearly.
TEST_F(ToolTest, SoftwareTriggerOfSingleScansFailsWithTheCamerasRefusal) {
  // With --async the run starts and each trigger is refused by the camera, which counts as a
  // failed grab and gives exit 6.
  const RunResult r = Run({"--time-scale", "10", "grab", "-n", "3", "--async", "--pattern",
                           "--set", "trigger_source=software", "--set", "grab_timeout=2000"});
  EXPECT_EQ(r.code, 6) << r;
  EXPECT_THAT(r.out, ContainsRegex("grabbed +0 of 3")) << r;
  EXPECT_THAT(r.err, HasSubstr("Error in sending the software trigger.")) << r;

  const RunResult sync = Run({"--time-scale", "10", "grab", "-n", "1", "-o", "sync", "--set",
                              "trigger_source=software"});
  // A plain grab with this trigger source is turned down as a usage error, exit 2, and the message
  // names the mode that works. It has an output directory of its own, so files of the first run
  // cannot be the cause.
  EXPECT_EQ(sync.code, 2) << sync;
  EXPECT_THAT(sync.err, HasSubstr("needs --mode stream")) << sync;
}

// A pipelined or running camera refuses its temperature and timing: every frame carries the
// reading made with the camera idle before the run, with its time, and the cycle it gave then.
TEST_F(ToolTest, PipelinedFramesCarryTheReadingsBeforeTheRun) {
  // Both ways of keeping the camera busy between grabs are covered, each writing to a directory
  // named after it.
  for (const char *mode : {"async", "stream"}) {
    SCOPED_TRACE(mode);
    const fs::path out = dir_ / mode;
    const RunResult r = Run({"--time-scale", "10", "grab", "-n", "12", "--mode", mode,
                             "--pattern", "--set", "exposure=0.02", "--tiff", "stack", "-o",
                             out.string(), "--no-preview"});
    ASSERT_EQ(r.code, 0) << r;
    const std::vector<TiffPage> pages = ReadTiff(out / "frames.tif");
    ASSERT_EQ(pages.size(), 12u);
    // The first page is the reference: the others must repeat its time of reading exactly.
    const json first = json::parse(pages[0].description, nullptr, false);
    for (const TiffPage &page : pages) {
      const json d = json::parse(page.description, nullptr, false);
      ASSERT_TRUE(d.is_object()) << page.description;
      SCOPED_TRACE("frame " + d["frame"].dump());
      const json &params = d["params"];
      EXPECT_THAT(params["temperature_status"].get<std::string>(),
                  ContainsRegex("^Temperature (is off|reached|stabilized|not reached|had)"));
      EXPECT_TRUE(params["temperature"].is_number());
      // The reading's time is UTC, marked by the closing Z.
      EXPECT_THAT(d["temperature_read"].get<std::string>(), ContainsRegex("Z$"));
      // The cycle holds the readout besides the exposure of 0.02 s, so it must be longer than
      // that.
      EXPECT_GT(d["kinetic_cycle_s"].get<double>(), 0.02);
      // The same figure stands in two places, the parameter as read and the field in seconds of
      // the record, and is compared in single precision.
      EXPECT_FLOAT_EQ(params["kinetic_cycle"].get<float>(), d["kinetic_cycle_s"].get<float>());
      EXPECT_EQ(params["target_temperature"], "not set (camera default)");
      EXPECT_EQ(d["temperature_read"], first["temperature_read"]) << "the reading before the run";
      EXPECT_TRUE(d.contains("camera_time")) << "the camera times its frames";
    }
  }
}

// Where the camera reads its temperature while it acquires (emccd1024), a pipelined run reads it
// again once a second; a camera without its own frame times (ccd2048) refuses them, and its
// frames carry the host's time alone.
TEST_F(ToolTest, PipelinedRunReadsTheTemperatureWhereTheCameraCan) {
  // A hundred exposures of 10 ms at time scale 1 take at least a second, long enough for the
  // repeated reading to fall within the run. The 32 x 32 region keeps the frames small.
  const RunResult r = Run({"--camera", "emccd1024", "--time-scale", "1", "grab", "-n", "100",
                           "--async", "--pattern", "--set", "exposure=0.01", "--image-width",
                           "32", "--image-height", "32", "--tiff", "stack", "--no-preview"});
  ASSERT_EQ(r.code, 0) << r;
  const std::vector<TiffPage> pages = ReadTiff(dir_ / "emccd-out" / "frames.tif");
  ASSERT_EQ(pages.size(), 100u);
  const json first = json::parse(pages.front().description, nullptr, false);
  const json last = json::parse(pages.back().description, nullptr, false);
  // The times are ISO texts of one format in UTC, so comparing them as strings orders them by
  // time.
  EXPECT_GT(last["temperature_read"].get<std::string>(),
            first["temperature_read"].get<std::string>());
  EXPECT_THAT(last["params"]["temperature_status"].get<std::string>(),
              ContainsRegex("^Temperature (is off|reached|stabilized|not reached|had)"));

  const RunResult ccd = Run({"--camera", "ccd2048", "--time-scale", "0", "grab", "-n", "2",
                             "--async", "--pattern", "--no-preview", "-o", "ccd"});
  ASSERT_EQ(ccd.code, 0) << ccd;
  // Looks at the second frame, which was taken with the pipeline already running. This parse
  // throws on bad JSON, unlike the others, and googletest reports that as a failure.
  const json d = json::parse(ReadTiff(dir_ / "ccd" / "frame_000001.tif")[0].description);
  EXPECT_FALSE(d.contains("camera_time"));
  // The refused option must be recorded as off, so that a reader knows why there is no camera
  // time.
  EXPECT_EQ(d["params"]["camera_timestamps"], "off");
  EXPECT_TRUE(d.contains("time"));
}

// Run till abort: the summary and every frame's description carry the camera's counts.
TEST_F(ToolTest, StreamReportsWhatTheCameraTook) {
  // The summary gets an absolute path outside emccd-out, so it does not mix with the files of the
  // run.
  const RunResult r = Run({"--time-scale", "0", "grab", "-n", "4", "--mode", "stream",
                           "--pattern", "--summary-json", (dir_ / "summary.json").string()});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_THAT(r.out, ContainsRegex("grabbed +4 of 4 frames \\(stream")) << r;
  EXPECT_THAT(r.out, ContainsRegex("camera +acquired 4, delivered 4, skipped 0, lost 0; last "
                                   "frame index 4; kinetic cycle [0-9.]+ ms"))
      << r;
  // Files count from 0 and the camera from 1: frame_000002.tif is the third frame, so its frame
  // index and the number delivered are both 3.
  const std::vector<TiffPage> pages = ReadTiff(dir_ / "emccd-out" / "frame_000002.tif");
  ASSERT_EQ(pages.size(), 1u);
  const json d = json::parse(pages[0].description, nullptr, false);
  EXPECT_EQ(d["mode"], "stream");
  EXPECT_EQ(d["params"]["acquisition_mode"], "run_till_abort");
  EXPECT_EQ(d["params"]["frame_index"], 3);
  EXPECT_EQ(d["camera_frame_index"], 3) << "the frame record carries the counts";
  EXPECT_EQ(d["delivered"], 3);
  EXPECT_EQ(d["skipped"], 0);
  EXPECT_EQ(d["lost"], 0);
  // A lower bound only, because the camera keeps running and may already have taken more frames
  // than were delivered.
  EXPECT_GE(d["acquired"].get<int>(), 3);
  EXPECT_GT(d["kinetic_cycle_s"].get<double>(), 0);
  std::ifstream summary_file(dir_ / "summary.json");
  const json summary = json::parse(summary_file, nullptr, false);
  EXPECT_EQ(summary["mode"], "stream");
  EXPECT_EQ(summary["camera"]["delivered"], 4);
  EXPECT_EQ(summary["camera"]["frame_index"], 4);
  EXPECT_EQ(summary["camera"]["lost"], 0);

  // With software triggers the camera exposes just when told to, so the number acquired is exactly
  // the three frames asked for, even in stream mode.
  const RunResult triggered = Run({"--time-scale", "10", "grab", "-n", "3", "--mode", "stream",
                                   "--pattern", "--set", "trigger_source=software", "--set",
                                   "grab_timeout=2000", "-o", "triggered"});
  ASSERT_EQ(triggered.code, 0) << triggered;
  EXPECT_THAT(triggered.out, ContainsRegex("camera +acquired 3, delivered 3")) << triggered;
}

// A camera that runs on after the last grab: the frames it took meanwhile are counted too.
TEST_F(ToolTest, StreamSummaryCountsAddUp) {
  // A fast clock and a stack's completion leave the camera cycles to run on before the counts.
  const RunResult r = Run({"--time-scale", "50", "grab", "-n", "30", "--mode", "stream",
                           "--pattern", "--format", "ome-tiff", "--set", "exposure=0.002",
                           "--summary-json", (dir_ / "summary.json").string()});
  ASSERT_EQ(r.code, 0) << r;
  std::ifstream summary_file(dir_ / "summary.json");
  // The camera's own block of the summary, read after the run has ended and its counts are final.
  const json camera = json::parse(summary_file, nullptr, false)["camera"];
  EXPECT_EQ(camera["delivered"], 30);
  // Every frame the camera took must be accounted for once, as delivered, skipped or lost. The
  // number acquired itself varies with the speed of the machine, so the sum is tested and not a
  // fixed figure.
  EXPECT_EQ(camera["acquired"].get<int>(), camera["delivered"].get<int>() +
                                               camera["skipped"].get<int>() +
                                               camera["lost"].get<int>())
      << camera.dump();
}

// A kinetic series: the camera takes its frames and stops by itself, so it took no more than
// the tool delivered, on a clock fast enough that the camera outruns the writes.
TEST_F(ToolTest, SeriesTakesItsFramesAndTheCameraStops) {
  // A frame period of 0.02 s at time scale 20 means a new frame every millisecond.
  const RunResult r = Run({"--time-scale", "20", "grab", "--mode", "series", "-n", "50",
                           "--pattern", "--set", "frame_period=0.02", "--summary-json",
                           (dir_ / "summary.json").string()});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_THAT(r.out, ContainsRegex("grabbed +50 of 50 frames \\(series")) << r;
  std::ifstream summary_file(dir_ / "summary.json");
  const json camera = json::parse(summary_file, nullptr, false)["camera"];
  // Exact, unlike in stream mode: the series is programmed for 50 frames, and any more would show
  // that the camera ran on.
  EXPECT_EQ(camera["acquired"], 50) << camera.dump();
  EXPECT_EQ(camera["delivered"], 50) << camera.dump();
  EXPECT_EQ(camera["frame_index"], 50) << camera.dump();
  // Frame 49 is the last of the 50 and must exist with its full description.
  const std::vector<TiffPage> pages = ReadTiff(dir_ / "emccd-out" / "frame_000049.tif");
  ASSERT_EQ(pages.size(), 1u);
  const json d = json::parse(pages[0].description, nullptr, false);
  EXPECT_EQ(d["params"]["acquisition_mode"], "kinetic_series");
  EXPECT_EQ(d["params"]["number_kinetics"], 50);

  // Series mode and --async are two answers to the same question, so giving both is a usage error.
  const RunResult both = Run({"--time-scale", "0", "grab", "--mode", "series", "--async"});
  EXPECT_EQ(both.code, 2) << both;
}

// Accumulation is two settings away: each frame sums its exposures, one frame a scan.
TEST_F(ToolTest, AccumulateSettingsGrabSummedFrames) {
  // -n counts the summed frames: three scans of four exposures give three files, and the camera's
  // counts below are 3 as well, not 12.
  const RunResult r = Run({"--time-scale", "0", "grab", "-n", "3", "--pattern", "--set",
                           "acquisition_mode=accumulate", "--set", "number_accumulations=4",
                           "--summary-json", (dir_ / "summary.json").string()});
  ASSERT_EQ(r.code, 0) << r;
  std::ifstream summary_file(dir_ / "summary.json");
  const json camera = json::parse(summary_file, nullptr, false)["camera"];
  EXPECT_EQ(camera["acquired"], 3) << camera.dump();
  EXPECT_EQ(camera["delivered"], 3) << camera.dump();
  const std::vector<TiffPage> pages = ReadTiff(dir_ / "emccd-out" / "frame_000000.tif");
  ASSERT_EQ(pages.size(), 1u);
  // The index below relies on rows of 512 pixels. Each of the four exposures gives 5 + 14 = 19 at
  // that place, so the sum is 76: the pattern stays the same within one scan.
  ASSERT_EQ(pages[0].width, 512u);
  // The pattern's sensor pixel (5, 7) of the first acquisition is 5 + 2 * 7.
  EXPECT_EQ(pages[0].pixels[7 * 512 + 5], 4 * 19);
  const json d = json::parse(pages[0].description, nullptr, false);
  EXPECT_EQ(d["params"]["acquisition_mode"], "accumulate");
  EXPECT_EQ(d["params"]["number_accumulations"], 4);

  // A new process starts from the defaults, so the number of accumulations is back at 1.
  const json p = ParamsJson({})["params"];
  EXPECT_EQ(p["accumulation_cycle"]["unit"], "s");
  EXPECT_EQ(p["accumulation_cycle"]["allowed"]["min"], 0);
  EXPECT_EQ(p["number_accumulations"]["allowed"]["min"], 1);
  EXPECT_EQ(p["number_accumulations"]["value"], 1);
}

// Two runs never share a directory: the second is refused, or clears the first with
// --overwrite, which leaves files that are not the tool's alone.
TEST_F(ToolTest, AnotherRunsFilesRefusedUnlessOverwritten) {
  const fs::path out = dir_ / "emccd-out";
  // Binning by 2 makes this run's frames 256 wide, which later tells them from those of the second
  // run at 512.
  const RunResult first = Run({"--time-scale", "0", "grab", "--pattern", "-n", "20", "--set",
                               "binning=2"});
  ASSERT_EQ(first.code, 0) << first;
  // The user's own files, some named much like the tool's.
  const std::vector<std::string> users = {"notes.txt", "frames.txt", "frame_notes.md",
                                          "frame_12.tif", "frames.tif.bak", "preview.png.old",
                                          "frame_000001.png", "summary.json"};
  // Each name misses the tool's pattern by a detail: frame_12.tif has too few digits,
  // frame_000001.png the wrong ending, frames.tif.bak something after it. Their contents are
  // compared at the end, so a file that was rewritten would show as well.
  for (const std::string &name : users) std::ofstream(out / name) << "the user's own file\n";
  // An unfinished file does have the tool's own name, so it counts as one of the earlier run's
  // files and must go with them.
  std::ofstream(out / "frame_000003.tif.part") << "left by a crash";

  const RunResult refused = Run({"--time-scale", "0", "grab", "--pattern", "-n", "2"});
  // Exit 8 covers an output place that cannot be used. The 22 files in the message are 20 frames,
  // the preview and the leftover .part file.
  EXPECT_EQ(refused.code, 8) << refused;
  EXPECT_THAT(refused.err, HasSubstr("holds the files of another run (22, frame_000000.tif ... "
                                     "preview.png): --overwrite replaces them"))
      << refused;
  EXPECT_EQ(ReadTiff(out / "frame_000019.tif").size(), 1u) << "nothing removed";
  EXPECT_THAT(refused.out, Not(HasSubstr("grabbed"))) << "refused before the camera opens";

  const RunResult second = Run({"--time-scale", "0", "grab", "--pattern", "-n", "2",
                                "--overwrite"});
  ASSERT_EQ(second.code, 0) << second;
  // The directory is compared as a whole, sorted because directory_iterator gives no particular
  // order. So a frame left from the first run is noticed just as a missing file is.
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(out)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = users;
  // Of the tool's files only the second run's two frames and preview may remain; frames 2 to 19
  // and the .part file are gone.
  expected.insert(expected.end(), {"frame_000000.tif", "frame_000001.tif", "preview.png"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected) << "the user's files stay";
  for (const std::string &name : users) {
    EXPECT_EQ(ReadFile(out / name), "the user's own file\n") << name;
  }
  for (const char *name : {"frame_000000.tif", "frame_000001.tif"}) {
    const std::vector<TiffPage> pages = ReadTiff(out / name);
    ASSERT_EQ(pages.size(), 1u) << name;
    // A width of 256 would mean that a file of the first run had survived under the same name.
    EXPECT_EQ(pages[0].width, 512u) << name << ": this run's frames only";
  }

  // The stack of one run and the frames of another do not mix either.
  const RunResult stack = Run({"--time-scale", "0", "grab", "-n", "2", "--tiff", "stack"});
  // A stack would be called frames.tif and clash with none of the names there; it is refused all
  // the same.
  EXPECT_EQ(stack.code, 8) << stack;
  const RunResult none = Run({"--time-scale", "0", "grab", "-n", "1", "--tiff", "none",
                              "--no-preview"});
  EXPECT_EQ(none.code, 0) << "a run that writes nothing needs no directory\n" << none;
}

// Every file in the output directory opens as a complete TIFF and none is left unfinished;
// returns the number of frames they hold.
size_t CompleteFrames(const fs::path &out) {
  // Besides counting, it checks through EXPECT, so a test may call it for the checks alone and
  // ignore the result.
  size_t frames = 0;
  for (const auto &entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    // Applies to every name in the directory, not just to TIFF files, because other outputs may
    // have a .part name as well.
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    // The size is tested first, since compare would throw for a start position beyond the end of a
    // short name.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tif") != 0) continue;
    const std::vector<TiffPage> pages = ReadTiff(entry.path());
    EXPECT_FALSE(pages.empty()) << name;
    // ReadTiff fills pixels just for 16-bit pages with one sample, so a page of another layout
    // would have size 0 and fail here.
    for (const TiffPage &p : pages) EXPECT_EQ(p.pixels.size(), size_t(p.width) * p.height);
    frames += pages.size();
  }
  return frames;
}

// One signal: the frame in progress is finished, the camera closed, the summary written, and
// the exit status says which signal it was.
TEST_F(ToolTest, SignalStopsAfterTheCurrentFrame) {
  // code is the status expected for the signal; layout is the value for --tiff, so that single
  // files and a stack are both interrupted.
  struct Case {
    int signal;
    const char *name;
    int code;
    const char *layout;
  };
  // The statuses follow the shell's rule of 128 plus the signal number: SIGINT is 2, SIGTERM 15
  // and SIGHUP 1.
  for (const Case c : {Case{SIGINT, "SIGINT", 130, "frames"}, Case{SIGTERM, "SIGTERM", 143, "stack"},
                       Case{SIGHUP, "SIGHUP", 129, "frames"}}) {
    SCOPED_TRACE(c.name);
    const std::string out = std::string("run-") + c.name;
    // 100000 exposures of 20 ms would take over half an hour, so the run cannot end by itself
    // before the signal arrives.
    const pid_t pid = Spawn({"--time-scale", "1", "grab", "--pattern", "-n", "100000", "-o", out,
                             "--tiff", c.layout, "--set", "exposure=0.02", "--summary-json",
                             out + ".json"});
    ASSERT_GT(pid, 0);
    // Frames have been written before the signal; a stack exists from the start, so it gets
    // time for a few pages.
    const fs::path dir = dir_ / out;
    // The stack is looked for under both names, since it is renamed when complete. Its presence
    // says nothing about pages in it, hence the pause of a second, some dozens of exposures.
    if (std::string(c.layout) == "stack") {
      EXPECT_TRUE(WaitForFile({dir / "frames.tif", dir / "frames.tif.part"},
                              std::chrono::seconds(20)));
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } else {
      // The third frame's file shows that at least two before it are finished.
      EXPECT_TRUE(WaitForFile({dir / "frame_000002.tif"}, std::chrono::seconds(20)));
    }
    kill(pid, c.signal);
    // The limit is generous against an exposure of 20 ms; a tool that ignores the signal is killed
    // there and gives -1.
    const int code = WaitExit(pid, std::chrono::seconds(20));
    const std::string stdout_text = ReadFile(dir_ / "out.txt");
    const std::string stderr_text = ReadFile(dir_ / "err.txt");
    EXPECT_EQ(code, c.code) << stdout_text << stderr_text;
    EXPECT_THAT(stdout_text, ContainsRegex(std::string("grabbed +[0-9]+ of 100000 frames \\(sync\\), "
                                                       "stopped by ") + c.name))
        << stdout_text << stderr_text;
    EXPECT_THAT(stderr_text, HasSubstr(std::string(c.name) + ": stopping after the current frame"));
    EXPECT_TRUE(fs::exists(dir_ / out / "preview.png")) << "the run ends as usual";
    // Counts what is really on disk, then holds both the printed summary and the JSON to that
    // number. How many frames there are depends on the moment of the signal.
    const size_t frames = CompleteFrames(dir_ / out);
    EXPECT_THAT(stdout_text, HasSubstr("written     " + std::to_string(frames) + " "))
        << "the summary counts the frames on disk\n" << stdout_text;
    const json summary = json::parse(ReadFile(dir_ / (out + ".json")), nullptr, false);
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary["stopped_by"], c.name);
    EXPECT_EQ(summary["exit_code"], c.code);
    EXPECT_EQ(summary["written"]["frames"], frames);
  }
}

// A second signal does not wait for the exposure: the grab's wait is cancelled, the plug-in
// aborts the exposure, and the run ends as usual (camera closed, summary written) with the first
// signal's status, its files complete.
TEST_F(ToolTest, SecondSignalAbortsTheExposure) {
  // An asynchronous and a synchronous grab wait in different calls of the plug-in, so the abort is
  // tried on both.
  for (const bool async : {true, false}) {
    SCOPED_TRACE(async ? "async" : "sync");
    const std::string out = async ? "async" : "sync";
    std::vector<std::string> args = {"--time-scale", "1", "grab", "--pattern", "-n", "3",
                                     "-o", out, "--set", "exposure=600"};
    // 10000000 ms is far above the exposure of 600 s, so the age of the frame plays no part in
    // this test.
    if (async) args.insert(args.end(), {"--async", "--max-delay", "10000000"});
    const pid_t pid = Spawn(args);
    ASSERT_GT(pid, 0);
    // Time for the tool to start and begin its exposure, so that the signals meet a grab in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGINT);
    // Two different signals with a pause between them: the first must be taken in before the
    // second arrives, and the messages then show which of them did what.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGTERM);
    // Far below the 600 s the exposure would take.
    const int code = WaitExit(pid, std::chrono::seconds(30));
    const std::string stdout_text = ReadFile(dir_ / "out.txt");
    const std::string stderr_text = ReadFile(dir_ / "err.txt");
    // 130 belongs to SIGINT, the first signal, although SIGTERM is the one that aborted the frame.
    EXPECT_EQ(code, 130) << stdout_text << stderr_text;
    EXPECT_THAT(stderr_text, HasSubstr("SIGTERM: aborting the current frame")) << stderr_text;
    const std::string mode = async ? "async, max delay 10000000 ms" : "sync";
    EXPECT_THAT(stdout_text, HasSubstr("0 of 3 frames (" + mode + "), stopped by SIGINT, the frame "
                                       "in progress aborted"))
        << stdout_text << stderr_text;
    // A frame aborted on request is not a failed grab and must not be reported as one.
    EXPECT_THAT(stderr_text, Not(HasSubstr("grab 0 failed"))) << stderr_text;
    EXPECT_THAT(stderr_text, Not(HasSubstr("exiting at once"))) << stderr_text;
    // Called for its checks: even an aborted run leaves no .part file and no broken TIFF.
    CompleteFrames(dir_ / out);
  }
}

// The summary as JSON holds the figures the printed summary shows.
TEST_F(ToolTest, SummaryJsonHoldsEveryFigure) {
  // The summary's path is relative and so lies in the scratch directory, where the tool runs.
  const RunResult ok = Run({"--time-scale", "0", "grab", "--pattern", "-n", "4", "--set",
                            "binning=2", "--summary-json", "ok.json"});
  ASSERT_EQ(ok.code, 0) << ok;
  const json j = json::parse(ReadFile(dir_ / "ok.json"), nullptr, false);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["requested"], 4);
  EXPECT_EQ(j["grabbed"], 4);
  EXPECT_EQ(j["failed"], 0);
  EXPECT_EQ(j["mode"], "sync");
  EXPECT_EQ(j["exit_code"], 0);
  EXPECT_TRUE(j["stopped_by"].is_null());
  // Binning by 2 reduces the 512 x 512 sensor to 256 x 256.
  EXPECT_EQ(j["image"], json({{"width", 256}, {"height", 256}, {"bits", 16}}));
  EXPECT_EQ(j["written"]["frames"], 4);
  // The paths appear as the user would type them, relative to where the tool was started.
  EXPECT_EQ(j["written"]["description"],
            "4 files emccd-out/frame_000000.tif ... emccd-out/frame_000003.tif");
  EXPECT_EQ(j["preview"], "emccd-out/preview.png");
  for (const char *figure : {"min", "median", "p99", "max"}) {
    EXPECT_TRUE(j["latency_ms"][figure].is_number()) << figure;
  }
  // Ties the two forms of the summary together: the JSON number, rounded to two decimals, must be
  // the one printed.
  EXPECT_THAT(ok.out, HasSubstr("rate        " + Fixed2(j["rate_fps"].get<double>()) + " frames/s"))
      << ok;

  // The second run covers the figures of failure, with an exposure of 2 s that a timeout of 1 ms
  // cannot wait for.
  const RunResult failing = Run({"--time-scale", "1", "grab", "-n", "2", "--max-failures", "0",
                                 "--set", "exposure=2", "--set", "grab_timeout=1", "-o", "f",
                                 "--summary-json", "f.json", "--async"});
  EXPECT_EQ(failing.code, 6) << failing;
  const json f = json::parse(ReadFile(dir_ / "f.json"), nullptr, false);
  ASSERT_TRUE(f.is_object());
  EXPECT_EQ(f["grabbed"], 0);
  EXPECT_EQ(f["failed"], 2);
  // Two cycles of a little over 2 s come to less than 5000 ms, so the lower limit of the default
  // applies.
  EXPECT_EQ(f["max_delay_ms"], 5000);
  // Failures are grouped by status: two grabs with the same cause make one entry with count 2.
  EXPECT_EQ(f["failures"], json::parse(R"([{"status": 5322, "count": 2,
      "meaning": "waiting for a frame failed or timed out"}])"));
  // With no frame grabbed there is no latency, and null says so where a 0 would look like a
  // measurement.
  EXPECT_TRUE(f["latency_ms"].is_null());
  EXPECT_EQ(f["exit_code"], 6);
  // The summary is written under a temporary name as well, and that name must be gone.
  EXPECT_FALSE(fs::exists(dir_ / "f.json.part"));
}

TEST_F(ToolTest, SignalStopsCooling) {
  // At this time scale the simulated camera cools so slowly that -60 is not reached during the
  // test, and the limit of 600 s is far away too: the signal is what ends the watch.
  const pid_t pid = Spawn({"--time-scale", "0.001", "cool", "--target", "-60", "--timeout", "600",
                           "--interval", "0.1"});
  ASSERT_GT(pid, 0);
  // The child creates out.txt itself before it starts the tool, so the file shows only that the
  // child is running. The pause after it gives the tool time to begin watching.
  EXPECT_TRUE(WaitForFile({dir_ / "out.txt"}, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGTERM);
  const int code = WaitExit(pid, std::chrono::seconds(20));
  const std::string stdout_text = ReadFile(dir_ / "out.txt");
  const std::string stderr_text = ReadFile(dir_ / "err.txt");
  EXPECT_EQ(code, 143) << stdout_text << stderr_text;
  EXPECT_THAT(stdout_text, HasSubstr("stopped by SIGTERM")) << stdout_text;
  EXPECT_THAT(stderr_text, HasSubstr("SIGTERM: stopping the cooling watch")) << stderr_text;
  // The message for a signal depends on the command, so the words used for a grab must not appear
  // here.
  EXPECT_THAT(stderr_text, Not(HasSubstr("frame"))) << "cooling takes no frames\n" << stderr_text;
}

// Settings that make every grab fail or cost two exposures are said before the run.
TEST_F(ToolTest, TimingThatCannotWorkIsSaidBeforeTheRun) {
  const RunResult slow = Run({"--time-scale", "100", "grab", "-n", "2", "--async", "--set",
                              "exposure=6", "-o", "slow"});
  EXPECT_EQ(slow.code, 0) << slow;
  EXPECT_THAT(slow.err, Not(HasSubstr("warning")))
      << "at time scale 100 the 6 s exposure lasts 60 ms\n" << slow;
  // The exposure of 2 s lasts 200 ms at time scale 10, longer than the 100 ms a frame may be old.
  // The run works but exposes twice, so it is a warning with exit 0.
  const RunResult stale = Run({"--time-scale", "10", "grab", "-n", "1", "--async", "--set",
                               "exposure=2", "--max-delay", "100", "-o", "stale"});
  EXPECT_EQ(stale.code, 0) << stale;
  EXPECT_THAT(stale.err, ContainsRegex("warning: --async: the kinetic cycle \\([0-9]+ ms\\) "
                                       "exceeds --max-delay 100 ms.*two exposures"))
      << stale;
  // At time scale 1 the cycle is a little over 2000 ms, which the pattern 2[0-9]{3} allows for,
  // against a wait of 1 ms. The warning comes first and the failed grab then gives exit 6.
  const RunResult timeout = Run({"--time-scale", "1", "grab", "-n", "1", "--max-failures", "1",
                                 "--set", "exposure=2", "--set", "grab_timeout=1", "-o", "t"});
  EXPECT_EQ(timeout.code, 6) << timeout;
  EXPECT_THAT(timeout.err, ContainsRegex("warning: grab_timeout 1 ms is shorter than the kinetic "
                                         "cycle \\(2[0-9]{3} ms\\): every grab will time out"))
      << timeout;
  // The counterpart: 0.1 s lasts 10 ms here, every limit holds, and the tool must stay quiet.
  const RunResult fine = Run({"--time-scale", "10", "grab", "-n", "2", "--async", "--set",
                              "exposure=0.1", "-o", "fine"});
  EXPECT_EQ(fine.code, 0) << fine;
  EXPECT_THAT(fine.err, Not(HasSubstr("warning"))) << fine;
}

// Without a terminal progress is a line a second with rate, elapsed time and ETA.
TEST_F(ToolTest, ProgressLinesWithElapsedAndEta) {
  const RunResult r = Run({"--time-scale", "1", "grab", "--pattern", "-n", "25", "--set",
                           "exposure=0.1", "--tiff", "none"});
  ASSERT_EQ(r.code, 0) << r;
  // The whole line is matched up to its newline, so a progress display that overwrites itself
  // would not be counted.
  const std::regex line("grab: [0-9]+/25 frames  [0-9.]+ frames/s  elapsed [0-9]+:[0-9]{2}  "
                        "ETA [0-9]+:[0-9]{2}\n");
  // The distance between the two iterators is the number of progress lines in stderr.
  const auto lines = std::distance(std::sregex_iterator(r.err.begin(), r.err.end(), line),
                                   std::sregex_iterator());
  // About 2.5 s: a line after each second and the last one.
  EXPECT_GE(lines, 2) << r;
  // The upper limit leaves room for a slow machine and still notices a line for each of the 25
  // frames.
  EXPECT_LE(lines, 5) << r;
  EXPECT_THAT(r.err, HasSubstr("grab: 25/25 frames")) << r;
  EXPECT_THAT(r.out, ContainsRegex("image +512 x 512 pixels, 16 bits, no frame files "
                                   "\\(--tiff none\\)\n"))
      << r;
  EXPECT_THAT(r.out, Not(HasSubstr("TIFF"))) << "nothing was written as TIFF\n" << r;
}

TEST_F(ToolTest, UnwritableOutputEndsWithItsExitCode) {
  // No directory can be made under /proc, not even by root, so the test works for any user.
  const RunResult r = Run({"--time-scale", "0", "grab", "-n", "1", "-o", "/proc/emccd-out"});
  EXPECT_EQ(r.code, 8) << r;
  EXPECT_THAT(r.err, HasSubstr("cannot create output directory /proc/emccd-out")) << r;
}

TEST_F(ToolTest, RefusedOpenNamesItsStatus) {
  // status is the text after "status " in the error, a number and the start of its meaning.
  struct Case {
    std::vector<std::string> args;
    const char *status;
  };
  // These options are part of opening the camera, so a bad value ends the run with exit 4; the
  // same kind of mistake in a --set comes later and gives 5.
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
  // A line of the host's trace for one grab. It must show up with --trace and be absent without
  // it.
  const std::string grab_text = "GrabImg (proc_id, fginst, &readBuffer)";
  const RunResult traced = Run({"--trace", "--time-scale", "0", "grab", "-n", "1", "--pattern"});
  ASSERT_EQ(traced.code, 0) << traced;
  EXPECT_THAT(traced.err, HasSubstr(grab_text)) << traced;
  // Needs a directory of its own, since emccd-out now holds the first run's files and a second run
  // there would be refused.
  const RunResult plain = Run({"--time-scale", "0", "grab", "-n", "1", "--pattern", "-o", "plain"});
  ASSERT_EQ(plain.code, 0) << plain;
  EXPECT_THAT(plain.err, Not(HasSubstr(grab_text))) << plain;
}

TEST_F(ToolTest, CoolFollowsTheTemperature) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char *text;
  };
  // The three ways a cooling run can end without an error or a signal: the target is reached, the
  // time runs out with exit 7, or the cooler is merely switched off. At time scale 0.001 the
  // camera has no chance to reach -60 within a second.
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
  // A target the camera cannot take is refused like any other setting, with exit 5, before any
  // waiting.
  const RunResult refused = Run({"--time-scale", "0", "cool", "--target", "1000"});
  EXPECT_EQ(refused.code, 5) << refused;
  EXPECT_THAT(refused.err, HasSubstr("status 5326 (parameter value out of range)")) << refused;
}

// Numbers are checked with readable limits, and nan is refused wherever a number is read.
TEST_F(ToolTest, NumbersCheckedWithReadableLimits) {
  // text is the part of the message that names the option, repeats the value as typed and states
  // the limit.
  struct Case {
    std::vector<std::string> args;
    const char *text;
  };
  const std::vector<Case> cases = {
      {{"grab", "-n", "0"}, "--count: '0' is not 1 or more"},
      {{"grab", "-n", "-3"}, "--count: '-3' is not 1 or more"},
      {{"grab", "--max-delay", "nan"}, "--max-delay: 'nan' is not a finite number"},
      {{"grab", "--max-delay", "-1"}, "--max-delay: '-1' is not 0 or more"},
      {{"grab", "--max-failures", "-1"}, "--max-failures: '-1' is not 0 or more"},
      {{"grab", "--magnification", "0"}, "--magnification: '0' is not above 0"},
      {{"grab", "--magnification", "inf"}, "--magnification: 'inf' is not a finite number"},
      {{"--time-scale", "nan", "info"}, "--time-scale: 'nan' is not a finite number"},
      {{"--time-scale", "-1", "info"}, "--time-scale: '-1' is not 0 or more"},
      {{"cool", "--target", "nan"}, "--target: 'nan' is not a finite number"},
      {{"cool", "--target", "-20", "--interval", "0"}, "--interval: '0' is not above 0"},
      {{"cool", "--target", "-20", "--timeout", "inf"}, "--timeout: 'inf' is not a finite number"},
      {{"--time-scale", "0", "grab", "--set", "exposure=nan"}, "nan is not a finite number"},
      {{"--time-scale", "0", "params", "--set", "target_temperature=-inf"},
       "-inf is not a finite number"},
  };
  for (const Case &c : cases) {
    const RunResult r = Run(c.args);
    // All of these are usage errors with the same exit 2, including the bad numbers inside --set,
    // which are caught before the plug-in sees them.
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_THAT(r.err, HasSubstr(c.text)) << r;
    // 179769 are the leading digits of the largest double. Written out in full it would run to
    // over 300 digits and hide the message.
    EXPECT_THAT(r.err, Not(HasSubstr("179769"))) << "no limits of double in full\n" << r;
  }
  // The device number is well formed, so it can be judged only against the list the plug-in gives.
  const RunResult device = Run({"--time-scale", "0", "grab", "-n", "1", "--device", "7"});
  EXPECT_EQ(device.code, 2) << device;
  EXPECT_THAT(device.err, HasSubstr("--device 7 is not one the plug-in lists: 0, 1, 2, 3"))
      << device;
  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.code, 0) << version;
  // The name depends on which of the two builds is under test, hence the optional -mt.
  EXPECT_THAT(version.out, ContainsRegex("^emccd-acq(-mt)? [0-9]+\\.[0-9]+")) << version;
}

// A bad camera choice ends the run, through the option or the environment, and says where.
TEST_F(ToolTest, BadCameraModelIsAnErrorNamingFileLineAndKey) {
  const fs::path model = dir_ / "bad.model";
  // The wrong entry stands on the third line, after a comment line that must be counted too; that
  // is the 3 in the expected message.
  std::ofstream(model) << "base = emccd512\n# sensor\nwidth = 10x\n";
  const std::string where = model.string() + ":3: key width: bad value '10x'";
  const RunResult option = Run({"--camera", model.string(), "info"});
  EXPECT_EQ(option.code, 3) << option;
  EXPECT_THAT(option.err, HasSubstr(where)) << option;
  // The same file through the environment: the message must also name the variable, since nothing
  // on the command line points to it.
  const RunResult env = Run({"info"}, kTool, {"ATMCD_SIM_CAMERA=" + model.string()});
  EXPECT_EQ(env.code, 3) << env;
  EXPECT_THAT(env.err, HasSubstr("error: ATMCD_SIM_CAMERA=" + model.string() + ": " + where))
      << env;
  // A name that is neither built in nor a file gets the list of the names that would work.
  const RunResult name = Run({"info"}, kTool, {"ATMCD_SIM_CAMERA=emccd9"});
  EXPECT_EQ(name.code, 3) << name;
  EXPECT_THAT(name.err, HasSubstr("unknown camera model (built in: emccd512 emccd1024 ccd2048"))
      << name;
  const RunResult scale = Run({"info"}, kTool, {"ATMCD_SIM_TIME_SCALE=nan"});
  EXPECT_EQ(scale.code, 3) << scale;
  EXPECT_THAT(scale.err, HasSubstr("ATMCD_SIM_TIME_SCALE=nan is not a time scale")) << scale;
  // The good case shows that the variable reaches the tool and is used; otherwise the refusals
  // above could have another cause.
  const RunResult good = Run({"--time-scale", "0", "params", "--json"}, kTool,
                             {"ATMCD_SIM_CAMERA=ccd2048"});
  EXPECT_EQ(good.code, 0) << good;
  EXPECT_THAT(good.out, HasSubstr("\"width_max\": 2048")) << good;
}

TEST_F(ToolTest, UsageErrorsAndHelp) {
  // In order: no command, an unknown one, a setting without a value, an unknown layout, cooling
  // without a target, cooling with two contradictory requests, and a negative time scale.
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
  // 5000 is the default limit in ms for the age of a frame, which the help must state.
  EXPECT_THAT(grab_help.out, HasSubstr("5000")) << grab_help;
}

// Refused before the camera opens: nothing is opened (the trace shows no board record), nothing
// created; a setting the plug-in would take but the tool knows is wrong is refused before it is
// sent.
TEST_F(ToolTest, RefusalsWithTheirExitCodesAndMessages) {
  // opens defaults to false, so just the case that gets as far as the camera has to say so.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char *message;
    bool opens = false;  // refused after the camera opened, before any setting or grab
  };
  // An ordinary file in the place where one case asks for its output directory.
  std::ofstream(dir_ / "file.txt") << "not a folder\n";
  const std::vector<Case> cases = {
      {{"grab", "--pixel-size", "nan"}, 2, "--pixel-size: 'nan' is not a finite number"},
      {{"grab", "--pixel-size", "inf"}, 2, "--pixel-size: 'inf' is not a finite number"},
      {{"grab", "--pixel-size", "0"}, 2, "--pixel-size: '0' is not above 0"},
      {{"grab", "--async", "--mode", "sync"}, 2,
       "--async and --mode sync: they contradict each other: give one of them"},
      {{"grab", "--mode", "stream", "--async"}, 2,
       "--async and --mode stream: --mode stream grabs asynchronously already"},
      {{"grab", "--set", "exposure=0x10"}, 2,
       "setting 'exposure=0x10': 0x10 is not a plain decimal number"},
      {{"grab", "--set", "exposure=0.5s"}, 2, "0.5s is not a plain decimal number"},
      {{"params", "--set", "preamp_gain=2,4"}, 2, "2,4 is not a plain decimal number"},
      {{"grab", "--resolution", "third"}, 2,
       "--resolution: 'third' is not full, half, quarter or a factor 1 to 4"},
      {{"grab", "--summary-json", "no-such-folder/s.json"}, 8,
       "--summary-json no-such-folder/s.json: folder no-such-folder does not exist"},
      {{"grab", "--summary-json", "."}, 8, "--summary-json . is a directory"},
      {{"grab", "-o", "file.txt"}, 8, "cannot create output directory file.txt"},
      {{"grab", "--set", "grab_timeout=-2"}, 5,
       "setting grab_timeout=-2 refused: -2 is outside the range -1 or more (-1: no limit) ms",
       true},
  };
  for (const Case &c : cases) {
    // The trace is switched on for every case because it is the evidence for whether the camera
    // was opened.
    std::vector<std::string> args = {"--trace", "--time-scale", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.code, c.code) << r;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << r;
    // The trace mentions the board record when the camera is opened, so finding that text must
    // agree with opens in both directions.
    EXPECT_EQ(r.err.find("sizeof(BoardInfo)") != std::string::npos, c.opens)
        << "the camera " << (c.opens ? "opens" : "stays closed") << "\n" << r;
    EXPECT_THAT(r.out, Not(HasSubstr("grabbed"))) << r;
    if (!c.opens) {
      // All cases share the scratch directory, so a folder made by any of them would be noticed.
      // The one case that opens the camera comes last and cannot disturb the others.
      EXPECT_FALSE(fs::exists(dir_ / "emccd-out")) << "nothing created\n" << r;
    }
  }
}

// A folder the tool cannot write in is refused before the camera opens; so is a summary file
// there.
TEST_F(ToolTest, ReadOnlyFolderAtTheStartIsRefused) {
  std::string reason;
  // Needs a tool that folder permissions really stop; where that cannot be had, the test is
  // skipped with the reason instead of failing.
  if (!CanRunUnprivileged(&reason)) GTEST_SKIP() << reason;
  ASSERT_EQ(mkdir((dir_ / "ro").c_str(), 0555), 0);
  // mkdir's mode is reduced by the umask, while chmod sets exactly 0555: everyone may enter and
  // list the folder, and no one but root may write in it.
  chmod((dir_ / "ro").c_str(), 0555);
  const RunResult out = Run({"--trace", "--time-scale", "0", "grab", "-n", "1", "-o", "ro"},
                            kTool, {}, true);
  EXPECT_EQ(out.code, 8) << out;
  EXPECT_THAT(out.err, HasSubstr("error: cannot write in output directory ro: Permission denied"))
      << out;
  EXPECT_THAT(out.err, Not(HasSubstr("sizeof(BoardInfo)"))) << "the camera stays closed\n" << out;
  // The output directory is a good one here, so the refusal can come only from the summary's
  // folder.
  const RunResult summary = Run({"--trace", "--time-scale", "0", "grab", "-n", "1", "-o", "rw",
                                 "--summary-json", "ro/summary.json"},
                                kTool, {}, true);
  EXPECT_EQ(summary.code, 8) << summary;
  EXPECT_THAT(summary.err, HasSubstr("--summary-json ro/summary.json: cannot write in folder ro: "
                                     "Permission denied"))
      << summary;
  EXPECT_THAT(summary.err, Not(HasSubstr("sizeof(BoardInfo)"))) << summary;
  // Not even a file made to try the folder may be left behind.
  EXPECT_TRUE(fs::is_empty(dir_ / "ro"));
}

// The folder turns read-only while a run writes: a stack that cannot be renamed stays whole in
// its .part file, which the error and the summary name; frame files end the run at the first
// that cannot be made, and the summary names those on disk.
TEST_F(ToolTest, ReadOnlyFolderMidRunKeepsTheDataAndSaysWhere) {
  std::string reason;
  if (!CanRunUnprivileged(&reason)) GTEST_SKIP() << reason;
  // Both layouts are run because they fail at different moments: the stack at its final rename,
  // the single files at the next one to be created.
  for (const std::string layout : {"stack", "frames"}) {
    SCOPED_TRACE(layout);
    const fs::path out = dir_ / layout;
    // Thirty exposures of 50 ms last at least 1.5 s, which leaves time to change the folder while
    // frames are still coming. The summary goes to the parent folder, which stays writable.
    const pid_t pid = Spawn({"--time-scale", "1", "grab", "--pattern", "-n", "30", "--set",
                             "exposure=0.05", "--tiff", layout, "-o", layout, "--summary-json",
                             layout + ".json"},
                            true);
    ASSERT_GT(pid, 0);
    // The stack has its .part name from the start. For single files the second one is awaited, so
    // at least two frames are complete before the folder is closed.
    const fs::path first = layout == "stack" ? out / "frames.tif.part" : out / "frame_000001.tif";
    ASSERT_TRUE(WaitForFile({first}, std::chrono::seconds(20)));
    // The tool may own the folder, but without the write bit an ordinary user can neither create
    // nor rename anything in it.
    ASSERT_EQ(chmod(out.c_str(), 0555), 0);
    const int code = WaitExit(pid, std::chrono::seconds(60));
    // Opened again at once, so that the test can remove a kept .part file and the directory can be
    // cleared away at the end.
    chmod(out.c_str(), 0755);
    const std::string stdout_text = ReadFile(dir_ / "out.txt");
    const std::string stderr_text = ReadFile(dir_ / "err.txt");
    EXPECT_EQ(code, 10) << stdout_text << stderr_text;
    const json summary = json::parse(ReadFile(dir_ / (layout + ".json")), nullptr, false);
    ASSERT_TRUE(summary.is_object()) << stdout_text << stderr_text;
    EXPECT_EQ(summary["exit_code"], 10);
    EXPECT_TRUE(summary["preview"].is_null()) << "no preview could be written";
    if (layout == "stack") {
      const std::string part = layout + "/frames.tif.part";
      EXPECT_THAT(stderr_text, HasSubstr("error: cannot rename " + part + " to " + layout +
                                         "/frames.tif: Permission denied; the frames are in " +
                                         part))
          << stderr_text;
      // All 30 frames were taken: the open file could still be written to, and just the rename at
      // the end was refused.
      EXPECT_THAT(stdout_text, HasSubstr("written     30 frames in " + part)) << stdout_text;
      EXPECT_EQ(summary["written"]["path"], part);
      EXPECT_EQ(summary["written"]["frames"], 30);
      EXPECT_FALSE(fs::exists(out / "frames.tif"));
      EXPECT_EQ(ReadTiff(dir_ / part).size(), 30u) << "the frames are whole in the .part file";
      continue;
    }
    // The folder turns read-only before a frame's file is made, or, rarely, between its making
    // and its rename: that frame then stays whole in its .part file, which the error names.
    std::smatch kept;
    // Captures the file that could not be renamed and the file said to hold the frame, to check
    // that they are the same.
    const bool rename_failed = std::regex_search(
        stderr_text, kept,
        std::regex("error: cannot rename (frames/frame_[0-9]{6}\\.tif\\.part) to "
                    "frames/frame_[0-9]{6}\\.tif: Permission denied; the frame is in "
                    "(frames/frame_[0-9]{6}\\.tif\\.part)"));
    if (rename_failed) {
      EXPECT_EQ(kept[1], kept[2]);
      EXPECT_EQ(ReadTiff(dir_ / kept[1].str()).size(), 1u) << "the frame is whole";
      // Taken away after its check, because CompleteFrames reports any .part file as an unfinished
      // one.
      fs::remove(dir_ / kept[1].str());
    } else {
      EXPECT_THAT(stderr_text,
                  ContainsRegex("error: cannot create frames/frame_[0-9]{6}\\.tif\\.part: "
                                "Permission denied"))
          << stderr_text;
    }
    const size_t frames = CompleteFrames(out);
    EXPECT_GE(frames, 2u);
    // The frame that stayed in a .part file does not count as written, neither here nor in the
    // printed summary.
    EXPECT_EQ(summary["written"]["frames"], frames);
    EXPECT_TRUE(summary["written"]["path"].is_null());
    char last[32];
    // The files are numbered from 0 without gaps, so for two frames the last is frame_000001.tif.
    std::snprintf(last, sizeof last, "frame_%06zu.tif", frames - 1);
    EXPECT_TRUE(fs::exists(out / last));
    EXPECT_THAT(stdout_text, HasSubstr("written     " + std::to_string(frames) +
                                       " files frames/frame_000000.tif ... frames/" + last))
        << stdout_text;
  }
}

// Without --max-delay, pipelined grabs accept a frame two kinetic cycles old: a slow camera
// costs no second exposure a frame. Run till abort counts the age in the camera's own cycles.
TEST_F(ToolTest, DefaultMaxDelayFollowsTheCamera) {
  // args starts the run and settings asks the camera for its cycle in a separate call. The stream
  // case needs the acquisition mode there, because the cycle depends on it.
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> settings;  // the camera's settings in the run, for its cycle
  };
  for (const Case &c :
       {Case{"stream",
             {"--time-scale", "0", "grab", "--mode", "stream", "-n", "2"},
             {"--set", "exposure=3", "--set", "acquisition_mode=run_till_abort"}},
        Case{"async", {"--time-scale", "1", "grab", "--async", "-n", "1"},
             {"--set", "exposure=2.6"}}}) {
    SCOPED_TRACE(c.name);
    const json params = ParamsJson(c.settings);
    ASSERT_TRUE(params.is_object());
    // The parameter is in seconds, the delay in milliseconds.
    const double cycle_ms = params["params"]["kinetic_cycle"]["value"].get<double>() * 1000;
    std::vector<std::string> args = c.args;
    // Element 1 is the exposure, after its --set. The run needs no acquisition mode, since --mode
    // stream takes care of that.
    args.insert(args.end(), {"--set", c.settings[1]});
    const std::string json_name = std::string(c.name) + ".json";
    args.insert(args.end(), {"--tiff", "none", "--no-preview", "--summary-json", json_name});
    const RunResult r = Run(args);
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_THAT(r.err, Not(HasSubstr("warning"))) << r;
    const json summary = json::parse(ReadFile(dir_ / json_name), nullptr, false);
    ASSERT_TRUE(summary.is_object()) << r;
    const double max_delay = summary["max_delay_ms"].get<double>();
    // Exposures of 3 s and 2.6 s make two cycles longer than 5200 ms, so the result is the
    // computed delay and not the lower limit of 5000.
    EXPECT_GT(max_delay, 5000);
    EXPECT_NEAR(max_delay, 2 * cycle_ms, 1.0);
    // The printed figure has its fraction cut off, as the conversion to int does here.
    EXPECT_THAT(r.out, HasSubstr("max delay " + std::to_string(int(max_delay)) + " ms")) << r;
  }
  // With the default exposure of 0.1 s two cycles are far below 5000 ms, so the lower limit is
  // used.
  const RunResult fast = Run({"--time-scale", "0", "grab", "--async", "-n", "1", "--tiff",
                              "none", "--no-preview"});
  EXPECT_THAT(fast.out, HasSubstr("(async, max delay 5000 ms)")) << "5000 ms at the least\n"
                                                                  << fast;
}

// The resolution's words are those the help offers; with binning, the region's ranges are in
// binned pixels, so a refusal never lists the value it refused as allowed.
TEST_F(ToolTest, ResolutionWordsAndBinnedRegionRanges) {
  struct Case {
    std::vector<std::string> args;
    int width, height;
  };
  // Half and quarter divide the 512 pixels of each side by 2 and 4. The last case gives each
  // direction its own word, so that width and height differ.
  for (const Case &c : {Case{{"--resolution", "half"}, 256, 256},
                        Case{{"--resolution", "quarter"}, 128, 128},
                        Case{{"--resolution", "full"}, 512, 512},
                        Case{{"--horizontal-resolution", "quarter", "--vertical-resolution",
                              "half"},
                             128, 256}}) {
    const json j = ParamsJson(c.args);
    ASSERT_TRUE(j.is_object()) << c.args[1];
    EXPECT_EQ(j["open"]["image_width"], c.width) << c.args[1];
    EXPECT_EQ(j["open"]["image_height"], c.height) << c.args[1];
  }
  // With binning by 2 the width may go up to 512 / 2 = 256, while the start is still counted in
  // sensor pixels; both rows name their unit.
  const RunResult binned = Run({"--time-scale", "0", "params", "--set", "binning=2"});
  ASSERT_EQ(binned.code, 0) << binned;
  EXPECT_THAT(binned.out, ContainsRegex("\nimage_width +rw +256 +px +1 to 256 \\(binned pixels"))
      << binned;
  EXPECT_THAT(binned.out, ContainsRegex("\nstart_row +rw +0 +px +0 to 0 \\(sensor pixels"))
      << binned;
  // 300 would fit the 512 columns of the sensor but not the 256 binned ones, so the message has to
  // give the binned limit.
  const RunResult refused = Run({"--time-scale", "0", "grab", "-n", "1", "--set", "binning=2",
                                 "--set", "image_width=300"});
  EXPECT_EQ(refused.code, 5) << refused;
  EXPECT_THAT(refused.err, HasSubstr("allowed: 1 to 256 (binned pixels: sensor width less "
                                     "start_column, divided by horizontal_binning) px"))
      << refused;
}

}  // namespace
