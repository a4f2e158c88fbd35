// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/AppHarness.h"
#include "support/VideoProbe.h"
#include "ui/ImageButton.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

const cv::Size cam_size(320, 240);
const cv::Scalar grey100 = cv::Scalar::all(100);
const cv::Scalar bright = cv::Scalar::all(220);

// One letter per frame a camera delivers in a tick; '_' is a read without a
// frame, 'm' an object that moves on every tick (motion that never settles).
cv::Mat frame_for(char letter, int tick) {
  switch (letter) {
  case 'A':
    return solid_frame(cam_size, grey100);
  case 'B':
    return frame_with_box(cam_size, grey100, {40, 40, 70, 70}, bright);
  case 'C':
    return frame_with_box(cam_size, grey100, {200, 120, 70, 70}, bright);
  case 'm':
    return frame_with_box(cam_size, grey100, {(tick * 37) % 250, 80, 70, 70}, bright);
  default:
    ADD_FAILURE() << "no frame for letter " << letter;
    return {};
  }
}

// A step of a script: a tick after `dt_s` seconds with one frame letter per
// camera, followed by the recording state it must leave; or a button press;
// or the system clock set forward or back by `wall_step_s`.
struct Step {
  const char *button = nullptr;
  const char *frames = "";
  double dt_s = 0.05;
  bool recording_after = false;
  double wall_step_s = 0;
};

using Script = std::vector<Step>;

constexpr bool rec = true;
constexpr bool idle = false;

Script ticks(int n, const char *frames, bool recording_after, double dt_s = 0.05) {
  return Script(static_cast<std::size_t>(n), Step{nullptr, frames, dt_s, recording_after});
}
Script tick(const char *frames, bool recording_after, double dt_s = 0.05) {
  return ticks(1, frames, recording_after, dt_s);
}
Script press(const char *button) { return {Step{button}}; }
Script set_clock(double wall_step_s) { return {Step{.wall_step_s = wall_step_s}}; }

