// SPDX-License-Identifier: GPL-3.0-or-later
// Our MP4 writer, checked by decoding what it leaves on disk: after a clean
// finish, a refused open, a write error, and at any moment mid-recording.
#include "recording/DurableFile.h"
#include "recording/FragmentDurability.h"
#include "recording/Mp4FragmentWriter.h"
#include "recording/RecordNaming.h"
#include "recording/RecordingFile.h"
#include "recording/RecordsFolder.h"
#include "support/Mp4File.h"
#include "support/Mp4Structure.h"
#include "support/TestWorkdir.h"
#include "support/VideoProbe.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const int mp4v = cv::VideoWriter::fourcc('m', 'p', '4', 'v');
constexpr int fragment = Mp4FragmentWriter::frames_per_fragment;

// The first frame is a fragment of its own, then every `fragment` frames.
bool ends_at_a_fragment(int frames) { return frames == 0 || (frames - 1) % fragment == 0; }

enum class Source { gradient, noise, edges };

const char *source_name(Source source) {
  switch (source) {
  case Source::gradient:
    return "Gradient";
  case Source::noise:
    return "Noise";
  case Source::edges:
    return "Edges";
  }
  return "?";
}

// Frame `index` of a stream: a gradient that shifts under a moving box;
// fresh noise; or a dark picture whose last column and last row are white,
// which a writer that drops an odd edge loses.
cv::Mat source_frame(Source source, cv::Size size, int index) {
  cv::Mat frame(size, CV_8UC3, cv::Scalar::all(0));
  switch (source) {
  case Source::gradient:
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x)
        frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((x + 5 * index) % 256),
                                              static_cast<uchar>((2 * y + 3 * index) % 256),
                                              static_cast<uchar>((x + y + 7 * index) % 256));
    cv::rectangle(frame,
                  cv::Rect((4 * index) % std::max(1, size.width - 8), size.height / 4,
                           std::max(1, size.width / 6), std::max(1, size.height / 3)),
                  cv::Scalar(255, 255, 255), cv::FILLED);
    break;
  case Source::noise: {
    cv::RNG random(static_cast<std::uint64_t>(index) + 1);
    random.fill(frame, cv::RNG::UNIFORM, 0, 256);
    break;
  }
  case Source::edges:
    frame.setTo(cv::Scalar::all(40 + index % 3));
    frame.col(size.width - 1).setTo(cv::Scalar::all(255));
    frame.row(size.height - 1).setTo(cv::Scalar::all(255));
    break;
  }
  return frame;
}

std::set<std::string> names_in(const fs::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// An empty folder of its own, removed with everything in it at the end.
class Folder {
public:
  Folder() : path_(workdir_.path() / "out") { fs::create_directory(path_); }
  const fs::path &path() const { return path_; }

private:
  TestWorkdir workdir_;
  fs::path path_;
};

std::string file_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seconds since the epoch for FFmpeg's "2026-12-15T09:35:06.000000Z".
std::time_t utc_seconds(const std::string &iso) {
  std::tm utc{};
  if (strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &utc) == nullptr)
    return 0;
  return timegm(&utc);
}

// ---- A clean finish: a regular MP4 holding every frame on the clock --------

struct WriterRow {
  const char *label;
  cv::Size size;
  Source source;
  double min_psnr_db; // of every decoded frame against its own source frame
};

void PrintTo(const WriterRow &row, std::ostream *out) {
  *out << row.label << " " << row.size.width << "x" << row.size.height << " "
       << source_name(row.source);
}

class Mp4WriterTable : public ::testing::TestWithParam<WriterRow> {};

