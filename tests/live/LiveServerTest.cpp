// Tests of the live view's server: its endpoints in-process against the simulated camera (page,
// frames, settings, region, recordings, grab failures, refused requests), and the live command
// as a process stopped by a signal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ExitCodes.h"
#include "LiveAssets.h"
#include "LiveCamera.h"
#include "LiveServer.h"
#include "Options.h"
#include "Session.h"
#include "atmcd_sim.h"
#include "support/Pattern.h"
#include "support/TiffReader.h"
#include "ATMCD32D.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Each wait gets this bound for itself, so a test with several waits can run for a multiple of it.
// It also limits how long the child process of the command tests may take to print or to exit.
constexpr auto kWait = std::chrono::seconds(15);  // bound of every awaited change

// Polls until the condition holds; false once kWait has passed.
bool WaitUntil(const std::function<bool()> &condition) {
  // The steady clock keeps the bound right when the wall clock is set during a test. The condition
  // is tested before the time, so one that already holds returns without a sleep, and one that
  // comes true during the last sleep still counts. A condition that blocks, such as a slow
  // request, can overrun the bound.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The number of pages, and the last page's size.
int TiffPages(const std::string &path, uint32_t *width, uint32_t *height) {
  const std::vector<test_support::TiffPage> pages = test_support::ReadTiff(path);
  // An empty result leaves width and height as the caller set them, so callers start them at 0 and
  // check the returned page count first.
  if (!pages.empty()) {
    *width = pages.back().width;
    *height = pages.back().height;
  }
  return static_cast<int>(pages.size());
}

// Runs the server inside the test process on a port of its own, with the simulator behind the
// plug-in handle, and talks to it over real HTTP through client_. Tests mostly act through Post
// and observe through State, and some reach past the server to the simulator or to camera_.
// Derived fixtures change model_, time_scale_, binning_ or limits_ and then call this SetUp, which
// is the one place that reads them.
class LiveServerTest : public ::testing::Test {
 protected:
  // The order is fixed by what each step needs: the session supplies the plug-in, the handle is
  // opened and set up from it, the camera works on both, and the server on the camera. Exposure
  // and binning are set before the camera starts, so the first live frame already has them. A
  // failed assertion ends SetUp early and skips the test body, but TearDown still runs.
  void SetUp() override {
    SimReset();
    SimSetFrameMode(0);
    acq::GlobalOptions global;
    global.plugin = "emccdgrab";
    if (model_) global.camera = model_;
    global.time_scale = time_scale_;
    ASSERT_EQ(session_.Start(global), acq::kExitOk);
    handle_ = std::make_unique<velmora::FgHandle>(session_.Plugin());
    ASSERT_EQ(handle_->Open(session_.OpenParams({})), FG_OK);
    ASSERT_EQ(handle_->SetReal("exposure", 0.01), FG_OK);
    if (binning_ != 1) {
      ASSERT_EQ(handle_->SetInt("binning", binning_), FG_OK);
    }
    // The process id and the test's name keep test processes that run side by side out of each
    // other's files. Removing the directory first clears what an earlier process with the same id
    // may have left, which would otherwise disturb the checks on record_001 and the file counts.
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
    server_ = std::make_unique<acq::LiveServer>(*camera_, limits_);
    std::string error;
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The client below
    // can ask for the real number only because binding comes first.
    ASSERT_TRUE(server_->Bind("127.0.0.1", 0, &error)) << error;
    camera_->Start();
    server_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
    // A request that gets no answer fails after 30 s instead of hanging the test run.
    client_->set_read_timeout(30, 0);
  }

  // Camera and server stop before the handle closes, so neither can still be using it. The null
  // checks matter when SetUp ended early. A test may already have stopped the camera itself, as
  // the long exposure test does, so Stop has to bear a second call.
  void TearDown() override {
    if (camera_) camera_->Stop();
    if (server_) server_->Stop();
    if (handle_ && handle_->IsOpen()) handle_->Close();
    fs::remove_all(out_);
    SimReset();
  }

  // Returns a null value when there is no answer or the status is not 200. Parsing runs with
  // exceptions off, so a body that is not JSON gives a discarded value, which fails the caller's
  // check instead of throwing out of the test.
  json Get(const std::string &path) {
    auto res = client_->Get(path.c_str());
    if (!res || res->status != 200) return nullptr;
    return json::parse(res->body, nullptr, false);
  }

  // Unlike Get, this parses the body whatever the status, because a refusal carries its reason
  // there. The optional status receives -1 when no answer came at all, which no HTTP status can be
  // mistaken for.
  json Post(const std::string &path, const json &body, int *status = nullptr) {
    auto res = client_->Post(path.c_str(), body.dump(), "application/json");
    if (status) *status = res ? res->status : -1;
    if (!res) return nullptr;
    return json::parse(res->body, nullptr, false);
  }

  json State() { return Get("/api/state"); }

  // With the run ended: frames were delivered, and every frame the camera took is delivered,
  // skipped or lost.
  void ExpectEveryFrameCounted() {
    // The counters are taken from one answer, so they belong to the same moment; separate requests
    // could straddle a change. As an example, 50 acquired frames must split into something like 40
    // delivered, 8 skipped and 2 lost. While a run goes on, a frame just taken may not be in any
    // of the three yet.
    const json v = State()["values"];
    EXPECT_GT(v["frames_delivered"].get<int64_t>(), 0);
    EXPECT_EQ(v["frames_acquired"].get<int64_t>(), v["frames_delivered"].get<int64_t>() +
                                                       v["frames_skipped"].get<int64_t>() +
                                                       v["frames_lost"].get<int64_t>())
        << v;
  }

  // The next frame after `after`: sequence, size and pixels.
  struct Frame {
    // Stays 0 when no frame was received. Tests that check for a sequence of at least 1 rely on
    // this to tell a real frame from a failed request.
    uint64_t sequence = 0;
    int width = 0, height = 0, bits = 0;
    std::vector<uint16_t> pixels;
  };
  // Asks for a frame newer than the given sequence and takes its description from the response
  // headers. Any status other than 200, including the 204 for no new frame, gives the empty Frame
  // with sequence 0 and no pixels.
  Frame NextFrame(uint64_t after) {
    Frame f;
    auto res = client_->Get(("/api/frame?after=" + std::to_string(after)).c_str());
    if (!res || res->status != 200) return f;
    f.sequence = std::stoull(res->get_header_value("X-Frame-Sequence"));
    f.width = std::stoi(res->get_header_value("X-Frame-Width"));
    f.height = std::stoi(res->get_header_value("X-Frame-Height"));
    f.bits = std::stoi(res->get_header_value("X-Frame-Bits"));
    // The body is raw 16-bit pixels, two bytes each: a 512 by 512 frame is 524288 bytes and
    // becomes 262144 values. The copy does not swap bytes, so the server has to send them in this
    // machine's order.
    f.pixels.resize(res->body.size() / 2);
    std::memcpy(f.pixels.data(), res->body.data(), f.pixels.size() * 2);
    return f;
  }

  // A frame of the given size, grabbed after the call.
  bool FrameOfSize(int width, int height) {
    // The newest frame's sequence is the starting mark, so a frame left over from before the call
    // cannot satisfy the check even if it has the right size. The mark then moves on with each
    // frame looked at, and frames still in the old size are passed over until the new size arrives
    // or the wait runs out.
    uint64_t after = NextFrame(0).sequence;
    return WaitUntil([&] {
      const Frame f = NextFrame(after);
      after = f.sequence;
      return f.width == width && f.height == height;
    });
  }

  // What a test's fixture opens other than the default: model, clock and binning.
  const char *model_ = nullptr;
  std::optional<double> time_scale_;
  int32_t binning_ = 1;
  // Handed to the server when it is constructed, so a derived fixture has to change it before
  // calling SetUp.
  acq::ConnectionLimits limits_;
  // Members are destroyed in reverse order of declaration: client, server, camera, handle, then
  // session. The session therefore outlives what was built on it; keep this order when adding a
  // member.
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
  const Case cases[] = {
      {"/", 200, "text/html", "<canvas id=\"frame\""},
      {"/index.html", 200, "text/html", "live.js"},
      {"/live.js", 200, "text/javascript", "/api/frame"},
      {"/live.css", 200, "text/css", "#frame"},
      {"/no-such-file.js", 404, "text/plain", "not found"},
      {"/../CMakeLists.txt", 404, "text/plain", "not found"},
  };
  // The type is matched as a part of the header, so an added charset does not fail the test. The
  // two 404 rows cover an unknown name and a path that climbs out of the root.
  for (const Case &c : cases) {
    auto res = client_->Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_THAT(res->get_header_value("Content-Type"), HasSubstr(c.type)) << c.path;
    EXPECT_THAT(res->body, HasSubstr(c.contains)) << c.path;
  }
  // Goes through the table of embedded assets itself, so a newly added asset is covered without a
  // change here. Comparing sizes shows a body that was cut short or padded.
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
  // The size has to be asserted, not just expected, because the pixel checks below index straight
  // into the vector.
  ASSERT_EQ(first.pixels.size(), 512u * 512u);
  // The simulator's pattern climbs by one a column and by two a row.
  using test_support::pattern::Step;
  // Columns at both edges and in between. 510 is the last column with a right-hand neighbour in a
  // 512 pixel row, and index 512 + x is the pixel directly below x.
  for (int x : {0, 1, 100, 510}) {
    EXPECT_EQ(Step(first.pixels[x], first.pixels[x + 1]), 1) << x;
    EXPECT_EQ(Step(first.pixels[x], first.pixels[512 + x]), 2) << x;
  }
  const Frame second = NextFrame(first.sequence);
  EXPECT_GT(second.sequence, first.sequence);
  // A higher sequence alone could be the same picture sent again under a new number. The
  // simulator's pattern differs between frames, so a changed first pixel shows that a new image
  // was taken.
  EXPECT_NE(second.pixels[0], first.pixels[0]);
}

TEST_F(LiveServerTest, SettingsReadBackOrShowTheRefusal) {
  struct Case {
    const char *name;
    json value;
    int status;
    json read_back;  // null: not checked
  };
  // The rows run in order on one camera, and exposure is set twice on purpose: the later 0.02 is
  // what the parameter list must show afterwards. The long decimals are single-precision values
  // widened to double, so 0.05 reads back as 0.05000000074505806. Values are posted both as text
  // and as numbers, and both forms have to work.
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
      {"grab_timeout", "-5", 0, nullptr},  // refused by the tool: the plug-in would take it
      {"no_such_parameter", "1", 5321, nullptr},
  };
  for (const Case &c : cases) {
    const json r = Post("/api/param", {{"name", c.name}, {"value", c.value}});
    ASSERT_TRUE(r.is_object()) << c.name;
    EXPECT_EQ(r["ok"], c.status == FG_OK) << c.name;
    // A status of 0 in the table marks a refusal made before the plug-in is asked. Such an answer
    // is checked for its error text, and the checks on status and meaning are skipped.
    if (c.status == 0) {
      EXPECT_THAT(r.value("error", ""), HasSubstr("outside the range")) << r;
      continue;
    }
    EXPECT_EQ(r["status"], c.status) << c.name << " " << r;
    EXPECT_FALSE(r["meaning"].get<std::string>().empty()) << c.name;
    if (!c.read_back.is_null()) {
      EXPECT_EQ(r["value"], c.read_back) << c.name;
    }
  }
  // The panel's snapshot shows what was read back, and the open parameters beside their defaults.
  const json answer = Get("/api/params");
  const json params = answer["params"];
  ASSERT_TRUE(params.is_array());
  const json open = answer["open"];
  ASSERT_TRUE(open.is_array() && !open.empty());
  // The whole object is compared, so a missing or an additional key fails as well as a wrong
  // value. The expected numbers come from the plug-in's defaults and the handle's own record and
  // not from constants here.
  EXPECT_EQ(open[0], json({{"name", "horizontal_resolution"},
                           {"default", session_.Plugin().Defaults().horizontal_resolution},
                           {"value", handle_->Record().params.horizontal_resolution}}));
  // Without this flag the loop would pass silently on a list that does not contain exposure at
  // all.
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
  // Makes the simulator's next CoolerOFF call fail once with ATM_ERROR_ACK. The answer must then
  // carry the plug-in's own message with the code in it, and the value read back must still be
  // "on", because the switch never took place.
  SimFail("CoolerOFF", ATM_ERROR_ACK, 0, 1);
  const json r = Post("/api/param", {{"name", "cooler"}, {"value", "off"}});
  EXPECT_EQ(r["status"], 5329);
  ASSERT_EQ(r["messages"].size(), 1u) << r;
  EXPECT_THAT(r["messages"][0].get<std::string>(), HasSubstr("Error setting cooler"));
  EXPECT_THAT(r["messages"][0].get<std::string>(), HasSubstr("20013"));
  EXPECT_EQ(r["value"], "on");
}

