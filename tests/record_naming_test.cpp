// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordNaming.h"
#include "recording/RecordsFolder.h"
#include "support/AppHarness.h"
#include "support/RandomFolder.h"
#include "support/VideoProbe.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Names = std::set<std::string>;

// What the records folder holds before the first recording. Files get a
// marker text so the test can tell that none was overwritten.
struct FolderBefore {
  // When false the folder isn't created and the lists below are not used to prepare it, yet the
  // final checks still read them, so such a row must leave both empty.
  bool folder = true;
  std::vector<std::string> files{};
  // Folders may carry a recording's name too: they take part in the numbering and make a name
  // taken, just as files do.
  std::vector<std::string> folders{};
};

struct NamingRow {
  const char *label;
  FolderBefore before;
  // The names each successive recording adds, with one camera and with two.
  std::vector<Names> one_camera;
  // Both cameras' names for one recording stand in one set, since they appear together. Their
  // numbers may differ, because the second name is chosen when the first file already exists.
  std::vector<Names> two_cameras;
};

void PrintTo(const NamingRow &row, std::ostream *out) { *out << row.label; }

const char *const marker = "put here by hand";

// Lists files, folders and hidden entries alike. The iterator throws if the folder is missing, so
// callers check for that where it can happen.
Names folder_names(const fs::path &folder) {
  Names names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A file that can't be opened reads as empty text, so a deleted file fails the marker comparison
// just as an overwritten one does.
std::string file_text(const fs::path &path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RecordNamingTable : public ::testing::TestWithParam<NamingRow> {
protected:
  // One recording after another with `cameras` cameras, in a fresh working
  // folder prepared as the row says; checks the names every recording adds
  // and that nothing that was there before is touched.
  void run_recordings(std::size_t cameras, const std::vector<Names> &expected) {
    const NamingRow &row = GetParam();
    // The program's own writer: it must create its file when it opens, or
    // the second camera would be given the first camera's number.
    AppHarness h(false);
    // The harness is made without the app, so the folder can be filled before the app exists.
    const fs::path records = h.workdir().records();
    if (row.before.folder) {
      fs::create_directory(records);
      for (const std::string &name : row.before.files)
        std::ofstream(records / name) << marker;
      for (const std::string &name : row.before.folders)
        fs::create_directory(records / name);
    }
    h.make_app();
    for (std::size_t device = 0; device < cameras; ++device) {
      // Each camera gets a frame before it is added, so that the recordings below have a picture
      // to write.
      h.offer_camera(static_cast<int>(device), {160, 120})
          ->push(solid_frame({160, 120}, {40, 90, 200}));
      h.click("btn_add_camera");
    }
    // Stops here if a camera was not added: the names depend on the number of cameras, so every
    // later check would mislead.
    ASSERT_EQ(h.app().camera_count(), cameras);

    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("recording " + std::to_string(i + 1));
      // In the NoFolder row the folder doesn't exist until the first recording, and listing it
      // then would throw.
      const Names before = fs::exists(records) ? folder_names(records) : Names{};
      h.click("btn_record");
      // The tick between the two presses gives each file its frame. A file that got none is
      // removed when it is finished, and the expected names would be missing.
      h.tick();
      h.click("btn_stop");
      // Stop returns while files are still being finished, so reading the folder or the videos
      // before this wait could catch them incomplete.
      h.app().wait_for_files();
      Names added;
      for (const std::string &name : folder_names(records)) {
        // Only names that are new since the last listing count, so earlier recordings need not be
        // repeated in each expected set.
        if (!before.contains(name))
          added.insert(name);
      }
      EXPECT_EQ(added, expected[i]);
      for (const std::string &name : expected[i])
        // A real video, not just a name taken.
        EXPECT_GE(probe_video((records / name).string()).frames, 1) << name;
    }
    // None of these folders, odd names included, may lead to a message; choosing a later number is
    // normal operation.
    EXPECT_EQ(h.take_lines(), std::vector<std::string>{});
    for (const std::string &name : row.before.files)
      EXPECT_EQ(file_text(records / name), marker) << name << " was overwritten";
    for (const std::string &name : row.before.folders)
      EXPECT_TRUE(fs::is_directory(records / name)) << name;
  }
};

TEST_P(RecordNamingTable, OneCamera) { run_recordings(1, GetParam().one_camera); }

TEST_P(RecordNamingTable, TwoCameras) { run_recordings(2, GetParam().two_cameras); }

// The greatest .mp4 name in character order gives the count, its number plus one, or 1 if it has
// no usable number; then taken names are skipped. In NineSortsAboveTen, record9 is greatest, so
// the count is 10; record10 is taken and one camera gets record11, while cam1record10 and
// cam2record10 are free. In EmptyFolder with two cameras, cam1record1 makes the count 2 for the
// second camera. After that cam2record2 is greatest and stays so while cam1record3 is added, so
// both get 3.
const std::vector<NamingRow> naming_rows = {
    {"NoFolder",
     {.folder = false},
     {{"record1.mp4"}, {"record2.mp4"}},
     {{"cam1record1.mp4", "cam2record2.mp4"}, {"cam1record3.mp4", "cam2record3.mp4"}}},
    {"EmptyFolder",
     {},
     {{"record1.mp4"}},
     {{"cam1record1.mp4", "cam2record2.mp4"}, {"cam1record3.mp4", "cam2record3.mp4"}}},
    {"OneToThree",
     {.files = {"record1.mp4", "record2.mp4", "record3.mp4"}},
     {{"record4.mp4"}, {"record5.mp4"}},
     // "record..." sorts above every "cam..." name, so record3 stays the greatest.
     {{"cam1record4.mp4", "cam2record4.mp4"}, {"cam1record5.mp4", "cam2record5.mp4"}}},
    {"NineSortsAboveTen",
     {.files = {"record9.mp4", "record10.mp4"}},
     {{"record11.mp4"}},
     {{"cam1record10.mp4", "cam2record10.mp4"}}},
    {"FiveSortsAboveTen",
     {.files = {"record5.mp4", "record10.mp4"}},
     {{"record6.mp4"}},
     {{"cam1record6.mp4", "cam2record6.mp4"}}},
    {"AfterTwoCameraRecording",
     {.files = {"cam1record1.mp4", "cam2record2.mp4"}},
     {{"record3.mp4"}},
     {{"cam1record3.mp4", "cam2record3.mp4"}}},
    {"OtherExtensionsIgnored",
     {.files = {"record4.MP4", "notes.txt"}},
     {{"record1.mp4"}},
     {{"cam1record1.mp4", "cam2record2.mp4"}}},
    {"UpperCaseExtensionLeftAlone",
     {.files = {"record1.mp4", "record2.mp4", "record3.mp4", "record4.MP4"}},
     {{"record4.mp4"}},
     {{"cam1record4.mp4", "cam2record4.mp4"}}},
    {"NoRecordWord",
     {.files = {"clip.mp4"}},
     {{"record1.mp4"}},
     {{"cam1record1.mp4", "cam2record1.mp4"}}},
    {"GreatestHasNoNumberSoFreeNameFound",
     {.files = {"record1.mp4", "record2.mp4", "video.mp4"}},
     {{"record3.mp4"}, {"record4.mp4"}},
     {{"cam1record1.mp4", "cam2record1.mp4"}, {"cam1record2.mp4", "cam2record2.mp4"}}},
    {"TakenCamNamesSkipped",
     {.files = {"cam1record1.mp4", "cam2record1.mp4", "video.mp4"}},
     {{"record1.mp4"}},
     {{"cam1record2.mp4", "cam2record2.mp4"}}},
    {"RecordWithoutNumber",
     {.files = {"record.mp4"}},
     {{"record1.mp4"}},
     {{"cam1record1.mp4", "cam2record1.mp4"}}},
    {"NumberTooLargeForInt",
     {.files = {"record1.mp4", "record99999999999999999999.mp4"}},
     {{"record2.mp4"}},
     {{"cam1record1.mp4", "cam2record1.mp4"}}},
    {"NegativeNumber",
     {.files = {"record-3.mp4"}},
     {{"record1.mp4"}},
     {{"cam1record1.mp4", "cam2record1.mp4"}}},
    {"SpaceBeforeNumber",
     {.files = {"record 7.mp4"}},
     {{"record1.mp4"}},
     {{"cam1record1.mp4", "cam2record1.mp4"}}},
    {"PlusSign",
     {.files = {"record+7.mp4"}},
     {{"record1.mp4"}},
     {{"cam1record1.mp4", "cam2record1.mp4"}}},
    {"FolderWithRecordName",
     {.folders = {"record12.mp4"}},
     {{"record13.mp4"}},
     {{"cam1record13.mp4", "cam2record13.mp4"}}},
    {"FolderTakesTheCountedName",
     {.files = {"record9.mp4"}, .folders = {"record10.mp4"}},
     {{"record11.mp4"}},
     {{"cam1record10.mp4", "cam2record10.mp4"}}},
};

INSTANTIATE_TEST_SUITE_P(Folder, RecordNamingTable, ::testing::ValuesIn(naming_rows),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- The pure rules, for the names where the parse is where faults hide ----

struct NumberRow {
  const char *label;
  std::string name;
  // Empty when the name has no number that can be used, which the count treats like a folder
  // without recordings.
  std::optional<int> number;
};

void PrintTo(const NumberRow &row, std::ostream *out) {
  *out << row.label << " \"" << row.name << "\"";
}

class NumberInName : public ::testing::TestWithParam<NumberRow> {};

TEST_P(NumberInName, ReadsOnlyPlainDigits) {
  EXPECT_EQ(record_naming::number_in_name(GetParam().name), GetParam().number);
}

// The number is the text between the first "record" and the next "record" or ".mp4", and it must
// consist of digits alone. So "record5record.mp4" gives 5, while "recordrecord3.mp4" has nothing
// between the two words and gives none, although a digit follows. The limit is one below INT_MAX
// because the count adds one to the result.
const std::vector<NumberRow> number_rows = {
    {"Plain", "record7.mp4", 7},
    {"CameraPrefix", "cam2record2.mp4", 2},
    {"TextBeforeRecord", "myrecord3.mp4", 3},
    {"CutAtSecondRecord", "record5record.mp4", 5},
    {"CutAtFirstExtension", "record7.mp4.mp4", 7},
    {"LeadingZeros", "record007.mp4", 7},
    {"LargestThatCanCountOn", "record2147483646.mp4", 2147483646},
    {"NoRecordWord", "clip.mp4", std::nullopt},
    {"NothingBetween", "record.mp4", std::nullopt},
    {"RecordTwiceNothingBetween", "recordrecord3.mp4", std::nullopt},
    {"Minus", "record-3.mp4", std::nullopt},
    {"Plus", "record+7.mp4", std::nullopt},
    {"Space", "record 7.mp4", std::nullopt},
    {"TrailingSpace", "record7 .mp4", std::nullopt},
    {"Underscore", "record1_000.mp4", std::nullopt},
    {"Letters", "record7a.mp4", std::nullopt},
    {"Fraction", "record1.5.mp4", std::nullopt},
    {"TooLarge", "record99999999999999999999.mp4", std::nullopt},
    // One more would not fit the count.
    {"IntMax", "record2147483647.mp4", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Names, NumberInName, ::testing::ValuesIn(number_rows),
                         [](const auto &info) { return std::string(info.param.label); });

struct CountRow {
  const char *label;
  std::vector<std::string> names;
  // The number at which the search for a free name begins, not yet a promise that the name is
  // free.
  int count;
};

void PrintTo(const CountRow &row, std::ostream *out) { *out << row.label; }

class LatestRecordCount : public ::testing::TestWithParam<CountRow> {};

TEST_P(LatestRecordCount, FollowsTheGreatestMp4Name) {
  EXPECT_EQ(record_naming::latest_record_count(GetParam().names), GetParam().count);
}

// CharacterOrderNotNumeric compares '9' with '1', so record9 is greatest and the count is 10, even
// though record10 exists; the search for a free name must then step over it.
// GreatestWithoutNumberHidesOthers shows that there is no falling back to record8: video.mp4 sorts
// last, has no number and resets the count to 1.
const std::vector<CountRow> count_rows = {
    {"Empty", {}, 1},
    {"NoMp4", {"notes.txt", "record4.MP4", "record9.mp4.bak"}, 1},
    {"CharacterOrderNotNumeric", {"record10.mp4", "record9.mp4"}, 10},
    {"CamNamesBelowRecordNames", {"cam2record40.mp4", "record3.mp4"}, 4},
    {"GreatestCamName", {"cam1record3.mp4", "cam2record2.mp4"}, 3},
    {"GreatestWithoutNumberHidesOthers", {"record8.mp4", "video.mp4"}, 1},
    {"SecondRecordInName", {"record5record.mp4"}, 6},
    {"CountReachesIntMax", {"record2147483646.mp4"}, INT_MAX},
    {"TooLargeNeverThrows", {"record99999999999999999999999999999999.mp4"}, 1},
    // A crash while a finished file was rewritten leaves its temporary.
    {"PartialTemporaryNeverCounts", {"record3.mp4", ".record99.mp4.partial"}, 4},
};

INSTANTIATE_TEST_SUITE_P(Names, LatestRecordCount, ::testing::ValuesIn(count_rows),
                         [](const auto &info) { return std::string(info.param.label); });

struct PartialRow {
  const char *label;
  std::string name;
  bool partial;
};

void PrintTo(const PartialRow &row, std::ostream *out) {
  *out << row.label << " \"" << row.name << "\"";
}

class PartialName : public ::testing::TestWithParam<PartialRow> {};

TEST_P(PartialName, OnlyTheWritersTemporariesAreRecognised) {
  EXPECT_EQ(record_naming::is_partial_name(GetParam().name), GetParam().partial);
}

// Recognised is a leading dot, then a recording's name, then ".partial". The rows built with
// partial_name check that the two functions agree, and Spelled pins the literal form, so a change
// made to both at once would still be noticed. LastNumber also shows that a recording's name is
// more than one with a usable number: number_in_name gives nothing for 2147483647, yet its
// temporary must be recognised.
const std::vector<PartialRow> partial_rows = {
    {"OneCamera", record_naming::partial_name("record7.mp4"), true},
    {"TwoCameras", record_naming::partial_name("cam2record12.mp4"), true},
    {"Spelled", ".record7.mp4.partial", true},
    {"Recording", "record7.mp4", false},
    {"NotHidden", "record7.mp4.partial", false},
    {"NotARecording", ".notes.partial", false},
    {"NothingBeforeExtension", ".mp4.partial", false},
    {"JustTheSuffix", ".partial", false},
    {"Dot", ".", false},
    {"EndsInMp4", ".record7.mp4.partial.mp4", false},
    // Found by the names fuzzer: the last number the naming gives is a
    // recording's too, and so is its temporary.
    {"LastNumber", record_naming::partial_name("record2147483647.mp4"), true},
};

TEST(RecordingName, EveryNameTheNamingGivesIsARecordingName) {
  // Takes in both ends of the range, including INT_MAX, from which nothing can be counted on. The
  // pairs are a camera's index and the number of cameras: a lone camera, then the first and second
  // of two.
  for (const int n : {0, 1, 9, 10, INT_MAX - 1, INT_MAX})
    for (const auto &[index, count] : {std::pair<std::size_t, std::size_t>{0, 1}, {0, 2}, {1, 2}})
      EXPECT_TRUE(
          record_naming::is_recording_name(record_naming::record_file_name(n, index, count)))
          << n;
}

INSTANTIATE_TEST_SUITE_P(Names, PartialName, ::testing::ValuesIn(partial_rows),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(PartialName, NeverEndsInTheRecordingExtension) {
  const std::string name = record_naming::partial_name("record7.mp4");
  // Only names ending in ".mp4" take part in the numbering, so this ending keeps a leftover
  // temporary from raising the next number.
  EXPECT_FALSE(name.ends_with(".mp4"));
  EXPECT_NE(name, "record7.mp4");
}

TEST(FirstFreePath, StopsAtIntMaxInsteadOfWrapping) {
  // The predicate answers whether a path is taken, so true everywhere leaves no free name.
  const auto all_taken = [](const std::string &) { return true; };
  // Only INT_MAX - 1 and INT_MAX are left to try. Going one further would overflow a signed int,
  // which is undefined in C++, so the search must end with no result.
  EXPECT_EQ(record_naming::first_free_path(INT_MAX - 1, 0, 1, all_taken), std::nullopt);
  const auto last_free = [](const std::string &path) {
    return path != "records/cam2record2147483647.mp4";
  };
  // Numbers 2147483644 to 2147483646 are taken and the last one is free, so INT_MAX itself must
  // still be tried and given out.
  EXPECT_EQ(record_naming::first_free_path(INT_MAX - 3, 1, 2, last_free),
            "records/cam2record2147483647.mp4");
}

} // namespace

namespace {

// One listing read into RecordsFolder::Listing names every file exactly as the count
// and the existence test per number do, over random folders, for the
// second camera's name (after the first camera's file) and after a taken
// name alike.
TEST(RecordListing, NamesAsTheCountAndTheExistenceTestDo) {
  // The fixed seed gives the same number sequence in each run, so a failing round can be repeated.
  std::mt19937 random(20261216);
  // Joined together, these can give valid names as well as broken ones: an upper-case extension,
  // signs and spaces, a leading zero, INT_MAX and a number too large for an int.
  const std::vector<std::string> pieces = {"record",     "cam1", "cam2", "cam3", ".mp4",
                                           ".MP4",       "0",    "01",   "1",    "9",
                                           "2147483647", "-",    " ",    "x",    "99999999999"};
  for (int round = 0; round < 3'000; ++round) {
    std::set<std::string> folder = random_folder(random, pieces, 14);
    RecordsFolder::Listing listing;
    for (const std::string &name : folder)
      listing.add(name);
    // Drops "records/", eight characters, since the folder set holds bare names. The set is
    // captured by reference, so names added later in the round count as taken too.
    const auto exists = [&](const std::string &path) { return folder.count(path.substr(8)) > 0; };
    const std::vector<std::string> names(folder.begin(), folder.end());
    ASSERT_EQ(listing.latest_record_count(), record_naming::latest_record_count(names));
    // Rounds alternate between one camera and two, covering both forms of name.
    const std::size_t cameras = 1 + round % 2;
    for (std::size_t idx = 0; idx < cameras; ++idx) {
      const auto expected = record_naming::first_free_path(
          record_naming::latest_record_count({folder.begin(), folder.end()}), idx, cameras, exists);
      // The listing must agree with a search that recounts the folder and asks about each number
      // in turn; that plain search is the reference here.
      const auto chosen = listing.next_path(idx, cameras);
      ASSERT_EQ(chosen, expected) << ::testing::PrintToString(folder);
      // Both searches ran out of numbers, so there is no path to go on from.
      if (!chosen)
        break;
      // Found taken at creation: the search goes on from the next number.
      const auto number = record_naming::number_in_name(chosen->substr(8));
      const auto after = listing.path_after(*chosen, idx, cameras);
      if (number)
        ASSERT_EQ(after, record_naming::first_free_path(*number + 1, idx, cameras, exists));
      else // INT_MAX, the last number there is
        ASSERT_EQ(after, std::nullopt);
      // The set and the listing must receive the same name, or they would describe different
      // folders when the second camera's name is chosen.
      folder.insert(chosen->substr(8));
      listing.add(chosen->substr(8));
    }
  }
}

} // namespace