TEST_P(Mp4WriterTable, CleanFinishLeavesARegularMp4WithEveryFrame) {
  const WriterRow &row = GetParam();
  Folder dir;
  const fs::path file = dir.path() / "record1.mp4";
  const std::time_t before = std::time(nullptr);

  // Which source frame each slot of the file must show.
  std::vector<int> slots;
  Mp4FragmentWriter writer;
  ASSERT_EQ(writer.open(file.string(), mp4v, 20.0, row.size), FileEncoder::OpenResult::opened);
  cv::Mat buffer;
  auto write = [&](int index, int copies) {
    source_frame(row.source, row.size, index).copyTo(buffer);
    writer.write(buffer, copies);
    buffer.setTo(cv::Scalar::all(0)); // the caller's buffer is reused at once
    slots.insert(slots.end(), copies, index);
  };
  for (int i = 0; i < 23; ++i)
    write(i, 1);
  write(23, 3);
  writer.repeat(2);
  slots.insert(slots.end(), 2, 23);
  for (int i = 24; i < 41; ++i)
    write(i, 1);
  EXPECT_FALSE(writer.failed());
  writer.finish();
  const std::time_t after = std::time(nullptr);

  const Mp4Structure info = read_mp4_structure(file.string());
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.errors, 0);
  EXPECT_EQ(info.frames, static_cast<int>(slots.size()));
  EXPECT_EQ(info.size, row.size);
  EXPECT_EQ(info.codec, "mpeg4");
  EXPECT_EQ(info.tag, "mp4v");
  EXPECT_DOUBLE_EQ(info.fps, 20.0);
  ASSERT_FALSE(info.creation_time.empty());
  EXPECT_GE(utc_seconds(info.creation_time), before - 1) << info.creation_time;
  EXPECT_LE(utc_seconds(info.creation_time), after + 1) << info.creation_time;
  EXPECT_TRUE(info.is_regular()) << ::testing::PrintToString(info.boxes);
  // No temporary left beside it.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"record1.mp4"});

  // Every slot shows its own source frame, all of it (OpenCV's reader, as a
  // player would see it).
  const std::vector<cv::Mat> decoded = decode_all(file.string());
  ASSERT_EQ(decoded.size(), slots.size());
  for (std::size_t k = 0; k < decoded.size(); ++k) {
    const cv::Mat expected = source_frame(row.source, row.size, slots[k]);
    ASSERT_EQ(decoded[k].size(), row.size);
    const double psnr = cv::PSNR(decoded[k], expected);
    EXPECT_GT(psnr, row.min_psnr_db) << "slot " << k;
    if (row.source != Source::edges) { // its frames hardly differ
      EXPECT_GT(psnr, cv::PSNR(decoded[k], source_frame(row.source, row.size, slots[k] + 1)))
          << "slot " << k << " looks more like the next frame";
    }
    if (row.source == Source::edges) {
      EXPECT_GT(cv::mean(decoded[k].col(row.size.width - 1))[0], 160) << "last column, slot " << k;
      EXPECT_GT(cv::mean(decoded[k].row(row.size.height - 1))[0], 160) << "last row, slot " << k;
    }
  }
}

const std::vector<WriterRow> writer_rows = {
    {"Vga", {640, 480}, Source::gradient, 22},    {"Small", {160, 120}, Source::noise, 10},
    {"OddBoth", {641, 479}, Source::edges, 30},   {"OddWidth", {321, 240}, Source::gradient, 22},
    {"OddHeight", {320, 241}, Source::noise, 10}, {"Tiny", {17, 9}, Source::edges, 20},
};

INSTANTIATE_TEST_SUITE_P(Sizes, Mp4WriterTable, ::testing::ValuesIn(writer_rows),
                         [](const auto &info) {
                           return std::string(info.param.label) + source_name(info.param.source);
                         });

// ---- Opening: refused, or a name already taken -------------------------------

const char *const marker = "put here by hand";

struct OpenRow {
  const char *label;
  // Prepares the folder; returns the path to open.
  std::function<fs::path(const fs::path &dir)> prepare;
  int fourcc = mp4v;
  cv::Size size{160, 120};
  FileEncoder::OpenResult expected = FileEncoder::OpenResult::name_taken;
  // Checks that what the row put there is as it was.
  std::function<void(const fs::path &dir)> check_untouched = [](const fs::path &) {};
};

void PrintTo(const OpenRow &row, std::ostream *out) { *out << row.label; }

class Mp4WriterOpen : public ::testing::TestWithParam<OpenRow> {};

