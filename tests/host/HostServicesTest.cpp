// Tests of the stand-in host's services and the test controls that observe and steer them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "velmora.h"
#include "velmora_control.h"

extern "C" int HostHeadersFromC(void);

namespace {

// A made-up, recognisable handle. The tests need it just as an identity that VTestLastProcId can
// give back, and it points to no real object.
Vproc const kProc = reinterpret_cast<Vproc>(0x1234);

// Entry i of a capture as the host hands it out, its retained count and its total.
VTestCapture Entry(int32_t kind, int32_t i) {
  // Starts out zeroed, so an index outside the capture yields null texts and zero numbers.
  VTestCapture entry{};
  VTestCaptured(kind, i, &entry, nullptr);
  return entry;
}
// Passing null for both outputs asks for the retained count alone.
int32_t Count(int32_t kind) { return VTestCaptured(kind, 0, nullptr, nullptr); }
int64_t Total(int32_t kind) {
  // The -1 can never be a real total, so it would show a control that failed to write its output.
  int64_t total = -1;
  VTestCaptured(kind, 0, nullptr, &total);
  return total;
}

// Base fixture: resets the host and takes the live counts as a baseline. A block leaked by an
// earlier test then does not upset the checks of a later one.
class HostServices : public ::testing::Test {
 protected:
  void SetUp() override {
    VTestReset();
    live_blocks_ = VTestLiveBlocks();
    live_bytes_ = VTestLiveBytes();
  }
  int64_t live_blocks_ = 0;
  int64_t live_bytes_ = 0;
};

// --- Host variant ----------------------------------------------------------------------------

TEST(HostVariant, LibraryExpectsTheRecordVersionOfThisBuild) {
  // Compares what the loaded library reports at run time with the constant compiled into this
  // test. A test linked to the other host variant would fail here first, before record layouts are
  // mixed up.
  EXPECT_EQ(VTestInterfaceVersion(), FG_INTERFACE_VERSION);
#ifdef FG_PARALLEL
  EXPECT_EQ(FG_INTERFACE_VERSION, 3);
#else
  EXPECT_EQ(FG_INTERFACE_VERSION, 4);
#endif
}

// The C file returns the number of the step that failed, so a failure message here already tells
// which step it was.
TEST(HostVariant, HeadersCompileAndWorkFromC) { EXPECT_EQ(HostHeadersFromC(), 0); }

// --- Allocation tracking ---------------------------------------------------------------------

TEST_F(HostServices, AllocationsAreTrackedUntilReleased) {
  void *a = nullptr;
  void *b = nullptr;
  ASSERT_EQ(VXAlloc(kProc, 100, &a), FG_OK);
  ASSERT_EQ(VXAllocMemCheck(kProc, 28, ".\\CIOAndor", 77, -112, &b), FG_OK);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(VTestLiveBlocks(), live_blocks_ + 2);
  // Both entry points feed the same counters: 100 bytes from the plain call and 28 from the
  // checked one give 128.
  EXPECT_EQ(VTestLiveBytes(), live_bytes_ + 128);
  EXPECT_EQ(VTestAllocCount(), 2);
  EXPECT_EQ(VTestLastProcId(), kProc);
  // Fresh memory is not zeroed, so a plug-in that forgets to clear it shows.
  EXPECT_EQ(static_cast<unsigned char *>(a)[0], 0xCD);
  // The last byte is checked as well, to show that the fill covers the whole block.
  EXPECT_EQ(static_cast<unsigned char *>(a)[99], 0xCD);
  // Writing each block to its full length lets a memory checker notice one that is shorter than
  // requested.
  std::memset(a, 0, 100);
  std::memset(b, 0, 28);

  EXPECT_EQ(VXFree(kProc, a), FG_OK);
  // The release variants mirror the allocation variants, and both take the block off the same
  // list.
  EXPECT_EQ(VXFreeMemCheck(kProc, b, ".\\CIOAndor", 90), FG_OK);
  EXPECT_EQ(VTestLiveBlocks(), live_blocks_);
  EXPECT_EQ(VTestLiveBytes(), live_bytes_);
  EXPECT_EQ(VTestFreeCount(), 2);
  EXPECT_EQ(VTestBadFrees(), 0);
}

// Even a request for 0 bytes gives a distinct, non-null block that counts as live and has to be
// released. Callers can therefore treat null as the sign of a failure without looking at the size.
TEST_F(HostServices, ZeroSizeAllocationGivesAReleasableBlock) {
  void *p = nullptr;
  ASSERT_EQ(VXAlloc(kProc, 0, &p), FG_OK);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(VTestLiveBlocks(), live_blocks_ + 1);
  EXPECT_EQ(VXFree(kProc, p), FG_OK);
  EXPECT_EQ(VTestLiveBlocks(), live_blocks_);
}

TEST_F(HostServices, MemCheckRecordsWhereTheBlockWasTakenAsACopy) {
  // Directly after a reset no checked allocation is on record, and that is reported as a null file
  // name, not as an empty one.
  EXPECT_EQ(VTestLastCheckFile(), nullptr);
  char file[] = ".\\CIOAndor";
  void *p = nullptr;
  ASSERT_EQ(VXAllocMemCheck(kProc, 8, file, 412, -112, &p), FG_OK);
  // Changes the caller's buffer after the call; the recorded name would change with it if the host
  // had kept just the pointer.
  file[0] = 'X';  // the caller's text may go away; the record keeps its own
  ASSERT_NE(VTestLastCheckFile(), nullptr);
  EXPECT_STREQ(VTestLastCheckFile(), ".\\CIOAndor");
  EXPECT_EQ(VTestLastCheckLine(), 412);
  EXPECT_EQ(VTestLastCheckId(), -112);
  void *q = nullptr;
  ASSERT_EQ(VXAlloc(kProc, 8, &q), FG_OK);
  EXPECT_EQ(VTestLastCheckLine(), 412) << "a plain VXAlloc is no checked allocation";
  VXFree(kProc, p);
  VXFree(kProc, q);
}

TEST_F(HostServices, ReleasingAPointerThatIsNotLiveIsReportedNotFatal) {
  // Both taken before one goes back, so the live one cannot reuse the released address.
  void *inside = nullptr;
  void *freed = nullptr;
  ASSERT_EQ(VXAlloc(kProc, 16, &inside), FG_OK);
  ASSERT_EQ(VXAlloc(kProc, 16, &freed), FG_OK);
  ASSERT_EQ(VXFree(kProc, freed), FG_OK);
  int on_stack = 0;
  // Pointers that are not the start of a live block. The last one lies 4 bytes into a live block,
  // so the host must compare exact start addresses, not ranges.
  struct Case {
    const char *what;
    void *ptr;
  };
  const Case cases[] = {
      {"null", nullptr},
      {"released twice", freed},
      {"stack address", &on_stack},
      {"inside a live block", static_cast<char *>(inside) + 4},
  };
  int64_t bad = 0;
  for (const Case &c : cases) {
    for (const bool checked : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (checked ? " (VXFreeMemCheck)" : " (VXFree)"));
      const int32_t status =
          checked ? VXFreeMemCheck(kProc, c.ptr, ".\\CIOAndor", 5) : VXFree(kProc, c.ptr);
      EXPECT_EQ(status, VHOST_ERR_BAD_FREE);
      // Each of the eight attempts, four pointers through two entry points, raises the bad-free
      // counter by one. The live count and the count of good releases stay where they were, so a
      // refused release changes nothing else.
      EXPECT_EQ(VTestBadFrees(), ++bad);
      EXPECT_EQ(VTestLiveBlocks(), live_blocks_ + 1);
      EXPECT_EQ(VTestFreeCount(), 1);
    }
  }
  EXPECT_EQ(VXFree(kProc, inside), FG_OK) << "the live block is still intact";
}