Script join(std::initializer_list<Script> parts) {
  Script all;
  for (const Script &part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct StageRow {
  const char *name;
  int cameras;
  Script script;
  // The records folder at the end, sorted. A file whose recording ended
  // before its camera's next frame came is removed, so every one listed
  // holds frames.
  std::vector<std::string> files;
};

void PrintTo(const StageRow &row, std::ostream *out) {
  *out << row.name << " (" << row.cameras << " camera(s), " << row.script.size() << " steps)";
}

std::vector<std::string> record_names(const std::filesystem::path &folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder))
    return names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const char *const motion_button = "btn_motion_detection";

// Each frame is compared with the one ten ticks earlier, so a lasting change
// gives motion for ten ticks; the quiet rule then needs more than a second.
const StageRow stage_rows[] = {
    {"motion_starts_and_quiet_over_a_second_stops",
     1,
     join({press(motion_button), ticks(3, "A", idle), tick("B", rec), ticks(9, "B", rec),
           // From here the detector sees nothing; times after the last motion:
           tick("B", rec, 0.4), tick("B", rec, 0.4), tick("B", rec, 0.19), tick("B", idle, 0.02),
           ticks(5, "B", idle)}),
     {"record1.mp4"}},
    // Setting the system clock moves neither end of the quiet time.
    {"quiet_time_ignores_the_clock_set_back_a_minute",
     1,
     join({press(motion_button), ticks(3, "A", idle), tick("B", rec), ticks(9, "B", rec),
           set_clock(-60.0), tick("B", rec, 0.4), tick("B", rec, 0.4), tick("B", rec, 0.19),
           tick("B", idle, 0.02), ticks(5, "B", idle)}),
     {"record1.mp4"}},
    {"quiet_time_ignores_the_clock_set_forward_an_hour",
     1,
     join({press(motion_button), ticks(3, "A", idle), tick("B", rec), ticks(9, "B", rec),
           set_clock(3600.0), tick("B", rec, 0.4), tick("B", rec, 0.4), tick("B", rec, 0.19),
           tick("B", idle, 0.02), ticks(5, "B", idle)}),
     {"record1.mp4"}},
    {"motion_within_the_quiet_time_keeps_one_recording",
     1,
     join({press(motion_button), ticks(2, "A", idle), ticks(10, "B", rec),
           ticks(3, "B", rec, 0.3), // 0.9 s quiet
           ticks(10, "C", rec), ticks(3, "C", rec, 0.3), tick("C", idle, 0.2)}),
     {"record1.mp4"}},
    {"hand_started_recording_stops_at_first_quiet_frame",
     1,
     join({press(motion_button), ticks(3, "A", idle), press("btn_record"), tick("A", idle)}),
     {"record1.mp4"}},
    {"hand_started_recording_lives_on_with_motion",
     1,
     join({press(motion_button), ticks(2, "A", idle), press("btn_record"), ticks(10, "B", rec),
           tick("B", rec, 0.9), tick("B", idle, 0.2)}),
     {"record1.mp4"}},
    {"switching_off_stops_a_hand_started_recording",
     1,
     join({press(motion_button), ticks(2, "A", idle), press("btn_record"), ticks(10, "m", rec),
           press(motion_button), ticks(5, "m", idle)}),
     {"record1.mp4"}},
    {"detection_off_ignores_motion",
     1,
     join({ticks(3, "A", idle), ticks(12, "B", idle), ticks(5, "m", idle)}),
     {}},
    {"switching_on_first_frame_only_fills",
     1,
     join({ticks(3, "A", idle), press(motion_button), tick("B", idle), ticks(5, "A", rec)}),
     {"record1.mp4"}},
    {"stop_button_then_new_motion_gives_new_files",
     1,
     join({press(motion_button), ticks(2, "A", idle), ticks(3, "B", rec), press("btn_stop"),
           tick("B", rec), // still differs from ten ticks back: a second recording
           ticks(6, "B", rec), ticks(2, "B", rec, 0.4), tick("B", idle, 0.4), ticks(3, "C", rec),
           tick("C", rec)}),
     {"record1.mp4", "record2.mp4", "record3.mp4"}},
    {"motion_only_before_second_camera_keeps_both_recording",
     2,
     join({press(motion_button), ticks(2, "AA", idle), ticks(40, "Am", rec),
           // The second camera settles: ten more calls still differ.
           ticks(10, "AA", rec), tick("AA", rec, 0.9), tick("AA", idle, 0.2)}),
     {"cam1record1.mp4", "cam2record2.mp4"}},
    // The first camera's stage ends the stale recording, the second camera's
    // stage starts the next one in the same tick. The second camera's first
    // file got no frame and is gone, so the new recording counts on from the
    // first camera's.
    {"second_camera_motion_after_quiet_restarts_recording_in_one_tick",
     2,
     join({press(motion_button), ticks(2, "AA", idle), press("btn_record"), tick("AB", rec, 1.5),
           tick("AB", rec)}),
     {"cam1record1.mp4", "cam1record2.mp4", "cam2record3.mp4"}},
    {"missing_frames_do_not_disturb_the_other_camera",
     2,
     join({press(motion_button), ticks(2, "AA", idle), tick("A_", idle), tick("_A", idle),
           ticks(4, "A_", idle), tick("AB", rec), tick("AB", rec)}),
     {"cam1record1.mp4", "cam2record2.mp4"}},
};

class MotionStage : public ::testing::TestWithParam<StageRow> {};

TEST_P(MotionStage, RecordsAsTheScriptExpects) {
  const StageRow &row = GetParam();
  AppHarness h;
  std::vector<ScriptedCapture *> captures;
  for (int device = 0; device < row.cameras; ++device) {
    captures.push_back(h.offer_camera(device, cam_size));
    h.click("btn_add_camera");
  }
  ASSERT_EQ(h.app().camera_count(), static_cast<std::size_t>(row.cameras));

  int tick_number = 0;
  for (std::size_t s = 0; s < row.script.size(); ++s) {
    const Step &step = row.script[s];
    SCOPED_TRACE("step " + std::to_string(s + 1));
    if (step.button != nullptr) {
      h.click(step.button);
      continue;
    }
    if (step.wall_step_s != 0) {
      h.clock().step_wall(step.wall_step_s);
      continue;
    }
    ASSERT_EQ(std::string(step.frames).size(), captures.size()) << "row is malformed";
    ++tick_number;
    for (std::size_t c = 0; c < captures.size(); ++c) {
      const char letter = step.frames[c];
      captures[c]->push(letter == '_' ? std::nullopt
                                      : std::optional<cv::Mat>(frame_for(letter, tick_number)));
    }
    h.tick(step.dt_s);
    ASSERT_EQ(h.app().is_recording(), step.recording_after)
        << "after tick " << tick_number << " (" << step.frames << ")";
  }
  EXPECT_TRUE(h.take_lines().empty());
  h.close(); // finishes any file still open

  EXPECT_EQ(record_names(h.workdir().records()), row.files);
  for (const std::string &name : row.files) {
    const VideoInfo info = probe_video((h.workdir().records() / name).string());
    EXPECT_TRUE(info.opened) << name;
    EXPECT_GT(info.frames, 0) << name;
    EXPECT_EQ(info.size, cam_size) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Motion, MotionStage, ::testing::ValuesIn(stage_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The motion button --------------------------------------------------

QImage as_shown(const QPixmap &pixmap) {
  return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage asset_as_shown(const char *file_name) {
  return as_shown(QPixmap::fromImage(QImage(file_name)));
}

TEST(MotionButton, PictureFollowsTheStateAndOffStopsAnyRecording) {
  AppHarness h;
  h.offer_camera(0, cam_size)->push(solid_frame(cam_size, grey100));
  h.click("btn_add_camera");
  auto *button = qobject_cast<ImageButton *>(h.button(motion_button));
  ASSERT_NE(button, nullptr);
  const QImage on_picture = asset_as_shown("onmotion.png");
  const QImage off_picture = asset_as_shown("offmotion.png");
  ASSERT_NE(on_picture, off_picture) << "the two pictures must be told apart";

  EXPECT_EQ(as_shown(button->pixmap()), on_picture);
  h.click(motion_button);
  EXPECT_TRUE(h.app().is_motion_detection_active());
  EXPECT_EQ(as_shown(button->pixmap()), off_picture);

  h.click("btn_record");
  ASSERT_TRUE(h.app().is_recording());
  h.click(motion_button);
  EXPECT_FALSE(h.app().is_motion_detection_active());
  EXPECT_FALSE(h.app().is_recording());
  EXPECT_EQ(as_shown(button->pixmap()), on_picture);

  // Switching on leaves a hand-started recording alone.
  h.click("btn_record");
  h.click(motion_button);
  EXPECT_TRUE(h.app().is_recording());
  EXPECT_EQ(as_shown(button->pixmap()), off_picture);
}

// ---- One history per camera ---------------------------------------------

class CameraHistories : public ::testing::Test {
protected:
  ScriptedCapture *add(int device, cv::Size size, cv::Mat first) {
    ScriptedCapture *capture = h.offer_camera(device, size);
    capture->push(std::move(first));
    h.click("btn_add_camera");
    return capture;
  }

  bool any_motion_seen() { return h.app().last_motion() != 0; }

  AppHarness h;
};

TEST_F(CameraHistories, DifferentStillScenesNeverCountAsMotion) {
  // Different contents and sizes: compared with each other they would differ
  // everywhere, and could not be compared at all.
  add(0, {320, 240}, solid_frame({320, 240}, cv::Scalar::all(20)));
  ScriptedCapture *second = add(1, {640, 480}, solid_frame({640, 480}, cv::Scalar::all(230)));
  h.click(motion_button);
  for (int t = 0; t < 30; ++t) {
    // The second camera misses a frame now and then, which would shift any
    // alternation of the two in one shared list.
    if (t % 7 == 3)
      second->push(std::nullopt);
    else
      second->push(solid_frame({640, 480}, cv::Scalar::all(230)));
    h.tick();
    ASSERT_FALSE(h.app().is_recording()) << "tick " << t + 1;
  }
  EXPECT_FALSE(any_motion_seen());
  EXPECT_TRUE(h.take_lines().empty());
  EXPECT_EQ(h.app().motion_history(0).entry(0).size(), cv::Size(320, 240));
  EXPECT_EQ(h.app().motion_history(1).entry(0).size(), cv::Size(640, 480));
}

TEST_F(CameraHistories, SurvivesSwitchingDetectionOffAndOn) {
  ScriptedCapture *camera = add(0, cam_size, frame_for('A', 0));
  h.click(motion_button);
  h.tick();
  h.tick();
  h.click(motion_button);
  // The object arrives while detection is off: nothing is fed or started.
  for (int t = 0; t < 12; ++t) {
    camera->push(frame_for('B', t));
    h.tick();
  }
  EXPECT_FALSE(h.app().is_recording());
  h.click(motion_button);
  h.tick();
  // Compared with a frame from before switching off, the object is motion.
  EXPECT_TRUE(h.app().is_recording());
  EXPECT_TRUE(any_motion_seen());
}

TEST_F(CameraHistories, DetectionOffFeedsNothing) {
  ScriptedCapture *camera = add(0, cam_size, frame_for('A', 0));
  for (int t = 0; t < 5; ++t) {
    camera->push(frame_for(t % 2 == 0 ? 'B' : 'C', t));
    h.tick();
  }
  EXPECT_TRUE(h.app().motion_history(0).empty());
  EXPECT_FALSE(any_motion_seen());
}

TEST_F(CameraHistories, AddingACameraKeepsTheFirstCamerasHistory) {
  ScriptedCapture *first = add(0, cam_size, frame_for('A', 0));
  h.click(motion_button);
  for (int t = 0; t < 3; ++t)
    h.tick();
  ASSERT_EQ(h.app().motion_history(0).size(), 10u);
  const cv::Mat before = h.app().motion_history(0).entry(0).clone();

  add(1, cam_size, frame_for('C', 0));
  EXPECT_EQ(h.app().motion_history(0).size(), 10u);
  EXPECT_EQ(cv::norm(h.app().motion_history(0).entry(0), before, cv::NORM_INF), 0);

  // The first camera's object is judged against its own earlier frames; the
  // new camera's first frame only starts its history.
  first->push(frame_for('B', 0));
  h.tick();
  EXPECT_TRUE(h.app().is_recording());
  EXPECT_EQ(h.app().motion_history(1).size(), 10u);
}

} // namespace
