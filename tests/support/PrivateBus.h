// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A message bus of the test's own: a dbus-daemon whose configuration lists
// no service folder, so nothing installed on the machine is ever started on
// it. It can be stopped (SIGSTOP) to stand for a daemon that takes
// connections and never answers. Ended with the object.
class PrivateBus {
public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus &) = delete;
  PrivateBus &operator=(const PrivateBus &) = delete;

  // Empty when no daemon could be started (dbus-daemon missing).
  const QString &address() const { return address_; }
  void stop_answering();

private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  bool stopped_ = false;
};