// Without a cell for the result the block could never be handed over, so the host has to refuse
// before it allocates.
TEST_F(HostServices, NullPointerCellIsAnArgumentError) {
  EXPECT_EQ(VXAlloc(kProc, 8, nullptr), VHOST_ERR_ARGUMENT);
  EXPECT_EQ(VXAllocMemCheck(kProc, 8, "f", 1, -112, nullptr), VHOST_ERR_ARGUMENT);
  EXPECT_EQ(VTestLiveBlocks(), live_blocks_);
  EXPECT_EQ(VTestAllocCount(), 0);
}

TEST_F(HostServices, BlockAboveTheLimitFailsWithoutTouchingThePointer) {
  // The first size is one byte over the limit and tests the comparison itself. The second is the
  // largest size_t, where adding any bookkeeping bytes before the comparison would wrap to a small
  // number and let the request through.
  for (const size_t size : {size_t{VHOST_MAX_BLOCK} + 1, std::numeric_limits<size_t>::max()}) {
    SCOPED_TRACE("size " + std::to_string(size));
    // The pointer holds its own address as a marker: unlike null, this value shows whether a
    // failing call wrote to the cell.
    void *p = &p;
    EXPECT_EQ(VXAlloc(kProc, size, &p), VHOST_ERR_NO_MEMORY);
    EXPECT_EQ(VXAllocMemCheck(kProc, size, "f", 1, -112, &p), VHOST_ERR_NO_MEMORY);
    EXPECT_EQ(p, &p);
  }
  EXPECT_EQ(VTestLiveBlocks(), live_blocks_);
  EXPECT_EQ(VTestAllocCount(), 0);
}

// The nth call after the control fails, counting both variants, once; the others succeed.
TEST_F(HostServices, NthAllocationFailsOnceWithoutEffect) {
  for (const int64_t nth : {1, 2, 4}) {
    SCOPED_TRACE("nth " + std::to_string(nth));
    VTestReset();
    // The rule counts calls to skip, so failing call number nth means skipping nth - 1. For nth 2
    // call 1 passes, call 2 fails and calls 3 to 5 pass.
    VTestFail("VXAlloc", 5312, nth - 1, 1);
    std::vector<void *> blocks;
    for (int64_t call = 1; call <= 5; ++call) {
      void *p = &blocks;
      // Odd calls use the plain entry point and even ones the checked one. Since nth takes both
      // odd and even values, a separate count per entry point would fail the wrong call.
      const int32_t status = call % 2 ? VXAlloc(kProc, 32, &p)
                                      : VXAllocMemCheck(kProc, 32, "f", int32_t(call), -112, &p);
      if (call == nth) {
        EXPECT_EQ(status, 5312) << "call " << call;
        EXPECT_EQ(p, &blocks) << "the failing call leaves the pointer alone";
      } else {
        EXPECT_EQ(status, FG_OK) << "call " << call;
        blocks.push_back(p);
      }
    }
    // Five calls with one failure leave four counted allocations; a call that a fault stopped is
    // not counted here.
    EXPECT_EQ(VTestAllocCount(), 4);
    EXPECT_EQ(VTestLiveBlocks(), live_blocks_ + 4);
    EXPECT_EQ(VTestFaultsInjected(), 1);
    // The blocks are released within the round because the reset at the start of the next one does
    // not free them, and the live count would then be 4 too high.
    for (void *p : blocks) EXPECT_EQ(VXFree(kProc, p), FG_OK);
  }
}

// A count of 0 removes a rule that is already armed, so the allocation passes and no injected
// fault is counted.
TEST_F(HostServices, AllocationFaultCanBeSwitchedOff) {
  VTestFail("VXAlloc", 5312, 0, 1);
  VTestFail("VXAlloc", 5312, 0, 0);
  void *p = nullptr;
  EXPECT_EQ(VXAlloc(kProc, 4, &p), FG_OK);
  EXPECT_EQ(VTestFaultsInjected(), 0);
  VXFree(kProc, p);
}