TEST_P(Mp4WriterOpen, NothingIsCreatedOrTouched) {
  const OpenRow &row = GetParam();
  Folder dir;
  const fs::path path = row.prepare(dir.path());
  const std::set<std::string> before = names_in(dir.path());
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "worker-thread writer" : "direct writer");
    std::unique_ptr<RecordingFile> writer = make_mp4_file(
        async ? RecordingFile::Encoding::own_thread : RecordingFile::Encoding::same_thread);
    EXPECT_EQ(writer->open(path.string(), row.fourcc, 20.0, row.size), row.expected);
    EXPECT_FALSE(writer->is_opened());
    writer->write(cv::Mat(row.size.area() > 0 ? row.size : cv::Size(4, 4), CV_8UC3), 1);
    writer->finish();
    EXPECT_EQ(names_in(dir.path()), before);
    row.check_untouched(dir.path());
  }
}

fs::path plain_name(const fs::path &dir) { return dir / "record1.mp4"; }

const std::vector<OpenRow> open_rows = {
    {.label = "AnotherCodec",
     .prepare = plain_name,
     .fourcc = cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
     .expected = FileEncoder::OpenResult::failed},
    {.label = "NoPixels",
     .prepare = plain_name,
     .size = {0, 0},
     .expected = FileEncoder::OpenResult::failed},
    {.label = "FolderMissing",
     .prepare = [](const fs::path &dir) { return dir / "records" / "record1.mp4"; },
     .expected = FileEncoder::OpenResult::failed},
    {.label = "FileAtTheName",
     .prepare =
         [](const fs::path &dir) {
           std::ofstream(dir / "record1.mp4") << marker;
           return dir / "record1.mp4";
         },
     .check_untouched =
         [](const fs::path &dir) { EXPECT_EQ(file_text(dir / "record1.mp4"), marker); }},
    {.label = "FolderAtTheName",
     .prepare =
         [](const fs::path &dir) {
           fs::create_directory(dir / "record1.mp4");
           return dir / "record1.mp4";
         },
     .check_untouched =
         [](const fs::path &dir) {
           EXPECT_TRUE(fs::is_directory(dir / "record1.mp4"));
           EXPECT_TRUE(fs::is_empty(dir / "record1.mp4"));
         }},
    // Planted between the listing and the open: the link is not followed,
    // its target is neither truncated nor written.
    {.label = "LinkToAFile",
     .prepare =
         [](const fs::path &dir) {
           std::ofstream(dir / "precious.txt") << marker;
           fs::create_symlink(dir / "precious.txt", dir / "record1.mp4");
           return dir / "record1.mp4";
         },
     .check_untouched =
         [](const fs::path &dir) {
           EXPECT_TRUE(fs::is_symlink(dir / "record1.mp4"));
           EXPECT_EQ(file_text(dir / "precious.txt"), marker);
         }},
    {.label = "DanglingLink",
     .prepare =
         [](const fs::path &dir) {
           fs::create_symlink(dir / "target.mp4", dir / "record1.mp4");
           return dir / "record1.mp4";
         },
     .check_untouched =
         [](const fs::path &dir) {
           EXPECT_TRUE(fs::is_symlink(dir / "record1.mp4"));
           EXPECT_FALSE(fs::exists(dir / "target.mp4"));
         }},
};

