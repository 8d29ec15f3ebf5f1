// The simulated camera's readout lists and the choices made from them.
#include "ReadoutLists.h"

#include <cstring>
#include <vector>

#include "ATMCD32D.h"

namespace atmcd_sim {

namespace {

// An index counts only from 0 to size - 1: a list of three takes 0, 1 and 2, and an empty list
// takes nothing, not even 0. The readers rely on that last case, since a choice of 0 may point
// into an empty list.
template <typename T>
bool InList(int index, const std::vector<T> &list) {
  return index >= 0 && static_cast<size_t>(index) < list.size();
}

// Amplifier names by index: the EMCCD's two outputs, or a CCD's one.
constexpr const char *kEmccdAmplifiers[] = {"Electron Multiplying", "Conventional"};
// GetAmpDesc indexes these arrays with no check but AmplifierCount(), so their lengths must stay
// equal to its answers: two names with EM, one without.
constexpr const char *kCcdAmplifiers[] = {"Conventional"};

}  // namespace

// Only the choices go back; lists replaced through the control operations stay replaced.
// default_vs_index is taken unchecked, so it may lie past the end of a shortened list, and
// VsSpeedMicroseconds then answers its fallback.
void ReadoutLists::Reset() {
  ad_channel_ = hs_index_ = preamp_index_ = output_amplifier_ = 0;
  vs_index_ = model_.default_vs_index;
}

uint32_t ReadoutLists::GetBitDepth(int channel, int *depth) {
  if (!InList(channel, model_.channels)) return ATM_INVALID_FIRST_ARGUMENT;
  if (depth == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  *depth = model_.channels[channel].bit_depth;
  return ATM_SUCCESS;
}

uint32_t ReadoutLists::GetNumberADChannels(int *channels) {
  if (channels == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *channels = static_cast<int>(model_.channels.size());
  return ATM_SUCCESS;
}

uint32_t ReadoutLists::SetADChannel(int channel) {
  if (!InList(channel, model_.channels)) return ATM_INVALID_FIRST_ARGUMENT;
  // Stored before the speed check below, which must look at the new channel's list. Example: with
  // speed index 3 chosen, moving to a channel of two speeds sets the index to 0, while index 1
  // would be kept.
  ad_channel_ = channel;
  // Each channel has its own speed list; an index the new one lacks falls back to the fastest.
  if (!InList(hs_index_, model_.channels[channel].hs_speeds_mhz)) hs_index_ = 0;
  return ATM_SUCCESS;
}

uint32_t ReadoutLists::GetNumberHSSpeeds(int channel, int type, int *speeds) {
  if (!InList(channel, model_.channels)) return ATM_INVALID_FIRST_ARGUMENT;
  // The type is only validated and does not affect the count, because both amplifiers share the
  // channel's list.
  if (!IsAmplifier(type)) return ATM_INVALID_SECOND_ARGUMENT;
  if (speeds == nullptr) return ATM_INVALID_THIRD_ARGUMENT;
  *speeds = static_cast<int>(model_.channels[channel].hs_speeds_mhz.size());
  return ATM_SUCCESS;
}

uint32_t ReadoutLists::GetHSSpeed(int channel, int type, int index, float *speed) {
  if (!InList(channel, model_.channels)) return ATM_INVALID_FIRST_ARGUMENT;
  if (!IsAmplifier(type)) return ATM_INVALID_SECOND_ARGUMENT;
  // The channel must have passed its check before this line, since it indexes the channel list to
  // reach the speeds.
  if (!InList(index, model_.channels[channel].hs_speeds_mhz)) return ATM_INVALID_THIRD_ARGUMENT;
  if (speed == nullptr) return ATM_INVALID_FOURTH_ARGUMENT;
  *speed = model_.channels[channel].hs_speeds_mhz[index];
  return ATM_SUCCESS;
}

uint32_t ReadoutLists::SetHSSpeed(int type, int index) {
  if (!IsAmplifier(type)) return ATM_INVALID_FIRST_ARGUMENT;
  // The speed belongs to the channel chosen last, so SetADChannel comes first when both change.
  // The channel is tested too, because the model may have no channels while ad_channel_ is 0; it
  // is no argument here, so that case also reports the index's position.
  if (!InList(ad_channel_, model_.channels) ||
      !InList(index, model_.channels[ad_channel_].hs_speeds_mhz)) {
    return ATM_INVALID_SECOND_ARGUMENT;
  }
  hs_index_ = index;
  return ATM_SUCCESS;
}

uint32_t ReadoutLists::GetNumberVSSpeeds(int *speeds) {
  if (speeds == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *speeds = static_cast<int>(model_.vs_speeds_us.size());
  return ATM_SUCCESS;
}

uint32_t ReadoutLists::GetVSSpeed(int index, float *speed) {
  if (!InList(index, model_.vs_speeds_us)) return ATM_INVALID_FIRST_ARGUMENT;
  if (speed == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  *speed = model_.vs_speeds_us[index];
  return ATM_SUCCESS;
}

uint32_t ReadoutLists::SetVSSpeed(int index) {
  // A refused index leaves the earlier choice in force.
  if (!InList(index, model_.vs_speeds_us)) return ATM_INVALID_FIRST_ARGUMENT;
  vs_index_ = index;
  return ATM_SUCCESS;
}

// The speed set after Initialize is the fastest the camera shifts without raised clock voltage.
uint32_t ReadoutLists::GetFastestRecommendedVSSpeed(int *index, float *speed) {
  if (index == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (speed == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  // SetVSSpeeds can replace the list without touching default_vs_index. With a default of 3 and a
  // new list of two speeds there is nothing to recommend, and neither out value is written.
  if (!InList(model_.default_vs_index, model_.vs_speeds_us)) return ATM_NOT_SUPPORTED;
  *index = model_.default_vs_index;
  *speed = model_.vs_speeds_us[model_.default_vs_index];
  return ATM_SUCCESS;
}

uint32_t ReadoutLists::GetNumberPreAmpGains(int *gains) {
  if (gains == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *gains = static_cast<int>(model_.preamp_gains.size());
  return ATM_SUCCESS;
}

uint32_t ReadoutLists::GetPreAmpGain(int index, float *gain) {
  if (!InList(index, model_.preamp_gains)) return ATM_INVALID_FIRST_ARGUMENT;
  if (gain == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  *gain = model_.preamp_gains[index];
  return ATM_SUCCESS;
}

uint32_t ReadoutLists::SetPreAmpGain(int index) {
  if (!InList(index, model_.preamp_gains)) return ATM_INVALID_FIRST_ARGUMENT;
  preamp_index_ = index;
  return ATM_SUCCESS;
}

// Every pre-amplifier gain serves every channel, amplifier and speed of the simulated cameras.
uint32_t ReadoutLists::IsPreAmpGainAvailable(int channel, int amplifier, int index, int preamp,
                                             int *status) {
  if (!InList(channel, model_.channels)) return ATM_INVALID_FIRST_ARGUMENT;
  // Tested before the speed index to keep the argument order; the amplifier has no influence on
  // the speed list looked up next.
  if (amplifier < 0 || amplifier >= AmplifierCount()) return ATM_INVALID_SECOND_ARGUMENT;
  if (!InList(index, model_.channels[channel].hs_speeds_mhz)) return ATM_INVALID_THIRD_ARGUMENT;
  if (!InList(preamp, model_.preamp_gains)) return ATM_INVALID_FOURTH_ARGUMENT;
  if (status == nullptr) return ATM_INVALID_FIFTH_ARGUMENT;
  *status = 1;
  return ATM_SUCCESS;
}

uint32_t ReadoutLists::GetNumberAmp(int *amplifiers) {
  if (amplifiers == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *amplifiers = AmplifierCount();
  return ATM_SUCCESS;
}

uint32_t ReadoutLists::GetAmpDesc(int index, char *name, int length) {
  if (index < 0 || index >= AmplifierCount()) return ATM_INVALID_FIRST_ARGUMENT;
  if (name == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  // strcpy knows nothing of length, so this check alone guards the buffer. The longest name,
  // "Electron Multiplying", takes 21 bytes with its terminator, and the minimum must not drop
  // below that if names change.
  if (length < ATM_AMP_DESC_MIN_LENGTH) return ATM_INVALID_THIRD_ARGUMENT;
  std::strcpy(name, model_.has_em ? kEmccdAmplifiers[index] : kCcdAmplifiers[index]);
  return ATM_SUCCESS;
}

uint32_t ReadoutLists::SetOutputAmplifier(int type) {
  // A camera without EM accepts only 0, which there means its conventional output. The chosen
  // speed index needs no adjusting, as the speed list does not depend on the amplifier.
  if (type < 0 || type >= AmplifierCount()) return ATM_INVALID_FIRST_ARGUMENT;
  output_amplifier_ = type;
  return ATM_SUCCESS;
}

void ReadoutLists::SetBitDepth(int bits) {
  // Applies to the channels that exist now; one added later by SetHSSpeeds copies the depth of the
  // chosen channel.
  for (AdChannelInfo &channel : model_.channels) channel.bit_depth = bits;
}

void ReadoutLists::SetHSSpeeds(int channel, const float *speeds, int count) {
  // Bad input is dropped silently and changes nothing. Channels stop at 63, which bounds the
  // growth below to 64 entries; a null pointer is accepted only with a count of 0, which empties
  // the list.
  if (channel < 0 || channel > 63 || count < 0 || (count > 0 && speeds == nullptr)) return;
  if (static_cast<size_t>(channel) >= model_.channels.size()) {
    // Channels skipped over are created too, with empty speed lists. Example: one channel and a
    // call for channel 3 gives four, of which 1 and 2 have no speeds until they are set.
    // BitDepth() is evaluated before the resize, so it reads the old list.
    model_.channels.resize(channel + 1, AdChannelInfo{BitDepth(), {}});
  }
  model_.channels[channel].hs_speeds_mhz.assign(speeds, speeds + count);
  // Only the chosen channel can invalidate the current index; for others SetADChannel makes the
  // check on switching. With index 2 chosen, a new list of two speeds resets it to 0.
  if (ad_channel_ == channel && hs_index_ >= count) hs_index_ = 0;
}

void ReadoutLists::SetVSSpeeds(const float *speeds, int count) {
  if (count < 0 || (count > 0 && speeds == nullptr)) return;
  model_.vs_speeds_us.assign(speeds, speeds + count);
  // An empty list also leaves 0 here, which InList refuses, so the reader answers its fallback
  // rather than reading past the end.
  if (vs_index_ >= count) vs_index_ = 0;
}

void ReadoutLists::SetPreAmpGains(const float *gains, int count) {
  if (count < 0 || (count > 0 && gains == nullptr)) return;
  model_.preamp_gains.assign(gains, gains + count);
  if (preamp_index_ >= count) preamp_index_ = 0;
}

int ReadoutLists::BitDepth() const {
  // Reached when the model has no channels, and also from SetHSSpeeds while it adds the first one,
  // which therefore starts at 16 bits.
  if (!InList(ad_channel_, model_.channels)) return 16;
  return model_.channels[ad_channel_].bit_depth;
}

double ReadoutLists::HsSpeedMHz(double none) const {
  // Two lookups can fail, the channel and then the speed within it; both give the caller's
  // fallback.
  if (!InList(ad_channel_, model_.channels)) return none;
  const std::vector<float> &speeds = model_.channels[ad_channel_].hs_speeds_mhz;
  return InList(hs_index_, speeds) ? speeds[hs_index_] : none;
}

double ReadoutLists::VsSpeedMicroseconds(double none) const {
  return InList(vs_index_, model_.vs_speeds_us) ? model_.vs_speeds_us[vs_index_] : none;
}

double ReadoutLists::PreAmpGain(double none) const {
  return InList(preamp_index_, model_.preamp_gains) ? model_.preamp_gains[preamp_index_] : none;
}

}  // namespace atmcd_sim
