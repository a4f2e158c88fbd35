// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Where the desktop session's message bus is; empty when the session has none. Only a bus the
// session announces (DBUS_SESSION_BUS_ADDRESS, or the bus socket in XDG_RUNTIME_DIR) is used: the
// library's fallback would start a bus daemon of its own ("autolaunch"), which outlives us and
// serves nobody.
QString session_bus_address();
// Where the system's message bus is: DBUS_SYSTEM_BUS_ADDRESS, or the well-known socket.
QString system_bus_address();

// The names the connections are shared under, one per bus, so every caller in the process uses
// one connection.
inline constexpr const char *session_bus_name = "orvanta-session";
inline constexpr const char *system_bus_name = "orvanta-system";
