// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/CameraLiveness.h"

CameraLiveness::Action CameraLiveness::frame_read(double now_s) {
  if (state_ == State::let_go)
    return Action::let_go; // a read that was under way when the camera was given up
  last_frame_s_ = now_s;
  failed_reads_ = 0;
  if (!lost_)
    return Action::none;
  lost_ = false;
  return Action::report_back;
}

CameraLiveness::Action CameraLiveness::read_failed(double now_s) {
  if (state_ == State::let_go)
    return Action::let_go;
  ++failed_reads_;
  if (failed_reads_ >= failed_reads_limit || silent(now_s))
    return give_up(now_s);
  return Action::none;
}

CameraLiveness::Action CameraLiveness::broken_frame(double now_s) {
  if (state_ == State::let_go)
    return Action::let_go;
  failed_reads_ = 0; // the device answers
  return time_passed(now_s);
}

CameraLiveness::Action CameraLiveness::time_passed(double now_s) {
  if (state_ == State::open && silent(now_s))
    return give_up(now_s);
  return Action::none;
}

CameraLiveness::Action CameraLiveness::give_up(double now_s) {
  state_ = State::let_go;
  next_attempt_s_ = now_s + reopen_interval_s;
  if (lost_)
    return Action::let_go; // a reopened device that never delivered
  lost_ = true;
  return Action::report_lost;
}

bool CameraLiveness::wants_reopen(double now_s) const {
  return state_ == State::let_go && now_s >= next_attempt_s_;
}

void CameraLiveness::reopen_tried(bool opened, double now_s) {
  if (state_ != State::let_go)
    return;
  if (!opened) {
    next_attempt_s_ = now_s + reopen_interval_s;
    return;
  }
  // The reopened device gets the full silence limit to deliver.
  state_ = State::open;
  last_frame_s_ = now_s;
  failed_reads_ = 0;
}