TEST_F(LiveServerTest, RequestsFromElsewhereAreRefused) {
  // Host and port together form the server's own name. The table uses it to build one request that
  // must pass and the duplicated headers in which the right value comes first.
  const std::string own = "127.0.0.1:" + std::to_string(server_->Port());
  struct Case {
    const char *what;
    const char *path;
    const char *type;
    std::string body;
    httplib::Headers headers;
    int status;
  };
  // The first row switches the live view on, and the /api/live rows after it try to switch it off.
  // One that slipped through would therefore leave the view paused, which the final check on the
  // state would show. The status tells the reasons apart: 403 for a foreign or mismatched name,
  // 415 for a body type other than JSON, 400 for a malformed request. The headers are a multimap,
  // so a name given twice really is sent twice.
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
      {"two hosts", "/api/live", "application/json", R"({"on": false})",
       {{"Host", own}, {"Host", "attacker.example:" + std::to_string(server_->Port())}}, 400},
      {"two origins", "/api/live", "application/json", R"({"on": false})",
       {{"Origin", "http://" + own}, {"Origin", "http://example.com"}}, 403},
  };
  for (const Case &c : cases) {
    auto res = client_->Post(c.path, c.headers, c.body, c.type);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
  }
  // Reading is held to the same host check as commanding, so a GET under a foreign name gets 403
  // too.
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
  // Each step starts from the geometry the one before left, so the order matters. Requests are in
  // sensor pixels, while the expected width and height are in binned image pixels: 64 by 200
  // becomes 32 by 100 at binning 2. In the clipping step, 400 + 300 passes the sensor's 512, which
  // leaves 112 sensor pixels, or 56 binned ones. The start stays in sensor pixels throughout.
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
    // The state could report a geometry that the camera does not use. Waiting for a frame of that
    // size shows that grabbing went on with it.
    EXPECT_TRUE(FrameOfSize(s.width, s.height)) << s.what;
  }
  const json refused = Post("/api/binning", {{"value", 0}});
  EXPECT_EQ(refused["status"], 5326);
}

