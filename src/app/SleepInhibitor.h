// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/AwakeRule.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

// Asks the desktop not to suspend the computer while the program needs it
// awake, and lets go as soon as it no longer does. The desktop portal
// (org.freedesktop.portal.Inhibit) is asked first, with the Suspend flag
// only: the screen still blanks and locks. Where no portal answers, logind's
// inhibitor lock ("sleep", mode "block", as systemd-inhibit takes it) is held
// instead; without either, nothing. Every call is asynchronous with a bounded
// wait, so a bus or portal that never answers holds up no tick; answers come
// on the event loop. At most one request is on its way at a time; a change
// of mind meanwhile is acted on when it answers.
class SleepInhibitor : public QObject {
public:
  // Inhibit's flag for suspending; never the idle flag (8), which would keep
  // the screen from locking while the program watches an empty room.
  static constexpr unsigned suspend_flag = 4;
  static constexpr int answer_wait_ms = 5000;

  explicit SleepInhibitor(QObject *parent = nullptr);
  ~SleepInhibitor() override;
  SleepInhibitor(const SleepInhibitor &) = delete;
  SleepInhibitor &operator=(const SleepInhibitor &) = delete;

  // Holds the computer awake for `reason`, or lets it sleep again for none.
  void want(AwakeReason reason);

private:
  enum class Way { portal, logind, none };
  struct Hold {
    AwakeReason reason = AwakeReason::none;
    QString portal_request; // the portal's request object, closed to let go
    int lock_fd = -1;       // logind's lock, closed to let go
  };

  void step();
  void ask(AwakeReason reason);
  void answered(QDBusPendingCallWatcher *call, AwakeReason reason);
  void let_go(Hold &hold);

  Way way_ = Way::portal;
  AwakeReason wanted_ = AwakeReason::none;
  Hold held_;
  bool asking_ = false;
  std::optional<QDBusConnection> session_;
  bool session_tried_ = false;
};
