// Fault sweep: the scripted session repeated with its k-th SDK call, host allocation, release,
// global-variable access, image creation or defaults query failing, for every k.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <sstream>

#include "robust/ScriptedSession.h"

namespace robust {
namespace {

using Clock = std::chrono::steady_clock;

enum class FaultSite {
  kSdkCall,      // the k-th SDK call fails
  kSdkLost,      // every SDK call from the k-th on fails, as with a camera unplugged
  kHostAlloc,
  kHostFree,
  kHostGlVar,
  kHostNewImage,
  kHostDefaults,
};

struct FaultCase {
  const char *name;
  FaultSite site;
  uint32_t sdk_code;  // for kSdkCall
};

const FaultCase kFaultCases[] = {
    {"SdkError", FaultSite::kSdkCall, ATM_ERROR},
    {"SdkNotSupported", FaultSite::kSdkCall, ATM_NOT_SUPPORTED},
    {"SdkNotAvailable", FaultSite::kSdkCall, ATM_NOT_AVAILABLE},
    {"SdkLostFromCall", FaultSite::kSdkLost, ATM_ERROR},
    // The codes a camera gives once it is unplugged: no answer, then not initialised.
    {"SdkLostNoAnswer", FaultSite::kSdkLost, ATM_ERROR_ACK},
    {"SdkLostNotInitialised", FaultSite::kSdkLost, ATM_NOT_INITIALIZED},
    {"HostAlloc", FaultSite::kHostAlloc, 0},
    {"HostFree", FaultSite::kHostFree, 0},
    {"HostGlVar", FaultSite::kHostGlVar, 0},
    {"HostNewImage", FaultSite::kHostNewImage, 0},
    {"HostDefaults", FaultSite::kHostDefaults, 0},
};

// Failing runs reported in full per fault kind; the rest only counted.
constexpr int kReportedFailures = 5;

// Longest a single step may take: the sanitizer builds on a loaded machine are slow, a wait
// without limit is endless.
constexpr std::chrono::seconds kStepLimit{60};

// The camera as every run of the session finds it: the session's sensor, ranges that its
// settings fit, two installed cameras, low-level texts printed so that their formatting runs.
void PrepareCamera(FaultShadow &faults, bool real_time = false) {
  ResetCamera(kSessionWidth, kSessionHeight);
  if (real_time) SimSetTimeScale(1.0);
  faults.Reset();
  SimSetEMGainRange(0, 300);
  SimSetTemperatureRange(-80, 20);
  SimSetCameraCount(2);
  VDoLowError = 1;
}

void PrintTo(const FaultCase &fault, std::ostream *out) { *out << fault.name; }

// SDK function names of the clean run's calls, in order.
std::vector<std::string> CleanCallNames() {
  std::vector<std::string> names;
  for (int64_t i = 0; i < SimCallCount(); ++i) {
    const std::string call = SimCallLog(i) ? SimCallLog(i) : "";
    names.push_back(call.substr(0, call.find('(')));
  }
  return names;
}

// Every function fails from its first call at or after the k-th call of the clean run on.
void ArmLostCamera(FaultShadow &faults, const std::vector<std::string> &clean_calls, int64_t k,
                   uint32_t code) {
  for (const char *function : kSdkFunctions) {
    int32_t before = 0;
    for (int64_t i = 0; i + 1 < k && i < static_cast<int64_t>(clean_calls.size()); ++i) {
      if (clean_calls[static_cast<size_t>(i)] == function) ++before;
    }
    faults.Fail(function, code, before, -1);
  }
}

void Arm(FaultShadow &faults, const FaultCase &fault, int64_t k,
         const std::vector<std::string> &clean_calls) {
  switch (fault.site) {
    case FaultSite::kSdkCall: faults.FailNthCall(k, fault.sdk_code); break;
    case FaultSite::kSdkLost: ArmLostCamera(faults, clean_calls, k, fault.sdk_code); break;
    case FaultSite::kHostAlloc: VTestFail("VXAlloc", kInjectedHostStatus, k - 1, 1); break;
    case FaultSite::kHostFree: VTestFail("VXFree", kInjectedHostStatus, k - 1, 1); break;
    case FaultSite::kHostGlVar: VTestFail("VAccessGlVar", kInjectedHostStatus, k - 1, 1); break;
    case FaultSite::kHostNewImage: VTestFail("VNewImage", kInjectedHostStatus, k - 1, 1); break;
    case FaultSite::kHostDefaults:
      VTestFail("VFgGetDefaults", kInjectedHostStatus, k - 1, 1);
      break;
  }
}

void DisarmAll(FaultShadow &faults) {
  faults.DisarmAll(kSdkFunctions);
  DisarmHostFaults();
}

bool IsSdkSite(FaultSite site) {
  return site == FaultSite::kSdkCall || site == FaultSite::kSdkLost;
}

int64_t Injected(const FaultCase &fault) {
  return IsSdkSite(fault.site) ? SimFaultsInjected() : VTestFaultsInjected();
}

// Calls of the faulty service that the clean session made.
int64_t CallsOf(const FaultCase &fault, const ScriptedSession &clean) {
  switch (fault.site) {
    case FaultSite::kSdkCall:
    case FaultSite::kSdkLost: return SimCallCount();
    // The defaults list is a tracked block, but VFgGetDefaults has its own fault.
    case FaultSite::kHostAlloc: return VTestAllocCount() - clean.DefaultsQueries();
    case FaultSite::kHostFree: return VTestFreeCount();
    case FaultSite::kHostGlVar: return VTestGlVarCount();
    case FaultSite::kHostNewImage: return clean.ImagesDelivered();
    case FaultSite::kHostDefaults: return clean.DefaultsQueries();
  }
  return 0;
}

// A clean open, grab and close after a faulty run: nothing the fault left behind may stand in
// its way. Returns what went wrong, empty when all went well.
std::string CleanCycle(velmora::FgPlugin &plugin, Watchdog &watchdog, FaultShadow &faults,
                       int64_t baseline) {
  PrepareCamera(faults);
  std::ostringstream problems;
  Vimage image{};
  {
    velmora::FgHandle handle(plugin);
    FGOpenParams params = plugin.Defaults();
    watchdog.Arm("clean open after the faulty run");
    const int32_t opened = handle.Open(params);
    const int32_t grabbed = opened == FG_OK ? handle.Grab(&image) : 0;
    const int32_t closed = opened == FG_OK ? handle.Close() : 0;
    watchdog.Disarm();
    if (opened != FG_OK) problems << "clean open afterwards returned " << opened << "; ";
    if (opened == FG_OK && grabbed != FG_OK) {
      problems << "clean grab afterwards returned " << grabbed << "; ";
    }
    if (opened == FG_OK && closed != FG_OK) {
      problems << "clean close afterwards returned " << closed << "; ";
    }
  }
  VReleaseImage(&image);
  if (VTestLiveBlocks() != baseline) {
    problems << "clean cycle afterwards left " << VTestLiveBlocks() - baseline << " blocks; ";
  }
  return problems.str();
}

// The calls whose failure the real-time session is swept over: those of acquisition and its
// timing; the instant sweep covers every other call.
bool IsTimedCall(const std::string &function) {
  static constexpr const char *kTimed[] = {
      "StartAcquisition", "AbortAcquisition", "WaitForAcquisition", "WaitForAcquisitionTimeOut",
      "GetMostRecentImage16", "SetExposureTime", "GetAcquisitionTimings", "SetTriggerMode",
      "ShutDown", "SetCoolerMode"};
  return std::find(std::begin(kTimed), std::end(kTimed), function) != std::end(kTimed);
}

void RunScript(ScriptedSession &session, bool real_time) {
  if (real_time) {
    session.RunRealTime();
  } else {
    session.Run();
  }
}

class FaultSweep : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    std::string error;
    plugin_ = LoadPlugin(&error);
    ASSERT_NE(plugin_, nullptr) << error;
  }
  // The session, clean and then with its k-th call of the service failing, for every k (in
  // real time: every k of a timed call).
  void Sweep(const FaultCase &fault, bool real_time);
  velmora::FgPlugin *plugin_ = nullptr;
};

