// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <optional>

class BusConnector;
class QDBusPendingCallWatcher;

// Asks the desktop's camera portal (org.freedesktop.portal.Camera) for the
// cameras, as a sandboxed program must: AccessCamera (the desktop may ask
// the user, and shows its dialog to the focused program, so it is asked at
// the press), then, granted, OpenPipeWireRemote, whose descriptor is a
// PipeWire connection that sees only cameras. The session bus is joined off
// the event loop (BusConnector), and every call is asynchronous on it and
// bounded: call_wait_ms for each answer, decision_wait_ms
// for the user's decision. One request at a time.
class CameraPortal : public QObject {
  Q_OBJECT

public:
  enum class Answer {
    granted,   // with a descriptor
    denied,    // the user or the desktop said no, or never answered in time
    no_portal, // no camera portal, or none that can give cameras: not a no
  };
  using Done = std::function<void(Answer answer, int fd)>;

  static constexpr int call_wait_ms = 5000;
  static constexpr int decision_wait_ms = 120000;

  explicit CameraPortal(QObject *parent = nullptr);
  ~CameraPortal() override;
  CameraPortal(const CameraPortal &) = delete;
  CameraPortal &operator=(const CameraPortal &) = delete;

  // Starts a request; `done` is called once, on the event loop, unless this
  // object goes first. False (and nothing asked) while one is on its way.
  bool ask(Done done);
  bool asking() const { return static_cast<bool>(done_); }

private slots:
  void on_response(uint response, const QVariantMap &results);

private:
  void request_access();
  void access_answered(QDBusPendingCallWatcher *call);
  void open_remote();
  void remote_answered(QDBusPendingCallWatcher *call);
  void finish(Answer answer, int fd = -1);
  void stop_listening();

  BusConnector *joiner_; // child of this
  bool bus_joined_ = false;
  std::optional<QDBusConnection> bus_;
  QString request_path_;
  QTimer decision_timer_;
  Done done_;
  int requests_ = 0;
};
