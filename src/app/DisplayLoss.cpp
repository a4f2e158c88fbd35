// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DisplayLoss.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <mutex>

namespace {

DisplayLoss *armed = nullptr;
QtMessageHandler previous_handler = nullptr;

void drop_connection_warning(QtMsgType type, const QMessageLogContext &context,
                             const QString &message) {
  if (message.startsWith(QLatin1String("The X11 connection broke")))
    return;
  if (previous_handler != nullptr)
    previous_handler(type, context, message);
}

} // namespace

DisplayLoss::DisplayLoss(std::function<void()> finish_files)
    : finish_files_(std::move(finish_files)), event_loop_thread_(std::this_thread::get_id()) {
  // Handlers registered later run first: this one runs before the exit
  // tears down anything made before it (Qt's own statics among them).
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(&DisplayLoss::before_exit); });
  previous_handler = qInstallMessageHandler(&drop_connection_warning);
  armed = this;
}

DisplayLoss::~DisplayLoss() {
  armed = nullptr;
  qInstallMessageHandler(previous_handler);
  previous_handler = nullptr;
}

void DisplayLoss::before_exit() {
  // An exit from another thread can't reach the application's state; main()
  // returning has disarmed it already.
  DisplayLoss *loss = armed;
  if (loss == nullptr || std::this_thread::get_id() != loss->event_loop_thread_)
    return;
  armed = nullptr;
  if (loss->finish_files_)
    loss->finish_files_();
}
