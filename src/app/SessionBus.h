// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>

#include <optional>

// The desktop session's message bus, shared by its callers; nothing when the session has none. Only
// a bus the session announces (DBUS_SESSION_BUS_ADDRESS, or the bus socket in XDG_RUNTIME_DIR) is
// used: the library's fallback would start a bus daemon of its own ("autolaunch"), which outlives
// us and serves nobody.
std::optional<QDBusConnection> session_bus();