TEST_F(LiveServerTest, RecordingsAndSnapsGetFilesOfTheirOwn) {
  // There is no recording object until the first recording, hence the type check. From the second
  // recording on, this relies on the state already showing the new one when its POST is answered;
  // otherwise the previous recording's finished state would end the wait too early.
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
  // The list of files keeps growing over the whole test. Three single-page files come first, then
  // the stack as the fourth, the OME file as the fifth and the snap as the sixth, which is why the
  // later checks use the fixed indices 3, 4 and 5.
  ASSERT_EQ(s["files"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const fs::path file = s["files"][i].get<std::string>();
    EXPECT_EQ(file.parent_path().filename(), "record_001");
    uint32_t w = 0, h = 0;
    EXPECT_EQ(TiffPages(file.string(), &w, &h), 1) << file;
    EXPECT_EQ(w, 512u);
  }

  // A smaller region between two recordings shows that a new recording takes the geometry in force
  // at its start: the stack's pages must be 64 by 32 and no longer 512 wide.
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
  // Snaps are numbered on their own: this is snap_001 although three recordings came before it.
  EXPECT_EQ(snap.parent_path().filename(), "snap_001");
  EXPECT_EQ(TiffPages(snap.string(), &w, &h), 1);
  // A file under its final name must be finished, so none may still have a partner with the .part
  // suffix.
  for (const json &f : s["files"]) EXPECT_FALSE(fs::exists(f.get<std::string>() + ".part"));

  EXPECT_EQ(Post("/api/record", {{"count", 2}, {"format", "gif"}})["ok"], false);
  EXPECT_EQ(Post("/api/record", {{"count", 0}, {"format", "tiff"}})["ok"], false);
  // With this many frames the recording is certain to be still running when the next request
  // arrives. The test leaves it running, so TearDown also stops a camera in the middle of a
  // recording.
  ASSERT_EQ(Post("/api/record", {{"count", 100000}, {"format", "tiff"}})["ok"], true);
  const json busy = Post("/api/record", {{"count", 1}, {"format", "tiff"}});
  EXPECT_EQ(busy["ok"], false);
  EXPECT_THAT(busy["error"].get<std::string>(), HasSubstr("running"));
}

// A recording's frames carry the frame recorder's snapshot: the camera's identity and its own
// frame time, the temperature read with the camera idle, the cooling target only once set.
TEST_F(LiveServerTest, RecordedFramesCarryTheRecordersSnapshot) {
  auto finished = [&] {
    const json r = State()["recording"];
    return r.is_object() && r["running"] == false;
  };
  // Reads the JSON in the ImageDescription tag of the given file's first page. The index counts
  // the files of the whole test, in the order they were recorded.
  auto first_description = [&](int64_t index) {
    const std::string file = State()["files"][index].get<std::string>();
    TIFF *tif = TIFFOpen(file.c_str(), "r");
    char *text = nullptr;
    // The text belongs to libtiff and is valid only while the file is open, so it is parsed before
    // TIFFClose. A file that does not open, or one without the tag, gives a null value, and the
    // caller's is_object check reports it.
    const json d = tif && TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text)
                       ? json::parse(text, nullptr, false)
                       : json();
    if (tif) TIFFClose(tif);
    return d;
  };
  auto target_text = [&] {
    const json answer = Get("/api/params");
    for (const json &p : answer["params"]) {
      if (p["name"] == "target_temperature") return p.value("text", "");
    }
    return std::string();
  };
  EXPECT_EQ(target_text(), "not set (camera default)");
  ASSERT_EQ(Post("/api/record", {{"count", 2}, {"format", "tiff"}})["ok"], true);
  ASSERT_TRUE(WaitUntil(finished));
  json d = first_description(0);
  ASSERT_TRUE(d.is_object());
  EXPECT_EQ(d["camera_model"], "SIM-EM512");
  EXPECT_TRUE(d.contains("camera_time")) << d;
  EXPECT_GT(d["kinetic_cycle_s"].get<double>(), 0);
  EXPECT_THAT(d["params"]["temperature_status"].get<std::string>(),
              ::testing::StartsWith("Temperature "));
  // This wording is what the camera gives when asked while it acquires. Its absence shows that the
  // recorder asked at a moment when the camera was idle.
  EXPECT_THAT(d["params"]["temperature_status"].get<std::string>(),
              Not(HasSubstr("Acquisition in progress")));
  EXPECT_EQ(d["params"]["target_temperature"], "not set (camera default)");

  ASSERT_EQ(Post("/api/param", {{"name", "target_temperature"}, {"value", "-40"}})["ok"], true);
  EXPECT_EQ(target_text(), "-40");
  ASSERT_EQ(Post("/api/record", {{"count", 1}, {"format", "tiff"}})["ok"], true);
  ASSERT_TRUE(WaitUntil(finished));
  // The first recording left two files at indices 0 and 1, so the frame taken after the target was
  // set is at index 2. Its target is now a number, where the earlier files carry the text for an
  // unset one.
  d = first_description(2);
  EXPECT_EQ(d["params"]["target_temperature"], -40);
}

