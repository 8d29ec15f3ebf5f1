// Tests of the live view's server: its endpoints in-process against the simulated camera (page,
// frames, settings, region, recordings, grab failures, refused requests), and the live command
// as a process stopped by a signal.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <tiffio.h>

#include "ExitCodes.h"
#include "LiveAssets.h"
#include "LiveCamera.h"
#include "LiveServer.h"
#include "Options.h"
#include "Session.h"
#include "atmcd_sim.h"
#include "ATMCD32D.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

constexpr auto kWait = std::chrono::seconds(15);  // bound of every awaited change

// Polls until the condition holds; false once kWait has passed.
bool WaitUntil(const std::function<bool()> &condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // The condition is tried before the clock is read, so it runs at least once and one that already
  // holds returns without sleeping. The time is checked only between calls, so a slow condition
  // can overrun kWait.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Counts the images in a file by walking its directories. Width and height end up as those of the
// last page; a file that cannot be opened gives 0 and leaves both untouched.
int TiffPages(const std::string &path, uint32_t *width, uint32_t *height) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return 0;
  int pages = 0;
  // TIFFOpen has already loaded the first directory, so the body runs once before moving on.
  // TIFFReadDirectory returns 0 after the last page, which ends the loop.
  do {
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, height);
    ++pages;
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

// Runs the whole live server inside the test process: the simulated camera behind the plug-in, the
// camera loop, the HTTP server and a client that reaches it over loopback. Tests therefore see
// what the page would see, and can also inject camera failures directly through the simulator's
// functions.
class LiveServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulator is shared by the tests of this process, so it is reset before the camera is
    // opened and again in TearDown after it is closed.
    SimReset();
    SimSetFrameMode(0);
    acq::GlobalOptions global;
    global.plugin = "emccdgrab";
    ASSERT_EQ(session_.Start(global), acq::kExitOk);
    handle_ = std::make_unique<velmora::FgHandle>(session_.Plugin());
    ASSERT_EQ(handle_->Open(session_.OpenParams({})), FG_OK);
    ASSERT_EQ(handle_->SetReal("exposure", 0.01), FG_OK);
    // The process id and the test name keep parallel runs and different tests out of each other's
    // files. Leftovers are removed because the tests expect numbering to start at record_001 and
    // snap_001.
    out_ = fs::temp_directory_path() /
           ("emccd-live-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(out_);
    acq::LiveCameraOptions options;
    options.out = out_.string();
    camera_ = std::make_unique<acq::LiveCamera>(session_, *handle_, options);
    acq::RunSetupInfo run;
    run.plugin = "emccdgrab";
    run.async = true;
    camera_->SetRun(run);
    server_ = std::make_unique<acq::LiveServer>(*camera_);
    std::string error;
    // Port 0 lets the system choose a free port. Binding has to come before the client is made,
    // since Port() supplies the number that was chosen.
    ASSERT_TRUE(server_->Bind("127.0.0.1", 0, &error)) << error;
    camera_->Start();
    server_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
    // Twice kWait, so the client does not give up on a frame request that the server holds open
    // until a frame arrives.
    client_->set_read_timeout(30, 0);
  }

  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, so each pointer is tested first. The
    // camera loop is stopped before the handle is closed; otherwise a grab could still be using
    // it.
    if (camera_) camera_->Stop();
    if (server_) server_->Stop();
    if (handle_ && handle_->IsOpen()) handle_->Close();
    fs::remove_all(out_);
    SimReset();
  }

  // Null stands for no response or any status but 200. With exceptions turned off, a body that is
  // not JSON gives a discarded value instead of throwing.
  json Get(const std::string &path) {
    auto res = client_->Get(path.c_str());
    if (!res || res->status != 200) return nullptr;
    return json::parse(res->body, nullptr, false);
  }

  // Unlike Get, this parses the body whatever the HTTP status is, so a refusal's details can be
  // read. The status is -1 when no response came.
  json Post(const std::string &path, const json &body, int *status = nullptr) {
    auto res = client_->Post(path.c_str(), body.dump(), "application/json");
    if (status) *status = res ? res->status : -1;
    if (!res) return nullptr;
    return json::parse(res->body, nullptr, false);
  }

  json State() { return Get("/api/state"); }

  // The next frame after `after`: sequence, size and pixels.
  struct Frame {
    uint64_t sequence = 0;
    int width = 0, height = 0, bits = 0;
    std::vector<uint16_t> pixels;
  };
  // A sequence of 0 means that no frame was delivered, which is why callers check for at least 1.
  // The metadata travels in headers, and the body is nothing but pixels.
  Frame NextFrame(uint64_t after) {
    Frame f;
    auto res = client_->Get(("/api/frame?after=" + std::to_string(after)).c_str());
    if (!res || res->status != 200) return f;
    f.sequence = std::stoull(res->get_header_value("X-Frame-Sequence"));
    f.width = std::stoi(res->get_header_value("X-Frame-Width"));
    f.height = std::stoi(res->get_header_value("X-Frame-Height"));
    f.bits = std::stoi(res->get_header_value("X-Frame-Bits"));
    // Two bytes make one pixel, taken in this machine's byte order. Copying avoids reading the
    // string's bytes through a uint16_t pointer.
    f.pixels.resize(res->body.size() / 2);
    std::memcpy(f.pixels.data(), res->body.data(), f.pixels.size() * 2);
    return f;
  }

  // A frame of the given size, grabbed after the call.
  bool FrameOfSize(int width, int height) {
    // Frames of the old size can still arrive just after a change, so the wait steps on from the
    // newest known sequence until one of the wanted size appears.
    uint64_t after = NextFrame(0).sequence;
    return WaitUntil([&] {
      const Frame f = NextFrame(after);
      after = f.sequence;
      return f.width == width && f.height == height;
    });
  }

  // Declared in order of dependency. Members are destroyed in reverse, so the server goes before
  // the camera, the camera before the handle, and the handle before the session that supplied its
  // plug-in.
  acq::Session session_;
  std::unique_ptr<velmora::FgHandle> handle_;
  std::unique_ptr<acq::LiveCamera> camera_;
  std::unique_ptr<acq::LiveServer> server_;
  std::unique_ptr<httplib::Client> client_;
  fs::path out_;
};

