// The simulated camera's settings and answers around run till abort and the kinetic series:
// the cycle, the transfers, the circular buffer's size, the status and the counts.
#include <algorithm>
#include <cmath>

#include "ATMCD32D.h"
#include "SimCamera.h"

namespace atmcd_sim {

namespace {

// However small the images, the buffer's bookkeeping stays bounded.
constexpr int kMaxBufferImages = 1 << 16;

}  // namespace

// A kinetic series runs as run till abort does, but stops by itself after its images.
bool SimCamera::IsStreamMode() const {
  return settings_.acquisition_mode == ATM_ACQ_MODE_RUN_TILL_ABORT ||
         settings_.acquisition_mode == ATM_ACQ_MODE_KINETICS;
}

// With frame transfer the next exposure runs while the last image is read out, so the cycle is
// the longer of the two; without it, the sensor's clean, the exposure and the readout one after
// the other. A longer kinetic cycle asked for is kept.
double SimCamera::StreamCycle() const {
  const double exposure = UsedExposure();
  const double readout = ReadoutSeconds();
  const double fastest = settings_.frame_transfer ? std::max(exposure, readout)
                                                  : CleanBeforeExposure() + exposure + readout;
  return std::max(fastest, settings_.kinetic_cycle);
}

uint32_t SimCamera::SetKineticCycleTime(float seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.kinetic_cycle = seconds;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetDMAParameters(int max_images_per_dma, float seconds_per_dma) {
  if (max_images_per_dma < 1) return ATM_INVALID_FIRST_ARGUMENT;
  if (!std::isfinite(seconds_per_dma) || seconds_per_dma < 0) return ATM_INVALID_SECOND_ARGUMENT;
  settings_.dma_images = max_images_per_dma;
  settings_.dma_seconds = seconds_per_dma;
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetKeepCleanTime(float *seconds) {
  if (seconds == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *seconds = static_cast<float>(KeepCleanSeconds());
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetReadOutTime(float *seconds) {
  if (seconds == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *seconds = static_cast<float>(ReadoutSeconds());
  return ATM_SUCCESS;
}

void SimCamera::SetCircularBufferSize(int images) {
  if (images >= 1) model_.circular_buffer_images = images;
}

// The SDK's memory is fixed, so smaller images fit more of them.
int SimCamera::CircularBufferImages() const {
  if (model_.circular_buffer_images > 0) return model_.circular_buffer_images;
  const FrameInfo frame = DescribeFrame();
  const double bytes = std::max(1.0, static_cast<double>(frame.width) * frame.height) * 2.0;
  const double images = std::floor(model_.circular_buffer_bytes / bytes);
  return static_cast<int>(std::clamp(images, 1.0, static_cast<double>(kMaxBufferImages)));
}

int64_t SimCamera::LastFrameIndex() const {
  if (stream_.Buffer().Total() > 0) return stream_.LastImageIndex();
  return scan_.Frame() != nullptr ? scan_.Frame()->index : -1;
}

uint32_t SimCamera::GetStatus(int *status) {
  if (status == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  if (stopped_status_ != 0) {
    *status = stopped_status_;
  } else {
    const bool acquiring = phase_ != AcquisitionPhase::kIdle || InAbortSettle();
    *status = acquiring ? ATM_ACQUIRING : ATM_IDLE;
  }
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetTotalNumberImagesAcquired(int32_t *count) {
  if (count == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *count = static_cast<int32_t>(std::min<int64_t>(last_run_total_, INT32_MAX));
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetSizeOfCircularBuffer(int32_t *count) {
  if (count == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *count =
      phase_ == AcquisitionPhase::kStreaming ? stream_.Buffer().Capacity() : CircularBufferImages();
  return ATM_SUCCESS;
}

}  // namespace atmcd_sim
