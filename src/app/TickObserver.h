// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>

// What the motion stage made of one camera's frame.
enum class MotionOutcome { not_run, no_motion, motion };

// One camera's turn in one tick, as the tools trace and time it.
struct CameraTurn {
  long long tick = 0;
  std::size_t camera = 0;
  MotionOutcome motion = MotionOutcome::not_run;
  bool recording = false; // after this camera's stages
  double display_ms = 0;
  // How long before the end of the display stage the frame had arrived, and
  // how many newer frames the camera had delivered by then.
  double frame_age_ms = 0;
  long long frames_behind = 0;
  std::optional<double> record_ms{}; // empty when the stage did not run
  std::optional<double> motion_ms{}; // likewise
};

// Watches the tick from outside (replay tool, benchmarks). Called on the
// event-loop thread for every camera that delivered a frame.
class TickObserver {
public:
  virtual ~TickObserver();
  virtual void camera_turn(const CameraTurn &turn) = 0;
};
