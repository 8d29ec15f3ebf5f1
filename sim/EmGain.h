// EM gain of the simulated camera: the range each EM gain mode allows and the factor it gives.
#ifndef ATMCD_SIM_EM_GAIN_H
#define ATMCD_SIM_EM_GAIN_H

#include "CameraModel.h"

namespace atmcd_sim {

// Modes: 0 DAC 0-255, 1 DAC 0-4095, 2 linear, 3 real. A test may replace the range of every
// mode by one of its own.
class EmGainRules {
 public:
  explicit EmGainRules(const CameraModelInfo &model) : model_(model) {}

  void OverrideRange(int low, int high);
  void ClearOverride() { override_ = false; }
  // The range of mode (advanced: with advanced EM gain on); false without an EM register.
  bool Range(int mode, bool advanced, int *low, int *high) const;
  // Multiplication factor of gain in mode; 1 without an EM register.
  double Factor(int mode, int gain) const;

 private:
  const CameraModelInfo &model_;
  bool override_ = false;
  int low_override_ = 0, high_override_ = 0;
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_EM_GAIN_H
