// SPDX-License-Identifier: GPL-3.0-or-later
// The cleaning's reading of files it did not necessarily write: the box
// reader on hostile sizes, and what the cleaning does with each kind of
// file standing under a recording's name (removed, shown, or kept byte for
// byte).
#include "recording/DurableFile.h"
#include "recording/FragmentDurability.h"
#include "recording/Mp4BoxReader.h"
#include "recording/Mp4FragmentWriter.h"
#include "recording/RecordsFolder.h"
#include "support/Mp4Structure.h"
#include "support/TestWorkdir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;
using Step = Mp4BoxReader::Step;

Bytes u32(std::uint64_t value) {
  Bytes bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i) & 0xff);
  return bytes;
}

Bytes u64(std::uint64_t value) { return u32(value >> 32) + u32(value & 0xffffffffu); }

Bytes box(const char *type, const Bytes &payload) {
  return u32(8 + payload.size()) + type + payload;
}

Mp4BoxReader::Read reader_of(const Bytes &bytes) {
  return [&bytes](std::uint64_t offset, void *out, std::size_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset)
      return false;
    std::memcpy(out, bytes.data() + offset, size);
    return true;
  };
}

// Every box in the file, depth first into the boxes known to hold boxes,
// as "type" per box and the step that ended each level.
std::string walk(Mp4BoxReader &reader, Mp4BoxReader::Level level) {
  std::string seen;
  Mp4BoxReader::Box box;
  for (;;) {
    const Step step = level.next(box);
    switch (step) {
    case Step::box:
      seen += std::string(box.type.data(), 4) + " ";
      if (box.is("moov") || box.is("trak") || box.is("free"))
        seen += "[" + walk(reader, reader.inside(box, level)) + "] ";
      continue;
    case Step::cut_short:
      return seen + std::string(box.type.data(), 4) + " cut_short";
    case Step::end:
      return seen + "end";
    case Step::malformed:
      return seen + "malformed";
    case Step::stopped:
      return seen + "stopped";
    }
  }
}

struct ReaderRow {
  const char *name;
  Bytes bytes;
  std::string seen;
};

// What walk() gives for `depth` boxes one inside the other, the innermost
// level ending in `last`.
std::string nested_seen(int depth, const std::string &last) {
  std::string seen = last;
  for (int i = 0; i < depth; ++i)
    seen = "trak [" + seen + "] end";
  return seen;
}

std::ostream &operator<<(std::ostream &out, const ReaderRow &row) { return out << row.name; }

Bytes nested(int depth) {
  Bytes inner;
  for (int i = 0; i < depth; ++i)
    inner = box("trak", inner);
  return inner;
}

class BoxReader : public ::testing::TestWithParam<ReaderRow> {};

TEST_P(BoxReader, ReadsOnlyWhatEverySizeAllows) {
  const ReaderRow &row = GetParam();
  Mp4BoxReader reader(reader_of(row.bytes), row.bytes.size());
  EXPECT_EQ(walk(reader, reader.top()), row.seen);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BoxReader,
    ::testing::Values(
        ReaderRow{"Plain", box("ftyp", "isom") + box("free", ""), "ftyp free [end] end"},
        ReaderRow{"SizeZeroRunsToTheEnd", box("ftyp", "") + u32(0) + "mdat" + "abc",
                  "ftyp mdat end"},
        ReaderRow{"SixtyFourBitSize", u32(1) + "mdat" + u64(20) + "abcd", "mdat end"},
        // The malformed file of the endless cleaning: the second box's 64-bit
        // size would carry the reading back to the first one.
        ReaderRow{"SizesPointingAtEachOther",
                  box("free", "") + u32(1) + "free" + u64(0xfffffffffffffff8ULL),
                  "free [end] free cut_short"},
        ReaderRow{"SixtyFourBitSizeBelowItsHeader", u32(1) + "free" + u64(8) + "abcdefgh",
                  "malformed"},
        ReaderRow{"SizeBelowItsHeader", u32(4) + "free" + "abcd", "malformed"},
        ReaderRow{"TornHeader", box("ftyp", "") + Bytes(3, '\0'), "ftyp malformed"},
        ReaderRow{"CutShortAtTheEnd", box("ftyp", "") + u32(100) + "mdat" + "abc",
                  "ftyp mdat cut_short"},
        ReaderRow{"ChildPastItsParent",
                  box("moov", u32(64) + "trak" + "abcd") + box("mdat", Bytes(60, 'x')),
                  "moov [malformed] mdat end"},
        ReaderRow{"ParentCutShortWithAChildPastTheFile", u32(400) + "moov" + u32(300) + "trak",
                  "moov cut_short"},
        ReaderRow{"DepthWithinBound", nested(Mp4BoxReader::max_depth),
                  nested_seen(Mp4BoxReader::max_depth, "end")},
        ReaderRow{"DepthPastBound", nested(Mp4BoxReader::max_depth + 2),
                  nested_seen(Mp4BoxReader::max_depth + 1, "malformed")}),
    [](const auto &info) { return std::string(info.param.name); });

