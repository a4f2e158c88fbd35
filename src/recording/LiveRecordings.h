// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// What the disk must keep free while a finished file's regular copy is
// made (its size again), summed over the process: the bytes per second of
// the files being recorded right now, and what the copies under way still
// have to write. A writer counts itself in while it records (a Registration)
// and out once it stops taking frames; a copy counts itself in for as long
// as it is written (a CopyUnderWay), so that two finishes at once neither
// take each other for live recordings nor eat together into the room one
// of them was given.
class LiveRecordings {
public:
  // Room kept free for the running recordings: this long at their highest
  // rate, which covers the copy of a 6 GB file on a slow disk, plus a floor
  // for the file system's own needs and for a recording that starts while
  // the copy runs.
  static constexpr int seconds_kept = 30;
  static constexpr std::int64_t floor_bytes = 32LL * 1024 * 1024;

  // The floor, 30 s of every live recording and the rest of every copy
  // under way.
  static std::int64_t room_to_leave();
  // True when a copy of `size` bytes on a disk with `free` bytes still
  // leaves `room`.
  static bool leaves_room(std::int64_t free, std::int64_t size, std::int64_t room) {
    return free - size >= room;
  }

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

  // One regular copy being written.
  class CopyUnderWay {
  public:
    CopyUnderWay() = default;
    ~CopyUnderWay() { end(); }
    CopyUnderWay(const CopyUnderWay &) = delete;
    CopyUnderWay &operator=(const CopyUnderWay &) = delete;

    // In one step with every other copy's: true, and the copy is counted
    // under way, when `size` bytes written into `copy_fd` (open until
    // end()) leave room_to_leave() of what its disk has free now; false,
    // and nothing is counted, when they would not. A disk that can't say
    // how full it is is taken at its word later: a write that finds it
    // full fails the copy alone.
    bool begin(std::int64_t size, int copy_fd);
    // The copy is written (or given up): it needs no more room.
    void end();

  private:
    bool counted_ = false;
  };
};