// After skip calls that pass, count calls fail (-1: all later ones); count 0 sets no fault.
TEST_F(HostServices, FaultRuleSkipsThenFailsOnceOrFromThenOn) {
  struct Case {
    int32_t skip;
    int32_t count;
    const char *calls;  // one character per call: F fails, . passes
  };
  // Read with skip and count: {1, 3} passes one call, fails three and passes the rest. A negative
  // skip acts like 0, and any negative count, such as -7, acts like -1.
  const Case cases[] = {
      {0, 1, "F......."}, {2, 1, "..F....."}, {1, 3, ".FFF...."}, {3, -1, "...FFFFF"},
      {0, -1, "FFFFFFFF"}, {0, 0, "........"}, {-4, 1, "F......."}, {2, -7, "..FFFFFF"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("skip " + std::to_string(c.skip) + " count " + std::to_string(c.count));
    VTestReset();
    VTestFail("VAccessGlVar", 5322, c.skip, c.count);
    std::string calls;
    for (size_t i = 0; i < std::strlen(c.calls); ++i) {
      int32_t value = 0;
      // Reading variable 64 serves as the probe because it has no side effect on the host that
      // could disturb the next call.
      const int32_t status =
          VAccessGlVar(kProc, 64, GV_READ_INFO, &value, 0.0, nullptr, nullptr, 0);
      EXPECT_TRUE(status == FG_OK || status == 5322) << status;
      calls += status == FG_OK ? '.' : 'F';
    }
    EXPECT_EQ(calls, c.calls);
    // The fault counter must agree with the failures seen by the caller, so a rule that is armed
    // but not yet reached adds nothing.
    EXPECT_EQ(VTestFaultsInjected(), std::count(calls.begin(), calls.end(), 'F'));
  }
}

// Each rule selects its own service (both entry points of the allocator and of release) and no
// other; a name the host does not have selects nothing.
TEST_F(HostServices, FaultRuleSelectsOnlyTheNamedService) {
  // Arguments every service refuses, so that a call that is not faulted has no effect either.
  struct ServiceCall {
    const char *rule;
    int32_t (*call)();
  };
  const ServiceCall calls[] = {
      {"VXAlloc", [] { return VXAlloc(kProc, 8, nullptr); }},
      {"VXAlloc", [] { return VXAllocMemCheck(kProc, 8, "f", 1, -112, nullptr); }},
      {"VXFree", [] { return VXFree(kProc, nullptr); }},
      {"VXFree", [] { return VXFreeMemCheck(kProc, nullptr, "f", 1); }},
      {"VAccessGlVar",
       [] { return VAccessGlVar(kProc, 64, 7, nullptr, 0.0, nullptr, nullptr, 0); }},
      {"VNewImage", [] { return VNewImage(kProc, nullptr, VIMAGE_UINT16, 1, 1); }},
      {"VFgGetDefaults", [] { return VFgGetDefaults(kProc, nullptr, nullptr, nullptr); }},
  };
  constexpr int32_t kFault = 5331;
  // The first five names are real rules. The others must select nothing: a checked entry point is
  // no rule name of its own, case matters, and an empty or null name is accepted without effect.
  for (const char *armed : {"VXAlloc", "VXFree", "VAccessGlVar", "VNewImage", "VFgGetDefaults",
                            "VXAllocMemCheck", "vxalloc", "", static_cast<const char *>(nullptr)}) {
    SCOPED_TRACE(armed ? armed : "(null)");
    VTestReset();
    // The count of -1 keeps the rule active, so both calls that share one rule name meet it within
    // the same round.
    VTestFail(armed, kFault, 0, -1);
    for (const ServiceCall &c : calls) {
      const bool selected = armed && std::strcmp(armed, c.rule) == 0;
      const int32_t status = c.call();
      if (selected) {
        // The fault is answered ahead of the argument check: these calls have bad arguments, yet
        // they return the injected status and not VHOST_ERR_ARGUMENT.
        EXPECT_EQ(status, kFault) << c.rule;
      } else {
        EXPECT_NE(status, kFault) << c.rule;
      }
    }
  }
}

// One rule per service: a new rule replaces the earlier one, whatever it was.
TEST_F(HostServices, FaultRuleReplacesTheServicesEarlierRule) {
  VTestFail("VXAlloc", 5312, 0, 1);
  // Replaces the first rule as a whole. The first allocation passes, which it would not if the old
  // skip of 0 were still in force, and the second fails with the new status.
  VTestFail("VXAlloc", 5326, 1, 1);
  void *a = nullptr;
  void *b = nullptr;
  EXPECT_EQ(VXAlloc(kProc, 4, &a), FG_OK);
  EXPECT_EQ(VXAlloc(kProc, 4, &b), 5326);
  VTestFail("VXAlloc", 5326, 0, -1);
  // Even an unlimited rule is replaced, and the skip count starts afresh. The next allocation
  // passes, the one after it fails with 5312, and then the rule is used up.
  VTestFail("VXAlloc", 5312, 1, 1);
  EXPECT_EQ(VXAlloc(kProc, 4, &b), FG_OK);
  EXPECT_EQ(VXFree(kProc, b), FG_OK);
  EXPECT_EQ(VXAlloc(kProc, 4, &b), 5312);
  EXPECT_EQ(VXAlloc(kProc, 4, &b), FG_OK);
  EXPECT_EQ(VXFree(kProc, b), FG_OK);
  EXPECT_EQ(VXFree(kProc, a), FG_OK);
  EXPECT_EQ(VTestFaultsInjected(), 2);
}

TEST_F(HostServices, NthReleaseFailsAndLeavesTheBlockLive) {
  void *p = nullptr;
  ASSERT_EQ(VXAlloc(kProc, 64, &p), FG_OK);
  VTestFail("VXFree", 5329, 0, 1);
  // The rule is named VXFree but also strikes the checked variant. An injected failure is not a
  // bad free: the pointer was valid, so the block stays live and can be released by the next call.
  EXPECT_EQ(VXFreeMemCheck(kProc, p, "f", 1), 5329);
  EXPECT_EQ(VTestLiveBlocks(), live_blocks_ + 1);
  EXPECT_EQ(VTestBadFrees(), 0);
  EXPECT_EQ(VXFree(kProc, p), FG_OK);
  EXPECT_EQ(VTestLiveBlocks(), live_blocks_);
}

TEST_F(HostServices, ResetKeepsLiveBlocksLive) {
  void *p = nullptr;
  ASSERT_EQ(VXAlloc(kProc, 10, &p), FG_OK);
  VTestReset();
  // The block is still tracked after the reset although the allocation counter is back at 0.
  // Forgetting it would turn the later, correct release into a bad free.
  EXPECT_EQ(VTestLiveBlocks(), live_blocks_ + 1);
  EXPECT_EQ(VTestLiveBytes(), live_bytes_ + 10);
  EXPECT_EQ(VTestAllocCount(), 0);
  EXPECT_EQ(VXFree(kProc, p), FG_OK);
}

// --- Error processor, messages, spy ----------------------------------------------------------

TEST_F(HostServices, ProcessErrRecordsTheCallAndReturnsTheConfiguredResult) {
  // The first call shows the default result and the second the configured one. The host returns
  // that result to the plug-in and records the call in both cases.
  EXPECT_EQ(VProcessErr("VFree(proc_id,currInst->board)", 5398, 321, ".\\CIOAndor"), FG_OK);
  VTestSetProcessErrResult(2);
  EXPECT_EQ(VProcessErr("second", 5306, 7, "g"), 2);
  ASSERT_EQ(Count(VTEST_PROCESS_ERRORS), 2);
  EXPECT_EQ(Total(VTEST_PROCESS_ERRORS), 2);
  EXPECT_STREQ(Entry(VTEST_PROCESS_ERRORS, 0).text, "VFree(proc_id,currInst->board)");
  EXPECT_EQ(Entry(VTEST_PROCESS_ERRORS, 0).status, 5398);
  EXPECT_EQ(Entry(VTEST_PROCESS_ERRORS, 0).line, 321);
  EXPECT_STREQ(Entry(VTEST_PROCESS_ERRORS, 0).file, ".\\CIOAndor");
  EXPECT_STREQ(Entry(VTEST_PROCESS_ERRORS, 1).text, "second");
  EXPECT_EQ(Entry(VTEST_PROCESS_ERRORS, 1).status, 5306);
  // Indexes just past the end and below zero give a cleared entry, so a test can read too far
  // without touching foreign memory.
  EXPECT_EQ(Entry(VTEST_PROCESS_ERRORS, 2).text, nullptr);
  EXPECT_EQ(Entry(VTEST_PROCESS_ERRORS, -1).text, nullptr);
  EXPECT_EQ(Entry(VTEST_PROCESS_ERRORS, 2).status, 0);
  VTestReset();
  // The reset also puts the result back: the same kind of call returned 2 before and now returns
  // FG_OK.
  EXPECT_EQ(VProcessErr("after reset", 5306, 1, "g"), FG_OK);
  EXPECT_EQ(Count(VTEST_PROCESS_ERRORS), 1);
}

TEST_F(HostServices, MessagesAndSpyCallsAreCapturedInOrder) {
  EXPECT_EQ(IOPrintErrorMessage("first"), FG_OK);
  EXPECT_EQ(IOPrintErrorMessage("Error code: 20013"), FG_OK);
  EXPECT_EQ(IOSpyProcCall("FGGrab(proc_id, fginst, image, num_image)", 512, ".\\CIOAndor"),
            FG_OK);
  // Messages and spy calls go into separate captures, each with its own index from 0, although the
  // calls were made one after the other.
  ASSERT_EQ(Count(VTEST_MESSAGES), 2);
  EXPECT_STREQ(Entry(VTEST_MESSAGES, 0).text, "first");
  EXPECT_STREQ(Entry(VTEST_MESSAGES, 1).text, "Error code: 20013");
  ASSERT_EQ(Count(VTEST_SPIES), 1);
  EXPECT_STREQ(Entry(VTEST_SPIES, 0).text, "FGGrab(proc_id, fginst, image, num_image)");
  EXPECT_EQ(Entry(VTEST_SPIES, 0).line, 512);
  EXPECT_STREQ(Entry(VTEST_SPIES, 0).file, ".\\CIOAndor");
  EXPECT_EQ(Entry(VTEST_SPIES, 1).text, nullptr);
}

// A null text is stored as an empty string. Null in an entry therefore means that no such entry
// exists, and an empty string means that it was recorded without text.
TEST_F(HostServices, NullTextsAreCapturedEmpty) {
  IOPrintErrorMessage(nullptr);
  IOSpyProcCall(nullptr, 3, nullptr);
  VProcessErr(nullptr, 5306, 4, nullptr);
  EXPECT_STREQ(Entry(VTEST_MESSAGES, 0).text, "");
  EXPECT_STREQ(Entry(VTEST_SPIES, 0).text, "");
  EXPECT_STREQ(Entry(VTEST_SPIES, 0).file, "");
  EXPECT_STREQ(Entry(VTEST_PROCESS_ERRORS, 0).text, "");
}

// What each kind holds; the others' fields stay empty.
TEST_F(HostServices, CapturedEntriesHoldOnlyWhatTheirKindRecords) {
  IOPrintErrorMessage("message");
  IOSpyProcCall("spied", 12, "g");
  const VTestCapture message = Entry(VTEST_MESSAGES, 0);
  EXPECT_STREQ(message.file, "");
  EXPECT_EQ(message.status, 0);
  EXPECT_EQ(message.line, 0);
  EXPECT_EQ(Entry(VTEST_SPIES, 0).status, 0);
}

TEST_F(HostServices, UnknownCaptureKindHasNoEntries) {
  IOPrintErrorMessage("message");
  for (const int32_t kind : {-1, 3, INT32_MAX}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    // The outputs are filled with rubbish first, because an unknown kind has to clear them and not
    // just leave them alone. Kinds just below and just above the known values are tried, along
    // with the largest one.
    VTestCapture entry{"x", "y", 1, 2};
    int64_t total = -1;
    EXPECT_EQ(VTestCaptured(kind, 0, &entry, &total), 0);
    EXPECT_EQ(entry.text, nullptr);
    EXPECT_EQ(entry.file, nullptr);
    EXPECT_EQ(total, 0);
  }
}

// Each capture keeps the newest entries, indexed oldest first, and counts every entry.
struct CaptureKind {
  const char *name;
  void (*add)(const char *text);
  int32_t kind;
};
const CaptureKind kCaptureKinds[] = {
    {"messages", [](const char *t) { IOPrintErrorMessage(t); }, VTEST_MESSAGES},
    {"spy", [](const char *t) { IOSpyProcCall(t, 1, "f"); }, VTEST_SPIES},
    {"process errors", [](const char *t) { VProcessErr(t, 5306, 1, "f"); },
     VTEST_PROCESS_ERRORS},
};

TEST_F(HostServices, CapturesKeepTheMostRecentEntries) {
  constexpr int32_t kExtra = 10;
  for (const CaptureKind &kind : kCaptureKinds) {
    SCOPED_TRACE(kind.name);
    VTestReset();
    // Each text is its own sequence number, which makes the position readable. With 10 entries too
    // many, texts 0 to 9 drop out: index 0 holds "10" and the last index holds the limit plus 9.
    for (int32_t i = 0; i < VTEST_CAPTURE_LIMIT + kExtra; ++i) {
      kind.add(std::to_string(i).c_str());
    }
    EXPECT_EQ(Count(kind.kind), VTEST_CAPTURE_LIMIT);
    // The total goes on counting after old entries are dropped, so the difference from the
    // retained count tells how many were lost.
    EXPECT_EQ(Total(kind.kind), VTEST_CAPTURE_LIMIT + kExtra);
    EXPECT_STREQ(Entry(kind.kind, 0).text, std::to_string(kExtra).c_str());
    EXPECT_STREQ(Entry(kind.kind, VTEST_CAPTURE_LIMIT - 1).text,
                 std::to_string(VTEST_CAPTURE_LIMIT + kExtra - 1).c_str());
    EXPECT_EQ(Entry(kind.kind, VTEST_CAPTURE_LIMIT).text, nullptr);
  }
}

TEST_F(HostServices, CapturedTextStaysValidWhileNewerEntriesArrive) {
  IOPrintErrorMessage("kept");
  // Holds on to the raw pointer while a thousand entries follow. A short text may be stored inside
  // its string object, so storage that moves those objects as it grows would leave this pointer
  // dangling.
  const char *kept = Entry(VTEST_MESSAGES, 0).text;
  for (int i = 0; i < 1000; ++i) IOPrintErrorMessage("more");
  EXPECT_STREQ(kept, "kept");
}

TEST_F(HostServices, EchoWritesSpyTextsAndMessagesToStderr) {
  struct Case {
    int spy;
    int messages;
  };
  // The four combinations show that the two switches are independent of each other.
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
    SCOPED_TRACE("spy " + std::to_string(c.spy) + " messages " + std::to_string(c.messages));
    VTestSetEcho(c.spy, c.messages);
    ::testing::internal::CaptureStderr();
    IOSpyProcCall("spied call", 12, ".\\CIOAndor");
    IOPrintErrorMessage("printed message");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("spied call") != std::string::npos, c.spy != 0) << err;
    EXPECT_EQ(err.find("printed message") != std::string::npos, c.messages != 0) << err;
  }
  // Switches the echo off again, so that later tests do not write to stderr.
  VTestSetEcho(0, 0);
  EXPECT_EQ(Count(VTEST_SPIES), 4) << "echo does not replace the capture";
}

