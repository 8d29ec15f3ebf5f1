// The grab command's timing figures, from the camera's cycle and the user's limits.
#include "GrabTiming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ParamValues.h"

namespace acq {

// The oldest age of a frame the plug-in accepts when the user gives none: two kinetic cycles,
// so that a pending frame is never too old only because the camera is slow, and 5000 ms at
// the least. Run till abort counts the age in the camera's cycles (its own milliseconds);
// pipelined single scans by the host's clock (real milliseconds).
double DefaultMaxDelay(const Session &session, bool stream, std::optional<double> cycle_s) {
  constexpr double kLeastMs = 5000.0;
  if (!cycle_s) return kLeastMs;
  double cycle_ms = *cycle_s * 1000.0;
  if (!stream) cycle_ms = session.TimeScale() > 0 ? cycle_ms / session.TimeScale() : 0.0;
  return std::max(kLeastMs, std::ceil(2 * cycle_ms));
}

// Settings that make every grab fail or cost double, said before the run starts. The camera's
// cycle is in its own seconds; the plug-in's time-out and age limit are in real milliseconds.
void WarnAboutTiming(Session &session, velmora::FgHandle &handle, const GrabOptions &o,
                     std::optional<double> cycle) {
  if (session.TimeScale() <= 0) return;
  if (!cycle) return;
  const double cycle_ms = *cycle * 1000.0 / session.TimeScale();
  const bool timeout_set = SettingsName(o.settings, "grab_timeout");
  std::vector<Vcpar> timeout;
  // Without a time-out of the user's the plug-in derives one from the cycle.
  if (timeout_set && handle.GetParam("grab_timeout", &timeout) == FG_OK && timeout.size() == 1 &&
      timeout[0].type == VPAR_INT && timeout[0].value.i != -1 && timeout[0].value.i < cycle_ms) {
    std::fprintf(stderr,
                 "warning: grab_timeout %d ms is shorter than the kinetic cycle (%s ms): every "
                 "grab will time out\n",
                 timeout[0].value.i, ShortReal(std::round(cycle_ms)).c_str());
  }
  // Run till abort counts a frame's age in cycles behind the newest: none is ever replaced. The
  // default follows the cycle; only a limit the user gave can be too short.
  if (o.async && !o.stream && o.max_delay && cycle_ms > *o.max_delay) {
    std::fprintf(stderr,
                 "warning: --async: the kinetic cycle (%s ms) exceeds --max-delay %s ms, so every "
                 "pending frame is too old and a fresh one is grabbed in its place: each frame "
                 "costs two exposures; give --max-delay above the cycle\n",
                 ShortReal(std::round(cycle_ms)).c_str(), ShortReal(*o.max_delay).c_str());
  }
}

}  // namespace acq
