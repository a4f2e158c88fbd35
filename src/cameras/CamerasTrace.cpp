// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/CamerasTrace.h"

// Warnings and up only by default; this subsystem traces below that.
Q_LOGGING_CATEGORY(cameras_trace, "orvanta.cameras", QtWarningMsg)