// --- Global variables ------------------------------------------------------------------------

TEST_F(HostServices, Variable64IsWrittenAsRealAndReadAsInteger) {
  struct Case {
    double real;
    int32_t stored;
  };
  // The write takes a real and the read gives an integer. The fraction is cut towards zero, 3.7 to
  // 3 and -2.9 to -2; values beyond the 32-bit range stop at its ends, and NaN becomes 0. A plain
  // C++ cast would be undefined for those last kinds.
  const Case cases[] = {
      {0.0, 0},
      {3.0, 3},
      {3.7, 3},
      {-2.9, -2},
      {2147483647.0, INT32_MAX},
      {1e12, INT32_MAX},
      {-1e12, INT32_MIN},
      {std::nan(""), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("real " + std::to_string(c.real));
    EXPECT_EQ(VAccessGlVar(kProc, 64, GV_WRITE_INFO, nullptr, c.real, nullptr, nullptr, 0),
              FG_OK);
    // Starts from a number that no case stores, so a read that writes nothing cannot pass by luck.
    int32_t value = -12345;
    EXPECT_EQ(VAccessGlVar(kProc, 64, GV_READ_INFO, &value, 0.0, nullptr, nullptr, 0), FG_OK);
    EXPECT_EQ(value, c.stored);
    EXPECT_EQ(VTestGlobalVar64(), c.stored);
  }
  // One write and one read per case, so the counter covers both directions: 8 cases give 16 calls.
  EXPECT_EQ(VTestGlVarCount(), 2 * static_cast<int32_t>(std::size(cases)));
}

TEST_F(HostServices, Variable64SetByTheControlIsReadByTheService) {
  VTestSetGlobalVar64(17);
  int32_t value = 0;
  EXPECT_EQ(VAccessGlVar(kProc, 64, GV_READ_INFO, &value, 0.0, nullptr, nullptr, 0), FG_OK);
  EXPECT_EQ(value, 17);
  EXPECT_EQ(VTestLastProcId(), kProc);
  // The reset clears the variable as well, so a test that depends on it has to set it after the
  // reset.
  VTestReset();
  EXPECT_EQ(VTestGlobalVar64(), 0);
}

// Each variable number has its own value: writing 5 to variable 12 leaves 64 at 0. Reading 13
// overwrites the old 5 with 0, so an unknown number is no error.
TEST_F(HostServices, OtherVariablesAreKeptApartFrom64) {
  EXPECT_EQ(VAccessGlVar(kProc, 12, GV_WRITE_INFO, nullptr, 5.0, nullptr, nullptr, 0), FG_OK);
  int32_t value = -1;
  EXPECT_EQ(VAccessGlVar(kProc, 12, GV_READ_INFO, &value, 0.0, nullptr, nullptr, 0), FG_OK);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(VTestGlobalVar64(), 0);
  EXPECT_EQ(VAccessGlVar(kProc, 13, GV_READ_INFO, &value, 0.0, nullptr, nullptr, 0), FG_OK);
  EXPECT_EQ(value, 0) << "a variable never written reads 0";
}

TEST_F(HostServices, BadGlVarArgumentsGiveAStatus) {
  // A read needs somewhere to put the integer. The writes elsewhere in these tests pass null there
  // and succeed, so the check depends on the mode.
  EXPECT_EQ(VAccessGlVar(kProc, 64, GV_READ_INFO, nullptr, 0.0, nullptr, nullptr, 0),
            VHOST_ERR_ARGUMENT);
  int32_t value = 9;
  // An unknown mode must act neither as a read nor as a write, so both the caller's integer and
  // the variable are checked.
  EXPECT_EQ(VAccessGlVar(kProc, 64, 7, &value, 3.0, nullptr, nullptr, 0), VHOST_ERR_ARGUMENT);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(VTestGlobalVar64(), 0);
}

TEST_F(HostServices, NthGlVarCallFailsWithoutEffect) {
  VTestSetGlobalVar64(5);
  // Skips one call, so the read passes and the write after it fails. The new rule further down
  // starts counting from its own arming, not from the first call of the test.
  VTestFail("VAccessGlVar", 5322, 1, 1);
  int32_t value = -1;
  EXPECT_EQ(VAccessGlVar(kProc, 64, GV_READ_INFO, &value, 0.0, nullptr, nullptr, 0), FG_OK);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(VAccessGlVar(kProc, 64, GV_WRITE_INFO, nullptr, 0.0, nullptr, nullptr, 0), 5322);
  EXPECT_EQ(VTestGlobalVar64(), 5) << "the failed write changed the variable";
  value = -1;
  VTestFail("VAccessGlVar", 5330, 0, 1);
  EXPECT_EQ(VAccessGlVar(kProc, 64, GV_READ_INFO, &value, 0.0, nullptr, nullptr, 0), 5330);
  EXPECT_EQ(value, -1) << "the failed read wrote the integer";
  EXPECT_EQ(VAccessGlVar(kProc, 64, GV_WRITE_INFO, nullptr, 0.0, nullptr, nullptr, 0), FG_OK);
  EXPECT_EQ(VTestGlobalVar64(), 0);
  // Failed calls count here too: two passed and two were faulted. The allocation counter differs,
  // as it leaves faulted calls out.
  EXPECT_EQ(VTestGlVarCount(), 4);
  EXPECT_EQ(VTestFaultsInjected(), 2);
}

// --- Images ----------------------------------------------------------------------------------

class HostImages : public HostServices {
 protected:
  // Image blocks are not part of the tracked allocations, so they are returned here. Otherwise a
  // test that expects one live image would also count those of its predecessors.
  void TearDown() override {
    for (Vimage &image : images_) VReleaseImage(&image);
  }
  Vimage images_[2] = {};
};

TEST_F(HostImages, NewImageGivesA16BitPixelBlock) {
  Vimage &image = images_[0];
  ASSERT_EQ(VNewImage(kProc, &image, VIMAGE_UINT16, 33, 7), FG_OK);
  EXPECT_EQ(image.type, VIMAGE_UINT16);
  EXPECT_EQ(image.width, 33);
  EXPECT_EQ(image.height, 7);
  ASSERT_NE(image.pixels, nullptr);
  std::memset(image.pixels, 0x5A, 33 * 7 * 2);  // the whole image is writable
  EXPECT_EQ(VTestImageAllocs(), 1);
  EXPECT_EQ(VTestLiveImages(), 1);
  // Pixel memory has counters of its own. A plug-in's leak check on tracked blocks is therefore
  // not disturbed by images that the host still holds.
  EXPECT_EQ(VTestLiveBlocks(), live_blocks_) << "image memory is not tracked allocation";
  EXPECT_EQ(VTestLastProcId(), kProc);
}

TEST_F(HostImages, SameElementReusesItsBlockWhileLargeEnough) {
  struct Case {
    int32_t width;
    int32_t height;
    bool fresh;
  };
  // What counts is the size in bytes, not the shape. 64x48 needs 6144 bytes and 48x64 just as
  // many, so the block is reused; 10x10 fits easily. 65x48 needs 6240 and forces a new block.
  const Case cases[] = {
      {64, 48, true},  {64, 48, false}, {48, 64, false},
      {10, 10, false}, {65, 48, true},  {65, 48, false},
  };
  int64_t allocs = 0;
  void *previous = nullptr;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ASSERT_EQ(VNewImage(kProc, &images_[0], VIMAGE_UINT16, c.width, c.height), FG_OK);
    if (c.fresh) ++allocs;
    EXPECT_EQ(VTestImageAllocs(), allocs);
    if (!c.fresh) {
      // A reused block keeps its address, so pixel pointers taken earlier stay valid until the
      // image outgrows it.
      EXPECT_EQ(images_[0].pixels, previous);
    }
    EXPECT_EQ(images_[0].width, c.width);
    EXPECT_EQ(images_[0].height, c.height);
    EXPECT_EQ(VTestLiveImages(), 1) << "an outgrown block goes back";
    // Writes the full image in each round; a block reused although it is too small would be
    // overrun here, where a memory checker can see it.
    std::memset(images_[0].pixels, 1, static_cast<size_t>(c.width) * c.height * 2);
    previous = images_[0].pixels;
  }
}

