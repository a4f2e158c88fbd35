// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <mutex>

class PipewireLoop;

// How this run reaches PipeWire: the user's daemon directly (each camera
// with a connection of its own), or, once the camera portal has given one,
// the portal's remote: one connection that sees only cameras, shared by
// every camera and listing of the run (a descriptor is one connection).
// Set on the event loop, read by the slots' threads.
class PipewireRemote {
public:
  // The portal's descriptor, taken: from now on every camera goes through
  // it. False when PipeWire does not accept it.
  bool use_portal_descriptor(int fd);
  // The shared connection; nullptr for the user's daemon directly.
  std::shared_ptr<PipewireLoop> shared_loop() const;

private:
  mutable std::mutex mutex_;
  std::shared_ptr<PipewireLoop> loop_;
};
