// SPDX-License-Identifier: GPL-3.0-or-later
#include "devsupport/CvFrameWriter.h"
#include "devsupport/ForwardingEncoder.h"
#include "recording/FramePacer.h"
#include "recording/Mp4FragmentWriter.h"
#include "recording/RecordingFile.h"
#include "support/TestWorkdir.h"
#include "support/UnopenableWriter.h"
#include "support/VideoProbe.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>

namespace {

const int mp4v = cv::VideoWriter::fourcc('m', 'p', '4', 'v');
const cv::Size frame_size{160, 120};

// Frames that differ from each other everywhere: a gradient that shifts and
// a box that moves.
cv::Mat synthetic_frame(int index) {
  cv::Mat frame(frame_size, CV_8UC3);
  for (int y = 0; y < frame.rows; ++y) {
    for (int x = 0; x < frame.cols; ++x)
      frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((x + 5 * index) % 256),
                                            static_cast<uchar>((y * 2 + 3 * index) % 256),
                                            static_cast<uchar>((x + y + 7 * index) % 256));
  }
  cv::rectangle(frame, cv::Rect(4 * index % 120, 30, 30, 40), cv::Scalar(255, 255, 255),
                cv::FILLED);
  return frame;
}

int copies_of(int index) { return index % 7 == 3 ? 3 : 1; }
// Extra copies of frame `index` asked for with repeat() after its write.
int repeats_after(int index) { return index % 5 == 4 ? 2 : 0; }

// Writes the sequence through one buffer that the caller overwrites as soon
// as write() returns, as the tick does with its read buffer.
template <typename Writer> void write_sequence(Writer &writer, int frames) {
  cv::Mat buffer;
  for (int i = 0; i < frames; ++i) {
    synthetic_frame(i).copyTo(buffer);
    writer.write(buffer, copies_of(i));
    buffer.setTo(cv::Scalar::all(0));
    if (repeats_after(i) > 0)
      writer.repeat(repeats_after(i));
  }
}

enum class Encoder { opencv, ours };

void PrintTo(Encoder encoder, std::ostream *out) {
  *out << (encoder == Encoder::opencv ? "OpenCV's VideoWriter" : "Mp4FragmentWriter");
}

// Ours syncs beside the encoding when it has a thread of its own, as the
// program's files do.
std::unique_ptr<FileEncoder> make_encoder(Encoder encoder, RecordingFile::Encoding encoding) {
  if (encoder == Encoder::opencv)
    return std::make_unique<CvFrameWriter>();
  if (encoding == RecordingFile::Encoding::own_thread)
    return std::make_unique<Mp4FragmentWriter>(Mp4FragmentWriter::Syncing::beside_encoding);
  return std::make_unique<Mp4FragmentWriter>();
}

class AsyncWriterFile : public ::testing::TestWithParam<Encoder> {};

TEST_P(AsyncWriterFile, FileDecodesToTheSameFramesAsSynchronousWriting) {
  TestWorkdir dir;
  const int frames = 24;
  const std::string sync_path = (dir.path() / "sync.mp4").string();
  const std::string async_path = (dir.path() / "async.mp4").string();
  {
    const std::unique_ptr<FileEncoder> writer =
        make_encoder(GetParam(), RecordingFile::Encoding::same_thread);
    ASSERT_EQ(writer->open(sync_path, mp4v, 20.0, frame_size), FileEncoder::OpenResult::opened);
    write_sequence(*writer, frames);
    writer->finish();
  }
  RecordingFile writer(make_encoder(GetParam(), RecordingFile::Encoding::own_thread),
                       RecordingFile::Encoding::own_thread, 2);
  ASSERT_EQ(writer.open(async_path, mp4v, 20.0, frame_size), FileEncoder::OpenResult::opened);
  write_sequence(writer, frames);
  writer.finish();

  const std::vector<cv::Mat> expected = decode_all(sync_path);
  const std::vector<cv::Mat> actual = decode_all(async_path);
  int total_copies = 0;
  for (int i = 0; i < frames; ++i)
    total_copies += copies_of(i) + repeats_after(i);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(total_copies));
  ASSERT_EQ(actual.size(), expected.size());
  std::size_t k = 0;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < copies_of(i) + repeats_after(i); ++c, ++k) {
      EXPECT_EQ(cv::norm(actual[k], expected[k], cv::NORM_INF), 0) << "frame " << k;
      // Both hold the input, not some frame the encoders agree on.
      EXPECT_GT(cv::PSNR(actual[k], synthetic_frame(i)), 25) << "frame " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, AsyncWriterFile,
                         ::testing::Values(Encoder::opencv, Encoder::ours), [](const auto &info) {
                           return info.param == Encoder::opencv ? std::string("OpenCV")
                                                                : std::string("Ours");
                         });

