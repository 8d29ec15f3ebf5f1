// Cooling of the simulated sensor: temperature over simulated time and its reported state.
#include "Cooling.h"

#include <algorithm>
#include <cmath>

#include "ATMCD32D.h"

namespace atmcd_sim {

void Cooling::PowerOn() {
  temperature_ = model_.ambient;
  temperature_time_ = 0.0;
  cooler_on_ = cooler_kept_ = false;
  target_ = model_.default_target;
  at_target_ = was_stable_ = false;
}

void Cooling::BeginSession() {
  if (!cooler_kept_) {
    cooler_on_ = false;
    at_target_ = was_stable_ = false;
    ResetTarget();
  }
  // The kept state carries over one session start; EndSession has to grant it again.
  cooler_kept_ = false;
}

void Cooling::EndSession(bool keep) {
  cooler_kept_ = cooler_on_ && keep;
  if (!cooler_kept_) {
    cooler_on_ = false;
    at_target_ = was_stable_ = false;
  }
}

void Cooling::ResetTarget() {
  target_ = std::clamp(model_.default_target, model_.temperature_min, model_.temperature_max);
}

double Cooling::At(double when) const {
  double goal = cooler_on_ ? target_ : model_.ambient;
  if (clock_.Instant()) return goal;
  if (when <= temperature_time_) return temperature_;
  double rate = cooler_on_ ? model_.cooling_rate : model_.warming_rate;
  double distance = goal - temperature_;
  double step = rate * (when - temperature_time_);
  // Stops at the goal instead of overshooting: from 20 toward 0 at 2 degrees per second, 5 seconds
  // give 10 and 15 seconds give 0.
  return std::fabs(distance) <= step ? goal : temperature_ + std::copysign(step, distance);
}

void Cooling::Update(double now) {
  double entered = now;  // when the sensor came within half a degree of the target
  if (!clock_.Instant() && now > temperature_time_) {
    double goal = cooler_on_ ? target_ : model_.ambient;
    double rate = cooler_on_ ? model_.cooling_rate : model_.warming_rate;
    // Dates the entry into the band by the ramp, so stability does not depend on how often Update
    // runs: from 20 to 0 at 2 degrees per second it is 9.75 seconds after the last update. This
    // needs the old temperature, so it comes before the assignments below.
    entered = std::min(now, temperature_time_ +
                                std::max(0.0, (std::fabs(goal - temperature_) - 0.5) / rate));
  }
  temperature_ = At(now);
  temperature_time_ = now;
  bool at = cooler_on_ && std::fabs(temperature_ - target_) < 0.5;
  if (at && !at_target_) at_target_since_ = entered;
  // On the instant clock the sensor has always been at its target for long enough, also for a
  // clock that runs again later.
  if (at && clock_.Instant()) {
    at_target_since_ = std::min(at_target_since_, now - model_.stabilise_seconds);
  }
  at_target_ = at;
  bool settled = clock_.Instant() || now - at_target_since_ >= model_.stabilise_seconds;
  // Stays set after the sensor leaves the band, which lets Status tell drift from a target not yet
  // reached.
  if (at_target_ && settled) was_stable_ = true;
}

uint32_t Cooling::Status() const {
  if (!cooler_on_) return ATM_TEMP_OFF;
  if (!at_target_) return was_stable_ ? ATM_TEMP_DRIFT : ATM_TEMP_NOT_REACHED;
  // Measured to the last Update, not to the present.
  bool settled =
      clock_.Instant() || temperature_time_ - at_target_since_ >= model_.stabilise_seconds;
  return settled ? ATM_TEMP_STABILIZED : ATM_TEMP_NOT_STABILIZED;
}

void Cooling::TurnOn() {
  // Turning on a running cooler keeps its progress toward stability.
  if (!cooler_on_) was_stable_ = at_target_ = false;
  cooler_on_ = true;
}

void Cooling::TurnOff() {
  cooler_on_ = false;
  was_stable_ = at_target_ = false;
}

void Cooling::SetTarget(int temperature) {
  // A new target restarts the stabilising time even if the sensor is already within its band;
  // setting the same one again changes nothing.
  if (temperature != target_) was_stable_ = at_target_ = false;
  target_ = temperature;
}

void Cooling::Perturb(double degrees) {
  temperature_ += degrees;
  // No time passes here, so the temperature stays as disturbed and only the band state is judged
  // again. On the instant clock, Update puts the sensor straight back at its goal.
  Update(temperature_time_);
}

}  // namespace atmcd_sim
