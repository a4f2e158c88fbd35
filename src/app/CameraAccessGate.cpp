// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CameraAccessGate.h"

#include "cameras/DeviceKeeper.h"
#include "cameras/PipewireRemote.h"

CameraAccessGate::CameraAccessGate(std::shared_ptr<PipewireRemote> remote,
                                   std::function<bool()> sandboxed,
                                   std::function<bool()> direct_answers)
    : remote_(std::move(remote)), sandboxed_(std::move(sandboxed)),
      direct_answers_(std::move(direct_answers)) {}

void CameraAccessGate::ask(const Then &then) {
  if (way_ == Way::undecided) {
    const bool sandboxed = sandboxed_();
    // The direct connection is tried only outside a sandbox: a true left side of the || skips the
    // call.
    way_ = sandboxed || !direct_answers_() ? Way::portal : Way::direct;
    qCInfo(cameras_trace, "cameras %s",
           way_ == Way::direct ? "reached directly"
           : sandboxed         ? "through the camera portal: sandboxed"
                               : "through the camera portal: PipeWire refused a direct connection");
  }
  // Direct and granted both pass here, so after one grant a second camera's press goes on without
  // asking the portal.
  if (way_ != Way::portal) {
    then(true);
    return;
  }
  portal_.ask([this, then](CameraPortal::Answer answer, int fd) {
    switch (answer) {
    case CameraPortal::Answer::granted:
      // The way becomes granted only once the remote has accepted the descriptor; otherwise it
      // stays at portal, and the next press asks again as after a denial.
      if (remote_->use_portal_descriptor(fd)) {
        way_ = Way::granted;
        then(true);
      } else {
        then(false);
      }
      return;
    case CameraPortal::Answer::denied:
      then(false);
      return;
    case CameraPortal::Answer::no_portal:
      // Kept for later presses too, even in a sandbox, so the portal is not asked again.
      way_ = Way::direct;
      then(true);
      return;
    }
  });
}