TEST_F(HostImages, ElementsHaveTheirOwnBlocks) {
  ASSERT_EQ(VNewImage(kProc, &images_[0], VIMAGE_UINT16, 8, 8), FG_OK);
  ASSERT_EQ(VNewImage(kProc, &images_[1], VIMAGE_UINT16, 8, 8), FG_OK);
  EXPECT_NE(images_[0].pixels, images_[1].pixels);
  EXPECT_EQ(VTestImageAllocs(), 2);
}

TEST_F(HostImages, ForeignOrGarbagePixelPointerIsNotTrusted) {
  uint16_t foreign[64];
  std::memset(foreign, 0x11, sizeof(foreign));
  // An address that is not expected to be mapped, standing for an uninitialised element. The host
  // has to look the pointer up among its own blocks and must not read through it.
  void *const garbage = reinterpret_cast<void *>(static_cast<uintptr_t>(0xDEADBEE0u));
  for (void *pixels : {static_cast<void *>(foreign), garbage}) {
    Vimage &image = images_[0];
    // Returns the block of the previous round before the pointer is overwritten, since nothing
    // else refers to it.
    VReleaseImage(&image);
    image.pixels = pixels;
    ASSERT_EQ(VNewImage(kProc, &image, VIMAGE_UINT16, 4, 4), FG_OK);
    EXPECT_NE(image.pixels, pixels);
  }
  EXPECT_EQ(foreign[0], 0x1111) << "foreign memory was written";
  EXPECT_EQ(VTestImageAllocs(), 2);
}