INSTANTIATE_TEST_SUITE_P(Cases, Mp4WriterOpen, ::testing::ValuesIn(open_rows),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- No frame, no file ---------------------------------------------------------

struct EmptyRow {
  const char *label;
  bool async;
  int repeats; // repeat() before any write: there is nothing to repeat
};

void PrintTo(const EmptyRow &row, std::ostream *out) { *out << row.label; }

class Mp4WriterWithoutFrames : public ::testing::TestWithParam<EmptyRow> {};

TEST_P(Mp4WriterWithoutFrames, LeavesNoFile) {
  Folder dir;
  std::unique_ptr<RecordingFile> writer =
      make_mp4_file(GetParam().async ? RecordingFile::Encoding::own_thread
                                     : RecordingFile::Encoding::same_thread);
  const fs::path file = dir.path() / "record1.mp4";
  ASSERT_EQ(writer->open(file.string(), mp4v, 20.0, {160, 120}), FileEncoder::OpenResult::opened);
  // The name is held from the open on, so the next camera gets another one.
  EXPECT_TRUE(fs::exists(file));
  if (GetParam().repeats > 0)
    writer->repeat(GetParam().repeats);
  writer->finish();
  EXPECT_TRUE(names_in(dir.path()).empty());
  EXPECT_FALSE(writer->failed());
}

INSTANTIATE_TEST_SUITE_P(Cases, Mp4WriterWithoutFrames,
                         ::testing::Values(EmptyRow{"Direct", false, 0},
                                           EmptyRow{"DirectOnlyRepeats", false, 5},
                                           EmptyRow{"WorkerThread", true, 0},
                                           EmptyRow{"WorkerThreadOnlyRepeats", true, 5}),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- A crash or a power cut at any moment -----------------------------------------

// The file as a crash would leave it: copied while the writer still holds
// it. Only complete fragments count, and what is there decodes cleanly.
TEST(Mp4WriterCrash, CopyMidRecordingHoldsEveryCompleteFragment) {
  Folder dir;
  const cv::Size size{320, 240};
  const fs::path file = dir.path() / "record1.mp4";
  const fs::path copy = dir.path() / "copy.mp4";
  Mp4FragmentWriter writer;
  ASSERT_EQ(writer.open(file.string(), mp4v, 20.0, size), FileEncoder::OpenResult::opened);
  for (int i = 0; i < 2 * fragment + 10; ++i)
    writer.write(source_frame(Source::gradient, size, i), 1);
  fs::copy_file(file, copy);

  const Mp4Structure info = read_mp4_structure(copy.string());
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.errors, 0);
  EXPECT_EQ(info.frames, 2 * fragment + 1);
  EXPECT_EQ(info.size, size);
  EXPECT_TRUE(info.is_fragmented());
  EXPECT_FALSE(info.creation_time.empty());
  const std::vector<cv::Mat> decoded = decode_all(copy.string());
  ASSERT_EQ(decoded.size(), static_cast<std::size_t>(2 * fragment + 1));
  EXPECT_GT(cv::PSNR(decoded.back(), source_frame(Source::gradient, size, 2 * fragment)), 22);

  writer.finish();
  EXPECT_EQ(read_mp4_structure(file.string()).frames, 2 * fragment + 10);
}

std::string bytes_now(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A copy of a file being written as a crash would find it: its bytes at
// one instant. The writer only appends, or changes bytes once (a fragment
// shown, the header over its placeholder); so when a second reading finds
// the first one unchanged, the first is the whole file as it stood when
// that reading reached its end. A plain copy takes the length from before
// its bytes: a fragment shown meanwhile is cut short in the copy, never in
// the file.
void copy_at_an_instant(const fs::path &from, const fs::path &to) {
  for (;;) {
    const std::string first = bytes_now(from);
    if (bytes_now(from).compare(0, first.size(), first) == 0) {
      std::ofstream(to, std::ios::binary) << first;
      return;
    }
  }
}

// Copies taken over and over while frames are being written, so some of
// them catch a fragment on its way to the disk: every copy decodes without
// a single error, to a whole number of fragments.
TEST(Mp4WriterCrash, CopiesTakenWhileWritingAlwaysDecode) {
  Folder dir;
  const cv::Size size{320, 240};
  const int frames = 10 * fragment;
  const fs::path file = dir.path() / "record1.mp4";
  RecordingFile writer(
      std::make_unique<Mp4FragmentWriter>(Mp4FragmentWriter::Syncing::beside_encoding));
  ASSERT_EQ(writer.open(file.string(), mp4v, 20.0, size), FileEncoder::OpenResult::opened);

  std::atomic<bool> done{false};
  std::atomic<bool> caught_frames{false};
  std::vector<Mp4Structure> copies;
  std::vector<std::uintmax_t> sizes;
  std::thread copier([&] {
    for (int n = 0; !done; ++n) {
      const fs::path copy = dir.path() / ("copy" + std::to_string(n) + ".mp4");
      copy_at_an_instant(file, copy);
      sizes.push_back(fs::file_size(copy));
      copies.push_back(read_mp4_structure(copy.string()));
      fs::remove(copy);
      if (copies.back().frames > 0)
        caught_frames = true;
    }
  });
  // Halfway, the writing waits until a copy holds frames: however the two
  // threads are scheduled, one copy is then taken mid-recording, and the
  // fragments shown by then stay shown without more frames coming.
  for (int i = 0; i < frames; ++i) {
    if (i == frames / 2)
      wait_until([&] { return caught_frames.load(); }, std::chrono::seconds(30));
    writer.write(source_frame(Source::noise, size, i), 1);
  }
  writer.finish();
  done = true;
  copier.join();

  ASSERT_FALSE(copies.empty());
  int mid_recording = 0;
  // open() returns once the file is created; the worker writes the header
  // right after. Copies taken before that hold the new file's placeholder
  // alone: never nothing, never a torn header. A copy that read the file's
  // size before the header's one write and its bytes after it holds the
  // header's first box, exactly the placeholder's size: the copy is torn
  // there, not the file.
  std::size_t first_opened = 0;
  while (first_opened < copies.size() && !copies[first_opened].opened) {
    EXPECT_EQ(sizes[first_opened], DurableFile::placeholder.size())
        << "copy " << first_opened << " is torn";
    const std::vector<std::string> &boxes = copies[first_opened].boxes;
    EXPECT_TRUE(boxes == std::vector<std::string>{"free"} ||
                boxes == std::vector<std::string>{"ftyp"})
        << ::testing::PrintToString(boxes);
    ++first_opened;
  }
  for (std::size_t n = first_opened; n < copies.size(); ++n) {
    SCOPED_TRACE("copy " + std::to_string(n));
    EXPECT_TRUE(copies[n].opened) << ::testing::PrintToString(copies[n].boxes);
    EXPECT_EQ(copies[n].errors, 0);
    // The finish writes out the part-filled last fragment.
    EXPECT_TRUE(ends_at_a_fragment(copies[n].frames) || copies[n].frames == frames)
        << copies[n].frames;
    if (copies[n].frames > 0 && copies[n].frames < frames)
      ++mid_recording;
  }
  EXPECT_GT(mid_recording, 0) << "no copy caught the recording under way";
  EXPECT_EQ(read_mp4_structure(file.string()).frames, frames);
}

// ---- Write errors -------------------------------------------------------------------

struct LimitRow {
  const char *label;
  const char *mode; // how the fault writer wraps the encoder
};

void PrintTo(const LimitRow &row, std::ostream *out) { *out << row.label; }

class Mp4WriterFileSizeLimit : public ::testing::TestWithParam<LimitRow> {};

// A file-size limit (ulimit -f) makes a write fail part-way through a
// fragment, as a full disk would: the process lives on, the writer says it
// failed, and the file is cut back to its last complete fragment.
TEST_P(Mp4WriterFileSizeLimit, FileEndsAtItsLastCompleteFragment) {
  Folder dir;
  const fs::path file = dir.path() / "record1.mp4";
  // Noise at 320 x 240 takes about 1 MB for the first fragment and 0.4 MB
  // for each later one: the limit falls inside the third or so.
  const rlim_t limit = 1'800'000;
  const int max_frames = 20 * fragment;
  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls until exec.
  const std::string path = file.string();
  const std::string max_frames_text = std::to_string(max_frames);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit size_limit{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size_limit);
    execl(ORVANTA_FAULT_WRITER, ORVANTA_FAULT_WRITER, path.c_str(), "320", "240",
          max_frames_text.c_str(), GetParam().mode, static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "0: failure reported, 2: never reported, 1: not opened";

  ASSERT_TRUE(fs::exists(file));
  EXPECT_LE(fs::file_size(file), limit);
  const Mp4Structure info = read_mp4_structure(file.string());
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.errors, 0);
  EXPECT_GE(info.frames, fragment);
  EXPECT_LT(info.frames, max_frames);
  EXPECT_TRUE(ends_at_a_fragment(info.frames)) << info.frames;
  // Cut back exactly to where its last complete fragment ends: no torn
  // box, hidden or not, after it.
  const std::vector<Mp4Box> boxes = mp4_boxes(file.string());
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().type, "mdat");
  EXPECT_EQ(boxes.back().offset + boxes.back().size, fs::file_size(file));
  EXPECT_EQ(info.size, cv::Size(320, 240));
  // A full disk is no place for the regular copy: none was tried, and no
  // temporary was left.
  EXPECT_TRUE(info.is_fragmented());
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"record1.mp4"});
}

