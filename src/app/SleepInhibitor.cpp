// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SleepInhibitor.h"

#include "app/SessionBus.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString portal_service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString login_service = QStringLiteral("org.freedesktop.login1");

} // namespace

SleepInhibitor::SleepInhibitor(QObject *parent) : QObject(parent) {}

SleepInhibitor::~SleepInhibitor() {
  // The portal and logind also let go when this process leaves the bus or
  // closes the lock's descriptor by ending; this only does it sooner.
  let_go(held_);
}

void SleepInhibitor::want(AwakeReason reason) {
  wanted_ = reason;
  step();
}

void SleepInhibitor::step() {
  if (asking_ || held_.reason == wanted_)
    return;
  if (wanted_ == AwakeReason::none) {
    let_go(held_);
    return;
  }
  // A new reason is asked for before the old hold goes, so the computer
  // is never free to sleep in between.
  ask(wanted_);
}

void SleepInhibitor::ask(AwakeReason reason) {
  const QString words = QString::fromUtf8(awake_rule::reason_words(reason));
  QDBusMessage message;
  std::optional<QDBusConnection> bus;
  if (way_ == Way::portal) {
    if (!session_tried_) {
      session_ = session_bus();
      session_tried_ = true;
    }
    bus = session_;
    message = QDBusMessage::createMethodCall(
        portal_service, QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    message << QString() << suspend_flag << QVariantMap{{QStringLiteral("reason"), words}};
    if (!bus)
      way_ = Way::logind;
  }
  if (way_ == Way::logind) {
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected())
      bus = system;
    else
      bus.reset();
    message = QDBusMessage::createMethodCall(
        login_service, QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    message << QStringLiteral("sleep") << QStringLiteral("Orvanta") << words
            << QStringLiteral("block");
    if (!bus)
      way_ = Way::none;
  }
  if (way_ == Way::none)
    return;
  asking_ = true;
  auto *call = new QDBusPendingCallWatcher(bus->asyncCall(message, answer_wait_ms), this);
  connect(call, &QDBusPendingCallWatcher::finished, this,
          [this, reason](QDBusPendingCallWatcher *answer) { answered(answer, reason); });
}

void SleepInhibitor::answered(QDBusPendingCallWatcher *call, AwakeReason reason) {
  call->deleteLater();
  asking_ = false;
  Hold hold;
  hold.reason = reason;
  if (way_ == Way::portal) {
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    if (reply.isValid())
      hold.portal_request = reply.value().path();
  } else {
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
    // Our own copy, closed on exec: a program we start (the file manager)
    // must not keep the computer awake after we have gone.
    if (reply.isValid() && reply.value().isValid())
      hold.lock_fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
  }
  if (hold.portal_request.isEmpty() && hold.lock_fd < 0) {
    // No portal on this desktop (or one that does not answer in time; should
    // it answer later, its hold ends when we leave the bus): logind next,
    // then nothing. The way chosen stays for the run.
    way_ = way_ == Way::portal ? Way::logind : Way::none;
    if (way_ == Way::none)
      let_go(held_);
    step();
    return;
  }
  let_go(held_);
  held_ = hold;
  step();
}

void SleepInhibitor::let_go(Hold &hold) {
  if (!hold.portal_request.isEmpty() && session_) {
    QDBusMessage close = QDBusMessage::createMethodCall(
        portal_service, hold.portal_request, QStringLiteral("org.freedesktop.portal.Request"),
        QStringLiteral("Close"));
    // Nothing is waited for: an answer, if any, is dropped.
    close.setAutoStartService(false);
    session_->send(close);
  }
  if (hold.lock_fd >= 0)
    ::close(hold.lock_fd);
  hold = Hold{};
}