TEST_F(HostImages, BadImageArgumentsGiveAStatusAndLeaveTheElement) {
  struct Case {
    const char *what;
    int32_t type;
    int32_t width;
    int32_t height;
  };
  const Case cases[] = {
      {"zero width", VIMAGE_UINT16, 0, 10},   {"zero height", VIMAGE_UINT16, 10, 0},
      {"negative width", VIMAGE_UINT16, -4, 10}, {"negative height", VIMAGE_UINT16, 10, -1},
      {"unknown type", 1, 10, 10},
  };
  // Begins with a valid image so that there is something to damage: after each refused call the
  // element must be byte for byte the same, including its pixel pointer.
  ASSERT_EQ(VNewImage(kProc, &images_[0], VIMAGE_UINT16, 3, 3), FG_OK);
  const Vimage before = images_[0];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VNewImage(kProc, &images_[0], c.type, c.width, c.height), VHOST_ERR_ARGUMENT);
    EXPECT_EQ(std::memcmp(&images_[0], &before, sizeof(Vimage)), 0);
  }
  EXPECT_EQ(VNewImage(kProc, nullptr, VIMAGE_UINT16, 3, 3), VHOST_ERR_ARGUMENT);
  EXPECT_EQ(VTestImageAllocs(), 1);
}

TEST_F(HostImages, ImageAboveTheBlockLimitIsRefused) {
  // 32768 x 16385 x 2 bytes is just above the limit; the last has a product beyond 32 bits.
  const int32_t heights[] = {16385, INT32_MAX};
  for (const int32_t height : heights) {
    SCOPED_TRACE("height " + std::to_string(height));
    EXPECT_EQ(VNewImage(kProc, &images_[0], VIMAGE_UINT16, 32768, height), VHOST_ERR_NO_MEMORY);
    EXPECT_EQ(images_[0].pixels, nullptr);
  }
  EXPECT_EQ(VTestImageAllocs(), 0);
}

