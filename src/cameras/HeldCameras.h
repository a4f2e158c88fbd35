// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CameraReservation.h"
#include "cameras/CaptureFactory.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Which physical camera each slot holds, by device number, and which ones
// slots are opening, so that no two slots ever have one camera. Slots are
// added and lost cameras reopened on the slots' own threads, so every call
// locks, and a choice is reserved under the same lock it was made under:
// two choices made at once can't both see a camera free. Owned by a
// shared_ptr (reservations keep it).
class HeldCameras : public std::enable_shared_from_this<HeldCameras> {
public:
  // Picks a camera, never one of `taken`; nullopt for none.
  using Choice =
      std::function<std::optional<CameraIdentity>(const std::vector<CameraIdentity> &taken)>;

  // Lets slot `device` choose among the cameras no other slot holds or has
  // reserved, and reserves its choice in the same step. `choose` runs under
  // the lock, so it must be quick (no device calls). Reserves nothing when
  // nothing was chosen.
  CameraReservation reserve(int device, const Choice &choose);
  void hold(int device, const CameraIdentity &camera);
  void forget(int device);
  // The cameras every slot but `device` holds or has reserved.
  std::vector<CameraIdentity> held_except(int device) const;

private:
  friend class CameraReservation;
  void release(std::uint64_t reservation);
  std::vector<CameraIdentity> taken_except(int device) const; // with the lock held

  struct Reserved {
    int device = 0;
    CameraIdentity camera;
  };

  mutable std::mutex mutex_;
  std::map<int, CameraIdentity> held_;
  std::map<std::uint64_t, Reserved> reserved_;
  std::uint64_t next_reservation_ = 1;
};