TEST_F(LiveServerTest, RecordingGoesOnWhileThePictureIsPaused) {
  ASSERT_EQ(Post("/api/live", {{"on", false}})["ok"], true);
  ASSERT_EQ(Post("/api/record", {{"count", 2}, {"format", "tiff"}})["ok"], true);
  // The tiff format writes one file for each frame, so two files mean both frames were taken
  // although the live view was off.
  EXPECT_TRUE(WaitUntil([&] { return State()["files"].size() == 2; }));
}

TEST_F(LiveServerTest, AGrabFailureShowsAndLiveViewRecovers) {
  // A frame has to arrive first, so that the failure hits a view known to be working and not its
  // start.
  ASSERT_GE(NextFrame(0).sequence, 1u);
  // The next three waits for an acquisition fail, and the ones after succeed again. That fits the
  // total of exactly 3 failures checked below.
  SimFail("WaitForAcquisitionTimeOut", ATM_ERROR_ACK, 0, 3);
  json error;
  // The error stands in the state only until a grab succeeds again, so the wait keeps the object
  // it saw for the checks below instead of asking a second time.
  ASSERT_TRUE(WaitUntil([&] {
    error = State()["error"];
    return error.is_object();
  }));
  EXPECT_NE(error["status"], FG_OK);
  EXPECT_FALSE(error["meaning"].get<std::string>().empty());
  EXPECT_GE(error["in_a_row"].get<int>(), 1);
  ASSERT_TRUE(WaitUntil([&] { return State()["error"].is_null(); }));
  const json s = State();
  // The total of failures stays after the error itself has been cleared, so a past disturbance can
  // still be seen.
  EXPECT_EQ(s["failed"], 3);
  const int64_t grabbed = s["grabbed"];
  EXPECT_TRUE(WaitUntil([&] { return State()["grabbed"].get<int64_t>() > grabbed + 2; }));
}

TEST_F(LiveServerTest, PausingStopsGrabbingAndResumingGoesOn) {
  ASSERT_GE(NextFrame(0).sequence, 1u);
  ASSERT_EQ(Post("/api/live", {{"on", false}})["live"], false);
  // The count is read after the answer to the pause, so it must already be final. If a grab were
  // still in flight at that point, the count would grow during the 300 ms below.
  const int64_t grabbed = State()["grabbed"];
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(State()["grabbed"], grabbed);
  EXPECT_FALSE(SimIsAcquiring());
  // Asks for a frame newer than the newest while nothing is being grabbed. The server must end the
  // wait by itself and answer 204 without a picture.
  auto res = client_->Get(("/api/frame?wait=200&after=" + std::to_string(State()["frame"].get<uint64_t>())).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  // Idle, the camera answers the cooling queries itself.
  ASSERT_TRUE(WaitUntil([&] {
    const json s = State();
    return !s["unread"].contains("temperature_status") &&
           s["values"]["temperature_status"] !=
               "Unable to get temperature. Acquisition in progress.";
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
    const json &c = s["values"];
    // A reading is kept only when it differs from the last one kept, so 15, 14, 14, 12 is stored
    // as 15, 14, 12. Three entries therefore mean the temperature was read anew at least twice and
    // not repeated from one old reading.
    if (c["temperature_status"] == "Temperature not reached" &&
        (temperatures.empty() || temperatures.back() != c["temperature"])) {
      temperatures.push_back(c["temperature"]);
    }
    // The grab count has to advance as well, which shows that reading the temperature did not
    // bring the live view to a halt.
    return temperatures.size() >= 3 && s["grabbed"].get<int64_t>() > grabbed + 10;
  })) << temperatures.size();
  EXPECT_GT(temperatures.front(), temperatures.back());  // cooling down, seen during live view
  EXPECT_EQ(State()["live"], true);
}

// A stop during a long exposure ends the grab's wait instead of waiting the exposure out.
TEST_F(LiveServerTest, StopDoesNotWaitOutALongExposure) {
  // The 30 s exposure is longer than both the 10 s limit below and the bound of a wait, so a Stop
  // that waited for the exposure could not pass.
  ASSERT_EQ(Post("/api/param", {{"name", "exposure"}, {"value", "30"}})["ok"], true);
  ASSERT_TRUE(WaitUntil([] { return SimIsAcquiring() != 0; }));
  const auto start = std::chrono::steady_clock::now();
  camera_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(SimIsAcquiring());
}

// Every body a command cannot take is refused with a plain message before anything changes:
// numbers beyond 32 bits are never cut to fit.
TEST_F(LiveServerTest, WrongTypesAndNumbersBeyond32BitsAreRefused) {
  const json before = State()["geometry"];
  struct Case {
    const char *path;
    const char *body;
    const char *says;
  };
  // The bodies are raw text so that they can hold types and numbers the typed helper would not
  // produce. Cut to 32 bits, 4294967296 would become 0 and 4294967297 would become 1, both valid
  // values here, so a silent cut would look like success. Each row names the field its message
  // must mention.
  const Case cases[] = {
      {"/api/binning", R"({"value": 99999999999})", "'value' must be a whole number"},
      {"/api/binning", R"({"value": -99999999999})", "'value' must be a whole number"},
      {"/api/binning", R"({"value": 2.5})", "'value' must be a whole number"},
      {"/api/binning", R"({"value": "2"})", "'value' must be a whole number"},
      {"/api/binning", R"({})", "'value' is missing"},
      {"/api/region", R"({"start_column": 4294967296, "start_row": 0, "width": 8, "height": 8})",
       "'start_column' must be a whole number"},
      {"/api/region", R"({"full": "yes"})", "'full' must be true or false"},
      {"/api/region", R"({"start_column": 0, "start_row": 0, "width": 8})", "a region needs"},
      {"/api/param", R"({"name": 5, "value": 1})", "'name' must be text"},
      {"/api/param", R"({"name": "em_gain", "value": 99999999999})", "'value' must be text"},
      {"/api/param", R"({"name": "em_gain", "value": [1]})", "'value' must be text"},
      {"/api/live", R"({"on": "no"})", "'on' must be true or false"},
      {"/api/mode", R"({"mode": "fast"})", "'mode' must be \"stream\" or \"single\""},
      {"/api/record", R"({"count": 4294967297, "format": "tiff"})", "'count' must be"},
      {"/api/record", R"({"count": 2, "format": 7})", "'format' must be text"},
      {"/api/snap", R"({"format": null})", "'format' must be text"},
      {"/api/crop", R"({"width": 64})", "'on' is missing"},
      {"/api/crop", R"({"on": "yes"})", "'on' must be true or false"},
      {"/api/crop", R"({"on": true, "binning": 1.5})", "'binning' must be a whole number"},
      {"/api/crop", R"({"on": true, "width": -64})", "1 or more"},
      {"/api/param", "[1, 2]", "must be a JSON object"},
  };
  for (const Case &c : cases) {
    auto res = client_->Post(c.path, c.body, "application/json");
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, 400) << c.path << " " << c.body << ": " << res->body;
    const json answer = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << res->body;
    EXPECT_THAT(answer.value("error", ""), HasSubstr(c.says)) << c.body;
    // The JSON library puts this marker into the text of its exceptions. Finding it in an answer
    // would mean that a raw exception message was passed on to the user.
    EXPECT_THAT(res->body, Not(HasSubstr("json.exception"))) << c.body;
  }
  EXPECT_EQ(State()["geometry"], before);
  EXPECT_EQ(State()["live"], true);
  EXPECT_EQ(State()["recording"], nullptr);
}

