// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/LiveRecordings.h"

#include <atomic>

namespace {
std::atomic<std::int64_t> live_bytes_per_s = 0;
} // namespace

std::int64_t LiveRecordings::room_to_leave() {
  return floor_bytes + seconds_kept * live_bytes_per_s.load();
}

void LiveRecordings::Registration::begin(std::int64_t bytes_per_s) {
  end();
  bytes_per_s_ = bytes_per_s;
  live_bytes_per_s += bytes_per_s_;
}

void LiveRecordings::Registration::end() {
  live_bytes_per_s -= bytes_per_s_;
  bytes_per_s_ = 0;
}
