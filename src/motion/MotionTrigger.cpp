// SPDX-License-Identifier: GPL-3.0-or-later
#include "motion/MotionTrigger.h"

namespace motion_trigger {

MotionAction decide(bool motion, bool recording, double now_s, double last_motion_time_s) {
  if (motion)
    return recording ? MotionAction::none : MotionAction::start_recording;
  if (recording && now_s - last_motion_time_s > quiet_time_s)
    return MotionAction::stop_recording;
  return MotionAction::none;
}

} // namespace motion_trigger