// However many boxes a file holds, the reading gives up after a bound.
TEST(BoxReaderBounds, BoxCountIsBounded) {
  const Bytes bytes((Mp4BoxReader::max_boxes + 10) * 8, '\0');
  Bytes file = bytes;
  for (std::size_t at = 0; at < file.size(); at += 8)
    file.replace(at, 8, box("free", ""));
  Mp4BoxReader reader(reader_of(file), file.size());
  Mp4BoxReader::Level top = reader.top();
  Mp4BoxReader::Box found;
  Step step;
  while ((step = top.next(found)) == Step::box) {
  }
  EXPECT_EQ(step, Step::stopped);
  EXPECT_EQ(reader.boxes_read(), Mp4BoxReader::max_boxes);
}

// A stop request set part-way through one file's scan ends it at the next
// box: nothing more is read, and nothing is decided.
TEST(BoxReaderBounds, StopRequestEndsTheScanWithinOneBox) {
  Bytes file = box("ftyp", "isom");
  for (int i = 0; i < 1000; ++i)
    file += box("free", u32(16) + "mfhd" + u64(0)) + box("mdat", "ab");
  std::atomic<bool> stop = false;
  int reads = 0;
  int reads_after_stop = 0;
  Mp4BoxReader reader(
      [&](std::uint64_t offset, void *out, std::size_t size) {
        ++reads;
        if (stop)
          ++reads_after_stop;
        if (reads == 5)
          stop = true;
        std::memcpy(out, file.data() + offset, size);
        return true;
      },
      file.size(), &stop);
  Mp4BoxReader::Level top = reader.top();
  Mp4BoxReader::Box found;
  Step step;
  while ((step = top.next(found)) == Step::box) {
  }
  EXPECT_EQ(step, Step::stopped);
  EXPECT_EQ(reads_after_stop, 0);
}

// ---- What the cleaning does with each file -------------------------------------------

const int mp4v = cv::VideoWriter::fourcc('m', 'p', '4', 'v');

Bytes file_bytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path &path, const Bytes &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

cv::Mat noise_frame(cv::Size size, int index) {
  cv::Mat frame(size, CV_8UC3);
  cv::RNG random(static_cast<std::uint64_t>(index) + 1);
  random.fill(frame, cv::RNG::UNIFORM, 0, 256);
  return frame;
}

