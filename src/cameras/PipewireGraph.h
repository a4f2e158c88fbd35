// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/PipewireNodes.h"

#include <chrono>
#include <optional>
#include <vector>

// What a PipeWire graph holds, asked once: its video nodes with their
// properties, each node's device's bus path and API filled in.
class PipewireGraph {
public:
  // How long a listing may take in all: a daemon that accepted the
  // connection answers in milliseconds.
  static constexpr std::chrono::milliseconds list_wait{2000};

  // The graph's video nodes; nullopt when no PipeWire daemon answered in
  // time. With a descriptor (taken), the remote it leads to instead of the
  // user's daemon. Runs on a loop thread of its own and waits for it.
  static std::optional<std::vector<PipewireNode>> list(int remote_fd = -1);
};
