// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One physical camera as the system describes it: where it is plugged in
// and what it is (on Linux, QUERYCAP's bus_info and card). Two cameras of
// one model differ in their bus_info.
struct CameraIdentity {
  std::string bus_info;
  std::string card;

  bool operator==(const CameraIdentity &) const = default;
};

// Which physical camera each slot holds, by device number, and which ones
// slots are opening, so that no two slots ever have one camera. Slots are
// added and lost cameras reopened on the slots' own threads, so every call
// locks, and a choice is reserved under the same lock it was made under:
// two choices made at once can't both see a camera free. Owned by a
// shared_ptr (reservations keep it).
class HeldCameras : public std::enable_shared_from_this<HeldCameras> {
public:
  // A camera chosen for a slot while the slot opens it: no other slot can
  // choose it as long as this lasts. It ends when released or destroyed, so
  // every way out of an opening lets the choice go; a slot that opened the
  // camera holds it before letting its reservation go.
  class Reservation {
  public:
    Reservation() = default; // reserves nothing
    ~Reservation() { release(); }
    Reservation(Reservation &&other) noexcept;
    Reservation &operator=(Reservation &&other) noexcept;
    Reservation(const Reservation &) = delete;
    Reservation &operator=(const Reservation &) = delete;

    void release();
    bool reserves() const { return held_ != nullptr; }

  private:
    friend class HeldCameras;
    Reservation(std::shared_ptr<HeldCameras> held, std::uint64_t id)
        : held_(std::move(held)), id_(id) {}

    std::shared_ptr<HeldCameras> held_;
    std::uint64_t id_ = 0;
  };

  // Picks a camera, never one of `taken`; nullopt for none.
  using Choice =
      std::function<std::optional<CameraIdentity>(const std::vector<CameraIdentity> &taken)>;

  // Lets slot `device` choose among the cameras no other slot holds or has
  // reserved, and reserves its choice in the same step. `choose` runs under
  // the lock, so it must be quick (no device calls). Reserves nothing when
  // nothing was chosen.
  Reservation reserve(int device, const Choice &choose);
  void hold(int device, const CameraIdentity &camera);
  void forget(int device);
  // The cameras every slot but `device` holds or has reserved.
  std::vector<CameraIdentity> held_except(int device) const;

private:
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
