// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FullDiskEpisode.h"
#include "recording/FfmpegObjects.h"
#include "support/AppHarness.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// ---- The rule ------------------------------------------------------------------

// One event for the rule at a time: a file finding the disk full, or a look
// at the free space (none: the disk can't tell).
struct Event {
  enum class Kind { disk_full, look } kind;
  double at_s = 0;
  std::optional<std::int64_t> free_bytes;
};

Event full_at(double at_s) { return {Event::Kind::disk_full, at_s, std::nullopt}; }
Event look(double at_s, std::optional<std::int64_t> free_bytes) {
  return {Event::Kind::look, at_s, free_bytes};
}

constexpr std::int64_t needed = 1'000'000;

struct EpisodeRow {
  const char *name;
  std::vector<Event> events;
  // After the events: may motion start, is a look due at `then_s`, and at
  // which look (its index among the events) the episode ended, if any.
  bool motion_may_start;
  double then_s;
  bool look_due;
  std::optional<std::size_t> ended_at;
};

void PrintTo(const EpisodeRow &row, std::ostream *out) { *out << row.name; }

const std::vector<EpisodeRow> episode_rows = {
    {"a_disk_never_full_is_never_looked_at", {}, true, 100, false, std::nullopt},
    {"full_holds_motion_back", {full_at(10)}, false, 10.5, false, std::nullopt},
    {"the_first_look_comes_a_second_later", {full_at(10)}, false, 11, true, std::nullopt},
    {"too_little_room_stays_full",
     {full_at(10), look(11, needed - 1)},
     false,
     11.9,
     false,
     std::nullopt},
    {"looks_go_on_once_a_second", {full_at(10), look(11, 0)}, false, 12, true, std::nullopt},
    {"a_disk_that_cannot_tell_stays_full",
     {full_at(10), look(11, std::nullopt)},
     false,
     12,
     true,
     std::nullopt},
    {"room_for_a_recording_ends_it", {full_at(10), look(11, needed)}, true, 50, false, 1},
    {"room_after_a_while_ends_it",
     {full_at(10), look(11, 0), look(12, 5), look(13, 2 * needed)},
     true,
     50,
     false,
     3},
    // The other camera's file failing a moment later belongs to the same
    // episode: it neither restarts it nor puts the look off.
    {"a_second_file_failing_is_the_same_episode",
     {full_at(10), full_at(10.8)},
     false,
     11,
     true,
     std::nullopt},
    {"a_new_episode_after_room",
     {full_at(10), look(11, needed), full_at(20)},
     false,
     20.5,
     false,
     1},
    {"a_look_while_not_full_changes_nothing", {look(5, 0)}, true, 6, false, std::nullopt},
};

class Episode : public ::testing::TestWithParam<EpisodeRow> {};

TEST_P(Episode, FollowsTheDisk) {
  const EpisodeRow &row = GetParam();
  FullDiskEpisode episode;
  std::optional<std::size_t> ended_at;
  for (std::size_t i = 0; i < row.events.size(); ++i) {
    const Event &event = row.events[i];
    if (event.kind == Event::Kind::disk_full)
      episode.disk_found_full(event.at_s);
    else if (episode.room_measured(event.free_bytes, needed, event.at_s))
      ended_at = i;
  }
  EXPECT_EQ(episode.motion_may_start(), row.motion_may_start);
  EXPECT_EQ(episode.disk_full(), !row.motion_may_start);
  EXPECT_EQ(episode.room_check_due(row.then_s), row.look_due);
  EXPECT_EQ(ended_at, row.ended_at);
}

INSTANTIATE_TEST_SUITE_P(Rows, Episode, ::testing::ValuesIn(episode_rows),
                         [](const auto &info) { return std::string(info.param.name); });

struct RoomRow {
  const char *name;
  std::vector<cv::Size> cameras;
  std::int64_t bytes;
};

void PrintTo(const RoomRow &row, std::ostream *out) { *out << row.name; }

// One second of every camera at the encoder's rate, twice the pixel rate.
const std::vector<RoomRow> room_rows = {
    {"no_camera_needs_nothing", {}, 0},
    {"vga", {{640, 480}}, 2 * 20 * 640 * 480 / 8},
    {"two_cameras_add_up", {{640, 480}, {320, 240}}, 2 * 20 * (640 * 480 + 320 * 240) / 8},
    {"full_hd", {{1920, 1080}}, 2 * 20 * 1920 * 1080 / 8},
};

class Room : public ::testing::TestWithParam<RoomRow> {};

TEST_P(Room, IsOneSecondAtTheEncodersRate) {
  const RoomRow &row = GetParam();
  std::vector<std::int64_t> rates;
  for (const cv::Size &size : row.cameras)
    rates.push_back(mpeg4_bit_rate(CameraApp::record_frames_per_s, size));
  EXPECT_EQ(FullDiskEpisode::room_needed_bytes(rates), row.bytes);
}

