// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the motion stage does with one detector result.
enum class MotionAction { none, start_recording, stop_recording };

namespace motion_trigger {

inline constexpr double quiet_time_s = 1.0;

// With motion: start a recording if none runs. Without: stop a running one
// once more than the quiet time has passed since the last motion of any
// camera. (The caller stamps the motion time itself, after any start.) The
// starts and stops it decides are traced ("orvanta.motion").
MotionAction decide(bool motion, bool recording, double now_s, double last_motion_time_s);

} // namespace motion_trigger
