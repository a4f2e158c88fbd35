// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// The bytes per second the files being recorded right now may take at most,
// summed over the process, so that the finish of an older file (whose
// regular copy needs its size again) leaves them their room. A writer counts
// itself in while it records (a Registration) and out before its own finish.
class LiveRecordings {
public:
  // Room kept free for the running recordings: this long at their highest
  // rate, which covers the copy of a 6 GB file on a slow disk, plus a floor
  // for the file system's own needs and for a recording that starts while
  // the copy runs.
  static constexpr int seconds_kept = 30;
  static constexpr std::int64_t floor_bytes = 32LL * 1024 * 1024;

  static std::int64_t room_to_leave();

  class Registration {
  public:
    Registration() = default;
    ~Registration() { end(); }
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;

    void begin(std::int64_t bytes_per_s);
    void end();

  private:
    std::int64_t bytes_per_s_ = 0;
  };
};
