// Tests of the operator layer against a scripted plug-in: loading, FGInit once, and each
// instance operation passing the host's arguments and results.
#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakePlugin.h"
#include "FgOperator.h"
#include "velmora_control.h"

namespace {

using velmora::FgHandle;
using velmora::FgPlugin;

#ifdef FG_PARALLEL
// Each build variant has its own pair of fakes. The second name exists because a record pattern
// can be set only at the first load of a library in a process: once the plain fake has been loaded
// by one test, its FGInit no longer runs for another.
const char *const kPlainFake = "hostfake_plain_mt";
const char *const kPatternFake = "hostfake_pattern_mt";
#else
const char *const kPlainFake = "hostfake_plain_std";
const char *const kPatternFake = "hostfake_pattern_std";
#endif

// Finds the fake's scripted state inside the library that FgPlugin already loaded. The state
// belongs to that library, so the pointer stays usable only while the plug-in remains loaded.
FakePluginInfo *StateOf(FgPlugin *plugin) {
  // RTLD_NOLOAD gives a handle only when the library is already in the process. A wrong path
  // therefore ends in null and never brings in a second, untouched copy of the state.
  void *library = dlopen(plugin->Path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library) return nullptr;
  auto state = reinterpret_cast<FakePluginStateFunc>(dlsym(library, kFakePluginStateSymbol));
  // This drops just the reference taken above. The one held by the plug-in keeps the library
  // mapped, so calling the looked-up function afterwards still works.
  dlclose(library);
  return state ? state() : nullptr;
}

// The host library this test runs on, as the loader found it.
std::string HostLibraryPath() {
#ifdef FG_PARALLEL
  void *library = dlopen("libparvelmora.so", RTLD_NOW | RTLD_NOLOAD);
#else
  void *library = dlopen("libvelmora.so", RTLD_NOW | RTLD_NOLOAD);
#endif
  if (!library) return std::string();
  link_map *map = nullptr;
  std::string path;
  // The name belongs to the loader's link map, so it is copied into the string before the handle
  // is closed. A failed lookup leaves the path empty, which the caller has to check.
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = map->l_name;
  dlclose(library);
  return path;
}

// --- Loading ---------------------------------------------------------------------------------

TEST(FgPluginLoad, UnknownNameGivesNullAndSaysWhat) {
  // A bare name and a full path are resolved differently, and both have to fail with a text that
  // names the plug-in.
  for (const char *name : {"no_such_plugin", "/nonexistent/dir/libno_such_plugin.so"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_EQ(FgPlugin::Load(name, &error), nullptr);
    EXPECT_NE(error.find("no_such_plugin"), std::string::npos) << error;
  }
  EXPECT_EQ(FgPlugin::Load("no_such_plugin", nullptr), nullptr) << "the error text is optional";
}

// The host library itself serves as a shared object that loads but exports no FGInit. The refusal
// must therefore come from the missing symbol and not from a failed load.
TEST(FgPluginLoad, LibraryWithoutFGInitIsRefused) {
  const std::string host = HostLibraryPath();
  ASSERT_FALSE(host.empty());
  std::string error;
  EXPECT_EQ(FgPlugin::Load(host, &error), nullptr);
  EXPECT_NE(error.find("FGInit"), std::string::npos) << error;
}

TEST(FgPluginLoad, NameIsFoundNextToTheHostAndFGInitRunsOnce) {
  std::string error;
  FgPlugin *plugin = FgPlugin::Load(kPlainFake, &error);
  ASSERT_NE(plugin, nullptr) << error;
  const std::string host = HostLibraryPath();
  // The expected path is the host's folder plus the decorated name: a host at /x/libvelmora.so and
  // the name hostfake_plain_std give /x/libhostfake_plain_std.so. Adding 1 to the position of the
  // last slash keeps the slash in the folder part.
  EXPECT_EQ(plugin->Path(), host.substr(0, host.rfind('/') + 1) + "lib" + kPlainFake + ".so");
  EXPECT_EQ(FgPlugin::Load(kPlainFake, &error), plugin);
  EXPECT_EQ(FgPlugin::Load(plugin->Path(), &error), plugin) << "by path, the same library";
  FakePluginInfo *state = StateOf(plugin);
  ASSERT_NE(state, nullptr);
  // Still 1 after three loads, two by name and one by path. The fixture below carries this counter
  // over when it clears the script, so the check does not depend on which tests ran before.
  EXPECT_EQ(state->init_calls, 1);
  EXPECT_EQ(state->init_proc, plugin->Proc());
  EXPECT_NE(plugin->Proc(), nullptr);
  EXPECT_EQ(state->init_record, &plugin->Record());
  EXPECT_EQ(state->init_first_byte, 0) << "the plain record is value-initialised";
  EXPECT_EQ(plugin->Record().interface_version, FG_INTERFACE_VERSION);
  EXPECT_EQ(plugin->Defaults().horizontal_resolution, 7);
}

TEST(FgPluginLoad, RecordPatternIsInPlaceBeforeFGInit) {
  std::string error;
  FgPlugin *plugin = FgPlugin::LoadWithRecordPattern(kPatternFake, 0xA5, &error);
  ASSERT_NE(plugin, nullptr) << error;
  FakePluginInfo *state = StateOf(plugin);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->init_calls, 1);
  EXPECT_EQ(state->init_first_byte, 0xA5);
  const auto *bytes = reinterpret_cast<const uint8_t *>(&plugin->Record());
  // The loader fills the record before FGInit runs, and FGInit writes just its own fields. A field
  // it leaves alone must therefore still show the pattern, while interface_version shows that
  // FGInit did run.
  EXPECT_EQ(bytes[offsetof(FGClass, host_flag)], 0xA5) << "bytes FGInit left keep the pattern";
  EXPECT_EQ(plugin->Record().interface_version, FG_INTERFACE_VERSION);

  error.clear();
  // A new pattern could no longer reach FGInit, so asking for one after the load is an error. A
  // plain Load of the same name still returns the existing plug-in, and the counter proves that
  // FGInit was not repeated.
  EXPECT_EQ(FgPlugin::LoadWithRecordPattern(kPatternFake, 0x5A, &error), nullptr);
  EXPECT_NE(error.find("already loaded"), std::string::npos) << error;
  EXPECT_EQ(FgPlugin::Load(kPatternFake, &error), plugin);
  EXPECT_EQ(state->init_calls, 1);
}

// --- Instance operations ---------------------------------------------------------------------

class FgOperator : public ::testing::Test {
 protected:
  // Gives each test a clean host and a fresh script on a plug-in that stays loaded for the whole
  // process. FGInit does not run again, so what it recorded has to survive the clearing.
  void SetUp() override {
    VTestReset();
    std::string error;
    plugin_ = FgPlugin::Load(kPlainFake, &error);
    ASSERT_NE(plugin_, nullptr) << error;
    state_ = StateOf(plugin_);
    ASSERT_NE(state_, nullptr);
    // A fresh script: counters cleared, everything succeeds; FGInit facts stay.
    const FakePluginInfo init = *state_;
    *state_ = FakePluginInfo{};
    // These three facts were recorded at the first load and cannot be produced again. Without the
    // copy, the loading tests would see zero calls when they run after a test of this fixture.
    state_->init_calls = init.init_calls;
    state_->init_proc = init.init_proc;
    state_->init_record = init.init_record;
    state_->open_status = FG_OK;
    state_->close_status = FG_OK;
    state_->num_image = 1;
    // Tests may null callback slots in the shared class record. TearDown puts this copy back,
    // otherwise the next test would start with a damaged plug-in.
    saved_record_ = plugin_->Record();
    // Blocks that are already live survive VTestReset, so leak checks compare with this number
    // instead of zero.
    live_blocks_ = VTestLiveBlocks();
  }
  void TearDown() override {
    if (plugin_) plugin_->Record() = saved_record_;
  }
  // Sets a number near the start, one further on and a text, so that a shifted or partial copy of
  // the parameters shows up in what FGOpen saw.
  static FGOpenParams Params() {
    FGOpenParams params{};
    params.image_width = 320;
    params.start_row = 9;
    std::strcpy(params.device, "2");
    return params;
  }

