// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/NotificationBurst.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class BusConnector;
class QTimer;

// Shows the program's failure lines as desktop notifications, in the same
// words, for a person who started it from the menu and has no terminal to
// read. It talks to the desktop's notification service
// (org.freedesktop.Notifications) on the session bus, as the launcher does:
// every desktop has one, it needs no app id known to a portal, and the two
// then look alike. Bursts of one line are counted (NotificationBurst).
// The bus is joined off the event loop (BusConnector) and every call is
// asynchronous with a bounded wait; without a bus or a service the line on
// standard output is all there is.
class FailureNotifier : public QObject {
public:
  static constexpr int answer_wait_ms = 3000;
  // Lines waiting while the bus is joined and the service asked how it
  // reads a body; beyond
  // this a flood is not worth keeping.
  static constexpr std::size_t max_waiting = 16;

  explicit FailureNotifier(QObject *parent = nullptr);
  FailureNotifier(const FailureNotifier &) = delete;
  FailureNotifier &operator=(const FailureNotifier &) = delete;

  void notify(const std::string &line);

private:
  enum class Service { unknown, asking, plain_text, markup };

  void send(const std::string &line);
  void ask_capabilities();
  void send_due();
  void arm_timer();
  double now_s() const;

  NotificationBurst burst_;
  QTimer *timer_ = nullptr;        // child of this
  BusConnector *joiner_ = nullptr; // child of this
  std::optional<QDBusConnection> session_;
  bool joined_ = false; // the joiner has answered
  Service service_ = Service::unknown;
  std::vector<std::string> waiting_;
};
