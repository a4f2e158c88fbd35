// SPDX-License-Identifier: GPL-3.0-or-later
#include "motion/MotionTrace.h"

// Warnings and up only by default; this subsystem traces below that.
Q_LOGGING_CATEGORY(motion_trace, "orvanta.motion", QtWarningMsg)