TEST_F(LiveServerTest, ServesTheEmbeddedPageWithItsTypes) {
  struct Case {
    const char *path;
    int status;
    const char *type;
    const char *contains;
  };
  // Each row pairs a path with a fragment only the right content would have. The last two must
  // give a plain 404, including the path that climbs out of the root.
  const Case cases[] = {
      {"/", 200, "text/html", "<canvas id=\"frame\""},
      {"/index.html", 200, "text/html", "live.js"},
      {"/live.js", 200, "text/javascript", "/api/frame"},
      {"/live.css", 200, "text/css", "#frame"},
      {"/no-such-file.js", 404, "text/plain", "not found"},
      {"/../CMakeLists.txt", 404, "text/plain", "not found"},
  };
  for (const Case &c : cases) {
    auto res = client_->Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_THAT(res->get_header_value("Content-Type"), HasSubstr(c.type)) << c.path;
    EXPECT_THAT(res->body, HasSubstr(c.contains)) << c.path;
  }
  // The fragments above would also match a truncated body, so each embedded asset is compared with
  // its full size in the table.
  for (size_t i = 0; i < acq::kLiveAssetCount; ++i) {
    auto res = client_->Get(acq::kLiveAssets[i].path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.size(), acq::kLiveAssets[i].size) << acq::kLiveAssets[i].path;
  }
}

