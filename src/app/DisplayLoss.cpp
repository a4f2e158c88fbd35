// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DisplayLoss.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace {

// Read by Qt's Wayland thread too.
std::atomic<DisplayLoss *> armed{nullptr};
std::thread::id armed_thread;
std::atomic<bool> exiting{false};
QtMessageHandler previous_handler = nullptr;

// Qt's Wayland back end warns, then calls _exit(1), which runs no exit
// handler, and it does both on its own thread that reads the compositor's
// socket. So the event-loop thread is asked to call exit(1), the X11 path,
// which finishes the files first; the reading thread waits for the process
// to end there. Should the event loop not take the request within a few
// seconds (a working one takes it within a tick), Qt's _exit goes ahead:
// the files then keep what a kill keeps.
//
// Both threads may meet the broken connection. When the event-loop thread
// met it first, its exit is already finishing the files: the reading thread
// waits for that exit rather than let Qt's _exit cut the finish short.
void end_through_the_event_loop() {
  const bool on_event_loop = std::this_thread::get_id() == armed_thread;
  if (exiting.load() && !on_event_loop) {
    while (true)
      std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (armed == nullptr)
    return;
  if (on_event_loop)
    std::exit(1);
  QCoreApplication *application = QCoreApplication::instance();
  if (application == nullptr)
    return;
  const auto exit_with_failure = [] { std::exit(1); };
  QMetaObject::invokeMethod(application, exit_with_failure, Qt::QueuedConnection);
  constexpr auto answer_time = std::chrono::seconds(5);
  const auto until = std::chrono::steady_clock::now() + answer_time;
  while (!exiting.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Once the exit runs, it ends the process however long the finish takes.
  while (exiting.load())
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

void drop_connection_warning(QtMsgType type, const QMessageLogContext &context,
                             const QString &message) {
  if (message.startsWith(QLatin1String("The X11 connection broke")))
    return;
  if (message.startsWith(QLatin1String("The Wayland connection broke"))) {
    end_through_the_event_loop();
    return;
  }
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
  armed_thread = event_loop_thread_;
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
  exiting = true;
  armed = nullptr;
  if (loss->finish_files_)
    loss->finish_files_();
}
