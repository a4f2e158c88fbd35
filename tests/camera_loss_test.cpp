// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/CameraLiveness.h"
#include "support/AppHarness.h"
#include "support/VideoProbe.h"
#include "support/WaitUntil.h"
#include "ui/FrameDisplay.h"
#include "ui/ViewSurface.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock;

const cv::Size small{160, 120};
const cv::Scalar red(0, 0, 255), blue(255, 0, 0), green(0, 200, 0); // BGR

QColor shown_colour(AppHarness &h, std::size_t camera) {
  return QColor(h.app().view(camera).image().pixel(10, 10));
}

void expect_near(const cv::Scalar &actual, const cv::Scalar &expected, const std::string &what) {
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(actual[c], expected[c], 12) << what << " channel " << c;
}

// Camera 1 is unplugged during a recording and comes back at another size:
// two lines, the same view and slot, and one file that stayed on the clock.
TEST(CameraLoss, UnpluggedCameraIsReportedComesBackAndItsFileGoesOn) {
  AppHarness h;
  ScriptedCapture *first = h.add_camera(small);
  first->push(solid_frame(small, red));
  ScriptedCapture *second = h.add_camera(small);
  second->push(solid_frame(small, blue));
  h.click("btn_record");
  for (int i = 0; i < 20; ++i)
    h.tick();
  EXPECT_EQ(shown_colour(h, 0), QColor(255, 0, 0));

  first->fail_reads(true);
  first->refuse_reopen(true);
  for (int i = 0; i < 80; ++i) // 4 s: openings at 2 s intervals are refused
    h.tick();
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Error: Camera 1 lost"});
  EXPECT_EQ(first->releases(), 1);
  // The view keeps its last picture, dimmed; the other camera's stays live.
  const QColor dimmed = shown_colour(h, 0);
  EXPECT_NEAR(dimmed.red(), 255 * FrameDisplay::dim_factor, 2) << "the last picture, dimmed";
  EXPECT_EQ(dimmed.green() + dimmed.blue(), 0);
  EXPECT_EQ(shown_colour(h, 1), QColor(0, 0, 255));
  EXPECT_TRUE(h.app().is_recording());

  // Plugged in again, now delivering twice the size.
  const cv::Size large{320, 240};
  ScriptedCapture *again = h.offer_camera(0, large);
  again->push(solid_frame(large, green));
  for (int i = 0; i < 50; ++i)
    h.tick();
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Camera 1 reconnected"});
  EXPECT_EQ(h.app().camera_count(), 2u);
  EXPECT_EQ(shown_colour(h, 0), QColor(0, 200, 0));
  EXPECT_EQ(h.app().feed(0).capture_size(), large);
  h.click("btn_stop");
  h.app().wait_for_files();

  // Both files span the whole recording; the gap shows the frame before it,
  // and the camera's new frames are scaled to the file's size.
  const fs::path records = h.workdir().records();
  const std::vector<cv::Mat> lost = decode_all((records / "cam1record1.mp4").string());
  const VideoInfo other = probe_video((records / "cam2record2.mp4").string());
  EXPECT_EQ(static_cast<int>(lost.size()), other.frames);
  EXPECT_EQ(other.frames, 151);
  ASSERT_FALSE(lost.empty());
  EXPECT_EQ(lost.front().size(), small);
  expect_near(cv::mean(lost[60]), red, "slot 60, in the gap");
  expect_near(cv::mean(lost.back()), green, "last slot, after the return");
  EXPECT_TRUE(h.take_lines().empty());
}

// ---- The program's capture threads, with scripted cameras -------------------

class ThreadedCameras : public ::testing::Test {
protected:
  ThreadedCameras() : h(false) {
    h.platform().make_feed = Platform::threaded_feed_factory();
    h.make_app();
  }

  // Runs ticks back to back until `done` holds, for at most `limit`;
  // returns the longest one.
  SteadyTime::duration run_ticks_until(const std::function<bool()> &done,
                                       SteadyTime::duration limit) {
    auto longest = SteadyTime::duration::zero();
    const auto until = SteadyTime::now() + limit;
    while (!done() && SteadyTime::now() < until) {
      const auto start = SteadyTime::now();
      h.tick(0.01);
      longest = std::max(longest, SteadyTime::now() - start);
      std::this_thread::sleep_for(10ms);
    }
    return longest;
  }
  SteadyTime::duration run_ticks_for(SteadyTime::duration duration) {
    return run_ticks_until([] { return false; }, duration);
  }

  AppHarness h;
};