TEST_F(LiveServerTest, FramesAreTheCamerasPixelsNewestFirst) {
  const Frame first = NextFrame(0);
  ASSERT_GE(first.sequence, 1u);
  EXPECT_EQ(first.width, 512);
  EXPECT_EQ(first.height, 512);
  EXPECT_EQ(first.bits, 16);
  ASSERT_EQ(first.pixels.size(), 512u * 512u);
  // The simulator's pattern: (x + 2y + frame) mod 1024 at sensor column x, row y.
  for (int x : {0, 1, 100, 510}) {
    // Comparing neighbours cancels the frame number, so the check holds for whichever frame came
    // first. Adding 1024 before the modulo handles the wrap: from 1023 to 0 gives (0 - 1023 +
    // 1024) % 1024 = 1.
    EXPECT_EQ((first.pixels[x + 1] - first.pixels[x] + 1024) % 1024, 1) << x;
    // 512 pixels further on is the same column one row down, where the pattern is 2 higher.
    EXPECT_EQ((first.pixels[512 + x] - first.pixels[x] + 1024) % 1024, 2) << x;
  }
  const Frame second = NextFrame(first.sequence);
  EXPECT_GT(second.sequence, first.sequence);
  // The frame number is part of the pattern, so the corner pixel changes unless the two frames are
  // a multiple of 1024 apart.
  EXPECT_NE(second.pixels[0], first.pixels[0]);
}