// A binning or region the camera refuses leaves the geometry that was in force, so the next
// frames come as before instead of every grab failing.
TEST_F(LiveServerTest, ARefusedGeometryLeavesThePreviousOne) {
  // Binning and region differ from the defaults, so a fallback to the full sensor cannot pass for
  // a restore. The 200 by 100 sensor pixels give an image of 100 by 50 at binning 2.
  ASSERT_EQ(Post("/api/binning", {{"value", 2}})["ok"], true);
  ASSERT_EQ(Post("/api/region", {{"start_column", 64}, {"start_row", 32}, {"width", 200},
                                 {"height", 100}})["ok"], true);
  const json before = State()["geometry"];
  ASSERT_EQ(before["image_width"], 100);
  struct Case {
    const char *path;
    json body;
    int32_t reads_back;  // the refused setting, after the restore
  };
  // The same kind of refusal is reached through the binning command and through single parameters.
  // Each row has to end in the starting geometry, so the rows do not depend on each other. The
  // value in the answer is the refused setting read back after the restore: 2 for a binning, 100
  // for the image width.
  const Case cases[] = {
      {"/api/binning", {{"value", 1000}}, 2},
      {"/api/binning", {{"value", 0}}, 2},
      {"/api/param", {{"name", "horizontal_binning"}, {"value", 1000}}, 2},
      {"/api/param", {{"name", "binning"}, {"value", "1000"}}, 2},
      {"/api/param", {{"name", "image_width"}, {"value", 5000}}, 100},
  };
  for (const Case &c : cases) {
    const json r = Post(c.path, c.body);
    EXPECT_EQ(r["ok"], false) << r;
    EXPECT_NE(r["status"], FG_OK) << r;
    EXPECT_EQ(r["restored"], true) << r;
    EXPECT_EQ(r["geometry"], before) << r;
    EXPECT_EQ(r["value"], c.reads_back) << r;
    EXPECT_EQ(State()["geometry"], before) << c.body;
    EXPECT_TRUE(FrameOfSize(100, 50)) << c.body;
  }
  const json s = State();
  EXPECT_TRUE(s["error"].is_null()) << s["error"];
}

