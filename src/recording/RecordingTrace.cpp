// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingTrace.h"

// Warnings and up only by default; this subsystem traces below that.
Q_LOGGING_CATEGORY(recording_trace, "orvanta.recording", QtWarningMsg)
