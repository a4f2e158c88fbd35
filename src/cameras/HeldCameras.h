#pragma once

#include "cameras/CaptureFactory.h"

#include <map>
#include <mutex>
#include <vector>

// Which physical camera each slot holds, by device number, so that a slot
// reopening its lost camera never takes another slot's. Slots are added
// while other slots' capture threads run, so every call locks.
class HeldCameras {
public:
  void hold(int device, const CameraIdentity &camera);
  void forget(int device);
  // The cameras every slot but `device` holds.
  std::vector<CameraIdentity> held_except(int device) const;

private:
  mutable std::mutex mutex_;
  std::map<int, CameraIdentity> held_;
};
