// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CameraPortal.h"

#include "app/BusConnector.h"
#include "app/SessionBus.h"
#include "cameras/DeviceKeeper.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>

namespace {

const QString portal_service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portal_path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString camera_interface = QStringLiteral("org.freedesktop.portal.Camera");
const QString request_interface = QStringLiteral("org.freedesktop.portal.Request");

// Errors that say there is no camera portal to ask, rather than a no.
bool no_such_portal(const QDBusError &error) {
  switch (error.type()) {
  case QDBusError::ServiceUnknown:
  case QDBusError::UnknownInterface:
  case QDBusError::UnknownMethod:
  case QDBusError::UnknownObject:
  case QDBusError::Disconnected:
    return true;
  default:
    return false;
  }
}

} // namespace

CameraPortal::CameraPortal(QObject *parent)
    : QObject(parent), joiner_(new BusConnector(session_bus_address(),
                                                QString::fromLatin1(session_bus_name), this)) {
  decision_timer_.setSingleShot(true);
  decision_timer_.setInterval(decision_wait_ms);
  connect(&decision_timer_, &QTimer::timeout, this, [this] {
    qCInfo(cameras_trace, "camera portal: no decision in time");
    // The desktop's dialog would otherwise stay open for an answer nobody
    // waits for any more.
    if (bus_ && !request_path_.isEmpty())
      bus_->call(QDBusMessage::createMethodCall(portal_service, request_path_, request_interface,
                                                QStringLiteral("Close")),
                 QDBus::NoBlock);
    finish(Answer::denied);
  });
}

CameraPortal::~CameraPortal() { stop_listening(); }

bool CameraPortal::ask(Done done) {
  if (asking())
    return false;
  done_ = std::move(done);
  decision_timer_.start();
  if (bus_joined_) {
    request_access();
    return true;
  }
  // The bus is joined off the event loop; the request goes once it is.
  if (!joiner_->started())
    joiner_->start([this](std::optional<QDBusConnection> joined) {
      bus_joined_ = true;
      bus_ = std::move(joined);
      if (asking())
        request_access();
    });
  return true;
}

void CameraPortal::request_access() {
  if (!bus_) {
    finish(Answer::no_portal);
    return;
  }
  // The request's object path is known before the call (the handle token),
  // so its Response is listened for before it can be sent.
  const QString token = QStringLiteral("orvanta%1").arg(++requests_);
  QString sender = bus_->baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  request_path_ =
      QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
  bus_->connect(portal_service, request_path_, request_interface, QStringLiteral("Response"), this,
                SLOT(on_response(uint, QVariantMap)));
  QDBusMessage call = QDBusMessage::createMethodCall(portal_service, portal_path, camera_interface,
                                                     QStringLiteral("AccessCamera"));
  call << QVariantMap{{QStringLiteral("handle_token"), token}};
  auto *watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call, call_wait_ms), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, &CameraPortal::access_answered);
}

void CameraPortal::access_answered(QDBusPendingCallWatcher *call) {
  call->deleteLater();
  const QDBusPendingReply<QDBusObjectPath> reply = *call;
  if (!asking() || reply.isValid())
    return; // the Response tells the rest
  qCInfo(cameras_trace, "camera portal: AccessCamera failed: %s",
         qPrintable(reply.error().message()));
  finish(no_such_portal(reply.error()) ? Answer::no_portal : Answer::denied);
}

void CameraPortal::on_response(uint response, const QVariantMap &) {
  if (!asking())
    return;
  stop_listening();
  qCInfo(cameras_trace, "camera portal: access %s", response == 0 ? "granted" : "denied");
  if (response != 0) {
    finish(Answer::denied);
    return;
  }
  open_remote();
}

void CameraPortal::open_remote() {
  QDBusMessage call = QDBusMessage::createMethodCall(portal_service, portal_path, camera_interface,
                                                     QStringLiteral("OpenPipeWireRemote"));
  call << QVariantMap{};
  auto *watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call, call_wait_ms), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, &CameraPortal::remote_answered);
}

void CameraPortal::remote_answered(QDBusPendingCallWatcher *call) {
  call->deleteLater();
  if (!asking())
    return;
  const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
  if (!reply.isValid() || !reply.value().isValid()) {
    // Access was granted, but the portal has no PipeWire to give: the
    // desktop has none, which is not a no.
    qCInfo(cameras_trace, "camera portal: OpenPipeWireRemote failed: %s",
           qPrintable(reply.error().message()));
    finish(Answer::no_portal);
    return;
  }
  // Our own copy, closed on exec: a program we start (the file manager)
  // must not hold the connection.
  const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
  finish(fd >= 0 ? Answer::granted : Answer::no_portal, fd);
}

void CameraPortal::finish(Answer answer, int fd) {
  stop_listening();
  decision_timer_.stop();
  Done done = std::move(done_);
  done_ = nullptr;
  if (done)
    done(answer, fd);
}

void CameraPortal::stop_listening() {
  if (bus_ && !request_path_.isEmpty())
    bus_->disconnect(portal_service, request_path_, request_interface, QStringLiteral("Response"),
                     this, SLOT(on_response(uint, QVariantMap)));
  request_path_.clear();
}
