// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

// Why the computer must not go to sleep now, if at all. A suspend stops the
// cameras, so it is held off exactly while a sleeping computer would miss
// something: motion detection is on with a camera to watch, or a recording
// runs or is still being finished. Watching alone (cameras on, detection
// off) is not a reason: nothing would be recorded anyway.
enum class AwakeReason { none, watching, recording };

namespace awake_rule {

struct AwakeState {
  bool motion_detection_active = false;
  std::size_t cameras = 0;
  bool recording = false;
  std::size_t files_finishing = 0;
};

// A recording (running or finishing) names the hold before watching does:
// it is what the desktop shows a person who asks why it won't sleep.
AwakeReason reason(const AwakeState &state);

// The words the desktop shows for the hold; empty for none.
const char *reason_words(AwakeReason reason);

} // namespace awake_rule
