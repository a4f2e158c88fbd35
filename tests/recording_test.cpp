// SPDX-License-Identifier: GPL-3.0-or-later
#include "devsupport/ForwardingEncoder.h"
#include "recording/Mp4FragmentWriter.h"
#include "support/AppHarness.h"
#include "support/FinishGate.h"
#include "support/UnopenableWriter.h"
#include "support/VideoProbe.h"
#include "ui/IndicatorSurface.h"

#include <QImage>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const cv::Size small{160, 120};
const cv::Size large{320, 240};

// A frame that carries its number, so a decoded file shows which camera
// frame landed in which slot: eight black or white stripes hold the number's
// bits (sturdy through lossy coding), and a coloured band on top shows that
// channels keep their BGR order.
cv::Mat numbered_frame(cv::Size size, int number, cv::Scalar band_bgr) {
  cv::Mat frame(size, CV_8UC3, cv::Scalar::all(0));
  const int band_height = size.height / 4;
  frame(cv::Rect(0, 0, size.width, band_height)).setTo(band_bgr);
  const int stripe = size.width / 8;
  for (int bit = 0; bit < 8; ++bit) {
    if ((number >> bit) & 1)
      frame(cv::Rect(bit * stripe, band_height, stripe, size.height - band_height))
          .setTo(cv::Scalar::all(255));
  }
  return frame;
}

int number_in_frame(const cv::Mat &frame) {
  const int band_height = frame.rows / 4;
  const int stripe = frame.cols / 8;
  int number = 0;
  for (int bit = 0; bit < 8; ++bit) {
    // The stripe's middle, away from edges the coder smears.
    const cv::Rect middle(bit * stripe + stripe / 4, band_height + 8, stripe / 2,
                          frame.rows - band_height - 16);
    if (cv::mean(frame(middle))[0] > 128)
      number |= 1 << bit;
  }
  return number;
}

cv::Scalar band_colour(const cv::Mat &frame) {
  return cv::mean(frame(cv::Rect(4, 4, frame.cols - 8, frame.rows / 4 - 8)));
}

void expect_colour_near(const cv::Scalar &actual, const cv::Scalar &expected) {
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(actual[c], expected[c], 12) << "channel " << c;
}

std::set<std::string> names_in(const fs::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

IndicatorSurface &indicator(AppHarness &h) {
  auto *canvas = h.window().findChild<IndicatorSurface *>("recording_canvas");
  EXPECT_NE(canvas, nullptr);
  return *canvas;
}

// What the indicator shows in its middle, as drawn on screen.
QColor indicator_centre(AppHarness &h) { return indicator(h).grab().toImage().pixelColor(10, 10); }

// Ticks for `seconds` of simulated time at `ticks_per_s`, each camera
// offered a new numbered frame before every tick. Returns the last number.
int run_ticks(AppHarness &h, const std::vector<ScriptedCapture *> &cameras,
              const std::vector<cv::Scalar> &bands, double seconds, int ticks_per_s,
              int first_number = 1) {
  const int ticks = static_cast<int>(seconds * ticks_per_s + 0.5);
  int number = first_number;
  for (int t = 0; t < ticks; ++t, ++number) {
    for (std::size_t c = 0; c < cameras.size(); ++c)
      cameras[c]->push(
          numbered_frame(cv::Size(static_cast<int>(cameras[c]->get(cv::CAP_PROP_FRAME_WIDTH)),
                                  static_cast<int>(cameras[c]->get(cv::CAP_PROP_FRAME_HEIGHT))),
                         number % 256, bands[c]));
    h.tick(1.0 / ticks_per_s);
  }
  return number - 1;
}

void expect_file(const fs::path &path, cv::Size size, int frames, const cv::Scalar &band) {
  SCOPED_TRACE(path.filename().string());
  const VideoInfo info = probe_video(path.string());
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.fourcc, "mp4v");
  EXPECT_DOUBLE_EQ(info.fps, 20.0);
  EXPECT_EQ(info.size, size);
  EXPECT_NEAR(info.frames, frames, 1);
  const std::vector<cv::Mat> decoded = decode_all(path.string());
  ASSERT_FALSE(decoded.empty());
  expect_colour_near(band_colour(decoded.back()), band);
}

const cv::Scalar band0{30, 60, 220};  // reddish, in BGR
const cv::Scalar band1{200, 140, 20}; // bluish

// ---- A T-second recording plays T seconds at any tick rate ---------------

struct PaceRow {
  int ticks_per_s;
};

