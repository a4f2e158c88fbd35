// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/HeldCameras.h"

#include <utility>

// Keeps one locked record of the cameras that slots hold and those they are opening. reserve()
// enters a choice, hold() records the opened camera, and dropping the Reservation erases its
// entry. Callers must hold before dropping, or the camera looks free in between.
HeldCameras::Reservation::Reservation(Reservation &&other) noexcept
    : held_(std::move(other.held_)), id_(other.id_) {}

HeldCameras::Reservation &HeldCameras::Reservation::operator=(Reservation &&other) noexcept {
  if (this != &other) {
    // Once held_ and id_ are overwritten, nothing could erase the old entry.
    release();
    held_ = std::move(other.held_);
    id_ = other.id_;
  }
  return *this;
}

void HeldCameras::Reservation::release() {
  if (held_)
    held_->release(id_);
  held_.reset();
}

HeldCameras::Reservation HeldCameras::reserve(int device, const Choice &choose) {
  std::lock_guard lock(mutex_);
  // The mutex is not recursive: choose must not call this object's locking methods or drop a live
  // Reservation.
  const std::optional<CameraIdentity> chosen = choose(taken_except(device));
  if (!chosen)
    return {};
  const std::uint64_t id = next_reservation_++;
  reserved_[id] = {device, *chosen};
  return {shared_from_this(), id};
}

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
  return taken_except(device);
}

void HeldCameras::release(std::uint64_t reservation) {
  std::lock_guard lock(mutex_);
  reserved_.erase(reservation);
}

// If slot 0 holds A and slot 1 reserves B, slot 1 gets {A} and slot 2 {A, B}.
std::vector<CameraIdentity> HeldCameras::taken_except(int device) const {
  std::vector<CameraIdentity> taken;
  for (const auto &[holder, camera] : held_) {
    if (holder != device)
      taken.push_back(camera);
  }
  for (const auto &[id, reserved] : reserved_) {
    if (reserved.device != device)
      taken.push_back(reserved.camera);
  }
  return taken;
}