// Encodes nothing, slowly, and notes what reached it and when it was
// released.
struct SlowLog {
  std::mutex mutex;
  std::vector<int> numbers; // first pixel of each frame, in arrival order
  int copies = 0;
  std::vector<int> repeats; // copies of each repeat() that reached the encoder
  std::vector<int> slots;   // the file it stands for: one number per frame slot
  bool released = false;
  std::size_t frames_at_release = 0;

  std::size_t written() {
    std::lock_guard lock(mutex);
    return numbers.size();
  }
};

class SlowWriter : public FileEncoder {
public:
  explicit SlowWriter(SlowLog &log) : log_(log) {}
  OpenResult create(const std::string &, int, double, cv::Size) override {
    return OpenResult::opened;
  }
  void write(const cv::Mat &frame, int copies) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    std::lock_guard lock(log_.mutex);
    log_.numbers.push_back(frame.at<cv::Vec3b>(0, 0)[0]);
    log_.copies += copies;
    log_.slots.insert(log_.slots.end(), copies, log_.numbers.back());
  }
  void repeat(int copies) override {
    std::lock_guard lock(log_.mutex);
    log_.repeats.push_back(copies);
    if (!log_.numbers.empty())
      log_.slots.insert(log_.slots.end(), copies, log_.numbers.back());
  }
  void finish() override {
    std::lock_guard lock(log_.mutex);
    log_.released = true;
    log_.frames_at_release = log_.numbers.size();
  }

private:
  SlowLog &log_;
};

enum class Ending { release, destroy };

void PrintTo(Ending ending, std::ostream *out) {
  *out << (ending == Ending::release ? "release" : "destroy");
}

class AsyncWriterEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(AsyncWriterEnding, WaitsWhenFullAndFinishesEveryQueuedFrame) {
  SlowLog log;
  constexpr std::size_t bound = 2;
  constexpr int frames = 10;
  auto writer = std::make_unique<RecordingFile>(std::make_unique<SlowWriter>(log),
                                                RecordingFile::Encoding::own_thread, bound);
  ASSERT_EQ(writer->open("unused.mp4", mp4v, 20.0, frame_size), FileEncoder::OpenResult::opened);
  cv::Mat buffer(frame_size, CV_8UC3);
  int copies = 0;
  std::vector<int> slots;
  for (int i = 0; i < frames; ++i) {
    buffer.setTo(cv::Scalar::all(i * 10));
    writer->write(buffer, 1 + i % 2);
    copies += 1 + i % 2;
    slots.insert(slots.end(), 1 + i % 2, i * 10);
    // No more than `bound` frames are ever waiting: write() held on until the
    // encoder caught up, rather than queue without limit or drop one.
    EXPECT_GE(log.written() + bound, static_cast<std::size_t>(i + 1)) << "after frame " << i;
    if (i % 3 == 2) {
      // A repeat waits in the queue like a frame, without pixels.
      writer->repeat(2);
      slots.insert(slots.end(), 2, i * 10);
    }
  }
  if (GetParam() == Ending::release)
    writer->finish();
  else
    writer.reset();

