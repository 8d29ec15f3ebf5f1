// Registration: the class record after FGInit, byte for byte, the slot table and the trivial
// callbacks, on a plug-in loaded as its host loads it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FgOperator.h"
#include "velmora_control.h"
#include "support/PluginUnderTest.h"
#include "SlotRecords.h"

namespace {

using test_support::kPluginName;

#ifdef FG_PARALLEL
// Checks the class record that FGInit fills and the callbacks reached through it. Loaded() loads
// the plug-in once per process over a record filled with kPattern and copies its bytes at once;
// ExpectedRecord builds the bytes they must equal, so a stray write shows as a broken pattern. The
// slot and callback tests then call through the live record. They share that one plug-in and its
// slot table, so a test that changes a slot has to put it back.
constexpr int32_t kVersion = 3;
#else
constexpr int32_t kVersion = 4;
#endif
// Neither 0 nor a byte that ExpectedRecord writes as a value, so a field left unwritten shows up
// just as a byte written by mistake does.
constexpr uint8_t kPattern = 0xA5;

// Loaded with a patterned class record before anything else runs in this process; the bytes
// right after FGInit are kept, since later opens write the host's instance cells.
struct PatternedPlugin {
  velmora::FgPlugin *plugin = nullptr;
  std::vector<uint8_t> after_init;
};

PatternedPlugin &Loaded() {
  // The static local runs its initialiser on the first call only, so whichever test comes first
  // triggers the load and later ones get the same plug-in.
  static PatternedPlugin loaded = [] {
    PatternedPlugin result;
    std::string error;
    result.plugin = velmora::FgPlugin::LoadWithRecordPattern(kPluginName, kPattern, &error);
    if (result.plugin == nullptr) {
      ADD_FAILURE() << error;
      // Without a plug-in the other helpers would dereference null, so the process ends here,
      // after the loader's error has been reported.
      std::abort();
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(&result.plugin->Record());
    result.after_init.assign(bytes, bytes + sizeof(FGClass));
    return result;
  }();
  return loaded;
}

FGClass &Record() { return Loaded().plugin->Record(); }

// Copies sizeof(T) bytes, so the argument's type sets the field's width; callers spell out
// int32_t{...} or uint8_t{...} for that reason. memcpy also allows offsets that are not aligned
// for T. The offset plus the size must lie within the image.
template <typename T>
void Put(std::vector<uint8_t> *image, size_t offset, const T &value) {
  std::memcpy(image->data() + offset, &value, sizeof value);
}

void PutText(std::vector<uint8_t> *image, size_t offset, const char *text) {
  // The whole text field is expected to be cleared, not just ended with one zero: "gray" is four
  // letters followed by zeros up to FG_TEXT_LEN, with no pattern left.
  std::memset(image->data() + offset, 0, FG_TEXT_LEN);
  std::memcpy(image->data() + offset, text, std::strlen(text));
}

// Where the record's fields lie.
struct LayoutInfo {
  size_t version_at;
  size_t flag_at;
  size_t integer_at;
  size_t max_instances_at;
  size_t callbacks_at;
  size_t defaults_at;
};

// What FGInit must leave: the pattern wherever the plug-in has no business. The callback cells
// are taken from the record (their contents are checked separately).
std::vector<uint8_t> ExpectedRecord(const LayoutInfo &at) {
  std::vector<uint8_t> image(sizeof(FGClass), kPattern);
  Put(&image, at.version_at, int32_t{kVersion});
  Put(&image, at.flag_at, uint8_t{1});
  Put(&image, at.integer_at, int32_t{0});
  Put(&image, at.max_instances_at, int32_t{64});
  std::memcpy(image.data() + at.callbacks_at, Loaded().after_init.data() + at.callbacks_at,
              13 * sizeof(void (*)()));
  const size_t d = at.defaults_at;
  // Eight 32-bit integers fill d to d + 31: the 4 lands at d + 24 and the -1 at d + 28, right
  // before the first text at d + 32.
  const int32_t integers[] = {1, 1, 0, 0, 0, 0, 4, -1};
  for (size_t i = 0; i < 8; ++i) Put(&image, d + 4 * i, integers[i]);
  PutText(&image, d + 32, "gray");
  Put(&image, d + 1056, uint32_t{0x3F800000});  // 1.0f
  Put(&image, d + 1060, uint8_t{0});
  PutText(&image, d + 1061, "default");
  PutText(&image, d + 2085, "0");
  // With texts of 1024 bytes the one at d + 2085 ends at d + 3109, so the three padding bytes
  // before this integer must still hold the pattern.
  Put(&image, d + 3112, int32_t{1});
  Put(&image, d + 3116, int32_t{0});
  return image;
}

void ExpectSameBytes(const std::vector<uint8_t> &actual, const std::vector<uint8_t> &expected) {
  ASSERT_EQ(actual.size(), expected.size());
  int reported = 0;
  // Stops after ten differences, since a shifted field would otherwise report thousands of bytes.
  // The size check above keeps the index valid for both vectors.
  for (size_t i = 0; i < actual.size() && reported < 10; ++i) {
    if (actual[i] != expected[i]) {
      ADD_FAILURE() << "record byte " << i << ": " << int{actual[i]} << ", expected "
                    << int{expected[i]};
      ++reported;
    }
  }
}

#if UINTPTR_MAX == 0xffffffffu
// The host's 32-bit layout, at the offsets the host documents. In version 4 the two 32-bit
// fields after the callbacks keep the pattern.
TEST(ClassRecord, MatchesTheHostLayoutByteForByte) {
  // Thirteen 4-byte callbacks from 1300 end at 1352, where the version-3 defaults start; version 4
  // has 8 more bytes first, hence 1360.
  const LayoutInfo host{1028, 1032, 1036, 1040, 1300, kVersion == 4 ? 1360u : 1352u};
  ExpectSameBytes(Loaded().after_init, ExpectedRecord(host));
}
#endif

// The same fields at the record's natural offsets, for the native build.
TEST(ClassRecord, WritesOnlyItsFieldsAtTheNaturalOffsets) {
  const LayoutInfo natural{offsetof(FGClass, interface_version), offsetof(FGClass, host_flag),
                           offsetof(FGClass, host_int), offsetof(FGClass, max_instances),
                           offsetof(FGClass, open_request), offsetof(FGClass, defaults)};
  ExpectSameBytes(Loaded().after_init, ExpectedRecord(natural));
  if (kVersion == 3) {
    EXPECT_EQ(natural.defaults_at, offsetof(FGClass, zero_count) + sizeof(void *))
        << "version-3 defaults follow the last callback directly";
  } else {
    EXPECT_EQ(natural.defaults_at, offsetof(FGClass, zero_count) + sizeof(void *) + 8)
        << "version 4 keeps two 32-bit host fields after the callbacks";
  }
}

TEST(ClassRecord, FillsAllThirteenCallbacksWithDistinctFunctions) {
  const FGClass &record = Record();
  const void *slots[] = {
      reinterpret_cast<const void *>(record.open_request),
      reinterpret_cast<const void *>(record.open),
      reinterpret_cast<const void *>(record.close),
      reinterpret_cast<const void *>(record.grab),
      reinterpret_cast<const void *>(record.grab_start_async),
      reinterpret_cast<const void *>(record.grab_async),
      reinterpret_cast<const void *>(record.grab_extended),
      reinterpret_cast<const void *>(record.grab_extended_async),
      reinterpret_cast<const void *>(record.info),
      reinterpret_cast<const void *>(record.set_param),
      reinterpret_cast<const void *>(record.get_param),
      reinterpret_cast<const void *>(record.no_op),
      reinterpret_cast<const void *>(record.zero_count),
  };
  for (size_t i = 0; i < 13; ++i) {
    EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
    // Compares each slot with those before it, 78 pairs in all, so a callback stored in two cells
    // is caught and both are named.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(slots[i], slots[j]) << "slots " << j + 1 << ", " << i + 1;
  }
}

TEST(ClassRecord, RealParamIsTheBitPatternOfOne) {
  uint32_t bits = 0;
  std::memcpy(&bits, &Record().defaults.real_param, sizeof bits);
  EXPECT_EQ(bits, 0x3F800000u);
}

TEST(ClassRecord, DefaultsReachTheHostDefaultsQuery) {
  Loaded();
  const FGOpenParams defaults = Loaded().plugin->Defaults();
  EXPECT_EQ(defaults.horizontal_resolution, 1);
  EXPECT_EQ(defaults.vertical_resolution, 1);
  EXPECT_EQ(defaults.field, 4);
  EXPECT_EQ(defaults.bits_per_channel, -1);
  EXPECT_STREQ(defaults.color_space, "gray");
  EXPECT_STREQ(defaults.camera_type, "default");
  EXPECT_STREQ(defaults.device, "0");
  EXPECT_EQ(defaults.port, 1);
  EXPECT_EQ(defaults.int_param, 0);
  Vcpar *values = nullptr;
  int32_t count = 0;
  // Asks the host's own query as a second route to the defaults. It hands out an array that the
  // caller releases with VXFree.
  ASSERT_EQ(VFgGetDefaults(Loaded().plugin->Proc(), &Record(), &values, &count), FG_OK);
  EXPECT_GT(count, 0);
  VXFree(Loaded().plugin->Proc(), values);
}

TEST(Slots, AreFreeAndNumberedAfterInit) {
  Loaded();
  FGInstance first{};
  FGInstance **cell = Record().open_request(Loaded().plugin->Proc(), &first);
  ASSERT_EQ(cell, &Record().instance[0]);
  // The request stores the address of slot 0 in gen_pointer; as the slots form one array, the
  // whole table can be read from there.
  const auto *slots = static_cast<const InstanceInfo *>(first.gen_pointer);
  ASSERT_NE(slots, nullptr);
  for (int32_t i = 0; i < FG_MAX_INSTANCES; ++i) {
    InstanceInfo expected;
    // memset also clears padding bytes, which memcmp compares too; plain initialisation need not
    // do so.
    std::memset(&expected, 0, sizeof expected);
    expected.index = i;
    EXPECT_EQ(std::memcmp(&slots[i], &expected, sizeof expected), 0) << "slot " << i;
  }
}

TEST(Slots, RequestsWithoutOpenShareTheLowestFreeSlot) {
  Loaded();
  FGInstance a{};
  FGInstance b{};
  FGInstance **cell_a = Record().open_request(Loaded().plugin->Proc(), &a);
  // The first request was never followed by an open, so its slot still counts as free and the
  // second request gets the same one.
  FGInstance **cell_b = Record().open_request(Loaded().plugin->Proc(), &b);
  EXPECT_EQ(cell_a, &Record().instance[0]);
  EXPECT_EQ(cell_b, cell_a);
  EXPECT_EQ(a.gen_pointer, b.gen_pointer);
  // The plug-in leaves the cell to the host.
  EXPECT_EQ(std::memcmp(&Record().instance[0], Loaded().after_init.data() +
                            offsetof(FGClass, instance), sizeof(FGInstance *)), 0);
}

TEST(TrivialCallbacks, NoOpChangesNothing) {
  Loaded();
  FGInstance record{};
  // A non-zero fill makes a stray write of zero visible as well.
  std::memset(&record, 0x5A, sizeof record);
  const FGInstance before = record;
  int32_t word = 17;
  EXPECT_EQ(Record().no_op(Loaded().plugin->Proc(), &record, &word, &word, &word, 9), FG_OK);
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
  EXPECT_EQ(word, 17);
}

TEST(TrivialCallbacks, ZeroCountWritesOnlyTheCount) {
  Loaded();
  FGInstance record{};
  std::memset(&record, 0x5A, sizeof record);
  const FGInstance before = record;
  int32_t others[3] = {11, 12, 13};
  // The count sits between two sentinels, so a write wider than 32 bits or one cell off changes a
  // -1.
  int32_t count[3] = {-1, 42, -1};
  EXPECT_EQ(Record().zero_count(Loaded().plugin->Proc(), &record, &others[0], &others[1],
                                &others[2], &count[1]),
            FG_OK);
  EXPECT_EQ(count[1], 0);
  EXPECT_EQ(count[0], -1);
  EXPECT_EQ(count[2], -1);
  EXPECT_EQ(others[0] + others[1] + others[2], 36);
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
}

TEST(TrivialCallbacks, ExtendedGrabsAreNotSupported) {
  Loaded();
  FGInstance record{};
  // The request sets gen_pointer, which this test needs to look at the slot behind the record.
  FGInstance **cell = Record().open_request(Loaded().plugin->Proc(), &record);
  ASSERT_NE(cell, nullptr);
  auto *slot = static_cast<InstanceInfo *>(record.gen_pointer);
  EXPECT_EQ(Record().grab_extended(Loaded().plugin->Proc(), &record, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
            FG_ERR_NOT_SUPPORTED);
  EXPECT_EQ(record.async_grab, 0);
  EXPECT_EQ(Record().grab_extended_async(Loaded().plugin->Proc(), &record, 99.5, nullptr, nullptr,
                                         nullptr, nullptr, nullptr),
            FG_ERR_NOT_SUPPORTED);
  EXPECT_EQ(record.async_grab, 1);
  // The delay of 99.5 is kept as the whole number 100, not cut to 99, even though the grab itself
  // is refused.
  EXPECT_EQ(slot->max_delay, 100);
  // The slot outlives this test; a leftover 100 would fail AreFreeAndNumberedAfterInit if that ran
  // later, as in a shuffled or repeated run.
  slot->max_delay = 0;
}

}  // namespace