INSTANTIATE_TEST_SUITE_P(Rows, Room, ::testing::ValuesIn(room_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The application on a full disk ----------------------------------------------

// A disk that the test fills and empties: every file made on it while it is
// full fails at its first frame with ENOSPC, as our writer's would at its
// first fragment.
struct StandInDisk {
  bool full = true;
  std::int64_t free_bytes = 4096;
  int files_made = 0;
  int looks = 0;
};

class StandInFile final : public FileEncoder {
public:
  explicit StandInFile(StandInDisk &disk) : disk_(disk) {}
  OpenResult create(const std::string &path, int, double, cv::Size) override {
    path_ = path;
    ++disk_.files_made;
    return OpenResult::opened;
  }
  void write(const cv::Mat &, int) override {
    if (disk_.full)
      failure().record({path_, cause_in_words(AVERROR(ENOSPC)), AVERROR(ENOSPC)});
  }
  void repeat(int) override {}
  void finish() override {}
  std::string path() const override { return path_; }

private:
  StandInDisk &disk_;
  std::string path_;
};

const cv::Size cam_size(320, 240);

class FullDisk : public ::testing::Test {
protected:
  FullDisk() : h(false) {
    h.platform().make_writer = [this] {
      return std::make_unique<RecordingFile>(std::make_unique<StandInFile>(disk),
                                             RecordingFile::Encoding::same_thread);
    };
    h.platform().free_space = [this](const std::string &folder) -> std::optional<std::int64_t> {
      EXPECT_EQ(folder, "records");
      ++disk.looks;
      return disk.free_bytes;
    };
    h.platform().notice_failure = [this](const std::string &line) { notices.push_back(line); };
    h.make_app();
    camera = h.add_camera(cam_size, still());
    h.click("btn_motion_detection");
  }

  cv::Mat still() const { return solid_frame(cam_size, cv::Scalar::all(100)); }
  // A box that moves every tick: motion that never settles.
  void moving_ticks(int n) {
    for (int i = 0; i < n; ++i) {
      ++moves;
      camera->push(frame_with_box(cam_size, cv::Scalar::all(100), {(moves * 37) % 250, 80, 60, 60},
                                  cv::Scalar::all(220)));
      h.tick(0.05);
    }
  }
  // The detector's history fills with the still scene first.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      camera->push(still());
      h.tick(0.05);
    }
  }

  AppHarness h;
  StandInDisk disk;
  ScriptedCapture *camera = nullptr;
  std::vector<std::string> notices;
  int moves = 0;
};

const std::string full_line = "Error: Could not write video file records/record1.mp4 (disk full)";
const std::string room_line = "Disk has room again for recordings";

TEST_F(FullDisk, IsOneLineAndNoNewFileWhileFullThenMotionRecordsAgain) {
  settle();
  moving_ticks(10);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{full_line});
  EXPECT_EQ(disk.files_made, 1);
  EXPECT_TRUE(h.app().is_disk_full());

  // 10 s of motion on the full disk: nothing started, nothing said, no dot.
  for (int second = 0; second < 10; ++second) {
    moving_ticks(20);
    ASSERT_FALSE(h.app().is_recording()) << "second " << second;
  }
  EXPECT_TRUE(h.take_lines().empty());
  EXPECT_EQ(disk.files_made, 1);
  // Looked at once a second, never at every tick.
  EXPECT_GE(disk.looks, 8);
  EXPECT_LE(disk.looks, 11);

  // Room comes back (a file deleted): seen within a second, said once, and
  // the motion that goes on records again.
  disk.full = false;
  disk.free_bytes = 10'000'000;
  moving_ticks(21);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{room_line});
  EXPECT_FALSE(h.app().is_disk_full());
  EXPECT_TRUE(h.app().is_recording());
  EXPECT_EQ(disk.files_made, 2);
  const int looks_with_room = disk.looks;
  moving_ticks(40);
  EXPECT_EQ(disk.looks, looks_with_room) << "a disk with room is not looked at";
  EXPECT_TRUE(h.take_lines().empty());

  // One notification for the episode, one for its end.
  EXPECT_EQ(notices, (std::vector<std::string>{full_line, room_line}));
}

TEST_F(FullDisk, TooLittleRoomKeepsMotionWaiting) {
  settle();
  moving_ticks(10);
  h.take_lines();
  // Room for less than a second of this camera: a recording there would not
  // get a whole fragment.
  disk.free_bytes = FullDiskEpisode::room_needed_bytes(
                        {mpeg4_bit_rate(CameraApp::record_frames_per_s, cam_size)}) -
                    1;
  moving_ticks(100);
  EXPECT_TRUE(h.app().is_disk_full());
  EXPECT_FALSE(h.app().is_recording());
  EXPECT_EQ(disk.files_made, 1);
  EXPECT_TRUE(h.take_lines().empty());
  disk.free_bytes += 1;
  disk.full = false;
  moving_ticks(21);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{room_line});
  EXPECT_TRUE(h.app().is_recording());
}

TEST_F(FullDisk, RecordPressedByHandSaysItsLineOncePerPress) {
  settle();
  moving_ticks(10);
  ASSERT_EQ(h.take_lines().size(), 1u);
  for (int press = 0; press < 3; ++press) {
    h.click("btn_record");
    moving_ticks(5);
    EXPECT_FALSE(h.app().is_recording());
    // The stand-in makes no file on the disk, so the name may come again.
    const std::vector<std::string> lines = h.take_lines();
    ASSERT_EQ(lines.size(), 1u) << "press " << press;
    EXPECT_TRUE(lines[0].starts_with("Error: Could not write video file records/record"));
    EXPECT_TRUE(lines[0].ends_with(".mp4 (disk full)")) << lines[0];
  }
  EXPECT_EQ(disk.files_made, 4);
  EXPECT_TRUE(h.app().is_disk_full());
}

} // namespace
