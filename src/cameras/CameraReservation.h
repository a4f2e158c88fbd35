// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

class HeldCameras;

// A camera chosen for a slot while the slot opens it: no other slot can
// choose it as long as this lasts. It ends when released or destroyed, so
// every way out of an opening lets the choice go; a slot that opened the
// camera holds it before letting its reservation go.
class CameraReservation {
public:
  CameraReservation() = default; // reserves nothing
  CameraReservation(std::shared_ptr<HeldCameras> held, std::uint64_t id);
  ~CameraReservation();
  CameraReservation(CameraReservation &&other) noexcept;
  CameraReservation &operator=(CameraReservation &&other) noexcept;
  CameraReservation(const CameraReservation &) = delete;
  CameraReservation &operator=(const CameraReservation &) = delete;

  void release();
  bool reserves() const { return held_ != nullptr; }

private:
  std::shared_ptr<HeldCameras> held_;
  std::uint64_t id_ = 0;
};
