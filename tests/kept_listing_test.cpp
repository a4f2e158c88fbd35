// SPDX-License-Identifier: GPL-3.0-or-later
// The kept listing of records against a fresh listing of the folder, after
// every kind of change a user (or another program) makes between two
// starts: it must name files exactly as a fresh listing would.

#include "recording/RecordsFolder.h"
#include "support/TestWorkdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <stdio.h>

namespace fs = std::filesystem;

namespace {

struct ChangeRow {
  const char *label;
  std::function<void(const fs::path &records)> change;
};

void PrintTo(const ChangeRow &row, std::ostream *out) { *out << row.label; }

void put(const fs::path &path) { std::ofstream(path) << "x"; }

// What the name choice takes from a listing, for one and two cameras.
std::string naming_of(const RecordsFolder::Listing &listing) {
  return std::to_string(listing.latest_record_count()) + " " +
         listing.next_path(0, 1).value_or("-") + " " + listing.next_path(0, 2).value_or("-") + " " +
         listing.next_path(1, 2).value_or("-");
}

class KeptListing : public ::testing::TestWithParam<ChangeRow> {};

TEST_P(KeptListing, NamesAsAFreshListingAfterTheChange) {
  TestWorkdir workdir;
  const fs::path records = workdir.records();
  fs::create_directory(records);
  for (const char *name : {"record1.mp4", "record2.mp4", "record9.mp4", "cam2record12.mp4"})
    put(records / name);
  RecordsFolder folder;
  folder.start_scan(fs::absolute(records));
  folder.wait();
  ASSERT_NE(folder.kept_listing("records"), nullptr);

  GetParam().change(records);
  RecordsFolder::Listing *kept = folder.kept_listing("records");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(naming_of(*kept), naming_of(RecordsFolder().read_listing()));
}

const ChangeRow change_rows[] = {
    {"nothing", [](const fs::path &) {}},
    {"file_added_by_hand", [](const fs::path &r) { put(r / "record99.mp4"); }},
    {"greatest_removed", [](const fs::path &r) { fs::remove(r / "record9.mp4"); }},
    {"renamed_within", [](const fs::path &r) { fs::rename(r / "record9.mp4", r / "record3.mp4"); }},
    {"renamed_to_another_extension",
     [](const fs::path &r) { fs::rename(r / "record9.mp4", r / "record9.mp4.bak"); }},
    {"moved_out",
     [](const fs::path &r) { fs::rename(r / "record9.mp4", r.parent_path() / "kept.mp4"); }},
    {"moved_in",
     [](const fs::path &r) {
       put(r.parent_path() / "record40.mp4");
       fs::rename(r.parent_path() / "record40.mp4", r / "record40.mp4");
     }},
    {"folder_at_a_recording_name",
     [](const fs::path &r) { fs::create_directory(r / "record3.mp4"); }},
    {"dangling_link_at_a_recording_name",
     [](const fs::path &r) { fs::create_symlink(r / "gone", r / "record3.mp4"); }},
    // A finish swaps its copy and the recording in one step, then removes
    // the copy's name: the recording's name stands throughout.
    {"swapped_with_a_copy_as_a_finish_does",
     [](const fs::path &r) {
       put(r / ".record9.mp4.partial");
       ASSERT_EQ(::renameat2(AT_FDCWD, (r / ".record9.mp4.partial").c_str(), AT_FDCWD,
                             (r / "record9.mp4").c_str(), RENAME_EXCHANGE),
                 0);
       fs::remove(r / ".record9.mp4.partial");
     }},
    {"added_then_removed",
     [](const fs::path &r) {
       put(r / "record70.mp4");
       fs::remove(r / "record70.mp4");
     }},
    {"upper_case_and_leading_zero_names",
     [](const fs::path &r) {
       put(r / "RECORD50.mp4");
       put(r / "record03.mp4");
       put(r / "record10.MP4");
     }},
    {"many_at_once",
     [](const fs::path &r) {
       for (int n = 100; n < 1100; ++n)
         put(r / ("record" + std::to_string(n) + ".mp4"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Changes, KeptListing, ::testing::ValuesIn(change_rows),
                         [](const auto &info) { return std::string(info.param.label); });

// The folder itself replaced (moved away, a new one made at its name): the
// kept listing no longer says anything of it, and a new reading names as
// the new folder's listing.
TEST(KeptListing, FolderReplacedIsReadAgain) {
  TestWorkdir workdir;
  const fs::path records = workdir.records();
  fs::create_directory(records);
  put(records / "record5.mp4");
  RecordsFolder folder;
  folder.start_scan(fs::absolute(records));
  folder.wait();
  ASSERT_NE(folder.kept_listing("records"), nullptr);

  fs::rename(records, workdir.path() / "old records");
  fs::create_directory(records);
  put(records / "record2.mp4");
  EXPECT_EQ(folder.kept_listing("records"), nullptr);
  folder.wait();
  RecordsFolder::Listing *kept = folder.kept_listing("records");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(naming_of(*kept), naming_of(RecordsFolder().read_listing()));
  EXPECT_EQ(kept->next_path(0, 1), "records/record3.mp4");
}

// Without a folder to watch there is no kept listing, and a later start
// (once the folder is there) reads one.
TEST(KeptListing, MissingFolderIsReadOnceItExists) {
  TestWorkdir workdir;
  RecordsFolder folder;
  folder.start_scan(fs::absolute(workdir.records()));
  folder.wait();
  EXPECT_EQ(folder.kept_listing("records"), nullptr);
  fs::create_directory(workdir.records());
  put(workdir.records() / "record7.mp4");
  folder.start_scan(fs::absolute(workdir.records()));
  folder.wait();
  RecordsFolder::Listing *kept = folder.kept_listing("records");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->next_path(0, 1), "records/record8.mp4");
}

} // namespace
