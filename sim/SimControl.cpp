// Control API of the simulated SDK (atmcd_sim.h): what tests and tools use to steer the camera.
// The controls of ATMCD_SIM_CONTROLS are made from its rows; the rest are written out below.
#include <cstring>
#include <mutex>
#include <string>

#include "atmcd_sim.h"
#include "SimCamera.h"

using atmcd_sim::Camera;
using atmcd_sim::CameraModelInfo;
using atmcd_sim::FindFunction;
using atmcd_sim::SdkFunction;

namespace {

using Guard = std::lock_guard<std::mutex>;

// Reads the simulator's environment when the library is loaded.
struct LoadTimeSetup {
  // Runs during the library's static initialisation, so the camera exists before the first SDK or
  // control call. It must not touch model_error, which is defined further down and not constructed
  // yet.
  LoadTimeSetup() { Camera(); }
} load_time_setup;

}  // namespace

extern "C" {

// Lock held, then the camera's operation.
#define ATMCD_SIM_FORWARD(result, name, parameters, arguments, operation) \
  ATMCD_SIM_EXPORT result name parameters {                               \
    Guard guard(Camera().Mutex());                                        \
    return static_cast<result>(Camera().operation arguments);             \
  }
ATMCD_SIM_CONTROLS(ATMCD_SIM_FORWARD)
#undef ATMCD_SIM_FORWARD

// The reason of the last failed model choice, for SimModelError.
std::string model_error;

ATMCD_SIM_EXPORT int SimSelectModel(const char *name_or_path) {
  Guard guard(Camera().Mutex());
  // Clearing first keeps the reason of an earlier failure from outliving a new attempt.
  model_error.clear();
  // Checked before the call below, whose std::string parameter cannot be built from a null
  // pointer.
  if (name_or_path == nullptr) {
    model_error = "no model named";
    return -1;
  }
  return Camera().SelectModel(name_or_path, &model_error) ? 0 : -1;
}

ATMCD_SIM_EXPORT const char *SimModelError(void) {
  // A copy per thread, since another thread's SimSelectModel may rewrite model_error once the lock
  // is released. The returned pointer holds until this thread calls the function again.
  thread_local std::string text;
  Guard guard(Camera().Mutex());
  text = model_error;
  return text.c_str();
}

ATMCD_SIM_EXPORT const char *SimModelName(void) {
  thread_local std::string name;
  Guard guard(Camera().Mutex());
  // Copied under the lock because choosing another model can replace the name while the caller
  // still reads it.
  name = Camera().Model().name;
  return name.c_str();
}

ATMCD_SIM_EXPORT const char *SimBuiltInModel(int index) {
  const auto &models = atmcd_sim::BuiltInModels();
  // Null past the end lets a caller count up from 0 until the list is exhausted. No lock is taken,
  // as the camera's state is not read.
  if (index < 0 || static_cast<size_t>(index) >= models.size()) return nullptr;
  return models[index].name.c_str();
}

ATMCD_SIM_EXPORT void SimFail(const char *function, uint32_t code, int32_t skip, int32_t count) {
  const bool any = function != nullptr && std::strcmp(function, SIM_ANY_FUNCTION) == 0;
  const SdkFunction found = FindFunction(function);
  if (!any && found == SdkFunction::kCount) return;
  Guard guard(Camera().Mutex());
  Camera().Recorder().Fail(found, code, skip, count);
}

ATMCD_SIM_EXPORT int64_t SimCallCountOf(const char *function) {
  Guard guard(Camera().Mutex());
  return Camera().Recorder().CallCountOf(FindFunction(function));
}

ATMCD_SIM_EXPORT const char *SimCallLog(int64_t index) {
  // A copy per thread: the ring may be overwritten by another thread's calls meanwhile.
  thread_local std::string entry;
  Guard guard(Camera().Mutex());
  const atmcd_sim::CallRecorder &recorder = Camera().Recorder();
  // Negative indexes count back from the newest call: after 10 calls, -1 becomes 9 and -10 becomes
  // 0. The count and the entry are read under one lock, so no call can slip in between.
  if (index < 0) index += recorder.CallCount();
  const char *text = recorder.Entry(index);
  // Tested before the assignment, because a std::string cannot be assigned from null.
  if (text == nullptr) return nullptr;
  entry = text;
  return entry.c_str();
}

}  // extern "C"