INSTANTIATE_TEST_SUITE_P(Writers, Mp4WriterFileSizeLimit,
                         ::testing::Values(LimitRow{"Direct", "direct"},
                                           LimitRow{"WorkerThread", "async"}),
                         [](const auto &info) { return std::string(info.param.label); });

// The file removed under the writer (its folder deleted, say): everything
// written after would be lost, so that is a failure too, and the name is
// not made again.
TEST(Mp4WriterErrors, FileRemovedMidRecordingIsAFailure) {
  Folder dir;
  const cv::Size size{160, 120};
  const fs::path file = dir.path() / "record1.mp4";
  RecordingFile writer(
      std::make_unique<Mp4FragmentWriter>(Mp4FragmentWriter::Syncing::beside_encoding));
  ASSERT_EQ(writer.open(file.string(), mp4v, 20.0, size), FileEncoder::OpenResult::opened);
  int i = 0;
  for (; i < fragment + 5; ++i)
    writer.write(source_frame(Source::gradient, size, i), 1);
  fs::remove(file);
  // Found by the sync round that shows the fragment under way, at the
  // latest; the encoder runs ahead of that round by the fragments the
  // syncer may hold unshown, and the worker's queue.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (; !writer.failed() && std::chrono::steady_clock::now() < deadline; ++i)
    writer.write(source_frame(Source::gradient, size, i), 1);
  EXPECT_TRUE(writer.failed());
  EXPECT_LE(i, static_cast<int>(3 + FragmentDurability::max_unshown_fragments) * fragment +
                   static_cast<int>(RecordingFile::default_queue_bound));
  writer.finish();
  EXPECT_TRUE(writer.failed());
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// ---- Finishing --------------------------------------------------------------------------

// The rewrite into a regular MP4 finds its temporary name taken (a file
// of the user's, say): that file is not touched, and the copy is made under
// the next temporary name.
TEST(Mp4WriterFinish, TemporaryNameTakenIsLeftAlone) {
  Folder dir;
  const cv::Size size{160, 120};
  const fs::path file = dir.path() / "record1.mp4";
  const fs::path temporary = dir.path() / record_naming::partial_name("record1.mp4");
  Mp4FragmentWriter writer;
  ASSERT_EQ(writer.open(file.string(), mp4v, 20.0, size), FileEncoder::OpenResult::opened);
  for (int i = 0; i < 30; ++i)
    writer.write(source_frame(Source::gradient, size, i), 1);
  std::ofstream(temporary) << marker;
  writer.finish();

  const Mp4Structure info = read_mp4_structure(file.string());
  EXPECT_EQ(info.errors, 0);
  EXPECT_EQ(info.frames, 30);
  EXPECT_TRUE(info.is_regular()) << ::testing::PrintToString(info.boxes);
  EXPECT_FALSE(writer.failed());
  EXPECT_EQ(file_text(temporary), marker);
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"record1.mp4", temporary.filename().string()}));
}

