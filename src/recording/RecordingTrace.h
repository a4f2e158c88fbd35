// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// The developer trace of this subsystem, "orvanta.recording": a file's life: created, started,
// fragments shown, finished, replaced by its regular copy or removed, and why it failed. Off by
// default, so nothing reaches standard error; QT_LOGGING_RULES="orvanta.*=true" turns it on. Trace
// with qCDebug/qCInfo only: a warning would pass the default filter.
Q_DECLARE_LOGGING_CATEGORY(recording_trace)