TEST_F(HostImages, NthNewImageFailsWithoutEffect) {
  VTestFail("VNewImage", 5306, 1, 1);
  ASSERT_EQ(VNewImage(kProc, &images_[0], VIMAGE_UINT16, 4, 4), FG_OK);
  const Vimage before = images_[0];
  // The larger size would need a new block, so an early release or a size written too soon would
  // show in the comparison. The repeated call then succeeds and brings the number of image blocks
  // taken to 2.
  EXPECT_EQ(VNewImage(kProc, &images_[0], VIMAGE_UINT16, 40, 40), 5306);
  EXPECT_EQ(std::memcmp(&images_[0], &before, sizeof(Vimage)), 0);
  EXPECT_EQ(VNewImage(kProc, &images_[0], VIMAGE_UINT16, 40, 40), FG_OK);
  EXPECT_EQ(VTestImageAllocs(), 2);
}

TEST_F(HostImages, ReleaseReturnsOnlyHostBlocks) {
  ASSERT_EQ(VNewImage(kProc, &images_[0], VIMAGE_UINT16, 4, 4), FG_OK);
  VReleaseImage(&images_[0]);
  EXPECT_EQ(images_[0].pixels, nullptr);
  EXPECT_EQ(VTestLiveImages(), 0);
  uint16_t foreign[4] = {};
  // Memory that the host did not hand out is left alone, and so is the pointer to it.
  images_[1].pixels = foreign;
  VReleaseImage(&images_[1]);
  EXPECT_EQ(images_[1].pixels, foreign);
  // The local array is gone by the time TearDown runs, so the element must not keep its address.
  // Releasing a null image afterwards has to be harmless.
  images_[1].pixels = nullptr;
  VReleaseImage(nullptr);
}

// --- Class defaults --------------------------------------------------------------------------

class HostDefaults : public HostServices {
 protected:
  void SetUp() override {
    // The base version has to be called explicitly, since this override replaces it; without it
    // the live counts would have no baseline.
    HostServices::SetUp();
    // A pattern around the block shows a host reading the defaults from the wrong offset.
    std::memset(cls_.get(), 0xA5, sizeof(FGClass));
    FGOpenParams &d = cls_->defaults;
    d.horizontal_resolution = 1;
    d.vertical_resolution = 2;
    d.image_width = 640;
    d.image_height = 480;
    d.start_row = 3;
    d.start_column = 4;
    d.field = 5;
    d.bits_per_channel = -1;
    std::strcpy(d.color_space, "gray");
    d.real_param = 1.5f;
    d.external_trigger = 1;
    std::strcpy(d.camera_type, "default");
    std::strcpy(d.device, "0");
    d.port = 6;
    d.int_param = -7;
  }
  // Allocated without initialisation, as SetUp overwrites every byte before the fields are set.
  std::unique_ptr<FGClass> cls_{new FGClass};
};

TEST_F(HostDefaults, ListIsBuiltFromTheRecordsDefaultsInOpenOrder) {
#if UINTPTR_MAX == 0xffffffffu
  // The fixed offsets hold for 32-bit builds, where pointers take 4 bytes, so the check is
  // compiled in just there. The two record versions place the defaults 8 bytes apart.
  EXPECT_EQ(offsetof(FGClass, defaults), FG_INTERFACE_VERSION == 4 ? 1360u : 1352u);
#endif
  const FGOpenParams &d = cls_->defaults;
  Vcpar *values = nullptr;
  int32_t count = 0;
  ASSERT_EQ(VFgGetDefaults(kProc, cls_.get(), &values, &count), FG_OK);
  ASSERT_EQ(count, 15);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(VTestLastProcId(), kProc);
  struct Expected {
    uint8_t type;
    int32_t i;
    const char *s;
  };
  // One row per default, in the order of the list. The real value has no column here and is
  // checked on its own after the loop; the trigger byte 1 appears as the word "true".
  const Expected expected[] = {
      {VPAR_INT, 1, nullptr},           {VPAR_INT, 2, nullptr},
      {VPAR_INT, 640, nullptr},         {VPAR_INT, 480, nullptr},
      {VPAR_INT, 3, nullptr},           {VPAR_INT, 4, nullptr},
      {VPAR_INT, 5, nullptr},           {VPAR_INT, -1, nullptr},
      {VPAR_STRING, 0, d.color_space},  {VPAR_REAL, 0, nullptr},
      {VPAR_STRING, 0, "true"},         {VPAR_STRING, 0, d.camera_type},
      {VPAR_STRING, 0, d.device},       {VPAR_INT, 6, nullptr},
      {VPAR_INT, -7, nullptr},
  };
  for (int32_t i = 0; i < count; ++i) {
    SCOPED_TRACE("element " + std::to_string(i));
    EXPECT_EQ(values[i].type, expected[i].type);
    if (expected[i].type == VPAR_INT) {
      EXPECT_EQ(values[i].value.i, expected[i].i);
    } else if (expected[i].type == VPAR_STRING) {
      EXPECT_STREQ(values[i].value.s, expected[i].s);
    }
  }
  EXPECT_EQ(values[9].value.d, 1.5);
  // The texts point into the record, not into copies.
  EXPECT_EQ(values[8].value.s, d.color_space);
  EXPECT_EQ(values[11].value.s, d.camera_type);
  EXPECT_EQ(values[12].value.s, d.device);
  EXPECT_EQ(VTestLiveBlocks(), live_blocks_ + 1) << "the list is a tracked host block";
  // The list is one block of 15 elements. At 16 bytes each that makes 240 bytes, and the caller
  // has to release it with VXFree.
  EXPECT_EQ(VTestLiveBytes(), live_bytes_ + 15 * static_cast<int64_t>(sizeof(Vcpar)));
  EXPECT_EQ(VXFree(kProc, values), FG_OK);
}

