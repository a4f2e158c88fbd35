// SPDX-License-Identifier: GPL-3.0-or-later
// What a start asks of the file system on the event-loop thread, counted
// call by call (support/FileCallCounter, linked into this binary alone):
// the same few calls whatever `records` holds, and none that opens or
// stat's a recording already there.

#include "recording/RecordsFolder.h"
#include "support/AppHarness.h"
#include "support/FileCallCounter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

const cv::Size cam_size(160, 120);
const cv::Scalar grey(100, 100, 100);
const cv::Scalar bright(250, 250, 250);

enum class Start { record_press, motion };

struct StartRow {
  const char *label;
  Start start;
  int cameras;
};

void PrintTo(const StartRow &row, std::ostream *out) { *out << row.label; }

// Recordings record1.mp4 upwards, as earlier runs leave them; one of them
// without a frame, and a copy cut short, as a crash leaves them.
std::set<std::string> fill_records(const fs::path &records, int count) {
  fs::create_directories(records);
  std::set<std::string> names;
  for (int n = 1; n <= count; ++n) {
    const std::string name = "record" + std::to_string(n) + ".mp4";
    std::ofstream(records / name) << "a recording of an earlier run";
    names.insert(name);
  }
  std::ofstream(records / ".record2.mp4.partial") << "half a copy";
  names.insert(".record2.mp4.partial");
  return names;
}

// The event loop's file calls at one start in a folder of `recordings`.
file_calls::Calls calls_at_start(const StartRow &row, int recordings,
                                 std::set<std::string> &before) {
  AppHarness h(false);
  before = fill_records(h.workdir().records(), recordings);
  h.make_app();
  std::vector<ScriptedCapture *> cameras;
  for (int i = 0; i < row.cameras; ++i)
    cameras.push_back(h.add_camera(cam_size, solid_frame(cam_size, grey)));
  // Whatever runs once per run is over before the start is counted: the
  // copy cut short is gone, cleaned off the event loop.
  h.app().wait_for_files();
  EXPECT_FALSE(fs::exists(h.workdir().records() / ".record2.mp4.partial"));
  if (row.start == Start::motion) {
    h.click("btn_motion_detection");
    for (int i = 0; i < 3; ++i)
      h.tick();
    cameras[0]->push(frame_with_box(cam_size, grey, {40, 30, 60, 60}, bright));
  }
  file_calls::start_counting();
  if (row.start == Start::record_press)
    h.click("btn_record");
  else
    h.tick();
  file_calls::Calls calls = file_calls::stop_counting();
  EXPECT_TRUE(h.app().is_recording());
  h.click("btn_stop");
  h.app().wait_for_files();
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
  return calls;
}

// The paths among `paths` that name something `before` holds.
std::vector<std::string> existing(const std::vector<std::string> &paths,
                                  const std::set<std::string> &before) {
  std::vector<std::string> found;
  for (const std::string &path : paths) {
    if (before.count(fs::path(path).filename().string()) > 0)
      found.push_back(path);
  }
  return found;
}

class StartCost : public ::testing::TestWithParam<StartRow> {};

TEST_P(StartCost, EventLoopTouchesNoEarlierRecordingAndDoesNotGrowWithTheFolder) {
  std::set<std::string> few_before;
  std::set<std::string> many_before;
  const file_calls::Calls few = calls_at_start(GetParam(), 3, few_before);
  const file_calls::Calls many = calls_at_start(GetParam(), 2'000, many_before);
  EXPECT_EQ(existing(many.opened, many_before), std::vector<std::string>{});
  EXPECT_EQ(existing(many.statted, many_before), std::vector<std::string>{});
  EXPECT_EQ(many.opened.size(), few.opened.size());
  EXPECT_EQ(many.statted.size(), few.statted.size());
}

const StartRow start_rows[] = {
    {"record_press_one_camera", Start::record_press, 1},
    {"record_press_two_cameras", Start::record_press, 2},
    {"motion_start_one_camera", Start::motion, 1},
    {"motion_start_two_cameras", Start::motion, 2},
};

INSTANTIATE_TEST_SUITE_P(Starts, StartCost, ::testing::ValuesIn(start_rows),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
