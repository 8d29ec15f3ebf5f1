// Camera handles of the simulated SDK: one simulated camera behind every installed camera's
// handle, and the waits by handle.
#include "ATMCD32D.h"
#include "SimCamera.h"

namespace atmcd_sim {

namespace {

// Handles are not indices, so a program that confuses the two is refused.
constexpr int32_t kFirstHandle = 100;

bool IsHandle(int32_t handle, int32_t camera_count) {
  return handle >= kFirstHandle && int64_t{handle} - kFirstHandle < camera_count;
}

}  // namespace

uint32_t SimCamera::GetCameraHandle(int32_t index, int32_t *handle) {
  if (index < 0 || index >= model_.camera_count) return ATM_INVALID_FIRST_ARGUMENT;
  if (handle == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  *handle = kFirstHandle + index;
  return ATM_SUCCESS;
}

uint32_t SimCamera::GetCurrentCamera(int32_t *handle) {
  if (handle == nullptr) return ATM_INVALID_FIRST_ARGUMENT;
  *handle = kFirstHandle + current_camera_;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetCurrentCamera(int32_t handle) {
  if (!IsHandle(handle, model_.camera_count)) return ATM_INVALID_FIRST_ARGUMENT;
  current_camera_ = handle - kFirstHandle;
  return ATM_SUCCESS;
}

uint32_t SimCamera::WaitForAcquisitionByHandle(Lock &lock, int32_t handle) {
  if (!IsHandle(handle, model_.camera_count)) return ATM_INVALID_FIRST_ARGUMENT;
  return WaitForFrame(lock, -1);
}

uint32_t SimCamera::WaitForAcquisitionByHandleTimeOut(Lock &lock, int32_t handle,
                                                      int timeout_ms) {
  if (!IsHandle(handle, model_.camera_count)) return ATM_INVALID_FIRST_ARGUMENT;
  return WaitForFrame(lock, timeout_ms < 0 ? 0 : timeout_ms);
}

}  // namespace atmcd_sim