  std::lock_guard lock(log.mutex);
  EXPECT_TRUE(log.released);
  EXPECT_EQ(log.frames_at_release, static_cast<std::size_t>(frames));
  int repeated = 0;
  for (int r : log.repeats)
    repeated += r;
  EXPECT_EQ(log.copies + repeated, copies + 2 * (frames / 3));
  EXPECT_EQ(log.slots, slots);
  std::vector<int> expected;
  for (int i = 0; i < frames; ++i)
    expected.push_back(i * 10);
  EXPECT_EQ(log.numbers, expected);
}

INSTANTIATE_TEST_SUITE_P(Endings, AsyncWriterEnding,
                         ::testing::Values(Ending::release, Ending::destroy), [](const auto &info) {
                           return info.param == Ending::release ? std::string("Release")
                                                                : std::string("Destroy");
                         });

// An encoder that fails at its third frame, as on a full disk, and counts
// what still reaches it.
struct FailingLog {
  std::atomic<int> writes{0};
  std::atomic<int> repeats{0};
  std::atomic<bool> released{false};
};

class FailingWriter : public FileEncoder {
public:
  static constexpr int fails_at = 3;
  explicit FailingWriter(FailingLog &log) : log_(log) {}
  OpenResult create(const std::string &, int, double, cv::Size) override {
    return OpenResult::opened;
  }
  // The failure is recorded before the write is counted: the test waits on
  // the count and then expects to see the failure.
  void write(const cv::Mat &, int) override {
    if (log_.writes + 1 >= fails_at)
      failure().record({"unused.mp4", "disk full"});
    ++log_.writes;
  }
  void repeat(int) override { ++log_.repeats; }
  void finish() override { log_.released = true; }

private:
  FailingLog &log_;
};

TEST(AsyncFrameWriter, ReportsTheEncodersFailureAndStopsFeedingIt) {
  FailingLog log;
  RecordingFile writer(std::make_unique<FailingWriter>(log), RecordingFile::Encoding::own_thread,
                       2);
  ASSERT_EQ(writer.open("unused.mp4", mp4v, 20.0, frame_size), FileEncoder::OpenResult::opened);
  const cv::Mat frame(frame_size, CV_8UC3, cv::Scalar::all(0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int i = 0; i < FailingWriter::fails_at; ++i) {
    EXPECT_FALSE(writer.failed()) << "before frame " << i;
    writer.write(frame, 1);
    while (log.writes <= i && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  EXPECT_TRUE(writer.failed());
  for (int i = 0; i < 5; ++i) {
    writer.write(frame, 1);
    writer.repeat(1);
  }
  writer.finish();
  EXPECT_TRUE(writer.failed());
  EXPECT_TRUE(log.released);
  EXPECT_EQ(log.writes, FailingWriter::fails_at);
  EXPECT_EQ(log.repeats, 0);
}

TEST(AsyncFrameWriter, EncoderThatDoesNotOpenLeavesANoOpWriter) {
  RecordingFile writer(std::make_unique<UnopenableWriter>(), RecordingFile::Encoding::own_thread,
                       2);
  EXPECT_EQ(writer.open("unused.mp4", mp4v, 20.0, frame_size), FileEncoder::OpenResult::failed);
  EXPECT_FALSE(writer.is_opened());
  writer.write(cv::Mat(frame_size, CV_8UC3, cv::Scalar::all(0)), 1);
  writer.finish();
}

// Our encoder whose start (the encoder, the header, everything after the
// file's creation) waits at a gate the test opens: the caller of open()
// must not wait for it. The gate opens by itself after a minute, so a
// caller that does wait fails the test instead of hanging it.
class HeldStart final : public ForwardingEncoder<Mp4FragmentWriter> {
public:
  enum class Start { normal, fails };
  explicit HeldStart(Start start)
      : ForwardingEncoder(
            std::make_unique<Mp4FragmentWriter>(Mp4FragmentWriter::Syncing::beside_encoding)),
        start_(start) {}

  bool start() override {
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::minutes(1), [this] { return open_; }))
        opened_by_itself_ = true;
    }
    if (start_ == Start::fails) {
      inner().finish(); // as a start that failed leaves it: no file
      failure().record({inner().path(), "I/O error"});
      return false;
    }
    return inner().start();
  }

  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool opened_by_itself() {
    std::lock_guard lock(mutex_);
    return opened_by_itself_;
  }

private:
  Start start_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool opened_by_itself_ = false;
};

