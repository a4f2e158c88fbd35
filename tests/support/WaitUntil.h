// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <thread>

// Waits for another thread's doing: polls `condition` every millisecond
// until it holds or `limit` has passed, and says whether it held. The limit
// is generous, so that a fault fails the test instead of hanging it.
template <typename Condition>
bool wait_until(Condition &&condition, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
