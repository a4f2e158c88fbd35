#include "recording/FramePacer.h"

#include <algorithm>
#include <cmath>

int FramePacer::frames_due(double now_s) {
  // The tolerance absorbs rounding in times that sit exactly on a slot.
  const double position = (now_s - start_s_) * rate_ + 1e-6;
  if (position < static_cast<double>(counted_) - rate_) {
    // The clock went back by more than a second: carry on from here rather
    // than wait for the old timeline to come round again.
    start_s_ = now_s - static_cast<double>(counted_) / rate_;
    return 0;
  }
  if (position < 0)
    return 0;
  const auto slots = static_cast<long long>(std::floor(position)) + 1;
  if (slots <= counted_)
    return 0;
  const long long due = slots - counted_;
  counted_ = slots;
  return static_cast<int>(std::min<long long>(due, max_catch_up));
}