std::uint64_t u32_at(const Bytes &bytes, std::uint64_t at) {
  std::uint64_t value = 0;
  for (std::uint64_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// What our writer leaves at two instants: its header alone, and its header
// with the first fragment shown (the first frame); and a finished file.
struct OurFiles {
  Bytes header;
  Bytes first_fragment;
  Bytes finished;
  std::uint64_t moof_at = 0; // the first fragment's box
  std::uint64_t mdat_at = 0; // and its media
};

const OurFiles &our_files() {
  static const OurFiles files = [] {
    OurFiles made;
    TestWorkdir dir;
    const fs::path path = dir.path() / "record1.mp4";
    const cv::Size size{160, 120};
    Mp4FragmentWriter writer;
    EXPECT_EQ(writer.open(path.string(), mp4v, 20.0, size), FileEncoder::OpenResult::opened);
    made.header = file_bytes(path);
    writer.write(noise_frame(size, 0), 1);
    made.first_fragment = file_bytes(path);
    for (int i = 1; i < 25; ++i)
      writer.write(noise_frame(size, i), 1);
    writer.finish();
    made.finished = file_bytes(path);
    made.moof_at = made.header.size();
    made.mdat_at = made.moof_at + u32_at(made.first_fragment, made.moof_at);
    return made;
  }();
  return files;
}

// The first fragment as it stands while its sync runs: hidden.
Bytes first_fragment_hidden() {
  Bytes bytes = our_files().first_fragment;
  bytes.replace(our_files().moof_at + 4, 4, "free");
  return bytes;
}

// `bytes` with the first `from` after `after` swapped for `to` (as long).
Bytes swapped(Bytes bytes, const Bytes &from, const Bytes &to, std::size_t after = 0) {
  const std::size_t at = bytes.find(from, after);
  EXPECT_NE(at, Bytes::npos) << from;
  EXPECT_EQ(from.size(), to.size());
  if (at != Bytes::npos)
    bytes.replace(at, from.size(), to);
  return bytes;
}

// As an earlier Orvanta, or another program on FFmpeg, writes it: the track
// under FFmpeg's default name, as long as ours.
Bytes without_our_mark(const Bytes &bytes) {
  return swapped(bytes, "Orvanta video", "VideoHandler!");
}

// Our header with a second track, a copy of the first.
Bytes with_two_tracks() {
  Bytes bytes = our_files().header;
  const std::size_t moov = bytes.find("moov") - 4;
  const std::size_t trak = bytes.find("trak") - 4;
  const Bytes track = bytes.substr(trak, u32_at(bytes, trak));
  bytes.insert(trak, track);
  bytes.replace(moov, 4, u32(u32_at(bytes, moov) + track.size()));
  return bytes;
}

enum class Expect { removed, kept, plays_one_frame };

struct CleaningRow {
  const char *name;
  Bytes (*make)();
  Expect expect;
};

std::ostream &operator<<(std::ostream &out, const CleaningRow &row) { return out << row.name; }

class Cleaning : public ::testing::TestWithParam<CleaningRow> {};

TEST_P(Cleaning, RemovesOnlyWhatIsProvablyOurs) {
  const CleaningRow &row = GetParam();
  TestWorkdir dir;
  const fs::path records = dir.records();
  fs::create_directory(records);
  const Bytes bytes = row.make();
  put(records / "record2.mp4", bytes);
  const int removed = RecordsFolder().remove_leftovers();
  switch (row.expect) {
  case Expect::removed:
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(fs::exists(records / "record2.mp4"));
    break;
  case Expect::kept:
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(file_bytes(records / "record2.mp4"), bytes) << "not kept byte for byte";
    break;
  case Expect::plays_one_frame: {
    EXPECT_EQ(removed, 0);
    const Mp4Structure info = read_mp4_structure((records / "record2.mp4").string());
    EXPECT_EQ(info.frames, 1);
    EXPECT_EQ(info.errors, 0);
    break;
  }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Cleaning,
    ::testing::Values(
        CleaningRow{"HeaderAlone", [] { return our_files().header; }, Expect::removed},
        CleaningRow{"FirstFragmentHiddenWhole", &first_fragment_hidden, Expect::plays_one_frame},
        CleaningRow{"FirstFragmentHiddenMediaCutShort",
                    [] { return first_fragment_hidden().substr(0, our_files().mdat_at + 20); },
                    Expect::removed},
        CleaningRow{"FirstFragmentHiddenWithoutItsMedia",
                    [] { return first_fragment_hidden().substr(0, our_files().mdat_at); },
                    Expect::removed},
        CleaningRow{"FirstFragmentHiddenCutInItsHeader",
                    [] { return first_fragment_hidden().substr(0, our_files().moof_at + 12); },
                    Expect::removed},
        CleaningRow{"FirstFragmentShown", [] { return our_files().first_fragment; }, Expect::kept},
        CleaningRow{"Finished", [] { return our_files().finished; }, Expect::kept},
        CleaningRow{"PlaceholderAlone", [] { return Bytes(DurableFile::placeholder); },
                    Expect::removed},
        CleaningRow{"PlaceholderWithOneByteChanged",
                    [] {
                      Bytes bytes(DurableFile::placeholder);
                      bytes[12] ^= 1;
                      return bytes;
                    },
                    Expect::kept},
        CleaningRow{"PlaceholderThenOneByte", [] { return Bytes(DurableFile::placeholder) + "x"; },
                    Expect::kept},
        CleaningRow{"PlaceholderCutShort",
                    [] { return Bytes(DurableFile::placeholder.substr(0, 31)); }, Expect::kept},
        CleaningRow{"Empty", [] { return Bytes(); }, Expect::kept},
        CleaningRow{"OneByte", [] { return Bytes("x"); }, Expect::kept},
        CleaningRow{"UsersText", [] { return Bytes("put here by hand"); }, Expect::kept},
        CleaningRow{"HeaderWithATornTail", [] { return our_files().header + "abc"; }, Expect::kept},
        CleaningRow{"HeaderThenSizesPointingAtEachOther",
                    [] {
                      return our_files().header + box("free", "") + u32(1) + "free" +
                             u64(0xfffffffffffffff8ULL);
                    },
                    Expect::kept},
        CleaningRow{"HeaderThenSomeoneElsesBox",
                    [] { return our_files().header + box("uuid", Bytes(20, 'u')); }, Expect::kept},
        CleaningRow{
            "HeaderThenFreeBoxNotHidingAFragment",
            [] { return our_files().header + box("free", Bytes(24, 'f')) + box("mdat", "abc"); },
            Expect::kept},
        // Our box layout is not enough: the mark, the codec and the one
        // track must be ours too. Another program's header is kept, and so
        // is an earlier Orvanta's, which nothing tells apart from it.
        CleaningRow{"HeaderWithoutOurMark", [] { return without_our_mark(our_files().header); },
                    Expect::kept},
        CleaningRow{"FirstFragmentHiddenWholeWithoutOurMark",
                    [] { return without_our_mark(first_fragment_hidden()); }, Expect::kept},
        CleaningRow{"HeaderWithOurMarkAsAnotherHandlersName",
                    [] { return swapped(our_files().header, "vide", "soun"); }, Expect::kept},
        CleaningRow{"HeaderOfAnotherCodec",
                    [] { return swapped(our_files().header, "mp4v", "avc1"); }, Expect::kept},
        CleaningRow{"HeaderWithTwoTracks", &with_two_tracks, Expect::kept},
        CleaningRow{"IndexWithoutFragments",
                    [] {
                      Bytes bytes = our_files().header;
                      const auto at = bytes.find("mvex");
                      bytes.replace(at, 4, "xvex");
                      return bytes;
                    },
                    Expect::kept}),
    [](const auto &info) { return std::string(info.param.name); });

bool open_in_this_process(const fs::path &path) {
  std::error_code error;
  for (const auto &entry : fs::directory_iterator("/proc/self/fd", error)) {
    if (fs::read_symlink(entry.path(), error) == path)
      return true;
  }
  return false;
}

// A file of ours whose reading takes a great many boxes (the whole of it
// would have its first fragment shown).
Bytes long_to_read() {
  Bytes bytes = our_files().header;
  const Bytes pair = box("free", u32(16) + "mfhd" + u64(0)) + box("mdat", "a");
  bytes.reserve(bytes.size() + pair.size() * 300'000);
  bytes += pair; // the first fragment, whole
  for (int i = 0; i < 300'000; ++i)
    bytes += pair;
  bytes += pair.substr(0, 24) + u32(100) + "mdat"; // the last one's media cut short
  return bytes;
}

// True once `path` is open in this process (within about ten seconds).
bool opened_soon(const fs::path &path) {
  return wait_until([&] { return open_in_this_process(path); }, std::chrono::seconds(10));
}

// Closing during a long cleaning: a file of ours whose reading takes a
// great many boxes is left as it is once the cleaning is asked to stop
// part-way.
TEST(CleaningStop, StopIsHonouredInsideOneFilesScan) {
  TestWorkdir dir;
  const fs::path records = fs::absolute(dir.records());
  fs::create_directory(records);
  const Bytes bytes = long_to_read();
  put(records / "record1.mp4", bytes);
  {
    RecordsFolder cleaner;
    cleaner.start_scan(records);
    // Stopped once the file is open: its scan is under way.
    opened_soon(records / "record1.mp4");
    cleaner.stop_cleaning();
  }
  EXPECT_EQ(file_bytes(records / "record1.mp4"), bytes) << "touched after the stop request";
  // Unstopped, the same cleaning shows its first fragment.
  RecordsFolder cleaner;
  cleaner.start_scan(records);
  cleaner.wait();
  EXPECT_EQ(file_bytes(records / "record1.mp4").substr(our_files().header.size() + 4, 4), "moof");
}

// One scanner reads the folder at start-up, the names first: a start finds
// them kept while the cleaning is still reading a long file, and the
// cleaning goes on to its end.
TEST(StartUpScan, NamesAreKeptBeforeTheCleaningEnds) {
  TestWorkdir dir;
  const fs::path records = fs::absolute(dir.records());
  fs::create_directory(records);
  put(records / "record1.mp4", long_to_read());
  put(records / "record7.mp4", "the user's");
  RecordsFolder folder;
  folder.start_scan(records);
  ASSERT_TRUE(opened_soon(records / "record1.mp4")) << "the cleaning never read the file";
  const RecordsFolder::Listing *kept = folder.kept_listing("records");
  ASSERT_NE(kept, nullptr) << "the names wait for the cleaning";
  EXPECT_EQ(kept->next_path(0, 1), "records/record8.mp4");
  EXPECT_EQ(kept->next_path(1, 2), "records/cam2record8.mp4");
  folder.wait();
  EXPECT_EQ(file_bytes(records / "record1.mp4").substr(our_files().header.size() + 4, 4), "moof");
  EXPECT_EQ(file_bytes(records / "record7.mp4"), "the user's");
}

// The folder replaced while the cleaning reads a long file: the kept names
// are dropped at once, and the same scanner reads the new folder's names
// before it ends, without a second cleaning.
TEST(StartUpScan, FolderReplacedDuringTheCleaningIsReadAgain) {
  TestWorkdir dir;
  const fs::path records = fs::absolute(dir.records());
  fs::create_directory(records);
  put(records / "record1.mp4", long_to_read());
  RecordsFolder folder;
  folder.start_scan(records);
  ASSERT_TRUE(opened_soon(records / "record1.mp4")) << "the cleaning never read the file";
  ASSERT_NE(folder.kept_listing("records"), nullptr);

  fs::rename(records, dir.path() / "old records");
  fs::create_directory(records);
  put(records / "record4.mp4", "the user's");
  put(records / "record5.mp4", our_files().header); // a leftover, but the cleaning is once per run
  EXPECT_EQ(folder.kept_listing("records"), nullptr);
  folder.wait();
  const RecordsFolder::Listing *kept = folder.kept_listing("records");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->next_path(0, 1), "records/record6.mp4");
  EXPECT_EQ(file_bytes(records / "record5.mp4"), our_files().header);
}

// The stop request set before the cleaning begins: nothing is touched.
TEST(CleaningStop, StopBeforeTheFirstBoxTouchesNothing) {
  TestWorkdir dir;
  const fs::path records = fs::absolute(dir.records());
  fs::create_directory(records);
  put(records / "record1.mp4", our_files().header);
  put(records / "record2.mp4", first_fragment_hidden());
  std::atomic<bool> stop = true;
  EXPECT_EQ(RecordsFolder::remove_leftovers(records, &stop), 0);
  EXPECT_EQ(file_bytes(records / "record1.mp4"), our_files().header);
  EXPECT_EQ(file_bytes(records / "record2.mp4"), first_fragment_hidden());
}

} // namespace