TEST_P(FaultSweep, EveryCallOfTheSessionFailingInTurn) { Sweep(GetParam(), false); }

void FaultSweep::Sweep(const FaultCase &fault, bool real_time) {
  Watchdog watchdog(kStepLimit);
  FaultShadow faults;
  const int64_t baseline = VTestLiveBlocks();

  PrepareCamera(faults, real_time);
  int64_t calls = 0;
  std::vector<std::string> clean_calls;
  {
    ScriptedSession clean(*plugin_, watchdog, faults, false);
    RunScript(clean, real_time);
    calls = CallsOf(fault, clean);
    clean_calls = CleanCallNames();
    for (const std::string &problem : clean.Problems()) ADD_FAILURE() << "clean run: " << problem;
    ASSERT_TRUE(clean.Problems().empty()) << "clean session:\n" << clean.Transcript();
  }
  ASSERT_EQ(VTestLiveBlocks(), baseline) << "the clean session left blocks behind";
  ASSERT_EQ(VTestBadFrees(), 0) << "the clean session released a block twice or a foreign one";
  ASSERT_GT(calls, 0) << "the session makes no call of this service";

  int failures = 0;
  int64_t failing_runs = 0;
  int64_t runs = 0;
  const Clock::time_point start = Clock::now();
  // One run past the count shows that the count covered every call.
  for (int64_t k = 1; k <= calls + 1; ++k) {
    if (real_time && k <= calls && !IsTimedCall(clean_calls[static_cast<size_t>(k - 1)])) {
      continue;
    }
    // Of a run of starts retried while the camera settles, the first two stand for the rest.
    if (real_time && k >= 3 && k <= calls && clean_calls[static_cast<size_t>(k - 1)] == "StartAcquisition" &&
        clean_calls[static_cast<size_t>(k - 2)] == "StartAcquisition" &&
        clean_calls[static_cast<size_t>(k - 3)] == "StartAcquisition") {
      continue;
    }
    ++runs;
    // Counted from each run's start, so that one leak is reported at the run that made it.
    const int64_t run_baseline = VTestLiveBlocks();
    PrepareCamera(faults, real_time);
    Arm(faults, fault, k, clean_calls);
    std::vector<std::string> problems;
    std::string transcript;
    {
      ScriptedSession session(*plugin_, watchdog, faults, true);
      if (fault.site == FaultSite::kSdkLost) session.LoseCameraFrom(k - 1);
      RunScript(session, real_time);
      problems = session.Problems();
      transcript = session.Transcript();
    }
    const int64_t injected = Injected(fault);
    const char *logged = IsSdkSite(fault.site) ? SimCallLog(k - 1) : nullptr;
    const std::string failed_call = logged ? logged : "";
    DisarmAll(faults);
    // A lost camera fails the k-th call and, most likely, more after it. In real time the
    // starts retried while a lagging camera settles vary in number, and so do the calls.
    const bool once = fault.site != FaultSite::kSdkLost;
    if (!real_time && k <= calls && (once ? injected != 1 : injected < 1)) {
      problems.push_back("the fault was not injected: the session's calls differ between runs");
    }
    if (!real_time && k > calls && injected != 0) {
      problems.push_back("the session made more calls than counted");
    }
    if (VTestLiveBlocks() != run_baseline) {
      problems.push_back("left " + std::to_string(VTestLiveBlocks() - run_baseline) +
                         " blocks allocated after the last close");
    }
    if (VTestBadFrees() != 0) {
      problems.push_back(std::to_string(VTestBadFrees()) +
                         " releases of blocks not live (twice or foreign)");
    }
    const std::string after = CleanCycle(*plugin_, watchdog, faults, VTestLiveBlocks());
    if (!after.empty()) problems.push_back(after);
    if (problems.empty()) continue;
    ++failing_runs;
    if (++failures > kReportedFailures) continue;
    std::ostringstream message;
    message << fault.name << " at call " << k << " of " << calls;
    if (!failed_call.empty()) message << " (" << failed_call << ")";
    message << ":\n";
    for (const std::string &problem : problems) message << "  " << problem << "\n";
    message << "session:\n" << transcript;
    ADD_FAILURE() << message.str();
  }
  EXPECT_EQ(VTestLiveBlocks(), baseline) << "blocks left over the whole sweep";
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("[  sweep   ] %s%s: %lld calls, %lld faulty runs in %.2f s, %lld failing\n",
              real_time ? "real time, " : "", fault.name, static_cast<long long>(calls),
              static_cast<long long>(runs), seconds, static_cast<long long>(failing_runs));
  RecordProperty("calls", static_cast<int>(calls));
  RecordProperty("seconds", std::to_string(seconds));
}

std::string CaseName(const ::testing::TestParamInfo<FaultCase> &info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSweep, ::testing::ValuesIn(kFaultCases), CaseName);

// The clock runs in real time: time-outs, exposures longer than them and a trigger that never
// comes are reached, with every timed call failing in turn or the camera lost from it.
class RealTimeSweep : public FaultSweep {};

TEST_P(RealTimeSweep, EveryTimedCallFailingInTurn) { Sweep(GetParam(), true); }

const FaultCase kRealTimeCases[] = {
    {"SdkError", FaultSite::kSdkCall, ATM_ERROR},
    {"SdkLostNoAnswer", FaultSite::kSdkLost, ATM_ERROR_ACK},
};

INSTANTIATE_TEST_SUITE_P(Faults, RealTimeSweep, ::testing::ValuesIn(kRealTimeCases), CaseName);

}  // namespace
}  // namespace robust