void PrintTo(const PaceRow &row, std::ostream *out) { *out << row.ticks_per_s << " ticks/s"; }

class RecordingPace : public ::testing::TestWithParam<PaceRow> {};

TEST_P(RecordingPace, ThreeSecondsGiveSixtyFramesOfTheRightMoments) {
  const int rate = GetParam().ticks_per_s;
  AppHarness h;
  ScriptedCapture *camera = h.offer_camera(0, small);
  h.click("btn_add_camera");
  h.click("btn_record");
  run_ticks(h, {camera}, {band0}, 3.0, rate);
  h.click("btn_stop");
  h.app().wait_for_files();
  const fs::path file = h.workdir().records() / "record1.mp4";
  expect_file(file, small, 60, band0);

  // Slot k of the file stands for the moment start + k / 20 s and shows the
  // newest camera frame at that moment: the one of the last tick at or before
  // it (tick j, numbered from 1, comes j / rate seconds after the start; the
  // first frame stands in for the moments before it).
  const std::vector<cv::Mat> decoded = decode_all(file.string());
  for (std::size_t k = 0; k < decoded.size(); ++k) {
    const int tick = std::max<int>(1, static_cast<int>(k * rate / 20));
    EXPECT_EQ(number_in_frame(decoded[k]), tick) << "slot " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(TickRates, RecordingPace,
                         ::testing::Values(PaceRow{10}, PaceRow{20}, PaceRow{30}, PaceRow{40}),
                         [](const auto &info) {
                           return std::to_string(info.param.ticks_per_s) + "PerSecond";
                         });

// ---- Setting the system clock during a recording changes nothing ----------

struct ClockStepRow {
  const char *label;
  double first_step_s;
  double second_step_s;
};

void PrintTo(const ClockStepRow &row, std::ostream *out) { *out << row.label; }

class ClockStep : public ::testing::TestWithParam<ClockStepRow> {};

TEST_P(ClockStep, FileKeepsItsLengthAndItsMoments) {
  AppHarness h;
  ScriptedCapture *camera = h.add_camera(small);
  h.click("btn_record");
  int number = run_ticks(h, {camera}, {band0}, 1.0, 20);
  h.clock().step_wall(GetParam().first_step_s);
  number = run_ticks(h, {camera}, {band0}, 1.0, 20, number + 1);
  h.clock().step_wall(GetParam().second_step_s);
  run_ticks(h, {camera}, {band0}, 1.0, 20, number + 1);
  h.click("btn_stop");
  h.app().wait_for_files();

  const fs::path file = h.workdir().records() / "record1.mp4";
  expect_file(file, small, 60, band0);
  // Slot k shows the frame of tick k (tick 1's frame also stands for the
  // start), as without any step.
  const std::vector<cv::Mat> decoded = decode_all(file.string());
  for (std::size_t k = 0; k < decoded.size(); ++k)
    EXPECT_EQ(number_in_frame(decoded[k]), std::max<int>(1, static_cast<int>(k))) << "slot " << k;
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

const ClockStepRow clock_step_rows[] = {
    {"NoStep", 0.0, 0.0},
    {"ForwardAnHourThenBack", 3600.0, -3600.0},
    {"BackAMinuteThenForwardADay", -60.0, 86400.0},
};

INSTANTIATE_TEST_SUITE_P(SystemClock, ClockStep, ::testing::ValuesIn(clock_step_rows),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- Cameras, starts and stops ---------------------------------------------

TEST(Recording, TwoCamerasEachAtItsOwnSizeAndNewNamesEachTime) {
  AppHarness h;
  ScriptedCapture *first = h.add_camera(large);
  ScriptedCapture *second = h.add_camera(small);
  const fs::path records = h.workdir().records();

  h.click("btn_record");
  run_ticks(h, {first, second}, {band0, band1}, 1.0, 20);
  h.click("btn_stop");
  h.app().wait_for_files();
  EXPECT_EQ(names_in(records), (std::set<std::string>{"cam1record1.mp4", "cam2record2.mp4"}));
  expect_file(records / "cam1record1.mp4", large, 20, band0);
  expect_file(records / "cam2record2.mp4", small, 20, band1);

  h.click("btn_record");
  run_ticks(h, {first, second}, {band0, band1}, 0.5, 20);
  h.click("btn_stop");
  h.app().wait_for_files();
  EXPECT_EQ(names_in(records), (std::set<std::string>{"cam1record1.mp4", "cam2record2.mp4",
                                                      "cam1record3.mp4", "cam2record3.mp4"}));
  expect_file(records / "cam1record3.mp4", large, 10, band0);
  expect_file(records / "cam2record3.mp4", small, 10, band1);
  // The first recording's files are left as they were.
  expect_file(records / "cam1record1.mp4", large, 20, band0);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

TEST(Recording, ClosingTheWindowWhileRecordingFinishesTheFiles) {
  AppHarness h;
  ScriptedCapture *first = h.add_camera(large);
  ScriptedCapture *second = h.add_camera(small);
  h.click("btn_record");
  run_ticks(h, {first, second}, {band0, band1}, 2.0, 20);
  h.close();
  const fs::path records = h.workdir().records();
  expect_file(records / "cam1record1.mp4", large, 40, band0);
  expect_file(records / "cam2record2.mp4", small, 40, band1);
}

TEST(Recording, WithoutCamerasShowsTheDotAndMakesTheFolderButNoFile) {
  AppHarness h;
  const QColor background = indicator_centre(h);
  EXPECT_EQ(background, QColor("#383e49"));
  h.click("btn_record");
  EXPECT_TRUE(h.app().is_recording());
  EXPECT_TRUE(fs::is_directory(h.workdir().records()));
  EXPECT_EQ(indicator(h).item_count(), 1u);
  EXPECT_EQ(indicator_centre(h), QColor(Qt::red));
  h.tick();
  h.click("btn_stop");
  EXPECT_FALSE(h.app().is_recording());
  EXPECT_EQ(indicator(h).item_count(), 0u);
  EXPECT_EQ(indicator_centre(h), background);
  EXPECT_TRUE(names_in(h.workdir().records()).empty());
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

// Record and stop with no frame in between (in one tick, or motion on and
// at once off): the file that got no frame is not left behind.
TEST(Recording, StoppedBeforeItsFirstFrameLeavesNoFile) {
  AppHarness h;
  ScriptedCapture *first = h.add_camera(small);
  ScriptedCapture *second = h.add_camera(large);
  h.click("btn_record");
  EXPECT_TRUE(h.app().is_recording());
  EXPECT_EQ(names_in(h.workdir().records()),
            (std::set<std::string>{"cam1record1.mp4", "cam2record2.mp4"}));
  h.click("btn_stop");
  h.app().wait_for_files();
  EXPECT_TRUE(names_in(h.workdir().records()).empty());
  run_ticks(h, {first, second}, {band0, band1}, 0.2, 20);
  EXPECT_TRUE(names_in(h.workdir().records()).empty());
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

// A crash while a finished file was rewritten leaves a hidden temporary
// beside it; the next recording removes it, and it never counted for naming.
TEST(Recording, TemporaryLeftByACrashIsRemovedWhenARecordingStarts) {
  AppHarness h(false);
  const fs::path records = h.workdir().records();
  fs::create_directory(records);
  std::ofstream(records / "record4.mp4") << "a recording";
  std::ofstream(records / ".record4.mp4.partial") << "half a copy";
  h.make_app();
  ScriptedCapture *camera = h.add_camera(small);
  h.click("btn_record");
  run_ticks(h, {camera}, {band0}, 1.0, 20);
  h.click("btn_stop");
  h.app().wait_for_files();
  EXPECT_EQ(names_in(records), (std::set<std::string>{"record4.mp4", "record5.mp4"}));
  expect_file(records / "record5.mp4", small, 20, band0);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

TEST(Recording, SecondRecordPressAndIdleStopChangeNothing) {
  AppHarness h;
  ScriptedCapture *camera = h.offer_camera(0, small);
  h.click("btn_add_camera");
  h.click("btn_stop");
  EXPECT_FALSE(fs::exists(h.workdir().records()));
  EXPECT_EQ(indicator(h).item_count(), 0u);

  h.click("btn_record");
  run_ticks(h, {camera}, {band0}, 1.0, 20);
  // A second press neither opens new files nor restarts the running ones.
  h.click("btn_record");
  EXPECT_EQ(indicator(h).item_count(), 1u);
  run_ticks(h, {camera}, {band0}, 1.0, 20);
  h.click("btn_stop");
  h.app().wait_for_files();
  const fs::path file = h.workdir().records() / "record1.mp4";
  EXPECT_EQ(names_in(h.workdir().records()), std::set<std::string>{"record1.mp4"});
  expect_file(file, small, 40, band0);

  const auto size_before = fs::file_size(file);
  h.click("btn_stop");
  run_ticks(h, {camera}, {band0}, 0.5, 20);
  EXPECT_FALSE(h.app().is_recording());
  EXPECT_EQ(fs::file_size(file), size_before);
  EXPECT_EQ(names_in(h.workdir().records()), std::set<std::string>{"record1.mp4"});
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

TEST(Recording, CameraAddedDuringARecordingWaitsForTheNextOne) {
  AppHarness h;
  ScriptedCapture *first = h.offer_camera(0, small);
  h.click("btn_add_camera");
  h.click("btn_record");
  run_ticks(h, {first}, {band0}, 0.5, 20);
  ScriptedCapture *second = h.offer_camera(1, large);
  h.click("btn_add_camera");
  ASSERT_EQ(h.app().camera_count(), 2u);
  run_ticks(h, {first, second}, {band0, band1}, 0.5, 20, 11);
  h.click("btn_stop");
  h.app().wait_for_files();
  const fs::path records = h.workdir().records();
  EXPECT_EQ(names_in(records), std::set<std::string>{"record1.mp4"});
  expect_file(records / "record1.mp4", small, 20, band0);

  h.click("btn_record");
  run_ticks(h, {first, second}, {band0, band1}, 0.5, 20);
  h.click("btn_stop");
  h.app().wait_for_files();
  expect_file(records / "cam1record2.mp4", small, 10, band0);
  expect_file(records / "cam2record2.mp4", large, 10, band1);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

// ---- Failures -----------------------------------------------------------------

TEST(RecordingErrors, WriterThatDoesNotOpenIsReportedAndOtherCameraRecords) {
  AppHarness h(false);
  int writers_made = 0;
  h.platform().make_writer = [&writers_made]() -> std::unique_ptr<RecordingFile> {
    if (writers_made++ == 0)
      return std::make_unique<RecordingFile>(std::make_unique<UnopenableWriter>());
    return Platform::background_writer_factory()();
  };
  h.make_app();
  ScriptedCapture *first = h.add_camera(small);
  ScriptedCapture *second = h.add_camera(large);
  h.click("btn_record");
  EXPECT_EQ(h.take_lines(),
            std::vector<std::string>{"Error: Could not open video file records/cam1record1.mp4"});
  EXPECT_TRUE(h.app().is_recording());
  run_ticks(h, {first, second}, {band0, band1}, 1.0, 20);
  h.click("btn_stop");
  h.app().wait_for_files();
  const fs::path records = h.workdir().records();
  // The failed file was never made, so the second camera's count starts at 1.
  EXPECT_EQ(names_in(records), std::set<std::string>{"cam2record1.mp4"});
  expect_file(records / "cam2record1.mp4", large, 20, band1);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

TEST(RecordingErrors, CameraWithoutAFrameSizeGetsNoFile) {
  AppHarness h;
  h.offer_camera(0, {0, 0})->push(solid_frame(small, band0));
  h.click("btn_add_camera");
  h.click("btn_record");
  EXPECT_EQ(h.take_lines(),
            std::vector<std::string>{"Error: Could not open video file records/record1.mp4"});
  // Its only camera has no file: no recording is shown as running.
  EXPECT_FALSE(h.app().is_recording());
  EXPECT_EQ(indicator(h).item_count(), 0u);
  h.tick();
  h.click("btn_stop");
  EXPECT_TRUE(names_in(h.workdir().records()).empty());
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

// Writers made by the factory fail to open while `failing` is true.
WriterFactory switchable_factory(const bool &failing) {
  return [&failing]() -> std::unique_ptr<RecordingFile> {
    if (failing)
      return std::make_unique<RecordingFile>(std::make_unique<UnopenableWriter>());
    return Platform::background_writer_factory()();
  };
}

TEST(RecordingErrors, NoFileOpensSoNoRecordingAndEachFaultIsOneLine) {
  AppHarness h(false);
  bool failing = true;
  h.platform().make_writer = switchable_factory(failing);
  h.make_app();
  ScriptedCapture *first = h.add_camera(small);
  ScriptedCapture *second = h.add_camera(large);
  const std::vector<std::string> both_lines = {
      "Error: Could not open video file records/cam1record1.mp4",
      "Error: Could not open video file records/cam2record1.mp4"};

  h.click("btn_record");
  EXPECT_EQ(h.take_lines(), both_lines);
  EXPECT_FALSE(h.app().is_recording());
  EXPECT_EQ(indicator(h).item_count(), 0u);
  // Asked again and again, as motion would: the same faults, no new lines.
  for (int i = 0; i < 5; ++i) {
    h.click("btn_record");
    run_ticks(h, {first, second}, {band0, band1}, 0.1, 20);
  }
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
  EXPECT_FALSE(h.app().is_recording());

  // A recording that starts clears the slate: the next fault is told again.
  failing = false;
  h.click("btn_record");
  EXPECT_TRUE(h.app().is_recording());
  run_ticks(h, {first, second}, {band0, band1}, 0.5, 20);
  h.click("btn_stop");
  h.app().wait_for_files();
  failing = true;
  h.click("btn_record");
  EXPECT_EQ(h.take_lines(),
            (std::vector<std::string>{"Error: Could not open video file records/cam1record3.mp4",
                                      "Error: Could not open video file records/cam2record3.mp4"}));
  EXPECT_FALSE(h.app().is_recording());
  EXPECT_EQ(names_in(h.workdir().records()),
            (std::set<std::string>{"cam1record1.mp4", "cam2record2.mp4"}));
}

// Plants a link at the name the app chose just before the writer creates
// its file, as another program could between the listing and the open.
class LinkPlantingWriter : public ForwardingEncoder<> {
public:
  LinkPlantingWriter(std::unique_ptr<FileEncoder> writer, fs::path target)
      : ForwardingEncoder(std::move(writer)), target_(std::move(target)) {}
  OpenResult create(const std::string &path, int fourcc, double frames_per_s,
                    cv::Size size) override {
    if (!planted_) {
      fs::create_symlink(target_, path);
      planted_ = true;
    }
    return ForwardingEncoder::create(path, fourcc, frames_per_s, size);
  }

private:
  fs::path target_;
  bool planted_ = false;
};

TEST(RecordingErrors, LinkPlantedAtTheNameIsNotFollowedAndTheNextNumberIsUsed) {
  AppHarness h(false);
  const fs::path precious = h.workdir().path() / "precious.txt";
  std::ofstream(precious) << "keep me";
  h.platform().make_writer = [&precious] {
    return std::make_unique<RecordingFile>(std::make_unique<LinkPlantingWriter>(
        std::make_unique<Mp4FragmentWriter>(Mp4FragmentWriter::Syncing::beside_encoding),
        precious));
  };
  h.make_app();
  ScriptedCapture *camera = h.add_camera(small);
  h.click("btn_record");
  EXPECT_TRUE(h.app().is_recording());
  run_ticks(h, {camera}, {band0}, 1.0, 20);
  h.click("btn_stop");
  h.app().wait_for_files();

  const fs::path records = h.workdir().records();
  EXPECT_EQ(names_in(records), (std::set<std::string>{"record1.mp4", "record2.mp4"}));
  EXPECT_TRUE(fs::is_symlink(records / "record1.mp4"));
  std::ifstream in(precious);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  expect_file(records / "record2.mp4", small, 20, band0);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

// Ticks, a new frame for each camera before each, until `done` or ten
// seconds of real time (the writer notices a fault on its own thread).
bool tick_until(AppHarness &h, const std::vector<ScriptedCapture *> &cameras,
                const std::vector<cv::Scalar> &bands, const std::function<bool()> &done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    run_ticks(h, cameras, bands, 0.05, 20);
  }
  return true;
}

// The file removed under a running recording (with its folder, or alone):
// what follows could never be found, so that is a write error. One line,
// the file is let go, and with no file left the recording ends as by the
// stop button; the next recording gets a new file.
TEST(RecordingErrors, FileThatCanNoLongerBeWrittenEndsTheRecording) {
  AppHarness h;
  ScriptedCapture *camera = h.add_camera(small);
  const fs::path records = h.workdir().records();
  h.click("btn_record");
  run_ticks(h, {camera}, {band0}, 1.5, 20);
  fs::remove_all(records);
  ASSERT_TRUE(tick_until(h, {camera}, {band0}, [&] { return !h.app().is_recording(); }));
  EXPECT_EQ(h.take_lines(),
            std::vector<std::string>{
                "Error: Could not write video file records/record1.mp4 (folder removed)"});
  EXPECT_EQ(indicator(h).item_count(), 0u);
  EXPECT_FALSE(fs::exists(records));
  run_ticks(h, {camera}, {band0}, 0.5, 20);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});

  h.click("btn_record");
  EXPECT_TRUE(h.app().is_recording());
  run_ticks(h, {camera}, {band0}, 1.0, 20);
  h.click("btn_stop");
  h.app().wait_for_files();
  EXPECT_EQ(names_in(records), std::set<std::string>{"record1.mp4"});
  expect_file(records / "record1.mp4", small, 20, band0);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

TEST(RecordingErrors, OneCamerasWriteErrorLeavesTheOtherRecording) {
  AppHarness h;
  ScriptedCapture *first = h.add_camera(small);
  ScriptedCapture *second = h.add_camera(large);
  const fs::path records = h.workdir().records();
  h.click("btn_record");
  run_ticks(h, {first, second}, {band0, band1}, 1.5, 20);
  fs::remove(records / "cam1record1.mp4");
  std::vector<std::string> lines;
  ASSERT_TRUE(tick_until(h, {first, second}, {band0, band1}, [&] {
    lines = h.take_lines();
    return !lines.empty();
  }));
  EXPECT_EQ(lines, std::vector<std::string>{
                       "Error: Could not write video file records/cam1record1.mp4 (file removed)"});
  EXPECT_TRUE(h.app().is_recording());
  EXPECT_EQ(indicator(h).item_count(), 1u);
  run_ticks(h, {first, second}, {band0, band1}, 1.0, 20);
  h.click("btn_stop");
  h.app().wait_for_files();
  EXPECT_EQ(names_in(records), std::set<std::string>{"cam2record2.mp4"});
  const VideoInfo info = probe_video((records / "cam2record2.mp4").string());
  // 1.5 s and 1 s at 20 frames per second, and the ticks until the line.
  EXPECT_GT(info.frames, 50);
  EXPECT_EQ(info.size, large);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

struct FolderFaultRow {
  const char *label;
  void (*prepare)(const fs::path &workdir);
  bool needs_permissions = false; // root writes anywhere
};

void PrintTo(const FolderFaultRow &row, std::ostream *out) { *out << row.label; }

class RecordsFolderFault : public ::testing::TestWithParam<FolderFaultRow> {};

TEST_P(RecordsFolderFault, NoRecordingIsShownAsRunning) {
  if (GetParam().needs_permissions && ::geteuid() == 0)
    GTEST_SKIP() << "permissions do not bind root";
  AppHarness h;
  ScriptedCapture *camera = h.offer_camera(0, small);
  h.click("btn_add_camera");
  GetParam().prepare(h.workdir().path());
  const std::set<std::string> before = names_in(h.workdir().path());

  h.click("btn_record");
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Error: Could not create folder records"});
  EXPECT_FALSE(h.app().is_recording());
  EXPECT_EQ(indicator(h).item_count(), 0u);
  // The fault goes on: said once, not at every try.
  h.click("btn_record");
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
  EXPECT_FALSE(h.app().is_recording());
  run_ticks(h, {camera}, {band0}, 0.5, 20);
  h.click("btn_stop");
  h.click("btn_open_folder");
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Folder not found: records"});
  EXPECT_TRUE(h.opened_folders().empty());
  EXPECT_EQ(names_in(h.workdir().path()), before);
  fs::permissions(h.workdir().path(), fs::perms::owner_all, fs::perm_options::add);
}

const std::vector<FolderFaultRow> folder_fault_rows = {
    {"RecordsIsAFile",
     [](const fs::path &dir) { std::ofstream(dir / "records") << "not a folder"; }},
    {"RecordsIsADanglingLink",
     [](const fs::path &dir) { fs::create_symlink(dir / "gone", dir / "records"); }},
    {"WorkingFolderReadOnly",
     [](const fs::path &dir) {
       fs::permissions(dir,
                       fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                       fs::perm_options::remove);
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RecordsFolderFault, ::testing::ValuesIn(folder_fault_rows),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- Files finished in the background ------------------------------------------

// Stop hands the files over and returns: the dot goes out while both files
// are still being finished (side by side: both wait at the gate at once),
// ticks go on, and a new recording takes the next numbers, since the files
// being finished stand in records under their names.
TEST(FinishInBackground, StopDoesNotWaitAndTheNextRecordingTakesTheNextNumbers) {
  AppHarness h(false);
  FinishGate gate;
  h.platform().make_writer = gate.writer_factory();
  h.make_app();
  ScriptedCapture *first = h.add_camera(large);
  ScriptedCapture *second = h.add_camera(small);
  const fs::path records = h.workdir().records();
  h.click("btn_record");
  run_ticks(h, {first, second}, {band0, band1}, 1.0, 20);
  h.click("btn_stop");
  EXPECT_FALSE(h.app().is_recording());
  EXPECT_EQ(indicator(h).item_count(), 0u);
  ASSERT_TRUE(gate.wait_for_waiting(2));
  EXPECT_EQ(h.app().files_finishing(), 2u);

  h.click("btn_record");
  EXPECT_TRUE(h.app().is_recording());
  run_ticks(h, {first, second}, {band0, band1}, 0.5, 20);
  h.click("btn_stop");
  EXPECT_EQ(h.app().files_finishing(), 4u);
  EXPECT_EQ(names_in(records), (std::set<std::string>{"cam1record1.mp4", "cam2record2.mp4",
                                                      "cam1record3.mp4", "cam2record3.mp4"}));
  gate.open();
  h.app().wait_for_files();
  EXPECT_FALSE(gate.opened_by_itself()) << "something waited for a finish";
  EXPECT_EQ(h.app().files_finishing(), 0u);
  expect_file(records / "cam1record1.mp4", large, 20, band0);
  expect_file(records / "cam2record2.mp4", small, 20, band1);
  expect_file(records / "cam1record3.mp4", large, 10, band0);
  expect_file(records / "cam2record3.mp4", small, 10, band1);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

// A file that got no frame is removed by its finish, and its folder sync
// may take long on a slow disk: the next start waits for none of it. Its
// names are chosen as if that file had gone; a name whose file still
// stands is taken, so the exclusive create moves on to the next number.
TEST(FinishInBackground, FileWithoutAFrameBeingRemovedDelaysNoStart) {
  AppHarness h(false);
  FinishGate gate;
  h.platform().make_writer = gate.writer_factory();
  h.make_app();
  ScriptedCapture *first = h.add_camera(large);
  ScriptedCapture *second = h.add_camera(small);
  const fs::path records = h.workdir().records();
  h.click("btn_record");
  h.click("btn_stop");
  ASSERT_TRUE(gate.wait_for_waiting(2));

  h.click("btn_record");
  EXPECT_TRUE(h.app().is_recording());
  EXPECT_EQ(names_in(records), (std::set<std::string>{"cam1record1.mp4", "cam2record2.mp4",
                                                      "cam1record2.mp4", "cam2record3.mp4"}));
  run_ticks(h, {first, second}, {band0, band1}, 0.5, 20);
  h.click("btn_stop");
  gate.open();
  h.app().wait_for_files();
  EXPECT_FALSE(gate.opened_by_itself()) << "a start waited for a finish";
  EXPECT_EQ(names_in(records), (std::set<std::string>{"cam1record2.mp4", "cam2record3.mp4"}));
  expect_file(records / "cam1record2.mp4", large, 10, band0);
  expect_file(records / "cam2record3.mp4", small, 10, band1);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

struct FinishFailureRow {
  const char *label;
  FinishGate::Finish finish;
};

void PrintTo(const FinishFailureRow &row, std::ostream *out) { *out << row.label; }

class FinishFailure : public ::testing::TestWithParam<FinishFailureRow> {
protected:
  // Records a second through the gated writer and presses STOP: the file's
  // finish then waits at the gate.
  ScriptedCapture *record_then_stop(AppHarness &h, FinishGate &gate) {
    h.platform().make_writer = gate.writer_factory(GetParam().finish);
    h.make_app();
    ScriptedCapture *camera = h.add_camera(small);
    h.click("btn_record");
    run_ticks(h, {camera}, {band0}, 1.0, 20);
    h.click("btn_stop");
    EXPECT_TRUE(gate.wait_for_waiting(1));
    return camera;
  }
};

// A write error found only while finishing, or a finish that throws on the
// writer's thread: the file's one line comes from the tick, once.
TEST_P(FinishFailure, IsReportedOnceAsTheWriteFailure) {
  AppHarness h(false);
  FinishGate gate;
  ScriptedCapture *camera = record_then_stop(h, gate);
  ASSERT_FALSE(HasFailure());
  h.tick();
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});

  gate.open();
  std::vector<std::string> lines;
  ASSERT_TRUE(tick_until(h, {camera}, {band0}, [&] {
    for (std::string &line : h.take_lines())
      lines.push_back(std::move(line));
    return h.app().files_finishing() == 0;
  }));
  EXPECT_EQ(lines,
            std::vector<std::string>{"Error: Could not write video file records/record1.mp4"});
  run_ticks(h, {camera}, {band0}, 0.5, 20);
  h.app().wait_for_files();
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
  // What the writer had saved stays.
  expect_file(h.workdir().records() / "record1.mp4", small, 20, band0);
}

// The finish's notice alone brings the line: no tick runs between the stop
// and the line, and a tick afterwards adds nothing.
TEST_P(FinishFailure, IsReportedByTheFinishNoticeWithoutATick) {
  AppHarness h(false);
  FinishGate gate;
  record_then_stop(h, gate);
  ASSERT_FALSE(HasFailure());
  gate.open();
  EXPECT_TRUE(QTest::qWaitFor([&] { return h.app().files_finishing() == 0; }, 10000))
      << "the finish's notice did not reach the event loop";
  EXPECT_EQ(h.take_lines(),
            std::vector<std::string>{"Error: Could not write video file records/record1.mp4"});
  h.tick();
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
}

const FinishFailureRow finish_failure_rows[] = {
    {"WriteErrorAtTheFinish", FinishGate::Finish::fails},
    {"FinishThrows", FinishGate::Finish::throws},
};

INSTANTIATE_TEST_SUITE_P(Cases, FinishFailure, ::testing::ValuesIn(finish_failure_rows),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- Opening the folder ---------------------------------------------------------

TEST(OpenFolder, ReportsAMissingFolderOrADesktopThatFailsAndOpensAnExistingOne) {
  AppHarness h;
  h.click("btn_open_folder");
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Folder not found: records"});
  EXPECT_TRUE(h.opened_folders().empty());
  EXPECT_FALSE(fs::exists(h.workdir().records()));

  h.click("btn_record");
  h.click("btn_stop");
  // The press returns before the desktop has answered, and says nothing yet.
  h.click("btn_open_folder");
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
  h.click("btn_record");
  EXPECT_TRUE(h.app().is_recording()) << "the window goes on while the opener runs";
  h.click("btn_stop");
  h.answer_folder_opens(false);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Error: Could not open folder records"});

  h.click("btn_open_folder");
  h.answer_folder_opens(true);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
  ASSERT_EQ(h.opened_folders().size(), 2u);
  EXPECT_EQ(fs::path(h.opened_folders().front().toStdString()), h.workdir().path() / "records");
}

// What the file manager is given: where the files are. A link at the name
// (the launcher's, into the videos folder) is read once, by the program.
struct ShownFolderRow {
  const char *name;
  const char *link;  // what "records" is a link to; nullptr: a folder
  const char *shown; // relative to the working folder
};

const ShownFolderRow shown_folder_rows[] = {
    {"folder", nullptr, "records"},
    {"absolute_link", "@/videos/Orvanta/records", "videos/Orvanta/records"},
    {"relative_link", "videos/Orvanta/records", "videos/Orvanta/records"},
    {"relative_link_upwards", "videos/../videos/Orvanta/records/", "videos/Orvanta/records"},
    // Followed once: a link to a link gives the first link's target.
    {"link_to_a_link", "@/shortcut", "shortcut"},
};

class ShownFolder : public ::testing::TestWithParam<ShownFolderRow> {};

TEST_P(ShownFolder, OpenerIsGivenWhereTheFilesAre) {
  const ShownFolderRow &row = GetParam();
  AppHarness h;
  const fs::path work = h.workdir().path();
  fs::create_directories(work / "videos/Orvanta/records");
  fs::create_directory_symlink(work / "videos/Orvanta/records", work / "shortcut");
  if (row.link == nullptr) {
    fs::create_directory(work / "records");
  } else {
    std::string target = row.link;
    if (target[0] == '@')
      target = work.string() + target.substr(1);
    fs::create_directory_symlink(target, work / "records");
  }
  h.click("btn_open_folder");
  h.answer_folder_opens(true);
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
  ASSERT_EQ(h.opened_folders().size(), 1u);
  EXPECT_EQ(fs::path(h.opened_folders().front().toStdString()), work / row.shown);
}

INSTANTIATE_TEST_SUITE_P(Links, ShownFolder, ::testing::ValuesIn(shown_folder_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// A link that leads nowhere (the videos disk not plugged in) is no folder:
// the not-found line, and the opener is not asked.
TEST(OpenFolder, LinkThatLeadsNowhereIsNotFound) {
  AppHarness h;
  fs::create_directory_symlink("/nonexistent/disk/Videos/Orvanta/records",
                               h.workdir().path() / "records");
  h.click("btn_open_folder");
  EXPECT_EQ(h.take_lines(), std::vector<std::string>{"Folder not found: records"});
  EXPECT_TRUE(h.opened_folders().empty());
}

} // namespace
