// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/CameraPortal.h"

#include <functional>
#include <memory>

class PipewireRemote;

// Whether an Add camera press may go on to open a camera, and how PipeWire
// is reached. Decided at the first press: in a sandbox (/.flatpak-info
// exists), or when the user's PipeWire daemon refuses a direct connection,
// cameras come through the camera portal, asked at that press; otherwise
// the press goes on at once. Granted, the portal's remote serves every
// camera of the run; denied, the press fails ("Error: Could not open
// camera") and the next press asks again; no portal (or one without
// PipeWire behind it), the press goes on, and cameras come through V4L2 as
// without PipeWire. Lives on the event loop.
class CameraAccessGate {
public:
  using Then = std::function<void(bool go_on)>;

  CameraAccessGate(std::shared_ptr<PipewireRemote> remote, std::function<bool()> sandboxed,
                   std::function<bool()> direct_answers);

  // Calls `then` at once, or once the portal has answered; a press while
  // the portal is being asked is let go (the one asking goes on).
  void ask(const Then &then);

private:
  enum class Way { undecided, direct, portal, granted };

  std::shared_ptr<PipewireRemote> remote_;
  std::function<bool()> sandboxed_;
  std::function<bool()> direct_answers_;
  CameraPortal portal_;
  Way way_ = Way::undecided;
};