TEST_F(LiveServerTest, SettingsReadBackOrShowTheRefusal) {
  struct Case {
    const char *name;
    json value;
    int status;
    json read_back;  // null: not checked
  };
  // The rows run in order on one camera. A value may arrive as text or as a JSON number, and reals
  // are expected as their nearest single-precision value: 0.05 reads back as 0.05000000074505806.
  // A refusal leaves the old setting in place, so trigger_source still reads internal and binning
  // still reads 1.
  const Case cases[] = {
      {"exposure", "0.05", FG_OK, 0.05000000074505806},
      {"exposure", 0.02, FG_OK, 0.019999999552965164},
      {"cooler", "off", FG_OK, "off"},
      {"shutter_mode", "open", FG_OK, "open"},
      {"vs_speed", "0.5", FG_OK, 0.5},                      // the listed speed, not 0.3
      {"preamp_gain", "2.4", FG_OK, 2.4000000953674316},    // matched in single precision
      {"em_gain", "100000", 5326, nullptr},
      {"trigger_source", "sideways", 5326, "internal"},
      {"binning", "two", 5325, 1},
      {"no_such_parameter", "1", 5321, nullptr},
  };
  for (const Case &c : cases) {
    const json r = Post("/api/param", {{"name", c.name}, {"value", c.value}});
    ASSERT_TRUE(r.is_object()) << c.name;
    EXPECT_EQ(r["status"], c.status) << c.name << " " << r;
    EXPECT_EQ(r["ok"], c.status == FG_OK) << c.name;
    EXPECT_FALSE(r["meaning"].get<std::string>().empty()) << c.name;
    if (!c.read_back.is_null()) {
      EXPECT_EQ(r["value"], c.read_back) << c.name;
    }
  }
  // The panel's snapshot shows what was read back, and the open parameters beside their defaults.
  const json answer = Get("/api/params");
  // Depends on the rows above: the last exposure written was 0.02, so the snapshot must show its
  // single-precision form and not the 0.05 set before it.
  const json params = answer["params"];
  ASSERT_TRUE(params.is_array());
  const json open = answer["open"];
  ASSERT_TRUE(open.is_array() && !open.empty());
  // The whole object is compared, so an extra or missing field fails as well as a wrong value.
  EXPECT_EQ(open[0], json({{"name", "horizontal_resolution"},
                           {"default", session_.Plugin().Defaults().horizontal_resolution},
                           {"value", handle_->Record().params.horizontal_resolution}}));
  // Without this flag the loop would pass even if the list had no exposure entry.
  bool found = false;
  for (const json &p : params) {
    if (p["name"] == "exposure") {
      found = true;
      EXPECT_EQ(p["value"], 0.019999999552965164);
      EXPECT_EQ(p["access"], "rw");
      EXPECT_EQ(p["type"], "real");
      EXPECT_EQ(p["unit"], "s");
    }
    if (p["name"] == "shutter_mode") {
      // Three plain strings in braces make a JSON array. The library builds an object only when
      // every element is itself a pair that starts with a string, as in the comparison of open[0]
      // above.
      EXPECT_EQ(p["values"], json({"auto", "open", "close"}));
    }
    if (p["name"] == "em_gain") {  // the range the plug-in checks, asked of the camera
      EXPECT_TRUE(p["allowed"].contains("min") && p["allowed"].contains("max")) << p;
    }
    if (p["name"] == "do_abort_grab") {
      EXPECT_EQ(p["access"], "wo");
    }
    if (p["name"] == "temperature") {
      EXPECT_EQ(p["access"], "ro");
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(LiveServerTest, ARefusalCarriesThePluginsMessage) {
  // Makes a single camera call fail. The answer then has two levels: status is the plug-in's own
  // 5329, while the camera's 20013 appears only inside the message text. The value still reads on
  // because the cooler was never switched.
  SimFail("CoolerOFF", ATM_ERROR_ACK, 0, 1);
  const json r = Post("/api/param", {{"name", "cooler"}, {"value", "off"}});
  EXPECT_EQ(r["status"], 5329);
  ASSERT_EQ(r["messages"].size(), 1u) << r;
  EXPECT_THAT(r["messages"][0].get<std::string>(), HasSubstr("Error setting cooler"));
  EXPECT_THAT(r["messages"][0].get<std::string>(), HasSubstr("20013"));
  EXPECT_EQ(r["value"], "on");
}

TEST_F(LiveServerTest, RequestsFromElsewhereAreRefused) {
  const std::string own = "127.0.0.1:" + std::to_string(server_->Port());
  struct Case {
    const char *what;
    const char *path;
    const char *type;
    std::string body;
    httplib::Headers headers;
    int status;
  };
  // Three kinds of refusal are told apart: 403 for an Origin or Host that does not match this
  // server's address and port, 415 for a body not declared as JSON, and 400 for a body that cannot
  // be used. The 403 and 415 rows all ask for the view to be switched off, so one that was carried
  // out despite its status would show in the state read at the end.
  const Case cases[] = {
      {"own page", "/api/live", "application/json", R"({"on": true})",
       {{"Origin", "http://" + own}}, 200},
      {"other site", "/api/live", "application/json", R"({"on": false})",
       {{"Origin", "http://example.com"}}, 403},
      {"form post", "/api/live", "text/plain", R"({"on": false})", {}, 415},
      {"rebound name", "/api/live", "application/json", R"({"on": false})",
       {{"Host", "attacker.example:" + std::to_string(server_->Port())}}, 403},
      {"other port", "/api/live", "application/json", R"({"on": false})",
       {{"Host", "127.0.0.1:1"}}, 403},
      {"not JSON", "/api/param", "application/json", "name=exposure", {}, 400},
      {"no value", "/api/param", "application/json", R"({"name": "exposure"})", {}, 400},
      {"no count", "/api/record", "application/json", R"({"count": "many"})", {}, 400},
      {"bad region", "/api/region", "application/json", R"({"start_column": 1})", {}, 400},
  };
  for (const Case &c : cases) {
    auto res = client_->Post(c.path, c.headers, c.body, c.type);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
  }
  // The Host check covers reading as well as changing.
  auto get = client_->Get("/api/state", {{"Host", "attacker.example"}});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 403);
  EXPECT_EQ(State()["live"], true);  // none of the refused requests paused the view
}

TEST_F(LiveServerTest, RegionIsSetInSensorPixelsAndKeptAcrossBinning) {
  struct Step {
    const char *what;
    const char *path;
    json body;
    int start_column, start_row, width, height, binning;
  };
  // Each step starts from the geometry the one before it left. Requests give start and size in
  // sensor pixels, while the expected width and height are in binned pixels. Binning 2 turns 64 x
  // 200 into 32 x 100 with the start unchanged. The clipped region starts at 400, so 112 of the
  // 300 requested columns lie on the 512-pixel sensor, which is 56 at binning 2.
  const Step steps[] = {
      {"drawn region", "/api/region",
       {{"start_column", 100}, {"start_row", 50}, {"width", 200}, {"height", 120}},
       100, 50, 200, 120, 1},
      {"moved towards the origin", "/api/region",
       {{"start_column", 10}, {"start_row", 300}, {"width", 64}, {"height", 200}},
       10, 300, 64, 200, 1},
      {"binning 2 keeps the area", "/api/binning", {{"value", 2}}, 10, 300, 32, 100, 2},
      {"clipped at the sensor's edge", "/api/region",
       {{"start_column", 400}, {"start_row", 400}, {"width", 300}, {"height", 300}},
       400, 400, 56, 56, 2},
      {"full sensor", "/api/region", {{"full", true}}, 0, 0, 256, 256, 2},
      {"binning 1 on the full sensor", "/api/binning", {{"value", 1}}, 0, 0, 512, 512, 1},
  };
  for (const Step &s : steps) {
    const json r = Post(s.path, s.body);
    ASSERT_TRUE(r.is_object()) << s.what;
    EXPECT_EQ(r["ok"], true) << s.what << ": " << r;
    const json g = State()["geometry"];
    EXPECT_EQ(g["start_column"], s.start_column) << s.what;
    EXPECT_EQ(g["start_row"], s.start_row) << s.what;
    EXPECT_EQ(g["image_width"], s.width) << s.what;
    EXPECT_EQ(g["image_height"], s.height) << s.what;
    EXPECT_EQ(g["horizontal_binning"], s.binning) << s.what;
    // The state could merely repeat the request; a newly grabbed frame shows that the camera
    // really delivers this size.
    EXPECT_TRUE(FrameOfSize(s.width, s.height)) << s.what;
  }
  // Zero is refused as a value out of range, with the same 5326 a too large em_gain gets.
  const json refused = Post("/api/binning", {{"value", 0}});
  EXPECT_EQ(refused["status"], 5326);
}

TEST_F(LiveServerTest, RecordingsAndSnapsGetFilesOfTheirOwn) {
  // The recording entry stays in the state after a run ends, with running set to false. Using this
  // wait again for a later run relies on the new run having replaced the old entry by the time its
  // POST is answered.
  auto finished = [&] {
    const json r = State()["recording"];
    return r.is_object() && r["running"] == false;
  };
  json r = Post("/api/record", {{"count", 3}, {"format", "tiff"}});
  ASSERT_EQ(r["ok"], true) << r;
  ASSERT_TRUE(WaitUntil(finished));
  json s = State();
  EXPECT_EQ(s["recording"]["done"], 3);
  EXPECT_FALSE(s["recording"].contains("error"));
  // The list of files grows across runs, with new ones at the end. Plain tiff writes one file per
  // frame, while tiff-stack and ome-tiff put all frames in one, so the count goes 3, 4, 5 and,
  // with the snap, 6.
  ASSERT_EQ(s["files"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const fs::path file = s["files"][i].get<std::string>();
    EXPECT_EQ(file.parent_path().filename(), "record_001");
    uint32_t w = 0, h = 0;
    EXPECT_EQ(TiffPages(file.string(), &w, &h), 1) << file;
    EXPECT_EQ(w, 512u);
  }

  // A size unlike the first recording's, so the stack's pages show that the new region was used.
  ASSERT_EQ(Post("/api/region", {{"start_column", 0}, {"start_row", 0}, {"width", 64},
                                 {"height", 32}})["ok"], true);
  r = Post("/api/record", {{"count", 4}, {"format", "tiff-stack"}});
  ASSERT_EQ(r["ok"], true) << r;
  ASSERT_TRUE(WaitUntil(finished));
  s = State();
  ASSERT_EQ(s["files"].size(), 4u);
  const std::string stack = s["files"][3];
  EXPECT_EQ(fs::path(stack).parent_path().filename(), "record_002");
  uint32_t w = 0, h = 0;
  EXPECT_EQ(TiffPages(stack, &w, &h), 4);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 32u);

  r = Post("/api/record", {{"count", 2}, {"format", "ome-tiff"}});
  ASSERT_EQ(r["ok"], true) << r;
  ASSERT_TRUE(WaitUntil(finished));
  s = State();
  ASSERT_EQ(s["files"].size(), 5u);
  EXPECT_EQ(fs::path(s["files"][4].get<std::string>()).filename(), "frames.ome.tif");
  EXPECT_EQ(TiffPages(s["files"][4], &w, &h), 2);

  r = Post("/api/snap", {{"format", "tiff"}});
  ASSERT_EQ(r["ok"], true) << r;
  ASSERT_TRUE(WaitUntil(finished));
  s = State();
  ASSERT_EQ(s["files"].size(), 6u);
  const fs::path snap = s["files"][5].get<std::string>();
  EXPECT_EQ(snap.parent_path().filename(), "snap_001");
  EXPECT_EQ(TiffPages(snap.string(), &w, &h), 1);
  // No name with the .part suffix may remain beside a finished file.
  for (const json &f : s["files"]) EXPECT_FALSE(fs::exists(f.get<std::string>() + ".part"));

  EXPECT_EQ(Post("/api/record", {{"count", 2}, {"format", "gif"}})["ok"], false);
  EXPECT_EQ(Post("/api/record", {{"count", 0}, {"format", "tiff"}})["ok"], false);
  // At 10 ms of exposure each, 100000 frames need at least 1000 seconds, so this run is certain to
  // be going when the next request arrives. TearDown stops it.
  ASSERT_EQ(Post("/api/record", {{"count", 100000}, {"format", "tiff"}})["ok"], true);
  const json busy = Post("/api/record", {{"count", 1}, {"format", "tiff"}});
  EXPECT_EQ(busy["ok"], false);
  EXPECT_THAT(busy["error"].get<std::string>(), HasSubstr("running"));
}

TEST_F(LiveServerTest, RecordingGoesOnWhileThePictureIsPaused) {
  ASSERT_EQ(Post("/api/live", {{"on", false}})["ok"], true);
  ASSERT_EQ(Post("/api/record", {{"count", 2}, {"format", "tiff"}})["ok"], true);
  // The output directory starts out empty, so two files can only come from this recording.
  EXPECT_TRUE(WaitUntil([&] { return State()["files"].size() == 2; }));
}

TEST_F(LiveServerTest, AGrabFailureShowsAndLiveViewRecovers) {
  // Waits for a frame first, so the failures hit a view that is already running.
  ASSERT_GE(NextFrame(0).sequence, 1u);
  SimFail("GetMostRecentImage16", ATM_ERROR_ACK, 0, 3);
  json error;
  // The error is copied out of the same snapshot that ends the wait. The state drops it once
  // grabbing recovers, so reading the state again for the checks below could find null.
  ASSERT_TRUE(WaitUntil([&] {
    error = State()["error"];
    return error.is_object();
  }));
  EXPECT_NE(error["status"], FG_OK);
  EXPECT_FALSE(error["meaning"].get<std::string>().empty());
  EXPECT_GE(error["in_a_row"].get<int>(), 1);
  ASSERT_TRUE(WaitUntil([&] { return State()["error"].is_null(); }));
  const json s = State();
  // The total of failures outlasts the recovery: it stays at the 3 that were injected although the
  // error itself is gone.
  EXPECT_EQ(s["failed"], 3);
  const int64_t grabbed = s["grabbed"];
  EXPECT_TRUE(WaitUntil([&] { return State()["grabbed"].get<int64_t>() > grabbed + 2; }));
}

TEST_F(LiveServerTest, PausingStopsGrabbingAndResumingGoesOn) {
  ASSERT_GE(NextFrame(0).sequence, 1u);
  ASSERT_EQ(Post("/api/live", {{"on", false}})["live"], false);
  // Read after the pause was answered, so the equality below also requires that no grab is still
  // to be counted once that answer is out. The 300 ms sleep would fit about 30 exposures of 10 ms.
  const int64_t grabbed = State()["grabbed"];
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(State()["grabbed"], grabbed);
  EXPECT_FALSE(SimIsAcquiring());
  // Asks for a frame newer than the newest one and waits at most 200 ms. With grabbing paused none
  // can come, and the answer is 204 with no frame.
  auto res = client_->Get(("/api/frame?wait=200&after=" + std::to_string(State()["frame"].get<uint64_t>())).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  // Idle, the camera answers the cooling queries itself.
  ASSERT_TRUE(WaitUntil([&] {
    const json c = State()["cooling"];
    // A successful read is not enough, because the text saying that an acquisition is in progress
    // also arrives as a value.
    return c["temperature_status"]["read"]["ok"] == true &&
           c["temperature_status"]["value"] != "Unable to get temperature. Acquisition in progress.";
  }));
  ASSERT_EQ(Post("/api/live", {{"on", true}})["live"], true);
  EXPECT_TRUE(WaitUntil([&] { return State()["grabbed"].get<int64_t>() > grabbed; }));
}

// The camera answers no temperature while it acquires; the live view reads it in a gap.
TEST_F(LiveServerTest, CoolingIsReadWhileLive) {
  ASSERT_EQ(Post("/api/param", {{"name", "target_temperature"}, {"value", "-40"}})["ok"], true);
  const int64_t grabbed = State()["grabbed"];
  std::vector<int64_t> temperatures;
  ASSERT_TRUE(WaitUntil([&] {
    const json s = State();
    const json &c = s["cooling"];
    // A temperature counts only when its status shows a real reading, and only when it differs
    // from the last one kept, so three entries mean that the value was refreshed at least twice.
    if (c["temperature_status"]["value"] == "Temperature not reached" &&
        (temperatures.empty() || temperatures.back() != c["temperature"]["value"])) {
      temperatures.push_back(c["temperature"]["value"]);
    }
    // Asking for more than 10 new frames in the same wait shows that the readings did not come
    // from a stalled view.
    return temperatures.size() >= 3 && s["grabbed"].get<int64_t>() > grabbed + 10;
  })) << temperatures.size();
  EXPECT_GT(temperatures.front(), temperatures.back());  // cooling down, seen during live view
  EXPECT_EQ(State()["live"], true);
}

// A stop during a long exposure ends the grab's wait instead of waiting the exposure out.
TEST_F(LiveServerTest, StopDoesNotWaitOutALongExposure) {
  ASSERT_EQ(Post("/api/param", {{"name", "exposure"}, {"value", "30"}})["ok"], true);
  // Stopping before an exposure has begun would prove nothing, so the test waits until the camera
  // is acquiring.
  ASSERT_TRUE(WaitUntil([] { return SimIsAcquiring() != 0; }));
  const auto start = std::chrono::steady_clock::now();
  // TearDown calls Stop again, so a second call on a stopped camera has to be harmless.
  camera_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(SimIsAcquiring());
}

TEST(LiveAddresses, OnlyLoopbackCountsAsThisMachine) {
  struct Case {
    const char *address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},  {"127.10.20.30", true}, {"localhost", true},  {"::1", true},
      {"[::1]", true},      {"0.0.0.0", false},     {"::", false},        {"10.0.0.1", false},
      {"128.0.0.1", false}, {"", false},            {"example.com", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(acq::IsLoopbackAddress(c.address), c.loopback) << c.address;
  }
}

// The command as a user runs it: the address printed, a signal stops it cleanly.
struct Process {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// args[0] has to be the program's path, because execv does not search PATH. The directory is
// changed in the child alone, so a relative --out lands in dir while the test's own working
// directory stays as it was.
Process Spawn(const std::vector<std::string> &args, const fs::path &dir) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // _exit skips the exit handlers and stdio buffers copied from the test process, which a plain
    // exit would run and flush a second time.
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held a write end open, its reads would never see end of file after the child
  // has gone.
  close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

// Reads what the descriptor has until the text contains `until` or the process closes it.
std::string ReadUntil(int fd, const std::string &until) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (text.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // The short poll brings the loop back to its deadline; a bare read would block for as long as
    // the process stays silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  return text;
}

// Exit status, or -1 when the process did not end in time.
int WaitExit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // Death by a signal is reported as shells do it, so a process killed by SIGINT (2) gives 130
      // and cannot be mistaken for a clean exit with 0.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A process that overstays is killed and then reaped, so that neither it nor a zombie is left
  // for later tests.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// The parameter is the number of the signal that is sent.
class LiveCommandTest : public ::testing::TestWithParam<int> {};

TEST_P(LiveCommandTest, StopsCleanlyOnTheSignal) {
  const fs::path dir = fs::temp_directory_path() / ("emccd-live-cmd-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Process p = Spawn({EMCCD_ACQ_STD, "live", "--port", "0", "--out", "files"}, dir);
  ASSERT_GT(p.pid, 0);
  // The text waited for comes after the address, so the port number is complete when it is parsed
  // below.
  const std::string out = ReadUntil(p.out, "Ctrl-C stops\n");
  const size_t at = out.find("live view: http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out << ReadUntil(p.err, "\n");
  // stoi stops at the first character that is not a digit, so whatever follows the port does no
  // harm.
  const int port = std::stoi(out.substr(at + std::strlen("live view: http://127.0.0.1:")));

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  // The signal is held back until a frame has been grabbed, so the stop is tested on a view that
  // is really running.
  ASSERT_TRUE(WaitUntil([&] {
    auto res = client.Get("/api/state");
    return res && res->status == 200 && json::parse(res->body)["grabbed"].get<int>() > 0;
  }));
  client.stop();

  ASSERT_EQ(kill(p.pid, GetParam()), 0);
  const std::string rest = ReadUntil(p.out, "live view stopped");
  const std::string err = ReadUntil(p.err, "stopping");
  EXPECT_EQ(WaitExit(p.pid), 0) << err;
  EXPECT_THAT(rest, HasSubstr("live view stopped:"));
  EXPECT_THAT(err, HasSubstr("stopping"));
  // The port is free again: nothing accepts there.
  httplib::Client after("127.0.0.1", port);
  after.set_connection_timeout(2, 0);
  EXPECT_FALSE(after.Get("/api/state"));
  close(p.out);
  close(p.err);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Signals, LiveCommandTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                           // Gives INT, TERM and HUP, which become the last part of each test's
                           // name.
                           return std::string(sigabbrev_np(info.param));
                         });

TEST(LiveCommand, RefusesABusyPortAndABadOne) {
  const fs::path dir = fs::temp_directory_path() / ("emccd-live-port-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Bound but never serving, the holder still keeps the port taken until the test ends.
  httplib::Server holder;
  const int port = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char *says;
  };
  // The two failures have different exit codes: a port in use is found only during setup, while
  // 70000 lies above the highest port, 65535, and is a usage error.
  const Case cases[] = {
      {{EMCCD_ACQ_STD, "live", "--port", std::to_string(port)}, acq::kExitSetup,
       "cannot listen on 127.0.0.1:"},
      {{EMCCD_ACQ_STD, "live", "--port", "70000"}, acq::kExitUsage, "--port"},
  };
  for (const Case &c : cases) {
    Process p = Spawn(c.args, dir);
    const std::string err = ReadUntil(p.err, "\n\n\n");  // to the end
    EXPECT_EQ(WaitExit(p.pid), c.code) << err;
    EXPECT_THAT(err, HasSubstr(c.says));
    close(p.out);
    close(p.err);
  }
  fs::remove_all(dir);
}

}  // namespace
