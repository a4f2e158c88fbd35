// SPDX-License-Identifier: GPL-3.0-or-later
// The program on a desktop: the desktop's folder opener answering later, and
// a tick that rests while there is no camera.

#include "app/Platform.h"
#include "support/AppHarness.h"
#include "support/FinishGate.h"

#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sends this process's standard output and error to a file while it lives.
class OutputCapture {
public:
  OutputCapture() {
    std::fflush(nullptr);
    file_ = std::tmpfile();
    for (int i = 0; i < 2; ++i) {
      saved_[i] = ::dup(i + 1);
      ::dup2(::fileno(file_), i + 1);
    }
  }
  ~OutputCapture() { finish(); }
  OutputCapture(const OutputCapture &) = delete;
  OutputCapture &operator=(const OutputCapture &) = delete;

  std::string finish() {
    std::string text;
    if (file_ == nullptr)
      return text;
    std::fflush(nullptr);
    for (int i = 0; i < 2; ++i) {
      ::dup2(saved_[i], i + 1);
      ::close(saved_[i]);
    }
    std::rewind(file_);
    char buffer[256];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, file_))
      text.append(buffer, got);
    std::fclose(file_);
    file_ = nullptr;
    return text;
  }

private:
  std::FILE *file_ = nullptr;
  int saved_[2] = {-1, -1};
};

// ---- The desktop's opener -------------------------------------------------------

struct OpenerRow {
  const char *name;
  // What the stand-in opener does once the test lets it go; nullptr: there
  // is no such program.
  const char *then;
  bool opened;
};

void PrintTo(const OpenerRow &row, std::ostream *os) { *os << row.name; }

const OpenerRow opener_rows[] = {
    {"opens", "exit 0", true},
    {"no_method_available", "exit 3", false},
    {"fails", "exit 1", false},
    {"killed", "kill -KILL $$", false},
    {"talks_then_opens", "echo opened; echo 'a warning' >&2; exit 0", true},
    {"not_installed", nullptr, false},
};

class DesktopOpener : public ::testing::TestWithParam<OpenerRow> {};

// The stand-in records what it was given, then waits until the test lets it
// go: the answer can only come after the call has returned.
TEST_P(DesktopOpener, AnswersOnTheEventLoopOnceTheOpenerHasEnded) {
  const OpenerRow &row = GetParam();
  TestWorkdir dir;
  const fs::path opener = dir.path() / "xdg-open";
  const fs::path asked = dir.path() / "asked", go = dir.path() / "go";
  if (row.then != nullptr) {
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << asked.string() << "'\n"
                          << "i=0\nwhile [ ! -e '" << go.string()
                          << "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                          << row.then << "\n";
    fs::permissions(opener, fs::perms::owner_all);
  }
  fs::create_directory(dir.records());

  std::optional<bool> answer;
  OutputCapture output;
  Platform::desktop_folder_opener(QString::fromStdString(opener.string()))(
      "records", [&answer](bool opened) { answer = opened; });
  EXPECT_FALSE(answer.has_value()) << "answered before the call returned";
  if (row.then != nullptr) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(asked); }, 5000));
    QTest::qWait(100);
    EXPECT_FALSE(answer.has_value()) << "answered while the opener still ran";
    std::ofstream(go).put('\n');
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
  EXPECT_EQ(output.finish(), "") << "the opener's output reached ours";
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, row.opened);
  if (row.then != nullptr) {
    EXPECT_EQ(fs::path(read_file(asked)), fs::canonical(dir.records()));
  }
}

