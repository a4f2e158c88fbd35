// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// When a camera counts as lost and when as back, decided from what its reads
// return and when. It takes read results and times and returns what to do,
// so one set of rules serves a capture thread and a read on the caller's
// thread alike, and can be checked without either.
//
// A camera is lost when its reads keep failing or when it has delivered
// nothing (or nothing but broken frames) for a while, also while a read hangs: whoever watches
// calls time_passed(). It is reported once; the device is then let go and opened again at a fixed
// interval. It is back, and reported so, at the first frame after an opening succeeded.
class CameraLiveness {
public:
  static constexpr double silence_limit_s = 3.0;
  static constexpr double reopen_interval_s = 2.0;
  // Failed reads in a row that mean the device is gone. One failed read is
  // not enough: cameras drop the odd frame.
  static constexpr int failed_reads_limit = 10;

  enum class Action {
    none,
    report_lost, // say the camera is lost and let go of the device
    let_go,      // let go of the device, nothing to say (the loss was said)
    report_back, // say the camera is back; its frame counts
  };

  // The device has just been opened at opened_s.
  explicit CameraLiveness(double opened_s) : last_frame_s_(opened_s) {}

  Action frame_read(double now_s);
  Action read_failed(double now_s);
  // A frame came but its picture is not whole (cut short, damaged, empty):
  // the device is there, but a camera that sends nothing good for the
  // silence limit is lost all the same.
  Action broken_frame(double now_s);
  // No read has come back; a read that hangs becomes silence.
  Action time_passed(double now_s);

  // The device has been let go and another opening is due.
  bool wants_reopen(double now_s) const;
  void reopen_tried(bool opened, double now_s);

  // The device should be open (not let go and waiting for an attempt).
  bool holds_device() const { return state_ == State::open; }
  // Reported lost and not back yet.
  bool lost() const { return lost_; }

private:
  enum class State { open, let_go };

  Action give_up(double now_s);
  bool silent(double now_s) const { return now_s - last_frame_s_ >= silence_limit_s; }

  State state_ = State::open;
  bool lost_ = false; // reported lost and not yet back
  double last_frame_s_;
  int failed_reads_ = 0;
  double next_attempt_s_ = 0;
};
