// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps a file's frames in step with the clock: frame k of a file at the
// nominal rate stands for the moment start + k / rate, its slot. Each call
// counts the slots that have come due since the previous call, so a call
// that runs ahead of the clock gets none and one that comes late gets every
// slot it missed, however many: a recording of T seconds plays T seconds.
class FramePacer {
public:
  // Due slots, split at a frame's arrival: those before it show the frame
  // that came earlier, those from it on show the new one.
  struct Split {
    long long before = 0;
    long long from = 0;
  };

  FramePacer(double start_s, double frames_per_s) : start_s_(start_s), rate_(frames_per_s) {}

  long long frames_due(double now_s);
  Split frames_due(double arrival_s, double now_s);
  long long frames_counted() const { return counted_; }

private:
  // Slots whose moment is at or before time_s.
  long long slots_reached(double time_s) const;
  void follow_clock_back(double now_s);

  double start_s_;
  double rate_;
  long long counted_ = 0;
};
