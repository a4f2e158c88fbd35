#pragma once

#include "app/Platform.h"

#include <memory>

// Simulated time for tests: starts at a realistic wall-clock value and moves
// only when told to.
class SimClock {
public:
  explicit SimClock(double start_s = 1'700'000'000.0) : now_(std::make_shared<double>(start_s)) {}

  Clock clock() const {
    return [now = now_] { return *now; };
  }
  double now() const { return *now_; }
  void advance(double seconds) { *now_ += seconds; }

private:
  std::shared_ptr<double> now_;
};
