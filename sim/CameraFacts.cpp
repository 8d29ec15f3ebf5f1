// The simulated camera's identity, optics and capabilities, and its per-frame camera time.
#include <cmath>
#include <cstring>
#include <ctime>

#include "ATMCD32D.h"
#include "SimCamera.h"

namespace atmcd_sim {

namespace {

// A UTC time in seconds since 1970 as the SDK's calendar record; 0 Sunday.
SYSTEMTIME ToSystemTime(double utc_seconds) {
  const double whole = std::floor(utc_seconds);
  const time_t seconds = static_cast<time_t>(whole);
  tm parts{};
  gmtime_r(&seconds, &parts);
  SYSTEMTIME time{};
  time.wYear = static_cast<uint16_t>(parts.tm_year + 1900);
  time.wMonth = static_cast<uint16_t>(parts.tm_mon + 1);
  time.wDayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  time.wDay = static_cast<uint16_t>(parts.tm_mday);
  time.wHour = static_cast<uint16_t>(parts.tm_hour);
  time.wMinute = static_cast<uint16_t>(parts.tm_min);
  time.wSecond = static_cast<uint16_t>(parts.tm_sec);
  const double millis = std::floor((utc_seconds - whole) * 1000.0);
  time.wMilliseconds = static_cast<uint16_t>(millis < 999.0 ? millis : 999.0);
  return time;
}

// Capability bits of read modes 0 to 4; the image mode reads the full sensor or a part of it.
constexpr uint32_t kReadModeBits[] = {ATM_CAP_READ_FVB, ATM_CAP_READ_MULTI_TRACK,
                                      ATM_CAP_READ_RANDOM_TRACK, ATM_CAP_READ_SINGLE_TRACK,
                                      ATM_CAP_READ_FULL_IMAGE | ATM_CAP_READ_SUB_IMAGE};

uint32_t ReadModeBits(const std::vector<int> &modes) {
  uint32_t bits = 0;
  for (int mode : modes) bits |= kReadModeBits[mode];
  return bits;
}

uint32_t TriggerBits(const std::vector<int> &modes) {
  uint32_t bits = 0;
  for (int mode : modes) {
    if (mode == ATM_TRIGGER_INTERNAL) bits |= ATM_CAP_TRIGGER_INTERNAL;
    if (mode == ATM_TRIGGER_EXTERNAL) bits |= ATM_CAP_TRIGGER_EXTERNAL;
    if (mode == ATM_TRIGGER_SOFTWARE) bits |= ATM_CAP_TRIGGER_CONTINUOUS;
    if (mode == ATM_TRIGGER_EXTERNAL_START) bits |= ATM_CAP_TRIGGER_EXTERNAL_START;
    if (mode == ATM_TRIGGER_EXTERNAL_EXPOSURE) bits |= ATM_CAP_TRIGGER_EXTERNAL_EXPOSURE;
  }
  return bits;
}

}  // namespace

bool SimCamera::AnswersWhileAcquiring(SdkFunction function) const {
  return (function == SdkFunction::kGetTemperature ||
          function == SdkFunction::kGetTemperatureF) &&
         model_.temperature_during_acquisition;
}

uint32_t SimCamera::GetHeadModel(char *name) {
  if (name == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  std::strncpy(name, model_.head_model.c_str(), ATM_HEAD_MODEL_LENGTH - 1);
  name[ATM_HEAD_MODEL_LENGTH - 1] = '\0';
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetCameraSerialNumber(int *serial) {
  if (serial == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *serial = model_.serial;
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetPixelSize(float *x_um, float *y_um) {
  if (x_um == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (y_um == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  *x_um = static_cast<float>(model_.pixel_width_um);
  *y_um = static_cast<float>(model_.pixel_height_um);
  return ATM_SUCCESS;
}

// The modes the simulator runs, the features it has and the EM gain modes; the camera type,
// pixel mode, get functions and the rest stay 0. The record's size must be the caller's first
// field. Frame transfer reads in every read mode the camera has.
uint32_t SimCamera::GetCapabilities(AndorCapabilities *caps) {
  if (caps == nullptr || caps->ulSize != sizeof(AndorCapabilities)) {
    return ATM_INVALID_FIRST_ARGUMENT;
  }
  AndorCapabilities answer{};
  answer.ulSize = caps->ulSize;
  answer.ulAcqModes = ATM_CAP_ACQ_SINGLE | ATM_CAP_ACQ_VIDEO |
                      (model_.has_frame_transfer ? ATM_CAP_ACQ_FRAME_TRANSFER : 0u) |
                      (model_.has_kinetic_series ? ATM_CAP_ACQ_KINETIC : 0u) |
                      (model_.has_accumulate ? ATM_CAP_ACQ_ACCUMULATE : 0u);
  answer.ulReadModes = ReadModeBits(model_.read_modes);
  answer.ulFTReadModes = model_.has_frame_transfer ? answer.ulReadModes : 0u;
  answer.ulEMGainCapability = model_.has_em ? ATM_CAP_EM_GAIN_8BIT | ATM_CAP_EM_GAIN_12BIT |
                                                  ATM_CAP_EM_GAIN_LINEAR_12BIT |
                                                  ATM_CAP_EM_GAIN_REAL_12BIT
                                            : 0u;
  answer.ulTriggerModes = TriggerBits(model_.trigger_modes);
  answer.ulSetFunctions = model_.has_em ? ATM_CAP_SET_EM_GAIN : 0u;
  answer.ulFeatures =
      (model_.temperature_during_acquisition ? ATM_CAP_TEMPERATURE_DURING_ACQUISITION : 0u) |
      (model_.has_metadata ? ATM_CAP_METADATA : 0u);
  *caps = answer;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetMetaData(int on) {
  if (!model_.has_metadata) return ATM_NOT_SUPPORTED;
  if (on != 0 && on != 1) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.metadata = on;
  return ATM_SUCCESS;
}

void SimCamera::NoteAcquisitionStart(double now) {
  acquisition_timed_ = settings_.metadata != 0;
  acquisition_start_ = now;
}

const FrameInfo *SimCamera::TimedImage(uint32_t index) const {
  if (index == 0) return nullptr;
  if (stream_.Buffer().Total() > 0) return stream_.Buffer().Find(index);
  return index == 1 ? scan_.Frame() : nullptr;
}

// Times of an acquisition started with metadata off, or of none since Initialize, are not
// recorded: ATM_NO_NEW_DATA. An image the acquisition has not completed, or one the circular
// buffer no longer holds: ATM_INVALID_THIRD_ARGUMENT.
uint32_t SimCamera::GetMetaDataInfo(SYSTEMTIME *start, float *ms_from_start, uint32_t index) {
  if (start == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (ms_from_start == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  if (!model_.has_metadata) return ATM_NOT_SUPPORTED;
  if (!acquisition_timed_) return ATM_NO_NEW_DATA;
  const FrameInfo *image = TimedImage(index);
  if (image == nullptr) return ATM_INVALID_THIRD_ARGUMENT;
  *start = ToSystemTime(clock_.UtcAt(acquisition_start_));
  *ms_from_start = static_cast<float>((image->exposure_start - acquisition_start_) * 1000.0);
  return ATM_SUCCESS;
}

}  // namespace atmcd_sim