// A temporary left by a crash is recognised by its name and the recording
// beside it, and removed; the recordings and anything else in the folder
// stay, links included.
TEST(RecordsFolderPartials, StaleTemporariesAreRemovedAndNothingElse) {
  TestWorkdir dir;
  const fs::path records = dir.records();
  fs::create_directory(records);
  for (const char *name : {"record3.mp4", ".record3.mp4.partial", ".cam2record4.mp4.partial",
                           "record5.mp4.partial", ".notes.partial", "notes.txt"})
    std::ofstream(records / name) << marker;
  fs::create_directory(records / ".record6.mp4.partial");
  fs::create_symlink(dir.path() / "elsewhere.txt", records / ".record7.mp4.partial");
  std::ofstream(dir.path() / "elsewhere.txt") << marker;

  EXPECT_EQ(RecordsFolder().remove_leftovers(), 1);
  EXPECT_EQ(names_in(records),
            (std::set<std::string>{"record3.mp4", ".cam2record4.mp4.partial", "record5.mp4.partial",
                                   ".notes.partial", "notes.txt", ".record6.mp4.partial",
                                   ".record7.mp4.partial"}));
  // A link is never followed.
  EXPECT_EQ(file_text(dir.path() / "elsewhere.txt"), marker);
}

} // namespace
