// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

class QSocketNotifier;

// Runs a desktop helper (xdg-open) without waiting for it and tells, later on
// the event loop, whether it succeeded: exit status 0. The helper reads
// nothing and its output goes nowhere, so nothing of it reaches our lines.
// It is never killed: a file manager it became keeps running after we end.
class OpenerProcess : public QObject {
  Q_OBJECT

public:
  using Done = std::function<void(bool succeeded)>;

  // `done` is called exactly once, never before start() has returned; false
  // also when the program can't be started at all.
  static void start(const QString &program, const QStringList &arguments, Done done);

  ~OpenerProcess() override;
  OpenerProcess(const OpenerProcess &) = delete;
  OpenerProcess &operator=(const OpenerProcess &) = delete;

private:
  OpenerProcess(pid_t pid, int pid_fd, Done done);
  void reap();

  pid_t pid_;
  int pid_fd_;
  Done done_;
  QSocketNotifier *notifier_ = nullptr; // child of this
};
