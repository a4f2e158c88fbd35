// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

// Joins a message bus without the event loop ever waiting for it. libdbus
// joins a bus synchronously and waits without a limit for a daemon that
// took the socket's connection and never answers (one stopped, or stuck on a
// loaded login). So, on a thread this object starts and joins, the bus is
// first asked for its greeting (the first step of its authentication) with
// a bounded wait, in slices short enough to stop soon at close; only a bus
// that answered is joined (QDBusConnection::connectToBus, under `name`, so
// the callers in the process share one connection). What came of it reaches
// `ready` on the event loop, once.
class BusConnector : public QObject {
public:
  // A live bus answers its greeting in microseconds; a loaded login may take
  // a second or two.
  static constexpr int greeting_wait_ms = 3000;

  using Ready = std::function<void(std::optional<QDBusConnection>)>;

  BusConnector(QString address, QString name, QObject *parent = nullptr);
  ~BusConnector() override;
  BusConnector(const BusConnector &) = delete;
  BusConnector &operator=(const BusConnector &) = delete;

  // Starts joining the bus, the first time only; `ready` hears the
  // connection, or nothing for a bus that is absent or does not answer.
  void start(Ready ready);
  bool started() const { return started_; }

private:
  void run();

  QString address_;
  QString name_;
  Ready ready_;
  bool started_ = false;
  std::atomic<bool> stopping_ = false;
  std::thread thread_; // last: joined before the rest goes
};