// A setting made during a long exposure ends that exposure at once instead of waiting it out,
// and the ended grab is no failure.
TEST_F(LiveServerTest, ASettingDuringALongExposureTakesEffectAtOnce) {
  ASSERT_GE(NextFrame(0).sequence, 1u);
  ASSERT_EQ(Post("/api/param", {{"name", "exposure"}, {"value", "5"}})["ok"], true);
  // Waits until a long exposure has been under way for more than 0.2 s, and the simulator agrees
  // that it is acquiring. Otherwise the next setting might fall between two grabs and cut nothing
  // short.
  ASSERT_TRUE(WaitUntil([&] {
    const json s = State();
    return s["acquiring"] == true && s["exposure"]["elapsed"].get<double>() > 0.2 &&
           SimIsAcquiring();
  }));
  // Read only now because setting the 5 s exposure may itself have cut a grab short. What counts
  // is the increase caused by the second setting.
  const int64_t cut_before = State()["cut_short"];
  const auto start = std::chrono::steady_clock::now();
  const json r = Post("/api/param", {{"name", "exposure"}, {"value", "0.02"}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["text"], "0.02");
  // Far less than the 5 s exposure it ended.
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  const json s = State();
  // A grab ended by a setting goes into the cut_short count and not into the failures, and it
  // leaves no error in the state.
  EXPECT_EQ(s["failed"], 0);
  EXPECT_TRUE(s["error"].is_null());
  EXPECT_GT(s["cut_short"].get<int64_t>(), cut_before);
  const uint64_t seen = s["frame"];
  EXPECT_TRUE(WaitUntil([&] { return State()["frame"].get<uint64_t>() > seen + 2; }));
}

// Streaming is the default where the camera offers it; the page switches between the modes.
TEST_F(LiveServerTest, StreamsByDefaultAndSwitchesMode) {
  json s = State();
  EXPECT_EQ(s["mode"], "stream");
  EXPECT_EQ(s["stream_offered"], true);
  EXPECT_EQ(s["values"]["acquisition_mode"], "run_till_abort");
  struct Step {
    const char *mode;
    const char *word;
  };
  // Single comes first because the view already streams. The second step then returns to
  // streaming, so both directions of the switch are covered.
  for (const Step &step : {Step{"single", "single_scan"}, Step{"stream", "run_till_abort"}}) {
    const json r = Post("/api/mode", {{"mode", step.mode}});
    EXPECT_EQ(r["ok"], true) << r;
    EXPECT_EQ(r["mode"], step.mode);
    s = State();
    EXPECT_EQ(s["mode"], step.mode);
    EXPECT_EQ(s["values"]["acquisition_mode"], step.word);
    // More than three frames have to arrive after the switch, so the check does not rest on
    // pictures taken in the previous mode.
    const uint64_t seen = s["frame"];
    EXPECT_TRUE(WaitUntil([&] {
      const json now = State();
      return now["frame"].get<uint64_t>() > seen + 3 && now["camera_fps"].get<double>() > 0 &&
             now["max_fps"].get<double>() > 0;
    })) << step.mode;
  }
  // Once the run has ended, every frame the camera took is delivered, skipped or lost.
  ASSERT_EQ(Post("/api/live", {{"on", false}})["ok"], true);
  ExpectEveryFrameCounted();
}

// The frame period sets the stream's cycle; the state line's maximum follows it.
TEST_F(LiveServerTest, TheFramePeriodSetsTheStreamsCycle) {
  // The fastest rate before a period is set. A period of 0.1 s must lower the maximum to 1 / 0.1 =
  // 10 frames a second, and a period of 0 must bring this first value back.
  const double fastest = State()["max_fps"];
  json r = Post("/api/param", {{"name", "frame_period"}, {"value", "0.1"}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["text"], "0.1");
  json s = State();
  EXPECT_NEAR(s["max_fps"].get<double>(), 10.0, 0.01);
  EXPECT_NEAR(s["values"]["kinetic_cycle"].get<double>(), 0.1, 1e-6);
  const uint64_t seen = s["frame"];
  EXPECT_TRUE(WaitUntil([&] { return State()["frame"].get<uint64_t>() > seen + 2; }));
  r = Post("/api/param", {{"name", "frame_period"}, {"value", 0}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_NEAR(State()["max_fps"].get<double>(), fastest, 1e-6);
}

// The frames the camera acquired per second, as the test counts them itself from the camera's
// frame count between two moments.
double CountedRate(const std::function<json()> &state, std::chrono::milliseconds span) {
  // Both state requests lie inside the measured time, so a slow answer makes the rate come out
  // slightly low and never too high. With 30 more frames in 1.5 s the result is 20. The seconds
  // are real ones, whatever clock the simulator runs on.
  const auto t0 = std::chrono::steady_clock::now();
  const double a0 = state()["values"]["frames_acquired"];
  std::this_thread::sleep_for(span);
  const double a1 = state()["values"]["frames_acquired"];
  return (a1 - a0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Crop mode switched on and off while streaming: each switch ends the run (its counts folded)
// and the next starts with the crop; the camera's rate follows its shorter cycle.
TEST_F(LiveServerTest, CropModeSwitchesWhileStreamingAndTheRateFollows) {
  // The cycle cannot be shorter than the exposure, so a long exposure would hide what the crop
  // gains. At 1 ms the shorter readout shows.
  ASSERT_EQ(Post("/api/param", {{"name", "exposure"}, {"value", "0.001"}})["ok"], true);
  const json full = State();
  ASSERT_EQ(full["mode"], "stream");
  EXPECT_EQ(full["crop"], false);
  const double full_cycle = full["values"]["kinetic_cycle"];

  json r = Post("/api/crop", {{"on", true}, {"width", 128}, {"height", 64}, {"binning", 2}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["crop_mode"], "on");
  EXPECT_EQ(r["frame_transfer"], "on");  // switched on with the crop
  for (const char *key : {"start_column", "start_row"}) EXPECT_EQ(r["geometry"][key], 0) << key;
  // The crop's width and height are in image pixels, unlike a region's: 128 by 64 at binning 2 is
  // an image of 128 by 64. The region further down gives 200 by 100 in sensor pixels and comes out
  // 100 wide.
  EXPECT_EQ(r["geometry"]["image_width"], 128);
  EXPECT_EQ(r["geometry"]["image_height"], 64);
  EXPECT_EQ(r["geometry"]["horizontal_binning"], 2);
  const double crop_cycle = r["kinetic_cycle"];
  EXPECT_LT(crop_cycle, full_cycle / 2);
  ASSERT_TRUE(FrameOfSize(128, 64));

  // The state's rate is the camera's: it matches the growth of the camera's own count, and the
  // cycle beside it is the crop's.
  json s;
  // Waits until the rate covers more than a second with the crop on, so that a few early frames do
  // not decide it.
  ASSERT_TRUE(WaitUntil([&] {
    s = State();
    return s["crop"] == true && s["rate"]["seconds"].get<double>() > 1.0;
  })) << s;
  EXPECT_NEAR(s["max_fps"].get<double>(), 1.0 / crop_cycle, 1e-6);
  const double counted = CountedRate([&] { return State(); }, std::chrono::milliseconds(1500));
  const double shown = State()["camera_fps"];
  EXPECT_NEAR(shown, counted, 0.25 * counted) << "shown " << shown << ", counted " << counted;
  // The tolerance above is wide, so this also requires clearly more than the full frame could
  // give. For a full cycle of 0.03 s, about 33 frames a second, the crop has to show more than 50.
  EXPECT_GT(shown, 1.5 / full_cycle);

  // A region drawn in crop mode keeps its size and is read from the sensor's corner.
  r = Post("/api/region", {{"start_column", 64}, {"start_row", 32}, {"width", 200},
                           {"height", 100}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["geometry"]["start_column"], 0);
  EXPECT_EQ(r["geometry"]["start_row"], 0);
  EXPECT_EQ(r["geometry"]["image_width"], 100);

  r = Post("/api/crop", {{"on", false}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["crop_mode"], "off");
  EXPECT_EQ(r["frame_transfer"], "on");  // stays as the crop left it
  EXPECT_EQ(State()["crop"], false);
  const uint64_t seen = State()["frame"];
  ASSERT_TRUE(WaitUntil([&] { return State()["frame"].get<uint64_t>() > seen + 3; }));

  // Every frame of the runs the switches ended is delivered, skipped or lost.
  ASSERT_EQ(Post("/api/live", {{"on", false}})["ok"], true);
  ExpectEveryFrameCounted();
  // The runs that were ended by switching the crop must not have been counted as failed grabs.
  EXPECT_EQ(State()["failed"], 0);
}

// A crop whose binning the camera refuses brings back what was in force: no crop, frame
// transfer off, the same region.
TEST_F(LiveServerTest, ARefusedCropLeavesTheCameraAsItWas) {
  ASSERT_EQ(Post("/api/region", {{"start_column", 64}, {"start_row", 32}, {"width", 200},
                                 {"height", 100}})["ok"], true);
  const json before = State()["geometry"];
  // The size would be acceptable and only the binning is not, so the command may already have
  // changed something when the refusal comes. Crop mode, frame transfer and geometry are therefore
  // each checked against what was in force before.
  const json r = Post("/api/crop", {{"on", true}, {"width", 64}, {"height", 64},
                                    {"binning", 1000}});
  EXPECT_EQ(r["ok"], false) << r;
  EXPECT_NE(r["status"], FG_OK) << r;
  EXPECT_EQ(r["restored"], true) << r;
  EXPECT_EQ(r["crop_mode"], "off");
  EXPECT_EQ(r["frame_transfer"], "off");
  EXPECT_EQ(r["geometry"], before);
  EXPECT_EQ(State()["crop"], false);
  EXPECT_TRUE(FrameOfSize(200, 100));
  EXPECT_TRUE(State()["error"].is_null());
}

// Opens a model without crop mode. The members are set before the base SetUp because that is where
// they are read. The sensor's 2048 pixels at binning 8 give the 256 by 256 frames the test waits
// for.
class LiveNoCropTest : public LiveServerTest {
 protected:
  void SetUp() override {
    model_ = "ccd2048";
    binning_ = 8;  // small frames from the large sensor
    LiveServerTest::SetUp();
  }
};

// A camera without crop mode refuses it before anything changes, and the answer says so; the
// view goes on as before.
TEST_F(LiveNoCropTest, CropModeIsRefusedSayingTheCameraHasNone) {
  ASSERT_GE(NextFrame(0).sequence, 1u);
  const json before = State()["geometry"];
  struct Case {
    const char *path;
    json body;
  };
  // Both ways to crop mode are tried, the crop command and the plain parameter, and both must give
  // the same status and the same explanation.
  const Case cases[] = {
      {"/api/crop", {{"on", true}, {"width", 64}, {"height", 64}, {"binning", 1}}},
      {"/api/param", {{"name", "crop_mode"}, {"value", "on"}}},
  };
  for (const Case &c : cases) {
    const json r = Post(c.path, c.body);
    EXPECT_EQ(r["ok"], false) << r;
    EXPECT_EQ(r["status"], 5331) << r;
    EXPECT_THAT(r.value("note", ""), HasSubstr("has no crop mode")) << r;
    EXPECT_EQ(r["value"], "off") << r;
    const json s = State();
    EXPECT_EQ(s["crop"], false);
    EXPECT_EQ(s["values"]["frame_transfer"], "off");
    EXPECT_EQ(s["geometry"], before);
  }
  EXPECT_TRUE(FrameOfSize(256, 256));
  EXPECT_TRUE(State()["error"].is_null());
}

// The factor reaches the simulator through the session's global options, so it has to be set
// before the base SetUp starts the session.
class LiveFastClockTest : public LiveServerTest {
 protected:
  void SetUp() override {
    time_scale_ = 5.0;
    LiveServerTest::SetUp();
  }
};

// On a simulator whose clock runs faster, the camera's rate is counted in its own seconds, as
// its cycle is: the two stay comparable.
TEST_F(LiveFastClockTest, TheCamerasRateIsInItsOwnSeconds) {
  ASSERT_EQ(Post("/api/param", {{"name", "frame_period"}, {"value", "0.1"}})["ok"], true);
  json s;
  ASSERT_TRUE(WaitUntil([&] {
    s = State();
    return s["rate"]["seconds"].get<double>() > 1.0;
  })) << s;
  EXPECT_EQ(s["rate"]["time_scale"], 5.0);
  EXPECT_NEAR(s["max_fps"].get<double>(), 10.0, 0.01);
  const double counted = CountedRate([&] { return State(); }, std::chrono::milliseconds(1000));
  // A period of 0.1 camera seconds gives 10 frames in each camera second. With the clock five
  // times as fast, that is 50 in a real one, while the rate the state reports stays at 10.
  EXPECT_NEAR(counted, 50.0, 15.0);  // frames a real second
  EXPECT_NEAR(State()["camera_fps"].get<double>(), 10.0, 2.5);
}

// While a recording runs, settings stay as they are (every tab is told why); Stop completes its
// files with the frames taken.
TEST_F(LiveServerTest, ARecordingLocksTheSettingsAndStopCompletesItsFiles) {
  // Far more frames than can be taken during the test, so the recording ends by the stop command
  // and not by itself.
  ASSERT_EQ(Post("/api/record", {{"count", 100000}, {"format", "tiff-stack"}})["ok"], true);
  ASSERT_TRUE(WaitUntil([&] { return State()["recording"]["done"].get<int64_t>() >= 3; }));
  const json locked = State()["locked"];
  ASSERT_TRUE(locked.is_string());
  EXPECT_THAT(locked.get<std::string>(), HasSubstr("record_001"));
  struct Case {
    const char *path;
    json body;
  };
  // Covers the commands that would change the camera under the recording, and also a second
  // recording and a snap. Each refusal names the recording that holds the lock.
  const Case cases[] = {
      {"/api/param", {{"name", "exposure"}, {"value", "0.05"}}},
      {"/api/binning", {{"value", 2}}},
      {"/api/region", {{"full", true}}},
      {"/api/mode", {{"mode", "single"}}},
      {"/api/record", {{"count", 2}, {"format", "tiff"}}},
      {"/api/snap", {{"format", "tiff"}}},
  };
  for (const Case &c : cases) {
    const json r = Post(c.path, c.body);
    EXPECT_EQ(r["ok"], false) << c.path;
    EXPECT_THAT(r.value("error", ""), HasSubstr("recording is running (record_001")) << c.path;
  }
  const json s = State();
  EXPECT_EQ(s["failed"], 0);
  EXPECT_GT(s["recording"]["fps"].get<double>(), 0);
  EXPECT_TRUE(s["recording"]["seconds_left"].is_number());
  // Still the 0.01 s from SetUp, in single precision: the refused 0.05 never reached the camera.
  EXPECT_EQ(s["values"]["exposure"], 0.009999999776482582);

  const json stop = Post("/api/record/stop", json::object());
  ASSERT_EQ(stop["ok"], true) << stop;
  // Read straight after the stop is answered, without a wait: by then the recording must be over
  // and its file complete, with as many pages as the count of frames done.
  const json r = State()["recording"];
  EXPECT_EQ(r["running"], false);
  EXPECT_EQ(r["stopped"], true);
  EXPECT_FALSE(r.contains("error"));
  const int64_t done = r["done"];
  const json files = State()["files"];
  ASSERT_EQ(files.size(), 1u) << files;
  uint32_t w = 0, h = 0;
  EXPECT_EQ(TiffPages(files[0], &w, &h), done);
  EXPECT_FALSE(fs::exists(files[0].get<std::string>() + ".part"));
  EXPECT_EQ(State()["locked"], nullptr);
  EXPECT_EQ(Post("/api/param", {{"name", "exposure"}, {"value", "0.05"}})["ok"], true);
  // With nothing running any more, a second stop is refused and not quietly accepted.
  EXPECT_EQ(Post("/api/record/stop", json::object())["ok"], false);
}

TEST_F(LiveServerTest, TemperatureHistoryGrowsOnceASecond) {
  json samples;
  ASSERT_TRUE(WaitUntil([&] {
    // Each sample is a list of three: its time in seconds relative to now, so zero or negative,
    // comes first, and the cooling target, null while none is set, comes last. The samples run
    // from the oldest to the newest.
    samples = Get("/api/temperature")["samples"];
    return samples.size() >= 2;
  }));
  for (const json &sample : samples) {
    ASSERT_EQ(sample.size(), 3u);
    EXPECT_LE(sample[0].get<double>(), 0.0);  // seconds before now
    EXPECT_TRUE(sample[2].is_null()) << "no target was set: the camera's own default";
  }
  EXPECT_LT(samples[0][0].get<double>(), samples[1][0].get<double>());
}

// Connections with small limits, so that a test sees them act within moments.
class LiveConnectionTest : public LiveServerTest {
 protected:
  // The short read limit cuts slow requests off within a test's patience. The long keep-alive
  // makes sure that idle connections do not simply expire and so hide whether they yield. Four
  // workers are few enough to occupy completely.
  void SetUp() override {
    limits_.request_read = std::chrono::milliseconds(300);
    limits_.keep_alive = std::chrono::seconds(60);
    limits_.most_workers = 4;
    LiveServerTest::SetUp();
  }

  // A bare socket, because an HTTP client would send its request whole. The caller owns the
  // descriptor and closes it; -1 means that no connection was made.
  int Connect() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(server_->Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
};

// Clients that send a byte now and then hold a worker only until the request's deadline; the
// others are served meanwhile.
TEST_F(LiveConnectionTest, SlowClientsAreCutOffAndOthersServed) {
  // The text has no blank line, not even where it wraps round to its start, so the request never
  // becomes complete. Only the server's time limit can end it.
  const std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(server_->Port()) + "\r\nX-Slow: ";
  std::vector<int> slow;
  // Three times as many slow connections as there are workers, so they would block everyone else
  // if they were allowed to stay.
  for (int i = 0; i < 12; ++i) {
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::thread dribbler([&] {
    for (size_t at = 0; !done; at = (at + 1) % head.size()) {
      // MSG_NOSIGNAL is needed because the server closes these connections while bytes are still
      // being sent; without it, SIGPIPE would end the whole test process. One byte every 50 ms
      // keeps a connection from looking silent, so the limit has to apply to the request as a
      // whole and not to the gap between bytes.
      for (int fd : slow) send(fd, &head[at], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  for (int i = 0; i < 5; ++i) {
    httplib::Client other("127.0.0.1", server_->Port());
    other.set_read_timeout(5, 0);
    auto res = other.Get("/api/state");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, 200);
  }
  // Every slow connection is closed by the server, none answered.
  for (int fd : slow) {
    std::string got;
    EXPECT_TRUE(WaitUntil([&] {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) return false;
      char buffer[256];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) got.append(buffer, size_t(n));
      // Zero is an orderly close and a negative result a reset; either way the server has ended
      // the connection. Data that arrives before that is kept for the check that no request was
      // answered.
      return n <= 0;
    }));
    EXPECT_THAT(got, Not(HasSubstr("200 OK")));
  }
  // The sending thread is joined before the descriptors are closed. In the other order it could
  // write to a number the system has already given to something else.
  done = true;
  dribbler.join();
  for (int fd : slow) close(fd);
}

// Idle kept-alive connections make room as soon as another connection waits for a worker.
TEST_F(LiveConnectionTest, IdleConnectionsYieldToWaitingOnes) {
  // The clients stay in the vector so that their connections remain open. One answered request
  // each turns them into idle kept-alive connections, as many as there are workers, and the next
  // client then finds none free.
  std::vector<std::unique_ptr<httplib::Client>> idle;
  for (size_t i = 0; i < limits_.most_workers; ++i) {
    idle.push_back(std::make_unique<httplib::Client>("127.0.0.1", server_->Port()));
    idle.back()->set_keep_alive(true);
    ASSERT_TRUE(idle.back()->Get("/api/state")) << i;
  }
  httplib::Client other("127.0.0.1", server_->Port());
  other.set_read_timeout(5, 0);  // far below the 60 s the idle ones could stay
  auto res = other.Get("/api/state");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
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
  // Stays -1 when the pipes could not be made or the fork failed, so a test can assert a positive
  // value. The two descriptors are the reading ends of the child's output, and the caller closes
  // them.
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Starts the program with its standard output and error led into two pipes. The first argument is
// used as the path as it stands, with no search along PATH, and the child works in the given
// directory, so relative output paths end up there.
Process Spawn(const std::vector<std::string> &args, const fs::path &dir) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when the program could not be started. _exit leaves at once, without running
    // the exit handlers or flushing the buffers copied from the test process.
    _exit(127);
  }
  // The parent gives up its copies of the writing ends. If it kept them, its reads would never see
  // the end of the output after the child has exited.
  close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

// Reads what the descriptor has until the text contains `until` or the process closes it.
std::string ReadUntil(int fd, const std::string &until) {
  // The result may run past the searched text, and whatever was read is gone from the pipe for
  // later calls. On a timeout or at the end of the output, the text read so far is returned, so
  // callers still check it for what they need.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (text.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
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
      // A death by signal is reported as 128 plus its number, for example 143 for SIGTERM. It
      // therefore cannot be taken for the clean exit with 0 that the signal test demands.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A process that overstays is killed and then reaped, so that neither it nor a zombie outlives
  // the test.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

class LiveCommandTest : public ::testing::TestWithParam<int> {};

TEST_P(LiveCommandTest, StopsCleanlyOnTheSignal) {
  const fs::path dir = fs::temp_directory_path() / ("emccd-live-cmd-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Port 0 lets the command choose a free port, which the test then reads from the printed
  // address. That line is also the sign that the command is up, so no fixed delay is needed.
  Process p = Spawn({EMCCD_ACQ_STD, "live", "--port", "0", "--out", "files"}, dir);
  ASSERT_GT(p.pid, 0);
  const std::string out = ReadUntil(p.out, "Ctrl-C stops\n");
  const size_t at = out.find("live view: http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out << ReadUntil(p.err, "\n");
  const int port = std::stoi(out.substr(at + std::strlen("live view: http://127.0.0.1:")));

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  // Waits for at least one grab, so the signal arrives while the camera is at work and not during
  // the start.
  ASSERT_TRUE(WaitUntil([&] {
    auto res = client.Get("/api/state");
    return res && res->status == 200 && json::parse(res->body)["grabbed"].get<int>() > 0;
  }));
  // Closes the test's own kept-alive connection, so the command does not have to deal with it
  // while it shuts down.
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
                           // Names the instances INT, TERM and HUP after their signals instead of
                           // by bare index, so a failure tells at once which signal was involved.
                           return std::string(sigabbrev_np(info.param));
                         });

TEST(LiveCommand, RefusesABusyPortAndABadOne) {
  const fs::path dir = fs::temp_directory_path() / ("emccd-live-port-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Holds its port for the length of the test, so the first case is certain to find it taken.
  httplib::Server holder;
  const int port = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char *says;
  };
  // The two failures have different exit codes. A port in use is a problem of setup, while 70000
  // is above the highest port, 65535, and is refused as wrong usage.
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
