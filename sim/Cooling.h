// Cooling of the simulated sensor: its temperature under the cooler and the state it reports.
#ifndef ATMCD_SIM_COOLING_H
#define ATMCD_SIM_COOLING_H

#include <cstdint>

#include "CameraModel.h"
#include "SimClock.h"

namespace atmcd_sim {

// The sensor moves linearly toward the target (cooler on) or the ambient (cooler off) at the
// model's rates; it counts as at the target within half a degree, and as stable after
// stabilise_seconds there. Times are simulated seconds; the caller brings the cooling up to
// the present (Update) before it reads or changes it.
class Cooling {
 public:
  Cooling(const CameraModelInfo &model, const SimClock &clock) : model_(model), clock_(clock) {}

  // Power-on: the sensor at ambient, the cooler off, the model's default target as it stands.
  void PowerOn();
  // A session starts: unless the last one kept the cooler running, it is off with the default
  // target.
  void BeginSession();
  // A session ends; keep: the cooler goes on holding the target afterwards, if it runs.
  void EndSession(bool keep);
  // The model's default target, within its range.
  void ResetTarget();

  void Update(double now);
  // The sensor temperature at a later simulated time if nothing changes the cooler meanwhile.
  double At(double when) const;
  // ATM_TEMP_OFF, ATM_TEMP_NOT_REACHED, ATM_TEMP_DRIFT, ATM_TEMP_NOT_STABILIZED or
  // ATM_TEMP_STABILIZED.
  uint32_t Status() const;
  double Temperature() const { return temperature_; }
  bool IsOn() const { return cooler_on_; }

  void TurnOn();
  void TurnOff();
  void SetTarget(int temperature);
  // A disturbance of the sensor by degrees at the last update.
  void Perturb(double degrees);

 private:
  const CameraModelInfo &model_;
  const SimClock &clock_;
  double temperature_ = 20.0;
  double temperature_time_ = 0.0;  // simulated time of the last update
  bool cooler_on_ = false;
  bool cooler_kept_ = false;       // cooler left running by the end of the last session
  int target_ = 0;
  double at_target_since_ = 0.0;  // simulated time the sensor reached the target band
  bool at_target_ = false;
  bool was_stable_ = false;
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_COOLING_H
