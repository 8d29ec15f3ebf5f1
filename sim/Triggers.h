// Triggers of the simulated camera: the stand-in external trigger line and its pulse times.
#ifndef ATMCD_SIM_TRIGGERS_H
#define ATMCD_SIM_TRIGGERS_H

#include <cmath>

namespace atmcd_sim {

// Pulses fall on whole multiples of 1 / rate simulated seconds; a rate of 0 never pulses. The
// trigger modes themselves (which the model has, which is set, software triggers) are the
// camera's, in Triggers.cpp.
class TriggerLine {
 public:
  static constexpr double kDefaultRate = 20.0;  // pulses per simulated second

  static constexpr double kDefaultWidth = 0.01;  // simulated seconds a pulse stays high

  void Reset() {
    rate_ = kDefaultRate;
    width_ = kDefaultWidth;
  }
  void SetRate(double hertz) { rate_ = hertz; }
  void SetWidth(double seconds) { width_ = seconds; }
  double Width() const { return width_; }
  bool Pulses() const { return rate_ > 0; }
  // The first pulse at or after when.
  double PulseAtOrAfter(double when) const { return std::ceil(when * rate_) / rate_; }
  // As PulseAtOrAfter for a time computed as a sum of such multiples: the slack keeps it on
  // its own pulse.
  double NextPulse(double earliest) const {
    return std::ceil(earliest * rate_ - kPulseSlack) / rate_;
  }

 private:
  static constexpr double kPulseSlack = 1e-9;
  double rate_ = kDefaultRate;
  double width_ = kDefaultWidth;
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_TRIGGERS_H