INSTANTIATE_TEST_SUITE_P(Openers, DesktopOpener, ::testing::ValuesIn(opener_rows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(OpenFolder, AnAnswerAfterTheWindowHasClosedIsDropped) {
  AppHarness h;
  fs::create_directory(h.workdir().records());
  h.click("btn_open_folder");
  h.close();
  h.answer_folder_opens(false);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

// ---- Resting while idle -------------------------------------------------------

cv::Mat grey_frame(cv::Size size) { return cv::Mat(size, CV_8UC3, cv::Scalar::all(90)); }

// The fault: with no camera the tick re-armed itself about a hundred times a
// second for nothing.
TEST(IdleTick, NotArmedWithoutACameraWhateverIsPressed) {
  AppHarness h;
  EXPECT_EQ(h.app().ticks_run(), 1) << "the first tick runs at construction";
  EXPECT_EQ(h.ticks_armed(), 0) << "and arms nothing";
  fs::create_directory(h.workdir().records());
  for (const char *button :
       {"btn_record", "btn_stop", "btn_motion_detection", "btn_open_folder", "btn_add_camera"})
    h.click(button);
  h.answer_folder_opens(true);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Error: Could not open camera"});
  h.tick();
  EXPECT_EQ(h.ticks_armed(), 0);
}

TEST(IdleTick, TheFirstCameraStartsTheTickAndEachTickArmsTheNext) {
  AppHarness h;
  h.add_camera({320, 240}, grey_frame({320, 240}));
  EXPECT_EQ(h.ticks_armed(), 1) << "armed as the camera is added";
  EXPECT_EQ(h.last_delay_ms(), 10);
  for (int tick = 1; tick <= 3; ++tick) {
    h.tick();
    EXPECT_EQ(h.ticks_armed(), 1 + tick) << "tick " << tick;
    EXPECT_EQ(h.last_delay_ms(), 10);
  }
  // A second camera while a tick is armed: still one tick at a time.
  h.add_camera({320, 240}, grey_frame({320, 240}));
  EXPECT_EQ(h.ticks_armed(), 4);
  h.tick();
  EXPECT_EQ(h.ticks_armed(), 5);
  EXPECT_TRUE(h.take_lines().empty());
}

// The program's own timer: idle, it does not run; from the first camera on
// it ticks by itself.
TEST(IdleTick, OwnTimerSleepsUntilACameraIsAdded) {
  AppHarness h(false);
  h.platform().arm_tick = nullptr;
  h.make_app();
  // Nothing can be waited for here: the point is that nothing comes. A
  // ticking program would run about 25 ticks meanwhile.
  QTest::qWait(250);
  EXPECT_EQ(h.app().ticks_run(), 1);
  ScriptedCapture *camera = h.offer_camera(0, {320, 240});
  for (int i = 0; i < 30; ++i)
    camera->push(grey_frame({320, 240}));
  h.click("btn_add_camera");
  EXPECT_TRUE(QTest::qWaitFor([&] { return h.app().ticks_run() >= 10; }, 5000));
  EXPECT_GE(camera->reads(), 9);
}

// The fault: while closing, the tick stayed armed only to ask whether the
// files were finished yet, waking the program every 10 ms for the length of
// a finish. The writer's notice now brings the close: no tick runs.
TEST(IdleTick, NoneRunsWhileClosingWaitsForAFile) {
  AppHarness h(false);
  FinishGate gate;
  h.platform().make_writer = gate.writer_factory();
  h.make_app();
  ScriptedCapture *camera = h.add_camera({320, 240});
  for (int i = 0; i < 5; ++i)
    camera->push(grey_frame({320, 240}));
  h.click("btn_record");
  for (int i = 0; i < 5; ++i)
    h.tick();
  h.window().close();
  ASSERT_TRUE(gate.wait_for_waiting(1));
  const int armed = h.ticks_armed();
  h.tick(); // a tick armed before the close, if any, runs
  EXPECT_EQ(h.ticks_armed(), armed) << "a tick was armed to wait for the file";
  EXPECT_FALSE(h.window().is_destroyed());

  gate.open();
  EXPECT_TRUE(QTest::qWaitFor([&] { return h.window().is_destroyed(); }, 10000))
      << "the finish did not close the window by itself";
  EXPECT_EQ(h.ticks_armed(), armed);
  EXPECT_FALSE(gate.opened_by_itself());
  EXPECT_TRUE(h.take_lines().empty());
}

} // namespace
