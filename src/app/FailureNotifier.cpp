// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FailureNotifier.h"

#include "app/BusConnector.h"
#include "app/SessionBus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

const QString service_name = QStringLiteral("org.freedesktop.Notifications");
const QString service_path = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage service_call(const QString &method) {
  return QDBusMessage::createMethodCall(service_name, service_path, service_name, method);
}

} // namespace

FailureNotifier::FailureNotifier(QObject *parent) : QObject(parent) {
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this] { send_due(); });
  joiner_ = new BusConnector(session_bus_address(), QString::fromLatin1(session_bus_name), this);
}

double FailureNotifier::now_s() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void FailureNotifier::notify(const std::string &line) {
  if (std::optional<std::string> now = burst_.offer(line, now_s()))
    send(*now);
  arm_timer();
}

void FailureNotifier::send_due() {
  for (const std::string &line : burst_.take_due(now_s()))
    send(line);
  arm_timer();
}

void FailureNotifier::arm_timer() {
  const std::optional<double> due_s = burst_.next_due_s();
  if (!due_s) {
    timer_->stop();
    return;
  }
  const double wait_ms = std::max(0.0, (*due_s - now_s()) * 1000.0);
  timer_->start(static_cast<int>(std::ceil(wait_ms)));
}

void FailureNotifier::send(const std::string &line) {
  if (joined_ && !session_)
    return;
  if (!joined_ || service_ == Service::unknown || service_ == Service::asking) {
    if (waiting_.size() < max_waiting)
      waiting_.push_back(line);
    if (!joiner_->started())
      joiner_->start([this](std::optional<QDBusConnection> joined) {
        joined_ = true;
        session_ = std::move(joined);
        if (session_)
          ask_capabilities();
        else
          waiting_.clear();
      });
    else if (joined_)
      ask_capabilities();
    return;
  }
  QString body = QString::fromStdString(line);
  // A service that reads markup in the body would take a path's & or < for
  // markup.
  if (service_ == Service::markup)
    body = body.toHtmlEscaped();
  // The menu entry's id lets the desktop group it with the program.
  QVariantMap hints;
  if (const QString entry = QGuiApplication::desktopFileName(); !entry.isEmpty())
    hints.insert(QStringLiteral("desktop-entry"), entry);
  QDBusMessage message = service_call(QStringLiteral("Notify"));
  message << QStringLiteral("Orvanta") << 0U << QStringLiteral("orvanta")
          << QStringLiteral("Orvanta") << body << QStringList() << hints << -1;
  // The answer (the notification's id) is of no use; a service that never
  // gives it costs a pending call until the wait runs out.
  auto *call = new QDBusPendingCallWatcher(session_->asyncCall(message, answer_wait_ms), this);
  connect(call, &QDBusPendingCallWatcher::finished, call, &QObject::deleteLater);
}

void FailureNotifier::ask_capabilities() {
  if (service_ == Service::asking)
    return;
  service_ = Service::asking;
  auto *call = new QDBusPendingCallWatcher(
      session_->asyncCall(service_call(QStringLiteral("GetCapabilities")), answer_wait_ms), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
    answer->deleteLater();
    const QDBusPendingReply<QStringList> reply = *answer;
    std::vector<std::string> lines;
    lines.swap(waiting_);
    if (!reply.isValid()) {
      // No service in this session (or none that answers): the lines stay
      // on standard output only. The next line asks again, should one have
      // started since.
      service_ = Service::unknown;
      return;
    }
    service_ = reply.value().contains(QStringLiteral("body-markup")) ? Service::markup
                                                                     : Service::plain_text;
    for (const std::string &line : lines)
      send(line);
  });
}
