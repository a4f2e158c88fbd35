// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// A disk that filled up while the program watched, from the first file that
// found it full until there is room again. Motion would ask for a recording
// at every frame, and each would fail at once: so while the disk is full,
// motion starts nothing (the files that failed have said their lines, and
// nothing more is said), the free space is looked at once a second, and
// motion recording resumes by itself once a recording is worth starting
// again. A recording started by hand is never held back: its press says its
// own line if it fails. Pure: times are seconds of a monotonic clock, free
// space is what the caller measured.
class FullDiskEpisode {
public:
  static constexpr double check_interval_s = 1.0;
  // A recording is worth starting with room for this long of every camera
  // at the encoder's rate: the first frame's fragment and two whole ones,
  // so a start into less room would fail before its first whole fragment
  // and leave no file at all.
  static constexpr double seconds_of_room = 1.0;

  // The free space, in bytes, that makes a recording of cameras with these
  // bit rates (bits per second) worth starting.
  static std::int64_t room_needed_bytes(const std::vector<std::int64_t> &bit_rates);

  // A file found the disk full at now_s (while recording or finishing).
  void disk_found_full(double now_s);
  bool disk_full() const { return full_; }
  // May motion start a recording now?
  bool motion_may_start() const { return !full_; }
  // Is it time to measure the free space? Only while the disk is full,
  // at most once per check_interval_s.
  bool room_check_due(double now_s) const;
  // The free space measured at now_s (nothing when it could not be told)
  // against the room a recording needs. True when the episode ends here:
  // the disk has room, and motion records again.
  bool room_measured(std::optional<std::int64_t> free_bytes, std::int64_t needed_bytes,
                     double now_s);

private:
  bool full_ = false;
  double last_look_s_ = 0;
};
