#include "cameras/HeldCameras.h"

void HeldCameras::hold(int device, const CameraIdentity &camera) {
  std::lock_guard lock(mutex_);
  held_[device] = camera;
}

void HeldCameras::forget(int device) {
  std::lock_guard lock(mutex_);
  held_.erase(device);
}

std::vector<CameraIdentity> HeldCameras::held_except(int device) const {
  std::lock_guard lock(mutex_);
  std::vector<CameraIdentity> others;
  for (const auto &[holder, camera] : held_) {
    if (holder != device)
      others.push_back(camera);
  }
  return others;
}
