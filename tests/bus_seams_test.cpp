// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own side of the desktop's buses, on a bus of the test's own:
// joining one that never answers holds up neither the event loop nor the
// end, and a notification's body is escaped only for a service that reads
// markup in it.

#include "app/BusConnector.h"
#include "app/FailureNotifier.h"
#include "app/SleepInhibitor.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const QString &value) : name_(name), old_(qgetenv(name)) {
    had_ = qEnvironmentVariableIsSet(name);
    qputenv(name, value.toLocal8Bit());
  }
  ~ScopedEnv() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  const char *name_;
  QByteArray old_;
  bool had_ = false;
};

// ---- Joining a bus -------------------------------------------------------------

struct Joined {
  bool answered = false;
  std::optional<QDBusConnection> connection;
};

// The connector's answer, kept in `joined`.
auto answer_into(Joined &joined) {
  return [&joined](std::optional<QDBusConnection> connection) {
    joined = {true, std::move(connection)};
  };
}

TEST(BusJoining, ALiveBusIsJoined) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "no dbus-daemon (scripts/install-deps.sh --test)";
  Joined joined;
  {
    BusConnector connector(bus.address(), QStringLiteral("orvanta-test-live"));
    connector.start(answer_into(joined));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined.answered; }, 20'000));
  }
  ASSERT_TRUE(joined.connection.has_value());
  EXPECT_TRUE(joined.connection->isConnected());
  EXPECT_FALSE(joined.connection->baseService().isEmpty());
  joined.connection.reset();
  QDBusConnection::disconnectFromBus(QStringLiteral("orvanta-test-live"));
}

// A daemon that took the connection and never answers: the event loop runs
// on meanwhile (a 10 ms timer keeps ticking), and the answer, none, comes
// once the greeting's wait is over.
TEST(BusJoining, AStoppedBusHoldsUpNoTick) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "no dbus-daemon (scripts/install-deps.sh --test)";
  bus.stop_answering();
  Joined joined;
  BusConnector connector(bus.address(), QStringLiteral("orvanta-test-stopped"));
  connector.start(answer_into(joined));
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 20 || joined.answered; }, 20'000));
  EXPECT_FALSE(joined.answered) << "answered before 20 ticks of 10 ms";
  ASSERT_TRUE(QTest::qWaitFor([&] { return joined.answered; }, 30'000));
  EXPECT_FALSE(joined.connection.has_value());
}

// Closing while the greeting is waited for ends the joiner's thread within
// one of its slices, not at the end of the wait.
TEST(BusJoining, AStoppedBusHoldsUpNoClose) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "no dbus-daemon (scripts/install-deps.sh --test)";
  bus.stop_answering();
  bool answered = false;
  auto connector =
      std::make_unique<BusConnector>(bus.address(), QStringLiteral("orvanta-test-close"));
  connector->start([&](std::optional<QDBusConnection>) { answered = true; });
  const auto started = std::chrono::steady_clock::now();
  connector.reset();
  const auto took = std::chrono::steady_clock::now() - started;
  // The greeting's wait is 3 s; a slice is 0.1 s.
  EXPECT_LT(took, std::chrono::milliseconds(BusConnector::greeting_wait_ms) - 1s);
  QCoreApplication::processEvents();
  EXPECT_FALSE(answered) << "an answer after the joiner had gone";
}

TEST(BusJoining, NoAddressIsNoBus) {
  Joined joined;
  BusConnector connector(QString(), QStringLiteral("orvanta-test-none"));
  connector.start(answer_into(joined));
  ASSERT_TRUE(QTest::qWaitFor([&] { return joined.answered; }, 5'000));
  EXPECT_FALSE(joined.connection.has_value());
}

// ---- The portal's request, named in advance ----------------------------------------

TEST(PortalRequest, PathIsTheSendersNameAndTheToken) {
  EXPECT_EQ(SleepInhibitor::request_path(QStringLiteral(":1.42"), QStringLiteral("orvanta1")),
            QStringLiteral("/org/freedesktop/portal/desktop/request/1_42/orvanta1"));
  EXPECT_EQ(SleepInhibitor::request_path(QStringLiteral(":1.2.3"), QStringLiteral("orvanta12")),
            QStringLiteral("/org/freedesktop/portal/desktop/request/1_2_3/orvanta12"));
}

// ---- The notification's body ----------------------------------------------------

// The desktop's notification service, as the test tells it: it says what
// it reads in a body, and keeps the bodies it is sent. Called on Qt's bus
// thread.
class NotificationService : public QDBusVirtualObject {
public:
  explicit NotificationService(QStringList capabilities) : capabilities_(std::move(capabilities)) {}

  QString introspect(const QString &) const override { return {}; }
  bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
    if (message.member() == QLatin1String("GetCapabilities")) {
      connection.send(message.createReply(QVariant(capabilities_)));
      return true;
    }
    if (message.member() == QLatin1String("Notify") && message.arguments().size() == 8) {
      {
        std::lock_guard lock(mutex_);
        bodies_.push_back(message.arguments().at(4).toString());
      }
      connection.send(message.createReply(QVariant(1U)));
      return true;
    }
    return false;
  }
  std::vector<QString> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

private:
  QStringList capabilities_;
  mutable std::mutex mutex_;
  std::vector<QString> bodies_;
};

struct BodyRow {
  const char *name;
  QStringList capabilities;
  QString expected;
};

void PrintTo(const BodyRow &row, std::ostream *out) { *out << row.name; }

// A file moved by its owner is named where it now is, in a folder of theirs.
const std::string line_with_markup_signs =
    "Error: Could not write video file /media/Tom & Jerry/<2024>/record1.mp4 (disk full)";

const BodyRow body_rows[] = {
    {"PlainTextServiceGetsTheLineAsItIs",
     {QStringLiteral("body"), QStringLiteral("actions")},
     QString::fromStdString(line_with_markup_signs)},
    {"ServiceWithoutCapabilitiesGetsTheLineAsItIs",
     {},
     QString::fromStdString(line_with_markup_signs)},
    {"MarkupServiceGetsItEscaped",
     {QStringLiteral("body"), QStringLiteral("body-markup")},
     QStringLiteral(
         "Error: Could not write video file /media/Tom &amp; Jerry/&lt;2024&gt;/record1.mp4 "
         "(disk full)")},
};

class NotificationBody : public ::testing::TestWithParam<BodyRow> {};

TEST_P(NotificationBody, EscapedOnlyForAServiceThatReadsMarkup) {
  const BodyRow &row = GetParam();
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "no dbus-daemon (scripts/install-deps.sh --test)";
  const QString standin_name = QStringLiteral("orvanta-test-notifications");
  NotificationService service(row.capabilities);
  {
    QDBusConnection standin = QDBusConnection::connectToBus(bus.address(), standin_name);
    ASSERT_TRUE(standin.isConnected());
    ASSERT_TRUE(
        standin.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service));
    ASSERT_TRUE(standin.registerService(QStringLiteral("org.freedesktop.Notifications")));
  }
  {
    const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    FailureNotifier notifier;
    notifier.notify(line_with_markup_signs);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !service.bodies().empty(); }, 20'000));
  }
  EXPECT_EQ(service.bodies(), std::vector<QString>{row.expected});
  QDBusConnection::disconnectFromBus(QStringLiteral("orvanta-session"));
  QDBusConnection::disconnectFromBus(standin_name);
}

INSTANTIATE_TEST_SUITE_P(Services, NotificationBody, ::testing::ValuesIn(body_rows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
