// Shared pieces of the robustness tests and the fuzz target: the plug-in of this host variant,
// a fast simulated camera, the statuses a callback may return, and a hang watchdog.
#ifndef EMCCD_TESTS_ROBUST_HARNESS_H
#define EMCCD_TESTS_ROBUST_HARNESS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "ATMCD32D.h"
#include "FgOperator.h"
#include "atmcd_sim.h"
#include "velmora.h"
#include "velmora_control.h"
#include "support/PluginUnderTest.h"

namespace robust {

using test_support::kPluginName;
using test_support::LoadPlugin;

// Status the injected host faults return; no plug-in or host code uses it, so a callback that
// returns it passed the host's failure on.
inline constexpr int32_t kInjectedHostStatus = 6001;

// Simulator at power-on, instant acquisitions, and a sensor small enough that thousands of
// sessions stay quick. The host's captures, counters and faults are cleared too.
inline void ResetCamera(int width, int height) {
  SimReset();
  SimSetTimeScale(0.0);
  SimSetSensor(width, height);
  VTestReset();
}

// Every function of the camera SDK, by the names the simulator's faults take.
#define EMCCD_ROBUST_SDK_NAME(result, name, parameters, arguments, needs_init, refused) #name,
inline constexpr const char *kSdkFunctions[] = {ATMCD_FUNCTIONS(EMCCD_ROBUST_SDK_NAME)};

// The host services a fault rule of VTestFail can name, one rule each.
inline constexpr const char *kHostServices[] = {"VXAlloc", "VXFree", "VAccessGlVar", "VNewImage",
                                                "VFgGetDefaults"};

// Removes every host fault rule, leaving the captures and counters as they are.
inline void DisarmHostFaults() {
  for (const char *service : kHostServices) VTestFail(service, 0, 0, 0);
}
#undef EMCCD_ROBUST_SDK_NAME

// Every status the plug-in's callbacks may return on their own.
inline bool IsPluginStatus(int32_t status) {
  static constexpr int32_t kStatuses[] = {
      FG_OK,
      FG_ERR_BIT_DEPTH,
      FG_ERR_ACQUISITION,
      FG_ERR_RESOLUTION,
      FG_ERR_IMAGE_PART,
      FG_ERR_SETUP,
      FG_ERR_COLOR_SPACE,
      FG_ERR_DEVICE_USED,
      FG_ERR_PARAM_NAME,
      FG_ERR_TIMEOUT,
      FG_ERR_PARAM_TYPE,
      FG_ERR_PARAM_VALUE,
      FG_ERR_NOT_SUPPORTED,
      FG_ERR_SET_PARAM,
      FG_ERR_GET_PARAM,
      FG_ERR_NOT_AVAILABLE,
  };
  for (const int32_t known : kStatuses) {
    if (status == known) return true;
  }
  return false;
}

// The image part of an open instance stays on the sensor, whatever was set and whatever the
// camera refused: grabs move image_width x image_height pixels through full-sensor buffers.
// Returns what is wrong, empty when the part fits.
inline std::string ImagePartProblem(const FGInstance &inst) {
  const FGOpenParams &p = inst.params;
  const int64_t right = int64_t{p.start_column} + p.image_width;
  const int64_t bottom = int64_t{p.start_row} + p.image_height;
  if (p.start_column >= 0 && p.start_row >= 0 && p.image_width >= 0 && p.image_height >= 0 &&
      right <= inst.width_max && bottom <= inst.height_max) {
    return std::string();
  }
  return "image part " + std::to_string(p.image_width) + "x" + std::to_string(p.image_height) +
         " at " + std::to_string(p.start_column) + "," + std::to_string(p.start_row) +
         " does not fit the sensor " + std::to_string(inst.width_max) + "x" +
         std::to_string(inst.height_max);
}

// Ends the process with a note when an armed section runs past its limit, so that a hang shows
// as a failure naming what hung instead of a silent time-out of the whole test.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit)
      : limit_(limit), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;

  void Arm(const std::string &what) {
    std::lock_guard<std::mutex> lock(mutex_);
    what_ = what;
    deadline_ = std::chrono::steady_clock::now() + limit_;
    armed_ = true;
    wake_.notify_all();
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (!armed_) {
        wake_.wait(lock);
        continue;
      }
      const auto deadline = deadline_;
      if (wake_.wait_until(lock, deadline) == std::cv_status::timeout && armed_ && !stop_ &&
          deadline_ == deadline) {
        std::fprintf(stderr, "hang: %s did not finish within %lld ms\n", what_.c_str(),
                     static_cast<long long>(limit_.count()));
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string what_;
  std::chrono::steady_clock::time_point deadline_{};
  bool armed_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace robust

#endif  // EMCCD_TESTS_ROBUST_HARNESS_H