  FgPlugin *plugin_ = nullptr;
  FakePluginInfo *state_ = nullptr;
  FGClass saved_record_{};
  int64_t live_blocks_ = 0;
};

TEST_F(FgOperator, OpenCopiesParamsAndStoresTheInstanceInItsCell) {
  FgHandle handle(*plugin_);
  EXPECT_EQ(handle.Record().gen_pointer, nullptr) << "a fresh record is zeroed";
  ASSERT_EQ(handle.Open(Params()), FG_OK);
  EXPECT_TRUE(handle.IsOpen());
  EXPECT_EQ(state_->open_request_calls, 1);
  EXPECT_EQ(state_->open_calls, 1);
  // The plug-in receives the address of the record inside the handle, not of a copy. The class
  // record's cell holds that same address, so it must be cleared before the handle goes away.
  EXPECT_EQ(state_->last_instance, &handle.Record());
  EXPECT_EQ(state_->open_params.image_width, 320);
  EXPECT_EQ(state_->open_params.start_row, 9);
  EXPECT_STREQ(state_->open_params.device, "2");
  EXPECT_EQ(plugin_->Record().instance[0], &handle.Record());
  // A second Open is answered by the operator layer itself; the unchanged open_calls shows that
  // the plug-in was not asked.
  EXPECT_EQ(handle.Open(Params()), velmora::kAlreadyOpen);
  EXPECT_EQ(state_->open_calls, 1);
  ASSERT_EQ(handle.Close(), FG_OK);
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_EQ(state_->close_calls, 1);
  EXPECT_EQ(plugin_->Record().instance[0], nullptr) << "the host drops the closed instance";
}

TEST_F(FgOperator, RefusedSlotGivesNoInstanceSlotWithoutOpening) {
  struct Case {
    const char *what;
    FakeCell cell;
  };
  for (const Case c : {Case{"null cell", FakeCell::kNone},
                       Case{"cell outside the record", FakeCell::kForeign}}) {
    SCOPED_TRACE(c.what);
    state_->cell = c.cell;
    // The foreign cell starts null so that a stray write by the host can be seen. The host has to
    // check that the cell lies inside its own record before storing the instance, and FGOpen must
    // not be reached in either case.
    state_->foreign_cell = nullptr;
    FgHandle handle(*plugin_);
    EXPECT_EQ(handle.Open(Params()), velmora::kNoInstanceSlot);
    EXPECT_FALSE(handle.IsOpen());
    EXPECT_EQ(state_->open_calls, 0);
    EXPECT_EQ(state_->foreign_cell, nullptr) << "the host wrote outside its record";
  }
}

TEST_F(FgOperator, FailedOpenLeavesTheHandleClosedAndTheCellEmpty) {
  state_->open_status = FG_ERR_SETUP;
  FgHandle handle(*plugin_);
  EXPECT_EQ(handle.Open(Params()), FG_ERR_SETUP);
  EXPECT_FALSE(handle.IsOpen());
  // The cell is empty again after the failure, so no pointer to an instance that never opened
  // remains. Close then answers kNotOpen without a callback, and the same handle can be used for
  // another attempt.
  EXPECT_EQ(plugin_->Record().instance[0], nullptr);
  EXPECT_EQ(handle.Close(), velmora::kNotOpen);
  EXPECT_EQ(state_->close_calls, 0);
  state_->open_status = FG_OK;
  EXPECT_EQ(handle.Open(Params()), FG_OK) << "the handle can open again";
}

TEST_F(FgOperator, FailedCloseKeepsTheInstanceOpenAndTheDestructorClosesIt) {
  {
    FgHandle handle(*plugin_);
    ASSERT_EQ(handle.Open(Params()), FG_OK);
    state_->close_status = FG_ERR_SET_PARAM;
    EXPECT_EQ(handle.Close(), FG_ERR_SET_PARAM);
    EXPECT_TRUE(handle.IsOpen());
    EXPECT_EQ(plugin_->Record().instance[0], &handle.Record());
    // From here closing succeeds, so the destructor at the end of the block makes the second close
    // call, the one that counts.
    state_->close_status = FG_OK;
  }
  EXPECT_EQ(state_->close_calls, 2);
  EXPECT_EQ(plugin_->Record().instance[0], nullptr);
}

// A destructor cannot report a status, so it makes one close attempt and empties the cell whatever
// comes back. The handle's memory is gone afterwards, and a cell still pointing there would be
// followed later.
TEST_F(FgOperator, DestructorClearsTheCellEvenWhenCloseFails) {
  {
    FgHandle handle(*plugin_);
    ASSERT_EQ(handle.Open(Params()), FG_OK);
    state_->close_status = FG_ERR_SET_PARAM;
  }
  EXPECT_EQ(state_->close_calls, 1);
  EXPECT_EQ(plugin_->Record().instance[0], nullptr) << "a dangling instance pointer stayed";
}

// The state check belongs to the operator layer: a handle that was never opened answers kNotOpen
// and gives the plug-in no instance to work on.
TEST_F(FgOperator, HandleThatIsNotOpenCallsNoCallback) {
  FgHandle handle(*plugin_);
  Vimage image{};
  std::vector<Vcpar> values;
  EXPECT_EQ(handle.Grab(&image), velmora::kNotOpen);
  EXPECT_EQ(handle.GrabStartAsync(10.0), velmora::kNotOpen);
  EXPECT_EQ(handle.GrabAsync(10.0, &image), velmora::kNotOpen);
  EXPECT_EQ(handle.SetInt("exposure", 1), velmora::kNotOpen);
  EXPECT_EQ(handle.GetParam("exposure", &values), velmora::kNotOpen);
  EXPECT_EQ(state_->grab_calls + state_->start_async_calls + state_->set_param_calls +
                state_->get_param_calls,
            0);
}

TEST_F(FgOperator, NullCallbackSlotsGiveNoCallback) {
  FgHandle handle(*plugin_);
  plugin_->Record().open = nullptr;
  EXPECT_EQ(handle.Open(Params()), velmora::kNoCallback);
  // Restores the open slot, as the next part needs an instance that really is open. Otherwise the
  // calls below would answer kNotOpen and the null slots would go untested.
  plugin_->Record() = saved_record_;
  ASSERT_EQ(handle.Open(Params()), FG_OK);
  plugin_->Record().grab = nullptr;
  plugin_->Record().get_param = nullptr;
  plugin_->Record().info = nullptr;
  Vimage image{};
  std::vector<Vcpar> values;
  std::string info;
  EXPECT_EQ(handle.Grab(&image), velmora::kNoCallback);
  EXPECT_EQ(handle.GetParam("x", &values), velmora::kNoCallback);
  EXPECT_EQ(plugin_->Info(3, &info, &values), velmora::kNoCallback);
  // The slots go back before the handle leaves scope, because its destructor runs ahead of
  // TearDown.
  plugin_->Record() = saved_record_;
}

TEST_F(FgOperator, GrabsPassTheImageArrayTheCountAndTheDelay) {
  FgHandle handle(*plugin_);
  ASSERT_EQ(handle.Open(Params()), FG_OK);
  Vimage images[2] = {};
  // The count starts at -1, a value the script never reports here, so reading 1 afterwards proves
  // that the plug-in wrote through the caller's own pointer.
  int32_t num_image = -1;
  state_->num_image = 1;
  EXPECT_EQ(handle.Grab(images, &num_image), FG_OK);
  EXPECT_EQ(state_->last_image, images);
  EXPECT_EQ(state_->last_num_image, &num_image);
  EXPECT_EQ(num_image, 1);
  EXPECT_EQ(handle.Grab(images), FG_OK);
  EXPECT_EQ(state_->grab_calls, 2);

  EXPECT_EQ(handle.GrabStartAsync(250.5), FG_OK);
  EXPECT_EQ(state_->last_max_delay, 250.5);
  num_image = -1;
  // A negative delay must arrive unchanged; the operator layer neither clamps nor rejects it.
  // Leaving out the count, as in the next GrabAsync, is allowed and still reaches the callback.
  EXPECT_EQ(handle.GrabAsync(-1.0, images, &num_image), FG_OK);
  EXPECT_EQ(state_->last_max_delay, -1.0);
  EXPECT_EQ(num_image, 1);
  EXPECT_EQ(handle.GrabAsync(3.0, images), FG_OK);
  EXPECT_EQ(state_->grab_async_calls, 2);
  EXPECT_EQ(state_->last_instance, &handle.Record());
}

TEST_F(FgOperator, SetParamPassesACopyOfEachValueKind) {
  FgHandle handle(*plugin_);
  ASSERT_EQ(handle.Open(Params()), FG_OK);
  const char *const word = "open";
  EXPECT_EQ(handle.SetInt("grab_timeout", -1), FG_OK);
  EXPECT_EQ(state_->last_value.type, VPAR_INT);
  EXPECT_EQ(state_->last_value.value.i, -1);
  EXPECT_STREQ(state_->last_name, "grab_timeout");
  EXPECT_EQ(handle.SetReal("exposure", 0.25), FG_OK);
  EXPECT_EQ(state_->last_value.type, VPAR_REAL);
  EXPECT_EQ(state_->last_value.value.d, 0.25);
  EXPECT_EQ(handle.SetString("shutter_mode", word), FG_OK);
  EXPECT_EQ(state_->last_value.type, VPAR_STRING);
  // This compares addresses, not characters: a string value carries the caller's pointer, so the
  // text must outlive the call.
  EXPECT_EQ(state_->last_value.value.s, word);
  const Vcpar value = velmora::IntPar(4);
  EXPECT_EQ(handle.SetParam("binning", value), FG_OK);
  // The callback takes a writable pointer while the caller's value is const, so the plug-in is
  // given the address of a copy.
  EXPECT_NE(state_->last_value_address, &value);
  EXPECT_EQ(state_->set_param_calls, 4);
}

TEST_F(FgOperator, GetParamCopiesTheReportedCountWithinTheHostArray) {
  FgHandle handle(*plugin_);
  ASSERT_EQ(handle.Open(Params()), FG_OK);
  struct Case {
    int32_t reported;
    size_t copied;
  };
  // The reported count is clamped to the range from 0 to FG_MAX_PARAM_VALUES: one too many is cut
  // to the limit and -5 becomes 0. The status stays FG_OK in both cases.
  const Case cases[] = {{0, 0}, {1, 1}, {3, 3}, {FG_MAX_PARAM_VALUES, FG_MAX_PARAM_VALUES},
                        {FG_MAX_PARAM_VALUES + 1, FG_MAX_PARAM_VALUES}, {-5, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE("reported " + std::to_string(c.reported));
    state_->get_param_count = c.reported;
    // Seven old elements are placed in the vector so that a call which appends, or leaves them
    // standing for a count of 0, fails the size check.
    std::vector<Vcpar> values(7);
    EXPECT_EQ(handle.GetParam("cooler", &values), FG_OK);
    ASSERT_EQ(values.size(), c.copied);
    for (size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(values[i].value.i, static_cast<int32_t>(100 + i)) << "element " << i;
    }
  }
  EXPECT_STREQ(state_->last_name, "cooler");
}

TEST_F(FgOperator, InfoCopiesTheListAndReturnsItToTheHost) {
  struct Case {
    const char *what;
    int32_t elements;
    int32_t reported;
    size_t copied;
  };
  // The plug-in allocates the list and reports its length separately, so the two can disagree. The
  // copy is bounded by the block: 2 elements with a reported 40 give 2, and a null list gives none
  // whatever the count says.
  const Case cases[] = {
      {"exact list", 3, 3, 3},
      {"count beyond the block", 2, 40, 2},
      {"negative count", 2, -1, 0},
      {"no list", 0, 0, 0},
      {"no list but a count", 0, 5, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    state_->info_elements = c.elements;
    state_->info_count = c.reported;
    std::string info;
    std::vector<Vcpar> values(9);
    EXPECT_EQ(plugin_->Info(4, &info, &values), FG_OK);
    EXPECT_EQ(info, "fake info");
    ASSERT_EQ(values.size(), c.copied);
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i].value.i, static_cast<int32_t>(10 + i)) << "element " << i;
    }
    // The plug-in took the list from the host's allocator, so Info has to release it after
    // copying, even when the reported count was useless. A null list must not be passed to the
    // release, which would count as a bad free.
    EXPECT_EQ(VTestLiveBlocks(), live_blocks_) << "the list went back to the host";
    EXPECT_EQ(VTestBadFrees(), 0);
  }
}

