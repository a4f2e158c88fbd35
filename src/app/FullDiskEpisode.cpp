// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FullDiskEpisode.h"

#include <cmath>

std::int64_t FullDiskEpisode::room_needed_bytes(const std::vector<std::int64_t> &bit_rates) {
  std::int64_t bits_per_s = 0;
  for (const std::int64_t rate : bit_rates)
    bits_per_s += rate;
  return static_cast<std::int64_t>(
      std::ceil(static_cast<double>(bits_per_s) / 8.0 * seconds_of_room));
}

void FullDiskEpisode::disk_found_full(double now_s) {
  // A second file that fails (the other camera's, a finish) neither starts
  // the episode again nor puts off the next look.
  if (full_)
    return;
  full_ = true;
  last_look_s_ = now_s;
}

bool FullDiskEpisode::room_check_due(double now_s) const {
  return full_ && now_s - last_look_s_ >= check_interval_s;
}

bool FullDiskEpisode::room_measured(std::optional<std::int64_t> free_bytes,
                                    std::int64_t needed_bytes, double now_s) {
  if (!full_)
    return false;
  last_look_s_ = now_s;
  // A disk that can't say how full it is stays full until it can: the
  // looks cost nothing, a start that fails again costs a file.
  if (!free_bytes || *free_bytes < needed_bytes)
    return false;
  full_ = false;
  return true;
}
