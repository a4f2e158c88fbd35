// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Platform.h"

#include <atomic>
#include <memory>

// Simulated time for tests: a wall clock that starts at a realistic value
// and a monotonic clock, both moving only when told to. advance() moves
// both, as time passing does; step_wall() moves the wall clock alone, as
// setting the system clock does. Safe to read from other threads.
class SimClock {
public:
  explicit SimClock(double wall_start_s = 1'700'000'000.0, double steady_start_s = 5'000.0)
      : wall_(std::make_shared<std::atomic<double>>(wall_start_s)),
        steady_(std::make_shared<std::atomic<double>>(steady_start_s)) {}

  Clock clock() const {
    return [now = wall_] { return now->load(); };
  }
  Clock steady_clock() const {
    return [now = steady_] { return now->load(); };
  }
  double now() const { return wall_->load(); }
  double steady_now() const { return steady_->load(); }
  void advance(double seconds) {
    wall_->fetch_add(seconds);
    steady_->fetch_add(seconds);
  }
  void step_wall(double seconds) { wall_->fetch_add(seconds); }

private:
  std::shared_ptr<std::atomic<double>> wall_;
  std::shared_ptr<std::atomic<double>> steady_;
};