TEST_F(HostDefaults, ExternalTriggerIsSpelledAsAWord) {
  // Any byte other than 0 counts as true, so 2 is tried as well as 1.
  for (const uint8_t trigger : {0, 1, 2}) {
    SCOPED_TRACE("trigger byte " + std::to_string(trigger));
    cls_->defaults.external_trigger = trigger;
    Vcpar *values = nullptr;
    int32_t count = 0;
    ASSERT_EQ(VFgGetDefaults(kProc, cls_.get(), &values, &count), FG_OK);
    EXPECT_STREQ(values[10].value.s, trigger ? "true" : "false");
    VXFree(kProc, values);
  }
}

TEST_F(HostDefaults, UnterminatedTextIsRefusedWithoutAList) {
  struct Case {
    const char *what;
    char *field;
  };
  FGOpenParams &d = cls_->defaults;
  const Case cases[] = {{"color_space", d.color_space},
                        {"camera_type", d.camera_type},
                        {"device", d.device}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    char saved[FG_TEXT_LEN];
    std::memcpy(saved, c.field, FG_TEXT_LEN);
    // Fills the field to its last byte, leaving no terminator within its length. A host that
    // searched on would run into the neighbouring fields, so it has to stop at FG_TEXT_LEN and
    // refuse.
    std::memset(c.field, 'x', FG_TEXT_LEN);
    // Marker values for both outputs, since a refused call must leave them as they were and
    // allocate nothing.
    Vcpar *values = reinterpret_cast<Vcpar *>(&saved);
    int32_t count = 99;
    EXPECT_EQ(VFgGetDefaults(kProc, cls_.get(), &values, &count), VHOST_ERR_ARGUMENT);
    EXPECT_EQ(values, reinterpret_cast<Vcpar *>(&saved));
    EXPECT_EQ(count, 99);
    EXPECT_EQ(VTestLiveBlocks(), live_blocks_);
    // Restores the text so that in the next round just one field is bad, and the refusal can be
    // put down to that field.
    std::memcpy(c.field, saved, FG_TEXT_LEN);
  }
}

TEST_F(HostDefaults, NullArgumentsGiveAStatus) {
  Vcpar *values = nullptr;
  int32_t count = 0;
  // Each argument is left out in turn while the other two are valid, so every null check is
  // reached by itself.
  EXPECT_EQ(VFgGetDefaults(kProc, nullptr, &values, &count), VHOST_ERR_ARGUMENT);
  EXPECT_EQ(VFgGetDefaults(kProc, cls_.get(), nullptr, &count), VHOST_ERR_ARGUMENT);
  EXPECT_EQ(VFgGetDefaults(kProc, cls_.get(), &values, nullptr), VHOST_ERR_ARGUMENT);
  EXPECT_EQ(VTestLiveBlocks(), live_blocks_);
}

TEST_F(HostDefaults, NthDefaultsCallFailsWithoutEffectAndAllocationFaultsPassItBy) {
  // Both rules are armed together. The first call fails by its own rule, and the second builds its
  // list although an allocation fault is waiting. The plain VXAlloc at the end then meets that
  // fault, which proves the list did not consume it.
  VTestFail("VXAlloc", 5312, 0, 1);
  VTestFail("VFgGetDefaults", 5329, 0, 1);
  Vcpar *values = nullptr;
  int32_t count = 0;
  EXPECT_EQ(VFgGetDefaults(kProc, cls_.get(), &values, &count), 5329);
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(VFgGetDefaults(kProc, cls_.get(), &values, &count), FG_OK);
  EXPECT_EQ(count, 15);
  VXFree(kProc, values);
  void *p = nullptr;
  EXPECT_EQ(VXAlloc(kProc, 4, &p), 5312) << "the list did not use up the allocation fault";
}

// --- Reset -----------------------------------------------------------------------------------

TEST_F(HostServices, ResetRestoresTheHostsStartingState) {
  // Changes the host's switches, results, variables, rules and captures in one go, so that the
  // single reset below has something to undo in each of these areas.
  VDoLowError = 1;
  VTraceMemory = 1;
  VROInfo.spy_on = 1;
  VROInfo.spy_proc = 1;
  VROInfo.host_data0[0] = 42;
  VTestSetProcessErrResult(9);
  VTestSetGlobalVar64(3);
  VTestFail("VXAlloc", 5312, 0, 1);
  VTestFail("VXFree", 5312, 0, 1);
  VTestFail("VAccessGlVar", 5312, 0, 1);
  VTestFail("VNewImage", 5312, 0, 1);
  VTestFail("VFgGetDefaults", 5312, 0, 1);
  IOPrintErrorMessage("m");
  IOSpyProcCall("s", 1, "f");
  VProcessErr("e", 2, 3, "f");
  VTestReset();
  EXPECT_EQ(VDoLowError, 0);
  EXPECT_EQ(VTraceMemory, 0);
  EXPECT_EQ(VROInfo.spy_on, 0);
  EXPECT_EQ(VROInfo.spy_proc, 0);
  EXPECT_EQ(VROInfo.host_data0[0], 42) << "only the spy bytes are the host's switches";
  // Put back by hand, because the reset leaves this byte alone and the record is shared with later
  // tests.
  VROInfo.host_data0[0] = 0;
  EXPECT_EQ(VTestGlobalVar64(), 0);
  EXPECT_EQ(Count(VTEST_MESSAGES), 0);
  EXPECT_EQ(Total(VTEST_MESSAGES), 0);
  EXPECT_EQ(Count(VTEST_SPIES), 0);
  EXPECT_EQ(Count(VTEST_PROCESS_ERRORS), 0);
  EXPECT_EQ(VProcessErr("e", 2, 3, "f"), FG_OK);
  void *p = nullptr;
  // The rules armed above would each have failed the next call to their service. Calling
  // allocation, release, variable access and image creation once shows that those rules are gone.
  EXPECT_EQ(VXAlloc(kProc, 4, &p), FG_OK);
  EXPECT_EQ(VXFree(kProc, p), FG_OK);
  int32_t value = 0;
  EXPECT_EQ(VAccessGlVar(kProc, 64, GV_READ_INFO, &value, 0.0, nullptr, nullptr, 0), FG_OK);
  Vimage image{};
  EXPECT_EQ(VNewImage(kProc, &image, VIMAGE_UINT16, 2, 2), FG_OK);
  VReleaseImage(&image);
  EXPECT_EQ(VTestFaultsInjected(), 0);
  EXPECT_EQ(VTestLastProcId(), kProc);
}

}  // namespace
