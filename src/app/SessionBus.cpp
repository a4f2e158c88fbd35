// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SessionBus.h"

#include <QFileInfo>

#include <cstdlib>

QString session_bus_address() {
  if (const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return QString::fromLocal8Bit(address);
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const QString socket = QString::fromLocal8Bit(runtime) + QStringLiteral("/bus");
    if (QFileInfo(socket).exists())
      return QStringLiteral("unix:path=") + socket;
  }
  return {};
}

QString system_bus_address() {
  if (const char *address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); address && *address)
    return QString::fromLocal8Bit(address);
  // libdbus's own default.
  return QStringLiteral("unix:path=/var/run/dbus/system_bus_socket");
}
