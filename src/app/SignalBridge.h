// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a call on the event-loop thread.
// The handler only writes a byte to a socket pair; a socket notifier reads
// it in the loop, where anything may be done safely.
class SignalBridge : public QObject {
  Q_OBJECT

public:
  SignalBridge(std::function<void()> on_signal, QObject *parent = nullptr);
  ~SignalBridge() override;
  SignalBridge(const SignalBridge &) = delete;
  SignalBridge &operator=(const SignalBridge &) = delete;

  bool installed() const { return installed_; }

private:
  void drain();

  std::function<void()> on_signal_;
  QSocketNotifier *notifier_ = nullptr; // child of this
  bool installed_ = false;
};
