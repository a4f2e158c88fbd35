// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/BusConnector.h"

#include "app/AppTrace.h"

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

// A bus's socket, from the first "unix:path=" or "unix:abstract=" entry of
// its address; nothing for an address of another kind.
std::optional<std::pair<sockaddr_un, socklen_t>> unix_socket_of(const QString &address) {
  for (const QString &entry : address.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    if (!entry.startsWith(QLatin1String("unix:")))
      continue;
    for (const QString &pair : entry.mid(5).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
      const bool abstract = pair.startsWith(QLatin1String("abstract="));
      if (!abstract && !pair.startsWith(QLatin1String("path=")))
        continue;
      // Values are %-escaped in a bus address.
      const QByteArray name = QByteArray::fromPercentEncoding(
          pair.mid(pair.indexOf(QLatin1Char('=')) + 1).toLocal8Bit());
      sockaddr_un socket_address{};
      socket_address.sun_family = AF_UNIX;
      const std::size_t skip = abstract ? 1 : 0; // an abstract name starts with a NUL
      if (name.isEmpty() || name.size() + skip >= sizeof socket_address.sun_path)
        return std::nullopt;
      std::memcpy(socket_address.sun_path + skip, name.constData(),
                  static_cast<std::size_t>(name.size()));
      const auto length =
          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip +
                                 static_cast<std::size_t>(name.size()) + (abstract ? 0 : 1));
      return std::pair{socket_address, length};
    }
  }
  return std::nullopt;
}

enum class Greeting { answered, silent, refused };

// Asks the bus at `socket_address` to begin authenticating us (EXTERNAL,
// by our uid, as libdbus does) and waits until `deadline` for any answer.
Greeting ask_greeting(const sockaddr_un &socket_address, socklen_t length,
                      steady::time_point deadline, const std::atomic<bool> &stopping) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return Greeting::refused;
  Greeting outcome = Greeting::silent;
  // A daemon that takes no new connection at all leaves its backlog full:
  // the connect is tried again until the deadline.
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&socket_address), length) == 0)
      break;
    if (errno != EAGAIN && errno != EINTR) {
      ::close(fd);
      return Greeting::refused;
    }
    if (stopping || steady::now() >= deadline) {
      ::close(fd);
      return Greeting::silent;
    }
    ::usleep(50'000);
  }
  std::string hex_uid;
  for (const char digit : std::to_string(::getuid())) {
    static constexpr char hex[] = "0123456789abcdef";
    hex_uid += hex[static_cast<unsigned char>(digit) >> 4];
    hex_uid += hex[static_cast<unsigned char>(digit) & 15];
  }
  const std::string greeting = std::string(1, '\0') + "AUTH EXTERNAL " + hex_uid + "\r\n";
  if (::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(greeting.size())) {
    ::close(fd);
    return Greeting::refused;
  }
  while (!stopping) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    if (left <= 0)
      break;
    // Short slices: a close waits for this thread no longer than one.
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (ready < 0 && errno != EINTR) {
      outcome = Greeting::refused;
      break;
    }
    if (ready > 0) {
      char answer[64];
      outcome = ::recv(fd, answer, sizeof answer, 0) > 0 ? Greeting::answered : Greeting::refused;
      break;
    }
  }
  ::close(fd);
  return outcome;
}

} // namespace

BusConnector::BusConnector(QString address, QString name, QObject *parent)
    : QObject(parent), address_(std::move(address)), name_(std::move(name)) {}

BusConnector::~BusConnector() {
  stopping_ = true;
  if (thread_.joinable())
    thread_.join();
}

void BusConnector::start(Ready ready) {
  if (started_)
    return;
  started_ = true;
  ready_ = std::move(ready);
  if (!address_.isEmpty()) {
    try {
      thread_ = std::thread([this] { run(); });
      return;
    } catch (const std::system_error &) {
      // No thread: no bus either.
    }
  }
  const auto no_bus = [this] { ready_(std::nullopt); };
  QMetaObject::invokeMethod(this, no_bus, Qt::QueuedConnection);
}

void BusConnector::run() {
  const auto deadline = steady::now() + std::chrono::milliseconds(greeting_wait_ms);
  Greeting greeting = Greeting::answered;
  // An address of another kind (tcp, say) is joined without the question:
  // libdbus's own wait is all there is for it.
  if (const auto socket = unix_socket_of(address_))
    greeting = ask_greeting(socket->first, socket->second, deadline, stopping_);
  std::optional<QDBusConnection> joined;
  if (greeting == Greeting::answered && !stopping_) {
    QDBusConnection connection = QDBusConnection::connectToBus(address_, name_);
    if (connection.isConnected())
      joined = connection;
  }
  qCDebug(app_trace, "bus %s: %s", qUtf8Printable(name_),
          joined                         ? "joined"
          : greeting == Greeting::silent ? "no answer in time"
                                         : "absent");
  // Dropped by Qt if this object has gone meanwhile.
  const auto answer = [this, joined] { ready_(joined); };
  QMetaObject::invokeMethod(this, answer, Qt::QueuedConnection);
}
