// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SleepInhibitor.h"

#include "app/AppTrace.h"
#include "app/BusConnector.h"
#include "app/SessionBus.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QTimer>
#include <QVariantMap>

#include <climits>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString portal_service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString request_interface = QStringLiteral("org.freedesktop.portal.Request");
const QString login_service = QStringLiteral("org.freedesktop.login1");

// A call that waits for its answer as long as the bus lets it: the limit is
// our own timer, and a late answer must still reach us to be let go.
constexpr int no_timeout_ms = INT_MAX;

} // namespace

SleepInhibitor::SleepInhibitor(QObject *parent) : QObject(parent) {
  limit_ = new QTimer(this);
  limit_->setSingleShot(true);
  limit_->setInterval(answer_wait_ms);
  connect(limit_, &QTimer::timeout, this, [this] { waited_too_long(); });
  session_joiner_ =
      new BusConnector(session_bus_address(), QString::fromLatin1(session_bus_name), this);
  system_joiner_ =
      new BusConnector(system_bus_address(), QString::fromLatin1(system_bus_name), this);
}

SleepInhibitor::~SleepInhibitor() {
  // The portal and logind also let go when this process leaves the bus or
  // closes the lock's descriptor by ending; this only does it sooner.
  let_go(held_);
}

QString SleepInhibitor::request_path(const QString &sender, const QString &token) {
  QString name = sender;
  if (name.startsWith(QLatin1Char(':')))
    name.remove(0, 1);
  name.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/") + name + QLatin1Char('/') +
         token;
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
  // Each bus is joined once, off the event loop, when first needed; the
  // asking goes on once it is joined, or found absent.
  BusConnector *joiner = way_ == Way::portal   ? session_joiner_
                         : way_ == Way::logind ? system_joiner_
                                               : nullptr;
  if (joiner == nullptr)
    return;
  if (!joiner->started()) {
    asking_ = true;
    std::optional<QDBusConnection> &bus = way_ == Way::portal ? session_ : system_;
    joiner->start([this, &bus](std::optional<QDBusConnection> joined) {
      bus = std::move(joined);
      asking_ = false;
      if (!bus)
        next_way();
      step();
    });
    return;
  }
  if (way_ == Way::portal)
    ask_portal(reason);
  else
    ask_logind(reason);
}

