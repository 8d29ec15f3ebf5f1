// Information queries: texts and lists of every code, defaults, installed cameras, allocation.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "params/ParamsFixture.h"
#include "support/ParameterNames.h"

namespace params_test {
namespace {

// One row per query code, compared by TextAndListOfTheCode. The list is a std::string, not a
// pointer, because some rows build theirs with Strings while the table is initialised.
struct QueryCase {
  int32_t query;
  const char *info;
  std::string list;  // Describe of the list; empty for none
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// QueryCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const QueryCase &c, std::ostream *os) { *os << "query " << c.query; }

using test_support::Access;
using test_support::ListedNames;

// A list of names as Describe gives it.
std::string Strings(const std::vector<std::string> &names) {
  // Has to match the format of Describe for strings: {"a", "b"} gives "s:a s:b". An empty vector
  // gives "", the same as a query without a list.
  std::string text;
  for (const std::string &name : names) text += (text.empty() ? "s:" : " s:") + name;
  return text;
}

const char kUnsupported[] = "Unsupported query!";

// Codes 3 and 5 are left out because their answers depend on the host's defaults and the camera
// count; the tests further down cover them. Codes the plug-in does not know still answer FG_OK,
// with kUnsupported as the text, so a new code needs its row changed here.
const QueryCase kQueries[] = {
    {0, "Value list for port parameter.", ""},
    {1, "Name of the camera description file or 'default'.", ""},
    {2, "Velmora Andor image acquisition interface.", ""},
    {4, "Additional parameters for this image acquisition interface.", Strings(ListedNames())},
    {6, "Current interface revision.", std::string("s:") + kRevision},
    {7, kUnsupported, ""},
    {8, "Value list for field parameter.", ""},
    {9, "Value list for bits per channel parameter.", ""},
    {10, "Value list for color space parameter.", ""},
    {11, "Value list for external trigger parameter.", "s:true s:false"},
    {12, "Value list for device parameter.", "s:0 s:1 s:2 s:3"},
    {13, "Additional read-only parameters for this interface.",
     Strings(ListedNames(Access::kReadOnly))},
    {14, "Additional write-only parameters for this interface.",
     Strings(ListedNames(Access::kWriteOnly))},
    {15, kUnsupported, ""},
    {16, kUnsupported, ""},
    {17, kUnsupported, ""},
    {18, kUnsupported, ""},
    {19, "Value list for horizontal resolution.", "i:1 i:2 i:4"},
    {20, "Value list for vertical resolution.", "i:1 i:2 i:4"},
    {21, kUnsupported, ""},
    {22, kUnsupported, ""},
    {23, "Unused.", ""},
    {24, kUnsupported, ""},
    {1000, kUnsupported, ""},
    {INT32_MAX, kUnsupported, ""},
    {-1, kUnsupported, ""},
    {INT32_MIN, kUnsupported, ""},
};

// WithParamInterface rather than TestWithParam, since HostTest already brings the googletest base
// class and a second one would make the fixture ambiguous.
class QueryTest : public HostTest, public ::testing::WithParamInterface<QueryCase> {};

// Through the host's operator, with no camera open; the operator frees the list again.
TEST_P(QueryTest, TextAndListOfTheCode) {
  const QueryCase &c = GetParam();
  // Taken before the query, so the check below compares against whatever was already allocated and
  // not against zero.
  const int64_t blocks = VTestLiveBlocks();
  std::string info;
  std::vector<Vcpar> values;
  EXPECT_EQ(Plugin().Info(c.query, &info, &values), FG_OK);
  EXPECT_EQ(info, c.info);
  EXPECT_EQ(Describe(values), c.list);
  EXPECT_EQ(VTestLiveBlocks(), blocks);
  EXPECT_EQ(VTestBadFrees(), 0);
  // No SDK call is allowed for these codes, so the four devices of code 12 are a fixed list and
  // not a count of cameras.
  EXPECT_EQ(SimCallCount(), 0);
}

// Tests are named by row index because googletest accepts no minus sign in a name, which code -1
// would need. The index is not the code: row 3 is query 4, and PrintTo shows the code on failure.
INSTANTIATE_TEST_SUITE_P(Codes, QueryTest, ::testing::ValuesIn(kQueries),
                         [](const auto &info) { return std::to_string(info.index); });

// Holds the out arguments just as the plug-in left them, so a test can tell a null that was
// written from a pointer that was not touched. A list received this way belongs to the test, which
// has to give it to VXFree.
struct RawAnswer {
  int32_t status;
  const char *info;
  Vcpar *list;
  int32_t count;
};

// A recognisable non-null value that is only compared; it points to no list and must be neither
// read nor freed.
Vcpar *const kHostsPointer = reinterpret_cast<Vcpar *>(0x5a5a5a50);

// FGInfo as called by a host that leaves its own values in the out arguments.
RawAnswer CallInfo(int32_t query) {
  // -7 can be no real count, so a 0 found afterwards was written by the plug-in. In the same way
  // info starts as null, so a non-null text was set by the call.
  RawAnswer a{0, nullptr, kHostsPointer, -7};
  a.status = Plugin().Record().info(Plugin().Proc(), query, &a.info, &a.list, &a.count);
  return a;
}

// Each list is allocated for exactly its elements, every element filled.
TEST_F(HostTest, ListsAreAllocatedAtTheirLength) {
  // Query 5 lists one entry per camera, so without any it would have no list to measure.
  SimSetCameraCount(3);
  for (int32_t query : {4, 5, 6, 11, 12, 13, 14, 19, 20}) {
    SCOPED_TRACE(query);
    const int64_t bytes = VTestLiveBytes();
    const RawAnswer a = CallInfo(query);
    ASSERT_EQ(a.status, FG_OK);
    // Both pointer checks have to stop the test, as the loop below reads through the pointer.
    ASSERT_NE(a.list, nullptr);
    ASSERT_NE(a.list, kHostsPointer);
    // Exact equality catches spare elements as well as missing ones: query 19 with its three
    // values has to add 3 * sizeof(Vcpar) bytes.
    EXPECT_EQ(VTestLiveBytes() - bytes, int64_t{a.count} * int64_t{sizeof(Vcpar)});
    for (int32_t i = 0; i < a.count; ++i) {
      // An element that was counted but not filled would keep whatever type the allocated memory
      // held.
      EXPECT_TRUE(a.list[i].type == VPAR_STRING || a.list[i].type == VPAR_INT) << i;
    }
    // Frees within the loop, since the raw call has no operator to do it and the next round takes
    // its own byte count.
    EXPECT_EQ(VXFree(Plugin().Proc(), a.list), FG_OK);
  }
}

// Null and 0 have to be written over kHostsPointer and -7; leaving the host's values alone is the
// rule for failed calls only.
TEST_F(HostTest, QueriesWithoutListGiveNullAndZero) {
  for (int32_t query : {0, 1, 2, 7, 8, 9, 10, 23, 99, -5}) {
    SCOPED_TRACE(query);
    const RawAnswer a = CallInfo(query);
    EXPECT_EQ(a.status, FG_OK);
    EXPECT_NE(a.info, nullptr);
    EXPECT_EQ(a.list, nullptr);
    EXPECT_EQ(a.count, 0);
  }
  // Counted over all the codes of the loop, so not even an empty list may be allocated.
  EXPECT_EQ(VTestAllocCount(), 0);
}

TEST_F(HostTest, TracedMemoryCallsRecordTheirSource) {
  // Selects the VXAllocMemCheck branch of the allocation, the one that passes a file, line and id;
  // query 13 serves as one that allocates a list.
  VTraceMemory = 1;
  const RawAnswer a = CallInfo(13);
  ASSERT_EQ(a.status, FG_OK);
  ASSERT_NE(VTestLastCheckFile(), nullptr);
  EXPECT_STREQ(VTestLastCheckFile(), ".\\CIOAndor");
  EXPECT_EQ(VTestLastCheckId(), -112);
  EXPECT_EQ(VXFree(Plugin().Proc(), a.list), FG_OK);
}

#ifdef FG_PARALLEL
// The parallel build's text holds no line number, so the argument is unused and only keeps the
// signature common to both builds.
std::string AllocText(int32_t) { return "VAlloc (proc_id,(size_t)(num*sizeof(Vcpar)),&list)"; }
#else
// The reported text is the allocation macro in expanded source form, so it contains the line of
// the call. It also spells the file name as a literal with two backslashes, where the file field
// of the same report holds one.
std::string AllocText(int32_t line) {
  const std::string size = "(size_t)(num*sizeof(Vcpar))";
  return "(VTraceMemory?VXAllocMemCheck(proc_id," + size + ",\".\\\\CIOAndor\",(long)" +
         std::to_string(line) + ",-112,&list):VXAlloc(proc_id," + size + ",&list))";
}
#endif

// A failed allocation ends the query by the wrapped-call rule: the info text is set, the host's
// list pointer untouched, the count 0.
TEST_F(HostTest, FailedListAllocation) {
  for (int32_t query : {4, 5, 6, 11, 12, 13, 14, 19, 20}) {
    for (int32_t processed : {1, 4711}) {
      SCOPED_TRACE(std::to_string(query) + " processed " + std::to_string(processed));
      // Reset first, so that the single report and single spy entry expected below belong to this
      // round; the spy flags, the result and the failure are then set anew.
      VTestReset();
      VROInfo.spy_on = 1;
      VROInfo.spy_proc = 1;
      SimSetCameraCount(2);
      VTestSetProcessErrResult(processed);
      VTestFail("VXAlloc", 5555, 0, 1);
      const int64_t blocks = VTestLiveBlocks();
      const RawAnswer a = CallInfo(query);
      // A result of 1 from the error processing lets the original status 5555 through; another
      // value, here 4711, replaces it.
      EXPECT_EQ(a.status, processed == 1 ? 5555 : processed);
      EXPECT_NE(a.info, nullptr);
      EXPECT_EQ(a.list, kHostsPointer);
      EXPECT_EQ(a.count, 0);
      EXPECT_EQ(VTestLiveBlocks(), blocks);
      ASSERT_EQ(ProcessErrors().count(), 1);
      EXPECT_EQ(ProcessErrors()[0].status, 5555);
      EXPECT_EQ(ProcessErrors()[0].file, ".\\CIOAndor");
      // The line is taken from the report itself, so the test checks that text and line agree
      // without fixing where the call stands in the plug-in.
      EXPECT_EQ(ProcessErrors()[0].text, AllocText(ProcessErrors()[0].line));
      ASSERT_EQ(Spies().count(), 1);
      EXPECT_EQ(Spies()[0].text, AllocText(Spies()[0].line));
    }
  }
}

TEST_F(HostTest, DefaultsComeFromTheHost) {
  const int64_t blocks = VTestLiveBlocks();
  VROInfo.spy_on = 1;
  VROInfo.spy_proc = 1;
  std::string info;
  std::vector<Vcpar> values;
  EXPECT_EQ(Plugin().Info(3, &info, &values), FG_OK);
  EXPECT_EQ(info, "Default values (as used for open_framegrabber).");
  // The order and the type of each of the fifteen values count: the thirteenth is the string "0",
  // the last the integer 0.
  EXPECT_EQ(Describe(values),
            "i:1 i:1 i:0 i:0 i:0 i:0 i:4 i:-1 s:gray r:1 s:false s:default s:0 i:1 i:0");
  EXPECT_EQ(VTestLiveBlocks(), blocks);
  ASSERT_EQ(Spies().count(), 1);
  EXPECT_EQ(Spies()[0].text, "VFgGetDefaults(proc_id,fgClass,values,numValues)");
  EXPECT_EQ(Spies()[0].file, ".\\CIOAndor");
  EXPECT_EQ(VTestLastProcId(), Plugin().Proc());
}

// Same rule as in FailedListAllocation, for the host's call for the defaults: the text is set
// before the failure, the list pointer stays and the count is 0.
TEST_F(HostTest, FailedDefaults) {
  for (int32_t processed : {1, 4711}) {
    SCOPED_TRACE(processed);
    VTestReset();
    VTestSetProcessErrResult(processed);
    VTestFail("VFgGetDefaults", 5556, 0, 1);
    const RawAnswer a = CallInfo(3);
    EXPECT_EQ(a.status, processed == 1 ? 5556 : processed);
    EXPECT_STREQ(a.info, "Default values (as used for open_framegrabber).");
    EXPECT_EQ(a.list, kHostsPointer);
    EXPECT_EQ(a.count, 0);
    ASSERT_EQ(ProcessErrors().count(), 1);
    EXPECT_EQ(ProcessErrors()[0].text, "VFgGetDefaults(proc_id,fgClass,values,numValues)");
  }
}

// Counts of 0 and below list nothing, and the list ends at 64 entries: 64 cameras give 64, 65 and
// 70 give 64 too.
TEST_F(HostTest, InstalledCameras) {
  struct {
    int32_t cameras;
    size_t listed;
  } const cases[] = {{0, 0}, {-4, 0}, {1, 1}, {2, 2}, {64, 64}, {65, 64}, {70, 64}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cameras);
    SimSetCameraCount(c.cameras);
    const int64_t blocks = VTestLiveBlocks();
    std::string info;
    std::vector<Vcpar> values;
    EXPECT_EQ(Plugin().Info(5, &info, &values), FG_OK);
    EXPECT_EQ(info, "Info about installed Andor USB cameras.");
    ASSERT_EQ(values.size(), c.listed);
    for (size_t i = 0; i < values.size(); ++i) {
      // Names count from 0, so the third camera is "device:2"; the leading "s:" comes from
      // Describe.
      EXPECT_EQ(Describe(values[i]), "s:device:" + std::to_string(i));
    }
    EXPECT_EQ(VTestLiveBlocks(), blocks);
  }
}

// The count is used as the SDK reports it; a failed call that reports none gives no list.
TEST_F(HostTest, InstalledCamerasWhenTheSdkFails) {
  // Two cameras are present, so the empty answer can only come from the failed call.
  SimSetCameraCount(2);
  SimFail("GetAvailableCameras", ATM_ERROR, 0, 1);
  const RawAnswer a = CallInfo(5);
  EXPECT_EQ(a.status, FG_OK);
  EXPECT_STREQ(a.info, "Info about installed Andor USB cameras.");
  EXPECT_EQ(a.list, nullptr);
  EXPECT_EQ(a.count, 0);
  // The failure is not retried, and the query still answers FG_OK.
  EXPECT_EQ(SimCallCountOf("GetAvailableCameras"), 1);
}

// The camera names are the plug-in's table: the same address for the same index each time.
TEST_F(HostTest, CameraNamesStayInThePluginsTable) {
  SimSetCameraCount(2);
  const RawAnswer first = CallInfo(5);
  const RawAnswer second = CallInfo(5);
  ASSERT_EQ(first.count, 2);
  ASSERT_EQ(second.count, 2);
  // These are char pointers, so addresses are compared and not texts.
  EXPECT_EQ(first.list[1].value.s, second.list[1].value.s);
  EXPECT_NE(first.list[0].value.s, first.list[1].value.s);
  // Each query gave a list of its own, so both are freed, and only after the comparisons that read
  // them.
  EXPECT_EQ(VXFree(Plugin().Proc(), first.list), FG_OK);
  EXPECT_EQ(VXFree(Plugin().Proc(), second.list), FG_OK);
}

}  // namespace
}  // namespace params_test
