// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/FramePacer.h"

#include <algorithm>
#include <cmath>

namespace {
// Times that sit exactly on a slot must count as reaching it. Clock seconds
// are doubles with some fraction of a microsecond between neighbours, and a
// simulated clock adds up such roundings tick after tick, so a tick meant to
// land on slot k can compute a position of k - 0.00001. A thousandth of a
// slot (50 us at 20 fps) absorbs that and is far below any tick interval.
constexpr double slot_tolerance = 1e-3;
} // namespace

long long FramePacer::slots_reached(double time_s) const {
  const double position = (time_s - start_s_) * rate_ + slot_tolerance;
  if (position < 0)
    return 0;
  return static_cast<long long>(std::floor(position)) + 1;
}

void FramePacer::follow_clock_back(double now_s) {
  // A monotonic clock never goes back; should the clock given do so by more
  // than a second, carry on from there, the next slot due at once, rather
  // than wait for the old timeline to come round again.
  if ((now_s - start_s_) * rate_ + slot_tolerance < static_cast<double>(counted_) - rate_)
    start_s_ = now_s - static_cast<double>(counted_) / rate_;
}

long long FramePacer::frames_due(double now_s) {
  follow_clock_back(now_s);
  const long long due = std::max(0LL, slots_reached(now_s) - counted_);
  counted_ += due;
  return due;
}

FramePacer::Split FramePacer::frames_due(double arrival_s, double now_s) {
  follow_clock_back(now_s);
  const long long due = std::max(0LL, slots_reached(now_s) - counted_);
  // Slots strictly before the arrival: k < (arrival - start) * rate, with
  // the same tolerance, so a slot on the arrival shows the new frame.
  const double position = (std::min(arrival_s, now_s) - start_s_) * rate_ - slot_tolerance;
  const long long before_arrival = position <= 0 ? 0 : static_cast<long long>(std::ceil(position));
  Split split;
  split.before = std::clamp(before_arrival - counted_, 0LL, due);
  split.from = due - split.before;
  counted_ += due;
  return split;
}