// open() returns once the file is created (the name is decided): the rest
// of the opening, disk syncs included, happens on the worker while frames
// queue. A start that fails there is a failed file, its file gone.
TEST(AsyncFrameWriter, OpenWaitsForTheFileAloneNotForItsStart) {
  for (const HeldStart::Start start : {HeldStart::Start::normal, HeldStart::Start::fails}) {
    SCOPED_TRACE(start == HeldStart::Start::normal ? "start succeeds" : "start fails");
    TestWorkdir dir;
    const std::string path = (dir.path() / "record1.mp4").string();
    auto encoder = std::make_unique<HeldStart>(start);
    HeldStart &held = *encoder;
    RecordingFile writer(std::move(encoder));
    ASSERT_EQ(writer.open(path, mp4v, 20.0, frame_size), FileEncoder::OpenResult::opened);
    EXPECT_TRUE(std::filesystem::exists(path)) << "the name is taken as open() returns";
    EXPECT_EQ(writer.open(path, mp4v, 20.0, frame_size), FileEncoder::OpenResult::failed);
    for (int i = 0; i < 3; ++i)
      writer.write(synthetic_frame(i), 1);
    held.open_gate();
    writer.finish();
    EXPECT_FALSE(held.opened_by_itself()) << "open() waited for the start";
    if (start == HeldStart::Start::normal) {
      EXPECT_FALSE(writer.failed());
      EXPECT_EQ(probe_video(path).frames, 3);
    } else {
      EXPECT_TRUE(writer.failed());
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

// An encoder that throws at one stage of its work, with a standard exception
// or anything else, and counts what reached it.
enum class Stage { open, write, finish };

struct ThrowLog {
  std::atomic<int> writes{0};
  std::atomic<bool> released{false};
};

class ThrowingEncoder : public FileEncoder {
public:
  ThrowingEncoder(ThrowLog &log, Stage stage) : log_(log), stage_(stage) {}
  OpenResult create(const std::string &, int, double, cv::Size) override {
    if (stage_ == Stage::open)
      throw std::runtime_error("no encoder");
    return OpenResult::opened;
  }
  void write(const cv::Mat &, int) override {
    // Not a std::exception: nothing may get past the worker either way.
    if (stage_ == Stage::write && ++log_.writes == 1)
      throw 42;
    if (stage_ != Stage::write)
      ++log_.writes;
  }
  void repeat(int) override {}
  void finish() override {
    log_.released = true;
    if (stage_ == Stage::finish)
      throw std::runtime_error("the disk went away");
  }

private:
  ThrowLog &log_;
  Stage stage_;
};

struct ThrowRow {
  const char *label;
  Stage stage;
  FileEncoder::OpenResult opened;
  bool file_failed; // after the finish
  int writes;       // frames that reached the encoder, the one that threw included
};

void PrintTo(const ThrowRow &row, std::ostream *out) { *out << row.label; }

class WorkerException : public ::testing::TestWithParam<ThrowRow> {};

// An exception on the worker thread would end the process with every file
// in it; it becomes a failure of that one file instead.
TEST_P(WorkerException, BecomesAFailureOfThatFileAlone) {
  const ThrowRow &row = GetParam();
  ThrowLog log;
  RecordingFile writer(std::make_unique<ThrowingEncoder>(log, row.stage),
                       RecordingFile::Encoding::own_thread, 2);
  EXPECT_EQ(writer.open("unused.mp4", mp4v, 20.0, frame_size), row.opened);
  EXPECT_EQ(writer.is_opened(), row.opened == FileEncoder::OpenResult::opened);
  const cv::Mat frame(frame_size, CV_8UC3, cv::Scalar::all(0));
  for (int i = 0; i < 3; ++i)
    writer.write(frame, 1);
  writer.begin_finish();
  writer.finish();
  EXPECT_FALSE(writer.finishing());
  EXPECT_EQ(writer.failed(), row.file_failed);
  EXPECT_EQ(log.writes, row.writes);
  EXPECT_EQ(log.released, row.stage != Stage::open);
}

const ThrowRow throw_rows[] = {
    {"OpenThrows", Stage::open, FileEncoder::OpenResult::failed, false, 0},
    {"WriteThrowsNonStandard", Stage::write, FileEncoder::OpenResult::opened, false, 3},
    {"FinishThrows", Stage::finish, FileEncoder::OpenResult::opened, true, 3},
};

INSTANTIATE_TEST_SUITE_P(Stages, WorkerException, ::testing::ValuesIn(throw_rows),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- Pacing by the clock ----------------------------------------------------------

struct PacerCall {
  double now_s;
  long long frames_due;
};

struct PacerRow {
  const char *label;
  double start_s;
  std::vector<PacerCall> calls;
};

void PrintTo(const PacerRow &row, std::ostream *out) { *out << row.label; }

class FramePacerTable : public ::testing::TestWithParam<PacerRow> {};

TEST_P(FramePacerTable, FramesDueFollowTheClock) {
  FramePacer pacer(GetParam().start_s, 20.0);
  for (std::size_t i = 0; i < GetParam().calls.size(); ++i) {
    const PacerCall &call = GetParam().calls[i];
    EXPECT_EQ(pacer.frames_due(call.now_s), call.frames_due)
        << "call " << i << " at " << call.now_s - GetParam().start_s << " s";
  }
}

constexpr double epoch_s = 1'700'000'000.0;

// Ticks at exactly 20 per second on a wall-clock-sized time: every one of
// them lands on a slot, and each must write exactly one frame.
std::vector<PacerCall> ticks_on_every_slot() {
  std::vector<PacerCall> calls;
  for (int k = 0; k < 200; ++k)
    calls.push_back({epoch_s + k * 0.05, 1});
  return calls;
}

const std::vector<PacerRow> pacer_rows = {
    {"FirstCallAtStart", 100.0, {{100.0, 1}}},
    {"BeforeStartNothing", 100.0, {{99.9, 0}, {100.0, 1}}},
    {"TickAheadWritesNothing", 100.0, {{100.0, 1}, {100.01, 0}, {100.04, 0}, {100.05, 1}}},
    {"LagOfAQuarterSecond", 100.0, {{100.0, 1}, {100.25, 5}}},
    {"JustBeforeAndOnASlot", 100.0, {{100.0, 1}, {100.0499, 0}, {100.05, 1}, {100.0999, 0}}},
    {"SlotsAtEpochTime", epoch_s, ticks_on_every_slot()},
    {"SmallStepBackWaitsForTheTimeline",
     100.0,
     {{100.0, 1}, {100.5, 10}, {100.2, 0}, {100.5, 0}, {100.55, 1}}},
    {"JumpBackGoesOnFromThere",
     100.0,
     {{100.0, 1}, {101.0, 20}, {96.0, 1}, {96.05, 1}, {96.1, 1}, {96.35, 5}}},
    // Every slot of a long gap is due: the file keeps the recording's length.
    {"HourLongGapIsDueWhole", 100.0, {{100.0, 1}, {100.0 + 3600.0, 72000}, {100.0 + 3600.05, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Clock, FramePacerTable, ::testing::ValuesIn(pacer_rows),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