TEST_F(ThreadedCameras, HungCameraHoldsUpNeitherTheOtherNorClosing) {
  ScriptedCapture *hung = h.add_camera(small, solid_frame(small, red));
  ScriptedCapture *other = h.add_camera(small, solid_frame(small, blue));
  other->delay_reads(0.02); // 50 frames per second
  hung->delay_reads(60.0);
  h.click("btn_record");

  // As many ticks as the other camera needs to be seen going on, however
  // slow the machine: a count over a fixed time would measure its speed.
  const auto longest_tick = run_ticks_until(
      [&] { return h.app().feed(1).counts().taken >= 10 && hung->in_read(60.0); }, 20s);
  // The hang is a minute; a second's margin leaves room for a loaded machine
  // while still telling a tick that waited from one that did not.
  EXPECT_LT(longest_tick, 1s) << "a tick waited for a camera";
  EXPECT_GE(h.app().feed(1).counts().taken, 10);
  EXPECT_EQ(shown_colour(h, 1), QColor(0, 0, 255));
  ASSERT_TRUE(hung->in_read(60.0));

  const auto start = SteadyTime::now();
  h.close();
  // Closing gives the hung camera its second and finishes both files, syncs
  // included; one that waited for the read would take most of a minute.
  EXPECT_LT(SteadyTime::now() - start, 15s) << "closing waited for the hung read";
  // The stopped camera's file is complete, the hung one let go once its
  // read returns.
  EXPECT_TRUE(probe_video((h.workdir().records() / "cam2record2.mp4").string()).opened);
  hung->unblock();
  wait_until([&] { return hung->releases() != 0; }, 5s);
  EXPECT_EQ(hung->releases(), 1);
  EXPECT_EQ(other->releases(), 1);
}

TEST_F(ThreadedCameras, SilentCameraIsReportedLostAfterThreeSeconds) {
  ScriptedCapture *camera = h.add_camera(small, solid_frame(small, red));
  camera->delay_reads(0.01);
  run_ticks_for(100ms);
  camera->delay_reads(60.0); // hangs in its next read
  // The read under way still brings a frame, stamped when it comes back:
  // the silence is measured once it has, or the clock would move on
  // before it.
  wait_until([&] { return camera->in_read(60.0); }, 10s);
  ASSERT_TRUE(camera->in_read(60.0));
  run_ticks_for(50ms);
  EXPECT_TRUE(h.take_lines().empty());
  h.clock().advance(CameraLiveness::silence_limit_s);
  h.tick(0.0);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Error: Camera 1 lost"});
  camera->unblock();
}

// ---- Adding a camera: its first read is part of the opening test ---------

enum class FirstReadGives { frame, refusal, nothing_yet };

struct OpeningRow {
  const char *name;
  FirstReadGives first_read;
  bool added;
};

void PrintTo(const OpeningRow &row, std::ostream *out) { *out << row.name; }

const OpeningRow opening_rows[] = {
    {"first_frame", FirstReadGives::frame, true},
    // No bandwidth left on the bus, or busy in another program.
    {"stream_refused", FirstReadGives::refusal, false},
    // A slow camera is added; the liveness rules take it from there.
    {"slow_first_frame", FirstReadGives::nothing_yet, true},
};

class FirstReadOnAdd : public ThreadedCameras, public ::testing::WithParamInterface<OpeningRow> {};

TEST_P(FirstReadOnAdd, CameraThatCannotStreamIsNotAdded) {
  const OpeningRow &row = GetParam();
  ScriptedCapture *camera = h.offer_camera(0, small);
  switch (row.first_read) {
  case FirstReadGives::frame:
    camera->push(solid_frame(small, red));
    break;
  case FirstReadGives::refusal:
    camera->fail_reads(true);
    break;
  case FirstReadGives::nothing_yet:
    camera->delay_reads(60.0);
    break;
  }
  const auto start = SteadyTime::now();
  h.click("btn_add_camera");
  // The press waits a fraction of a second at most; a press that waited for
  // the hanging read would take a minute. The bound is loose so that a
  // loaded machine can't fail it.
  EXPECT_LT(SteadyTime::now() - start, 10s) << "the press waited for the camera's read";
  EXPECT_EQ(h.app().camera_count(), row.added ? 1u : 0u);
  EXPECT_EQ(h.window().findChildren<ViewSurface *>().size(), row.added ? 1 : 0);
  if (row.added) {
    EXPECT_TRUE(h.take_lines().empty());
    camera->unblock();
    return;
  }
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Error: Could not open camera"});
  EXPECT_EQ(camera->releases(), 1) << "the device is let go";
  // The next press tries the same device afresh, and now it streams.
  camera->fail_reads(false);
  camera->push(solid_frame(small, blue));
  h.click("btn_add_camera");
  EXPECT_TRUE(h.take_lines().empty());
  EXPECT_EQ(h.app().camera_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, FirstReadOnAdd, ::testing::ValuesIn(opening_rows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
