// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// The developer trace of this subsystem, "orvanta.app": what the user asked for (record, stop,
// motion detection, cameras added) and the program's own start and end. Off by default, so nothing
// reaches standard error; QT_LOGGING_RULES="orvanta.*=true" turns it on. Trace with qCDebug/qCInfo
// only: a warning would pass the default filter.
Q_DECLARE_LOGGING_CATEGORY(app_trace)
