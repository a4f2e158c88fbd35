// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/FramePacer.h"
#include "recording/Mp4FragmentWriter.h"
#include "recording/RecordingFile.h"
#include "support/Mp4File.h"
#include "support/TestWorkdir.h"
#include "support/VideoProbe.h"

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Frames per second of the paced files, so slot k stands for the start plus k / 20 s and slots lie
// 0.05 s apart. The slot counts and lists expected by the pacing tests below are worked out for
// this value and change with it.
constexpr double rate = 20.0;

// ---- The pacer's split at a frame's arrival ---------------------------------

struct SplitCall {
  double arrival_s;
  double now_s;
  // Slots due since the last call whose moment lies before the arrival; they still belong to the
  // previous frame.
  long long before;
  // Slots due from the arrival up to now, which belong to the new frame. A slot exactly on the
  // arrival counts here.
  long long from;
};

struct SplitRow {
  const char *label;
  // Given in order to one pacer, so each expected split depends on the slots that earlier calls
  // already took.
  std::vector<SplitCall> calls;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failing row would be shown as raw bytes.
void PrintTo(const SplitRow &row, std::ostream *out) { *out << row.label; }

class PacerSplit : public ::testing::TestWithParam<SplitRow> {};

TEST_P(PacerSplit, SlotsBeforeTheArrivalAndFromIt) {
  // The start is not zero, so a row can place an arrival before it, and a count taken from zero
  // instead of from the start would fail.
  FramePacer pacer(100.0, rate);
  for (std::size_t i = 0; i < GetParam().calls.size(); ++i) {
    const SplitCall &call = GetParam().calls[i];
    const FramePacer::Split split = pacer.frames_due(call.arrival_s, call.now_s);
    EXPECT_EQ(split.before, call.before) << "call " << i;
    EXPECT_EQ(split.from, call.from) << "call " << i;
  }
}

const std::vector<SplitRow> split_rows = {
    {"ArrivedBeforeTheStart", {{99.5, 100.0, 0, 1}}},
    {"TakenAtOnce", {{100.0, 100.0, 0, 1}, {100.05, 100.05, 0, 1}}},
    {"SlotOnTheArrivalShowsTheNewFrame", {{100.0, 100.0, 0, 1}, {100.1, 100.12, 1, 1}}},
    {"TakenLate", {{100.0, 100.0, 0, 1}, {100.12, 100.26, 2, 3}}},
    {"BetweenSlotsNothingDue", {{100.0, 100.0, 0, 1}, {100.02, 100.03, 0, 0}}},
    {"ArrivalAfterNowCountsAsNow", {{100.0, 100.0, 0, 1}, {100.5, 100.1, 1, 1}}},
    {"AfterALongGap", {{100.0, 100.0, 0, 1}, {700.0, 700.0, 11999, 1}}},
    {"ClockBackByMinutes", {{100.0, 100.0, 0, 1}, {101.0, 101.0, 19, 1}, {-50.0, -50.0, 0, 1}}},
};

// The label becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Arrivals, PacerSplit, ::testing::ValuesIn(split_rows),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- What a paced file shows ------------------------------------------------

// Writes nothing; notes which frame each slot of the file would show (the
// first pixel identifies the frame) and how it got there.
class SlotLog final : public FileEncoder {
public:
  OpenResult create(const std::string &, int, double, cv::Size) override {
    return OpenResult::opened;
  }
  // With zero copies no slot is added, but the frame still becomes the one that later repeats
  // show. A negative count would turn into a huge size in the cast.
  void write(const cv::Mat &frame, int copies) override {
    last_ = frame.at<uchar>(0, 0);
    slots.insert(slots.end(), static_cast<std::size_t>(copies), last_);
    ++writes;
    largest_call = std::max(largest_call, copies);
  }
  void repeat(int copies) override {
    // Before any write there is no frame to repeat, so the call adds no slots and is not counted.
    if (last_ < 0)
      return;
    slots.insert(slots.end(), static_cast<std::size_t>(copies), last_);
    ++repeats;
    largest_call = std::max(largest_call, copies);
  }
  void finish() override {}

