// Fixture of the parameter tests: loading, camera open and the answer formatting.
#include "params/ParamsFixture.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace params_test {

velmora::FgPlugin &Plugin() { return test_support::LoadedPlugin(); }

// Gives a parameter of any type tag, also of ones that have no helper. For those an integer
// parameter gets its tag overwritten, so the value behind the tag is still the integer 1.
Vcpar TypedPar(uint8_t type) {
  switch (type) {
    case VPAR_INT:
      return velmora::IntPar(1);
    case VPAR_REAL:
      return velmora::RealPar(1.0);
    case VPAR_STRING:
      return velmora::StringPar("on");
    default: {
      Vcpar v = velmora::IntPar(1);
      v.type = type;
      return v;
    }
  }
}

// The prefix keeps types apart that would print alike: integer 1 is "i:1", real 1.0 is "r:1".
// Tests compare against these texts literally, so a change of format breaks them.
std::string Describe(const Vcpar &v) {
  char text[64];
  switch (v.type) {
    case VPAR_INT:
      std::snprintf(text, sizeof text, "i:%d", static_cast<int>(v.value.i));
      return text;
    case VPAR_REAL:
      // 17 significant digits tell any two doubles apart, at the price of texts such as
      // "r:0.10000000000000001" for 0.1; 0.5 stays "r:0.5".
      std::snprintf(text, sizeof text, "r:%.17g", v.value.d);
      return text;
    case VPAR_STRING:
      return std::string("s:") + (v.value.s != nullptr ? v.value.s : "(null)");
    default:
      return "-";
  }
}

std::string Describe(const std::vector<Vcpar> &values) {
  std::string text;
  for (const Vcpar &v : values) text += (text.empty() ? "" : " ") + Describe(v);
  return text;
}

// The resets follow the base's teardown, so that what it does leaves no records for the next test.
void HostTest::TearDown() {
  CameraTest::TearDown();
  VTestReset();
  SimReset();
}

// Opens twice. The first open sets fixed values on emccd512, so that any setting outliving the
// close is the same whichever test ran before; the second opens the model under test.
void OpenCameraTest::SetUp() {
  HostTest::SetUp();
  ASSERT_EQ(SimSelectModel("emccd512"), 0);
  ASSERT_EQ(handle_->Open(Plugin().Defaults()), FG_OK);
  ASSERT_EQ(handle_->SetInt("ad_channel", 0), FG_OK);
  ASSERT_EQ(handle_->SetReal("hs_speed", 17.0), FG_OK);
  ASSERT_EQ(handle_->SetReal("vs_speed", 0.3), FG_OK);
  ASSERT_EQ(handle_->SetString("em_gain_mode", "dac_255"), FG_OK);
  ASSERT_EQ(handle_->SetString("em_advanced", "off"), FG_OK);
  ASSERT_EQ(handle_->Close(), FG_OK);

  ASSERT_EQ(SimSelectModel(model_), 0) << model_;
  ASSERT_EQ(handle_->Open(Plugin().Defaults()), FG_OK);
  // Last, so that a test sees only its own calls and not those of the open.
  ClearCaptures(false);
}

void OpenCameraTest::Reopen() {
  ASSERT_EQ(handle_->Close(), FG_OK);
  ASSERT_EQ(handle_->Open(Plugin().Defaults()), FG_OK);
  ClearCaptures(false);
}

// The flag is set after VTestReset so that the reset cannot undo it. Only the simulator's log is
// cleared, not its state, because the camera is still open.
void OpenCameraTest::ClearCaptures(bool low_level) {
  VTestReset();
  VDoLowError = low_level ? 1 : 0;
  SimClearLog();
}

// A failed read becomes text such as "status 5", which no value's description can equal, so
// comparisons show the code.
std::string OpenCameraTest::Read(const char *name) {
  std::vector<Vcpar> values;
  const int32_t status = Get(name, &values);
  if (status != FG_OK) return "status " + std::to_string(status);
  return Describe(values);
}

namespace {

std::vector<std::string> QueryNames(int32_t query) {
  std::string info;
  std::vector<Vcpar> values;
  // EXPECT and not ASSERT, which googletest allows only in functions returning void.
  EXPECT_EQ(Plugin().Info(query, &info, &values), FG_OK) << "query " << query;
  std::vector<std::string> names;
  for (const Vcpar &v : values) {
    if (v.type == VPAR_STRING && v.value.s != nullptr) names.emplace_back(v.value.s);
  }
  EXPECT_FALSE(names.empty()) << "query " << query << " names nothing";
  return names;
}

// What a host can set and read back, as the plug-in's queries tell it: the listed names less
// the read-only and the write-only ones, and binning, which no query lists.
const std::vector<std::string> &SettingNames() {
  // Queried once, at the first use, so the plug-in has to be loaded by then; later snapshots keep
  // the same names in the same order.
  static const std::vector<std::string> names = [] {
    const std::vector<std::string> read_only = QueryNames(13);
    const std::vector<std::string> write_only = QueryNames(14);
    auto in = [](const std::vector<std::string> &list, const std::string &name) {
      return std::find(list.begin(), list.end(), name) != list.end();
    };
    std::vector<std::string> settings{"binning"};
    for (const std::string &name : QueryNames(4)) {
      if (!in(read_only, name) && !in(write_only, name)) settings.push_back(name);
    }
    return settings;
  }();
  return names;
}

}  // namespace

// Meant for comparing before and after a refused change. It reads every setting through the
// plug-in, so take it before ClearCaptures when the calls are checked too.
std::string OpenCameraTest::RecordSnapshot() {
  std::string text;
  for (const std::string &name : SettingNames()) text += name + "=" + Read(name.c_str()) + " ";
  // The image part comes straight from the record, as column, row and size: "part=10,0,128x64".
  const FGOpenParams &p = Record().params;
  text += "part=" + std::to_string(p.start_column) + "," + std::to_string(p.start_row) + "," +
          std::to_string(p.image_width) + "x" + std::to_string(p.image_height);
  return text;
}

}  // namespace params_test