void SleepInhibitor::ask_portal(AwakeReason reason) {
  Asked asked{.id = ++asked_count_,
              .way = Way::portal,
              .reason = reason,
              .portal_request = {},
              .ended = false};
  const QString token = QStringLiteral("orvanta%1").arg(asked.id);
  asked.portal_request = request_path(session_->baseService(), token);
  // Listened for before the call: the portal may end the request before
  // its answer reaches us.
  session_->connect(portal_service, asked.portal_request, request_interface,
                    QStringLiteral("Response"), this, SLOT(responded(QDBusMessage)));
  QDBusMessage message = QDBusMessage::createMethodCall(
      portal_service, QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
  message << QString() << suspend_flag
          << QVariantMap{
                 {QStringLiteral("handle_token"), token},
                 {QStringLiteral("reason"), QString::fromUtf8(awake_rule::reason_words(reason))}};
  asked_ = asked;
  asking_ = true;
  limit_->start();
  auto *call = new QDBusPendingCallWatcher(session_->asyncCall(message, no_timeout_ms), this);
  connect(call, &QDBusPendingCallWatcher::finished, this,
          [this, asked](QDBusPendingCallWatcher *answer) { answered(answer, asked); });
}

void SleepInhibitor::ask_logind(AwakeReason reason) {
  const Asked asked{.id = ++asked_count_,
                    .way = Way::logind,
                    .reason = reason,
                    .portal_request = {},
                    .ended = false};
  QDBusMessage message = QDBusMessage::createMethodCall(
      login_service, QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  message << QStringLiteral("sleep") << QStringLiteral("Orvanta")
          << QString::fromUtf8(awake_rule::reason_words(reason)) << QStringLiteral("block");
  asked_ = asked;
  asking_ = true;
  limit_->start();
  auto *call = new QDBusPendingCallWatcher(system_->asyncCall(message, no_timeout_ms), this);
  connect(call, &QDBusPendingCallWatcher::finished, this,
          [this, asked](QDBusPendingCallWatcher *answer) { answered(answer, asked); });
}

void SleepInhibitor::answered(QDBusPendingCallWatcher *call, const Asked &asked) {
  call->deleteLater();
  if (asked.id != asked_.id) {
    // An answer after its wait ran out: whatever it holds is let go at once.
    // (logind's lock is the reply's descriptor, closed with the reply.)
    qCDebug(app_trace, "sleep hold: a late answer, let go");
    if (asked.way == Way::portal) {
      stop_listening(asked.portal_request);
      const QDBusPendingReply<QDBusObjectPath> reply = *call;
      if (reply.isValid())
        close_request(reply.value().path());
    }
    return;
  }
  limit_->stop();
  asking_ = false;
  const bool ended = asked_.ended;
  asked_ = Asked{};
  Hold hold;
  hold.reason = asked.reason;
  if (asked.way == Way::portal) {
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    if (reply.isValid() && ended)
      close_request(reply.value().path()); // over already; a Close costs nothing
    else if (reply.isValid())
      hold.portal_request = reply.value().path();
    // The held request is listened to for as long as it is held. (A portal
    // older than handle_token names its request itself.)
    if (hold.portal_request != asked.portal_request)
      stop_listening(asked.portal_request);
  } else {
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
    // Our own copy, closed on exec: a program we start (the file manager)
    // must not keep the computer awake after we have gone.
    if (reply.isValid() && reply.value().isValid())
      hold.lock_fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
  }
  if (hold.portal_request.isEmpty() && hold.lock_fd < 0) {
    // No portal on this desktop (or one that refuses): logind next, then
    // nothing. The way chosen stays for the run.
    next_way();
    step();
    return;
  }
  let_go(held_);
  held_ = hold;
  step();
}

void SleepInhibitor::waited_too_long() {
  if (asked_.id == 0)
    return;
  qCDebug(app_trace, "sleep hold: no answer in %d ms, the next way", answer_wait_ms);
  // The call stays on its way: answered() lets go of what it brings.
  asked_ = Asked{};
  asking_ = false;
  next_way();
  step();
}

void SleepInhibitor::next_way() {
  way_ = way_ == Way::portal ? Way::logind : Way::none;
  if (way_ == Way::none)
    let_go(held_);
}

void SleepInhibitor::responded(const QDBusMessage &message) {
  const QString path = message.path();
  // Whatever the code, a Response ends the request: no hold is left in it.
  stop_listening(path);
  if (path == asked_.portal_request) {
    asked_.ended = true;
    return;
  }
  if (path == held_.portal_request) {
    qCDebug(app_trace, "sleep hold: the portal ended it, logind next");
    held_ = Hold{};
    next_way();
    step();
  }
}

void SleepInhibitor::stop_listening(const QString &path) {
  if (!path.isEmpty() && session_)
    session_->disconnect(portal_service, path, request_interface, QStringLiteral("Response"), this,
                         SLOT(responded(QDBusMessage)));
}

void SleepInhibitor::close_request(const QString &path) {
  if (path.isEmpty() || !session_)
    return;
  stop_listening(path);
  QDBusMessage close = QDBusMessage::createMethodCall(portal_service, path, request_interface,
                                                      QStringLiteral("Close"));
  // Nothing is waited for: an answer, if any, is dropped.
  close.setAutoStartService(false);
  session_->send(close);
}

void SleepInhibitor::let_go(Hold &hold) {
  close_request(hold.portal_request);
  if (hold.lock_fd >= 0)
    ::close(hold.lock_fd);
  hold = Hold{};
}