  std::vector<int> slots;
  int writes = 0;
  int repeats = 0;
  // Most slots requested by a single write or repeat; it exposes a burst that the slot list alone
  // would hide.
  int largest_call = 0;

private:
  // Pixel values are 0 to 255, so -1 can't be mistaken for a frame.
  int last_ = -1;
};

// A frame given to the writer (number, arrival, now), or a tick without one
// (number 0, at `now`).
struct Give {
  int number;
  double arrival_s;
  double now_s;
};

struct SlotRow {
  const char *label;
  std::vector<Give> gives;
  std::vector<int> slots; // the frame each slot shows
};

void PrintTo(const SlotRow &row, std::ostream *out) { *out << row.label; }

// The number is stored as an 8-bit pixel, so it must stay within 1 to 255: larger values saturate,
// and 0 is taken for a tick without a frame.
cv::Mat numbered(int number) { return cv::Mat(4, 4, CV_8UC1, cv::Scalar(number)); }

std::vector<int> repeated(int number, int count) {
  return std::vector<int>(static_cast<std::size_t>(count), number);
}

std::vector<int> join(std::vector<std::vector<int>> parts) {
  std::vector<int> all;
  for (auto &part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Ticks every 20 ms without a frame, from `from_s` up to `to_s`.
std::vector<Give> quiet_ticks(double from_s, double to_s) {
  std::vector<Give> gives;
  // The margin absorbs rounding in the repeated addition, which could otherwise let in an extra
  // tick at the end time itself. From 0.02 to 1.0 this gives 49 ticks, the last near 0.98.
  for (double t = from_s; t < to_s - 1e-9; t += 0.02)
    gives.push_back({0, t, t});
  return gives;
}

std::vector<Give> then(std::vector<Give> first, const std::vector<Give> &second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The log as a file paced from time 0, encoding on the caller's thread.
std::unique_ptr<RecordingFile> paced_file(std::unique_ptr<SlotLog> log) {
  auto file = std::make_unique<RecordingFile>(std::move(log), RecordingFile::Encoding::same_thread);
  // The log's create touches no disk, so the path is never made.
  EXPECT_EQ(file->open("unused.mp4", 0, rate, {4, 4}), RecordingFile::OpenResult::opened);
  file->pace_from(0.0);
  return file;
}

class PacedSlots : public ::testing::TestWithParam<SlotRow> {};

TEST_P(PacedSlots, EachSlotShowsTheNewestFrameThatHadArrived) {
  auto log = std::make_unique<SlotLog>();
  // Taken before the log is moved into the file, which then owns it; the reference stays valid
  // only as long as the file lives.
  SlotLog &slots = *log;
  const std::unique_ptr<RecordingFile> file = paced_file(std::move(log));
  RecordingFile &writer = *file;
  for (const Give &give : GetParam().gives) {
    if (give.number == 0)
      writer.keep_on_clock(give.now_s);
    else
      writer.write(numbered(give.number), give.arrival_s, give.now_s);
  }
  // Read without finishing or waiting, which works because the file encodes on this thread.
  EXPECT_EQ(slots.slots, GetParam().slots);
}

const std::vector<SlotRow> slot_rows = {
    {"EveryTickOnASlot", {{1, 0.0, 0.0}, {2, 0.05, 0.05}, {3, 0.1, 0.1}}, {1, 2, 3}},
    {"GapFilledWithTheFrameBefore",
     then(then({{1, 0.0, 0.0}}, quiet_ticks(0.02, 1.0)), {{2, 1.0, 1.01}}),
     join({repeated(1, 20), {2}})},
    {"GapSeenOnlyWhenTheNextFrameComes",
     {{1, 0.0, 0.0}, {2, 1.0, 1.01}},
     join({repeated(1, 20), {2}})},
    // A 10 fps camera: frame 2 arrives between slots and shows at the next.
    {"FrameBetweenSlotsShowsAtTheNextSlot",
     {{1, 0.0, 0.0}, {0, 0.1, 0.1}, {2, 0.12, 0.125}, {0, 0.15, 0.155}, {3, 0.22, 0.23}},
     {1, 1, 1, 2, 2}},
    {"NewestOfTwoBetweenSlotsWins",
     {{1, 0.0, 0.0}, {2, 0.01, 0.012}, {3, 0.03, 0.035}, {0, 0.05, 0.05}},
     {1, 3}},
    {"TakenLateSplitsAtTheArrival", {{1, 0.0, 0.0}, {2, 0.12, 0.26}}, {1, 1, 1, 2, 2, 2}},
    {"FirstFrameStandsForTheStart", then(quiet_ticks(0.0, 0.2), {{1, 0.2, 0.2}, {2, 0.25, 0.25}}),
     join({repeated(1, 5), {2}})},
    {"ClockBackDoesNotBurstOrStall",
     {{1, 10.0, 10.0}, {0, 5.0, 5.0}, {2, 5.05, 5.05}},
     join({repeated(1, 202), {2}})},
};

INSTANTIATE_TEST_SUITE_P(Sequences, PacedSlots, ::testing::ValuesIn(slot_rows),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(PacedWriter, LongGapIsFilledAsTimePassesWithoutCopyingPixels) {
  auto log = std::make_unique<SlotLog>();
  SlotLog &slots = *log;
  const std::unique_ptr<RecordingFile> file = paced_file(std::move(log));
  RecordingFile &writer = *file;
  writer.write(numbered(1), 0.0, 0.0);
  // Ten minutes without a frame, ticked a hundred times a second.
  for (int tick = 1; tick < 60'000; ++tick)
    writer.keep_on_clock(tick * 0.01);
  writer.write(numbered(2), 600.0, 600.0);
  // Slots 0 to 11999 cover the moments before 600 s and show frame 1; slot 12000 falls on frame
  // 2's arrival.
  EXPECT_EQ(slots.slots, join({repeated(1, 12'000), {2}}));
  // Ticks come every 0.01 s and slots every 0.05 s, so no call should find more than one slot due.
  EXPECT_EQ(slots.largest_call, 1) << "no burst";
  EXPECT_EQ(slots.writes, 2) << "the gap repeats the frame already given";
}

// ---- A gap in a real file ---------------------------------------------------

enum class WriterKind { same_thread, background };

void PrintTo(WriterKind kind, std::ostream *out) {
  *out << (kind == WriterKind::same_thread ? "same thread" : "background");
}

// The four-character code of the program's files.
const int mp4v = cv::VideoWriter::fourcc('m', 'p', '4', 'v');

class GapInFile : public ::testing::TestWithParam<WriterKind> {};

TEST_P(GapInFile, DecodesAsTheFrameBeforeTheGap) {
  TestWorkdir dir;
  const std::string path = (dir.path() / "gap.mp4").string();
  const cv::Size size{160, 120};
  const cv::Scalar before(40, 40, 220), after(220, 60, 30); // red, then blue (BGR)
  std::unique_ptr<RecordingFile> encoder =
      make_mp4_file(GetParam() == WriterKind::background ? RecordingFile::Encoding::own_thread
                                                         : RecordingFile::Encoding::same_thread);
  ASSERT_EQ(encoder->open(path, mp4v, rate, size), FileEncoder::OpenResult::opened);
  RecordingFile &writer = *encoder;
  writer.pace_from(0.0);

  cv::Mat frame(size, CV_8UC3, before);
  writer.write(frame, 0.0, 0.0);
  // The caller's buffer moves on at once, as the tick's does.
  frame.setTo(cv::Scalar::all(0));
  for (double t = 0.01; t < 2.0; t += 0.01)
    writer.keep_on_clock(t);
  frame.setTo(after);
  // Slots 0 to 39 lie before 2.0 s; this frame takes slot 40 and the next one slot 41, hence 42
  // decoded frames.
  writer.write(frame, 2.0, 2.0);
  writer.write(frame, 2.05, 2.05);
  writer.finish();

  const std::vector<cv::Mat> decoded = decode_all(path);
  ASSERT_EQ(decoded.size(), 42u);
  for (std::size_t k = 0; k < decoded.size(); ++k) {
    // The buffer was blackened right after the first write, so a writer that repeated from the
    // caller's memory would show black in the gap and miss the red channel's 220 by far more than
    // the tolerance of 12 left for lossy coding.
    const cv::Scalar expected = k < 40 ? before : after;
    const cv::Scalar mean = cv::mean(decoded[k]);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(mean[c], expected[c], 12) << "slot " << k << " channel " << c;
  }
}

TEST_P(GapInFile, RepeatsOnlyWhatWasWritten) {
  TestWorkdir dir;
  const std::string path = (dir.path() / "repeat.mp4").string();
  const cv::Size size{160, 120};
  const cv::Scalar colour(40, 200, 40);
  std::unique_ptr<RecordingFile> writer =
      make_mp4_file(GetParam() == WriterKind::background ? RecordingFile::Encoding::own_thread
                                                         : RecordingFile::Encoding::same_thread);
  ASSERT_EQ(writer->open(path, mp4v, rate, size), FileEncoder::OpenResult::opened);
  writer->repeat(3); // nothing written yet: nothing to repeat
  cv::Mat frame(size, CV_8UC3, colour);
  // Copies are given directly here, without pacing: one from this write, then two and one
  // repeated, make the four frames expected. Had the early repeat counted, there would be seven.
  writer->write(frame, 1);
  frame.setTo(cv::Scalar::all(0));
  writer->repeat(2);
  writer->repeat(1);
  writer->finish();

  const std::vector<cv::Mat> decoded = decode_all(path);
  ASSERT_EQ(decoded.size(), 4u);
  for (const cv::Mat &slot : decoded)
    EXPECT_NEAR(cv::mean(slot)[1], colour[1], 12);
}

INSTANTIATE_TEST_SUITE_P(Writers, GapInFile,
                         ::testing::Values(WriterKind::same_thread, WriterKind::background),
                         [](const auto &info) {
                           // Spelled out again because the printed form "same thread" holds a
                           // space, which a test name may not.
                           return info.param == WriterKind::same_thread ? std::string("SameThread")
                                                                        : std::string("Background");
                         });

} // namespace
