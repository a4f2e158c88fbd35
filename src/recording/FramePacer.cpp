#include "recording/FramePacer.h"

#include <algorithm>
#include <cmath>

namespace {
// Times that sit exactly on a slot must count as reaching it. Seconds since
// the epoch are doubles with about a quarter of a microsecond between
// neighbours, and a simulated clock adds up such roundings tick after tick,
// so a tick meant to land on slot k can compute a position of k - 0.00001.
// A thousandth of a slot (50 us at 20 fps) absorbs that and is far below
// any tick interval.
constexpr double slot_tolerance = 1e-3;
} // namespace

int FramePacer::frames_due(double now_s) {
  double position = (now_s - start_s_) * rate_ + slot_tolerance;
  if (position < static_cast<double>(counted_) - rate_) {
    // The clock went back by more than a second: carry on from here, with
    // the next slot due now, rather than wait for the old timeline to come
    // round again.
    start_s_ = now_s - static_cast<double>(counted_) / rate_;
    position = static_cast<double>(counted_) + slot_tolerance;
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