TEST_F(FgOperator, FailingListAllocationReachesTheCaller) {
  state_->info_elements = 2;
  state_->info_count = 2;
  // The rule skips no call and fails one, so it hits the allocation of the list inside the
  // plug-in. The status must come through Info unchanged, with no values and nothing left
  // allocated.
  VTestFail("VXAlloc", 5399, 0, 1);
  std::string info;
  std::vector<Vcpar> values;
  EXPECT_EQ(plugin_->Info(4, &info, &values), 5399);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(VTestLiveBlocks(), live_blocks_);
}

TEST(FgValues, ValueBuildersSetTypeAndValue) {
  const Vcpar i = velmora::IntPar(-3);
  const Vcpar r = velmora::RealPar(2.5);
  const Vcpar s = velmora::StringPar("gray");
  EXPECT_EQ(i.type, VPAR_INT);
  EXPECT_EQ(i.value.i, -3);
  EXPECT_EQ(r.type, VPAR_REAL);
  EXPECT_EQ(r.value.d, 2.5);
  EXPECT_EQ(s.type, VPAR_STRING);
  EXPECT_STREQ(s.value.s, "gray");
  for (const Vcpar &v : {i, r, s}) {
    // The padding bytes are checked too, so a built value holds no leftover stack content in the
    // part that neither type nor value covers.
    for (const uint8_t byte : v.unused) EXPECT_EQ(byte, 0);
  }
}

}  // namespace
