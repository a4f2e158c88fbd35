// SPDX-License-Identifier: GPL-3.0-or-later
// Bad input and failing cameras: the program reports, keeps running, and
// never loses or overwrites a recording.
#include "recording/RecordsFolder.h"
#include "support/AppHarness.h"
#include "support/RandomFolder.h"
#include "support/VideoProbe.h"
#include "ui/FrameDisplay.h"
#include "ui/ViewSurface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

void touch(const fs::path &path) { std::ofstream(path) << "x"; }

std::set<std::string> names_in(const fs::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

} // namespace

// A crowded folder full of hand-made names: the recording still gets a new
// name and every file that was there is left as it was.
TEST(BadInput, CrowdedRecordsFolderNeverOverwritten) {
  AppHarness h(false);
  const fs::path records = h.workdir().records();
  fs::create_directory(records);
  for (int i = 1; i <= 9'990; ++i) {
    if (i != 12)
      touch(records / ("record" + std::to_string(i) + ".mp4"));
  }
  for (const char *name :
       {"clip.mp4", "record.mp4", "record-3.mp4", "record 7.mp4", "record99999999999999999999.mp4",
        "RECORD4.mp4", "record\xc3\xa9t\xc3\xa9.mp4", "\xe5\xbd\x95\xe5\x83\x8f.mp4"})
    touch(records / name);
  fs::create_directory(records / "record12.mp4");
  const auto before = names_in(records);
  h.make_app();

  // The greatest name in character order is the CJK one, which carries no
  // number: counting starts again at 1 and walks past every taken name.
  EXPECT_EQ(h.app().get_latest_record_count(), 1);
  h.offer_camera(0, {160, 120})->push(solid_frame({160, 120}, {10, 200, 30}));
  h.click("btn_add_camera");
  h.click("btn_record");
  for (int i = 0; i < 10; ++i)
    h.tick(0.05);
  h.click("btn_stop");
  h.app().wait_for_files();

  auto after = names_in(records);
  for (const auto &name : before)
    after.erase(name);
  ASSERT_EQ(after, std::set<std::string>{"record9991.mp4"});
  EXPECT_TRUE(fs::is_directory(records / "record12.mp4"));
  EXPECT_EQ(fs::file_size(records / "record5.mp4"), 1u);
  // Slots fall at the press and every 0.05 s after: ten ticks cover eleven.
  EXPECT_EQ(probe_video((records / "record9991.mp4").string()).frames, 11);
}

// Random folder contents: the count never throws and the chosen path never
// exists, for one and two cameras.
TEST(BadInput, RandomFolderContentsAlwaysGiveAFreePath) {
  std::mt19937 random(20261215);
  const std::vector<std::string> pieces = {
      "record", "cam1", "cam2", ".mp4", ".MP4", "0",           "1",        "9",
      "42",     "-",    " ",    "+",    "x",    "99999999999", "\xc3\xa9", "record1"};
  for (int round = 0; round < 2'000; ++round) {
    std::set<std::string> folder = random_folder(random, pieces, 12);
    // The listing a start names its files from, as the program keeps it.
    RecordsFolder::Listing listing;
    for (const std::string &name : folder)
      listing.add(name);
    ASSERT_GE(listing.latest_record_count(), 1);
    const std::size_t cameras = 1 + round % 2;
    for (std::size_t idx = 0; idx < cameras; ++idx) {
      const auto path = listing.next_path(idx, cameras);
      ASSERT_TRUE(path.has_value());
      ASSERT_EQ(path->rfind("records/", 0), 0u);
      ASSERT_EQ(folder.count(path->substr(8)), 0u) << *path;
      folder.insert(path->substr(8));
      listing.add(path->substr(8));
    }
  }
}

TEST(BadInput, AssetThatIsNotAnImageStopsStartUp) {
  AppHarness h(false);
  std::ofstream(h.workdir().path() / "stop.png", std::ios::trunc) << "\x89PNG garbage bytes";
  try {
    h.make_app();
    FAIL() << "start-up went on with a broken asset";
  } catch (const AssetError &error) {
    EXPECT_NE(std::string(error.what()).find("stop.png"), std::string::npos) << error.what();
  }
}

// Started where the pictures are not (the repository's root, say): one line
// that says where the program looked and how to start it.
TEST(BadInput, MissingAssetSaysWhereItLookedAndHowToStart) {
  for (const char *name : {"logo.ico", "indi.png"}) {
    AppHarness h(false);
    fs::remove(h.workdir().path() / name);
    try {
      h.make_app();
      FAIL() << "start-up went on without " << name;
    } catch (const AssetError &error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("Could not load asset ") + name + ": File not found in " +
                    fs::current_path().string() +
                    "; start Orvanta with the orvanta command, or in a folder that holds its nine"
                    " pictures (build/workdir after a build)");
    }
  }
}

// A camera that switches mode mid-recording: its file keeps the size it was
// opened with and keeps every frame.
TEST(FailingCamera, FrameSizeChangeDuringRecording) {
  AppHarness h;
  ScriptedCapture *camera = h.offer_camera(0, {320, 240});
  camera->push(solid_frame({320, 240}, {0, 0, 200}));
  h.click("btn_add_camera");
  h.click("btn_record");
  for (int i = 0; i < 10; ++i)
    h.tick(0.05);
  camera->push(solid_frame({640, 360}, {200, 0, 0}));
  for (int i = 0; i < 10; ++i)
    h.tick(0.05);
  h.click("btn_stop");
  h.app().wait_for_files();
  const VideoInfo info = probe_video((h.workdir().records() / "record1.mp4").string());
  EXPECT_EQ(info.frames, 21);
  EXPECT_EQ(info.size, cv::Size(320, 240));
  EXPECT_TRUE(h.take_lines().empty());
}

// One camera goes silent: the other keeps recording, the silent view keeps
// its last picture (dimmed), the silent camera is reported lost once, and both files
// are finished at the stop, the silent one kept on the clock with its last
// frame.
TEST(FailingCamera, SilentCameraDoesNotStopTheOther) {
  AppHarness h;
  ScriptedCapture *first = h.add_camera({160, 120});
  first->push(solid_frame({160, 120}, {0, 0, 255}));
  ScriptedCapture *second = h.add_camera({160, 120});
  second->push(solid_frame({160, 120}, {255, 0, 0}));
  h.click("btn_record");
  for (int i = 0; i < 10; ++i)
    h.tick(0.05);
  // From now on the first camera delivers nothing.
  for (int i = 0; i < 20; ++i) {
    first->push(std::nullopt);
    h.tick(0.05);
  }
  const QImage last = h.app().view(0).image();
  ASSERT_FALSE(last.isNull());
  // BGR red shown as red, dimmed since the camera is lost.
  EXPECT_EQ(QColor(last.pixel(10, 10)), QColor(cvRound(255 * FrameDisplay::dim_factor), 0, 0));
  h.click("btn_stop");
  h.app().wait_for_files();

  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Error: Camera 1 lost"});

  const std::string silent_path = (h.workdir().records() / "cam1record1.mp4").string();
  const VideoInfo silent = probe_video(silent_path);
  const VideoInfo live = probe_video((h.workdir().records() / "cam2record2.mp4").string());
  EXPECT_EQ(silent.frames, 31);
  EXPECT_EQ(live.frames, 31);
  const std::vector<cv::Mat> silent_frames = decode_all(silent_path);
  ASSERT_FALSE(silent_frames.empty());
  EXPECT_NEAR(cv::mean(silent_frames.back())[2], 255, 12) << "the gap shows the last frame";
  EXPECT_EQ(second->reads(), 30);
}
