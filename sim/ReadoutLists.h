// The simulated camera's readout lists: A/D channels with their horizontal speeds, vertical
// speeds, pre-amplifier gains and output amplifiers, and which of each is chosen.
#ifndef ATMCD_SIM_READOUT_LISTS_H
#define ATMCD_SIM_READOUT_LISTS_H

#include <cstdint>

#include "CameraModel.h"

namespace atmcd_sim {

// The SDK functions this part answers (the rest go to the camera).
#define ATMCD_SIM_READOUT_FUNCTIONS(X)                                                           \
  X(GetBitDepth) X(GetNumberADChannels) X(SetADChannel) X(GetNumberHSSpeeds) X(GetHSSpeed)       \
  X(SetHSSpeed) X(GetNumberVSSpeeds) X(GetVSSpeed) X(SetVSSpeed) X(GetFastestRecommendedVSSpeed) \
  X(GetNumberPreAmpGains) X(GetPreAmpGain) X(SetPreAmpGain) X(IsPreAmpGainAvailable)             \
  X(GetNumberAmp) X(GetAmpDesc) X(SetOutputAmplifier)

// The lists are the model's (which controls may replace); the choices are this part's own and
// go back to the model's defaults at every Initialize.
class ReadoutLists {
 public:
  explicit ReadoutLists(CameraModelInfo &model) : model_(model) {}

  void Reset();

  // SDK operations; checks in argument order, as every SDK function's.
  uint32_t GetBitDepth(int channel, int *depth);
  uint32_t GetNumberADChannels(int *channels);
  uint32_t SetADChannel(int channel);
  uint32_t GetNumberHSSpeeds(int channel, int type, int *speeds);
  uint32_t GetHSSpeed(int channel, int type, int index, float *speed);
  uint32_t SetHSSpeed(int type, int index);
  uint32_t GetNumberVSSpeeds(int *speeds);
  uint32_t GetVSSpeed(int index, float *speed);
  uint32_t SetVSSpeed(int index);
  uint32_t GetFastestRecommendedVSSpeed(int *index, float *speed);
  uint32_t GetNumberPreAmpGains(int *gains);
  uint32_t GetPreAmpGain(int index, float *gain);
  uint32_t SetPreAmpGain(int index);
  uint32_t IsPreAmpGainAvailable(int channel, int amplifier, int index, int preamp, int *status);
  uint32_t GetNumberAmp(int *amplifiers);
  uint32_t GetAmpDesc(int index, char *name, int length);
  uint32_t SetOutputAmplifier(int type);

  // Control operations: the model's lists replaced; a choice the new list lacks falls back to
  // its first entry.
  void SetBitDepth(int bits);
  void SetHSSpeeds(int channel, const float *speeds, int count);
  void SetVSSpeeds(const float *speeds, int count);
  void SetPreAmpGains(const float *gains, int count);

  // What the chosen entries are; `none` where the list has no such entry.
  int BitDepth() const;  // 16 without a channel
  double HsSpeedMHz(double none) const;
  double VsSpeedMicroseconds(double none) const;
  double PreAmpGain(double none) const;
  int OutputAmplifier() const { return output_amplifier_; }

 private:
  // An EMCCD has its electron-multiplying output and a conventional one; a CCD only the latter.
  int AmplifierCount() const { return model_.has_em ? 2 : 1; }
  // Each output amplifier has the channel's speed list.
  bool IsAmplifier(int type) const { return type >= 0 && type < AmplifierCount(); }

  CameraModelInfo &model_;
  int ad_channel_ = 0;
  int hs_index_ = 0;
  int vs_index_ = 0;
  int preamp_index_ = 0;
  int output_amplifier_ = 0;  // 0 electron multiplying (conventional on a camera without EM)
};

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_READOUT_LISTS_H
