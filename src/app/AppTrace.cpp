// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppTrace.h"

// Warnings and up only by default; this subsystem traces below that.
Q_LOGGING_CATEGORY(app_trace, "orvanta.app", QtWarningMsg)
