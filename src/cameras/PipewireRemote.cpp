// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/PipewireRemote.h"

#include "cameras/PipewireLoop.h"

// The loop is stored only once connected, so a refused descriptor leaves the earlier route in
// place. The loop's lock is released before mutex_ is taken.
bool PipewireRemote::use_portal_descriptor(int fd) {
  auto loop = std::make_shared<PipewireLoop>("orvanta-portal");
  {
    PipewireLoop::Lock lock(*loop);
    if (!loop->connect(fd))
      return false;
  }
  std::lock_guard guard(mutex_);
  loop_ = std::move(loop);
  return true;
}

std::shared_ptr<PipewireLoop> PipewireRemote::shared_loop() const {
  std::lock_guard guard(mutex_);
  return loop_;
}
