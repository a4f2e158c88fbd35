// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/AwakeRule.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class BusConnector;
class QDBusMessage;
class QDBusPendingCallWatcher;
class QTimer;

// Asks the desktop not to suspend the computer while the program needs it
// awake, and lets go as soon as it no longer does. The desktop portal
// (org.freedesktop.portal.Inhibit) is asked first, with the Suspend flag
// only: the screen still blanks and locks. Where no portal answers, logind's
// inhibitor lock ("sleep", mode "block", as systemd-inhibit takes it) is held
// instead; without either, nothing.
// Nothing here waits: the buses are joined off the event loop
// (BusConnector), every call is asynchronous and answers come on the event
// loop. An answer not in within answer_wait_ms counts as none, and the next
// way is tried; the call itself is kept, so that a hold granted later is
// let go the moment its answer comes. For that the portal's request is
// named by us (a handle_token), and its Response (the portal ending the
// request by itself) is listened for before the call. At most one request is
// on its way at a time; a change of mind meanwhile is acted on when it
// answers.
class SleepInhibitor : public QObject {
  Q_OBJECT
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

  // The path of the portal's request for `token`, asked by the connection
  // whose unique name is `sender` (":1.42" asks under ".../1_42/TOKEN").
  static QString request_path(const QString &sender, const QString &token);

private slots:
  // The portal's Response on one of our requests: it ended the request.
  void responded(const QDBusMessage &message);

private:
  enum class Way { portal, logind, none };
  struct Hold {
    AwakeReason reason = AwakeReason::none;
    QString portal_request; // the portal's request object, closed to let go
    int lock_fd = -1;       // logind's lock, closed to let go
  };
  struct Asked {
    long long id = 0; // 0 for no call on its way
    Way way = Way::none;
    AwakeReason reason = AwakeReason::none;
    QString portal_request; // the request the portal will make
    bool ended = false;     // the portal said Response first: no hold
  };

  void step();
  void ask(AwakeReason reason);
  void ask_portal(AwakeReason reason);
  void ask_logind(AwakeReason reason);
  void answered(QDBusPendingCallWatcher *call, const Asked &asked);
  void waited_too_long();
  void next_way();
  void stop_listening(const QString &path);
  void close_request(const QString &path);
  void let_go(Hold &hold);

  Way way_ = Way::portal;
  AwakeReason wanted_ = AwakeReason::none;
  Hold held_;
  bool asking_ = false; // a call (or joining its bus) is on its way
  Asked asked_;
  long long asked_count_ = 0;
  QTimer *limit_ = nullptr;                // child: the answer's wait
  BusConnector *session_joiner_ = nullptr; // children
  BusConnector *system_joiner_ = nullptr;
  std::optional<QDBusConnection> session_;
  std::optional<QDBusConnection> system_;
};
