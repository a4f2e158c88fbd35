// SPDX-License-Identifier: GPL-3.0-or-later
// The frame tick: every camera's newest frame through the display, record
// and motion stages, and the camera events the feeds report.

#include "app/CameraApp.h"

#include "app/OneLine.h"
#include "ui/AppWindow.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace {

// Runs a stage and returns how long it took, in milliseconds.
template <typename Stage> double timed(Stage &&stage) {
  const auto start = std::chrono::steady_clock::now();
  stage();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

} // namespace

void CameraApp::update() {
  tick_armed = false;
  if (window->is_destroyed())
    return;
  if (closing) {
    closing_tick();
    return;
  }
  // Every camera's newest frame since its last turn is taken and shown
  // first, so a view never waits for another camera's stages. The record and
  // motion stages then run camera by camera, the second camera's detector
  // already at work beside the first camera's stages; every decision is
  // still taken here, in camera order.
  std::array<CameraTurn, max_cameras> turns{};
  std::array<const cv::Mat *, max_cameras> frames{};
  std::array<bool, max_cameras> shown{};
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    turns[i] = CameraTurn{tick_count, i};
    try {
      frames[i] = show_newest_frame(i, turns[i]);
      shown[i] = frames[i] != nullptr;
    } catch (...) {
      report_camera_failure(i);
    }
  }
  start_side_detection(frames, shown);
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    if (shown[i])
      run_stages(i, *frames[i], turns[i]);
    turns[i].recording = recording;
    if (platform.observer != nullptr && frames[i] != nullptr)
      platform.observer->camera_turn(turns[i]);
  }
  finish_side_detection();
  hand_over_failed_files();
  // A flag while the disk has room; a statvfs a second while it is full.
  if (full_disk.disk_full() && full_disk.room_check_due(platform.steady_clock()))
    look_for_room();
  follow_awake_rule();
  if (tick_needed())
    arm_next_tick();
  ++tick_count;
}

void CameraApp::closing_tick() {
  follow_awake_rule();
  if (finishing_files.count() > 0)
    return; // the last file's finish notice comes back here
  tick_timer->stop();
  window->destroy_window();
}

void CameraApp::file_finished() {
  if (window->is_destroyed())
    return;
  report_finished_files();
  if (closing) {
    closing_tick();
    return;
  }
  follow_awake_rule();
}

const cv::Mat *CameraApp::show_newest_frame(std::size_t i, CameraTurn &turn) {
  CameraSlot &camera = *cameras[i];
  const cv::Mat *frame = camera.take_frame();
  report_feed_events(i);
  // Without a new frame the camera is skipped, as if its read had returned
  // nothing.
  if (frame == nullptr) {
    keep_file_on_clock(camera);
    return nullptr;
  }
  turn.display_ms = timed([&] { display_stage(camera, *frame); });
  turn.frame_age_ms = (platform.steady_clock() - camera.arrival_s()) * 1000.0;
  turn.frames_behind = camera.frames_behind();
  return frame;
}

void CameraApp::run_stages(std::size_t i, const cv::Mat &frame, CameraTurn &turn) {
  CameraSlot &camera = *cameras[i];
  try {
    // Each condition is tested when its stage comes up, so a recording
    // started or stopped by an earlier stage or camera takes effect at once.
    if (recording)
      turn.record_ms = timed([&] { record_stage(camera, frame); });
    if (motion_detection_active)
      turn.motion_ms = timed([&] { turn.motion = motion_stage(camera, frame); });
  } catch (...) {
    report_camera_failure(i);
  }
}

void CameraApp::start_side_detection(const std::array<const cv::Mat *, max_cameras> &frames,
                                     const std::array<bool, max_cameras> &shown) {
  // Only a frame whose turn goes on to its motion stage feeds the history.
  if (!motion_detection_active || cameras.size() < 2 || !shown[1])
    return;
  try {
    side_detector.start(cameras[1]->motion_history(), *frames[1]);
  } catch (const std::system_error &) {
    // No thread to be had: the detection runs in the motion stage instead.
  }
}

void CameraApp::finish_side_detection() {
  // Owed only when the second camera's record stage failed before its
  // motion stage; its frame must not be taken back before the detector is
  // done with it.
  if (!side_detector.started())
    return;
  try {
    side_detector.result();
  } catch (...) {
    // The turn's failure has been reported.
  }
}

void CameraApp::report_camera_failure(std::size_t i) {
  // One bad frame must not stop the tick: report it and go on.
  try {
    throw;
  } catch (const std::exception &error) {
    say("Error: camera " + std::to_string(i + 1) + ": " + one_line(error.what()));
  } catch (...) {
    say("Error: camera " + std::to_string(i + 1) + ": unknown failure");
  }
}

void CameraApp::report_feed_events(std::size_t i) {
  const std::string number = std::to_string(i + 1);
  while (const std::optional<FeedEvent> event = cameras[i]->feed().next_event()) {
    if (*event == FeedEvent::lost) {
      say("Error: Camera " + number + " lost");
      cameras[i]->show_lost();
    } else {
      say("Camera " + number + " reconnected");
      // Time with a camera gone (unplugged, or the computer asleep) is not
      // time seen to be still: the quiet time that ends a motion recording
      // starts again at the return, so the recording that was running goes
      // on in its files rather than ending at the first frame back.
      last_motion_steady_s = std::max(last_motion_steady_s, platform.steady_clock());
    }
  }
}

void CameraApp::keep_file_on_clock(CameraSlot &camera) {
  if (recording && camera.writer())
    camera.writer()->keep_on_clock(platform.steady_clock());
}

bool CameraApp::tick_needed() const { return !cameras.empty() || closing; }

void CameraApp::wake_tick() {
  if (!tick_armed && tick_needed())
    arm_next_tick();
}

void CameraApp::arm_next_tick() {
  tick_armed = true;
  if (platform.arm_tick)
    platform.arm_tick(delay);
  else
    tick_timer->start(delay);
}
