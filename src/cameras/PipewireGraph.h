// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/PipewireNodes.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class PipewireLoop;

// What a PipeWire graph holds, asked once: its video nodes with their
// properties, each node's device's bus path and API filled in.
class PipewireGraph {
public:
  // How long a listing may take in all: a daemon that accepted the
  // connection answers in milliseconds.
  static constexpr std::chrono::milliseconds list_wait{2000};

  // The graph's video nodes; nullopt when no PipeWire daemon answered in
  // time. On a loop and connection of its own to the user's daemon, or on
  // `via`, a connected loop (the camera portal's remote); either way the
  // caller waits for the loop's thread.
  static std::optional<std::vector<PipewireNode>> list(std::shared_ptr<PipewireLoop> via = {});
  // Whether the user's daemon accepts a connection.
  static bool answers();
};
