// SPDX-License-Identifier: GPL-3.0-or-later
// What the writer does to files when something goes wrong around it: a sync
// that fails after the rename, a file or folder moved or removed mid-way, a
// crash in the first second, a copy that lost packets, and what a new
// recording may clean up in the folder. Faults are real: LD_PRELOAD in a
// child process, renames and removals of real files.
#include "recording/DurableFile.h"
#include "recording/Mp4FragmentWriter.h"
#include "recording/Mp4Remuxer.h"
#include "recording/RecordNaming.h"
#include "recording/RecordingFile.h"
#include "recording/RecordsFolder.h"
#include "support/Mp4Structure.h"
#include "support/TestWorkdir.h"
#include "support/VideoProbe.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const int mp4v = cv::VideoWriter::fourcc('m', 'p', '4', 'v');

std::set<std::string> names_in(const fs::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

std::string file_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

cv::Mat noise_frame(cv::Size size, int index) {
  cv::Mat frame(size, CV_8UC3);
  cv::RNG random(static_cast<std::uint64_t>(index) + 1);
  random.fill(frame, cv::RNG::UNIFORM, 0, 256);
  return frame;
}

// The fault writer in a child process: its status, what it printed, and the
// system calls it made when `log` is given.
struct ChildRun {
  int status = -1;
  std::string output;
};

ChildRun run_fault_writer(const fs::path &dir, const std::vector<std::string> &args,
                          const std::map<std::string, std::string> &env = {}) {
  const std::string out_path = (dir / "child.out").string();
  std::vector<std::string> all = {ORVANTA_FAULT_WRITER};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &arg : all)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char **e = environ; *e != nullptr; ++e)
    env_text.emplace_back(*e);
  for (const auto &[key, value] : env)
    env_text.push_back(key + "=" + value);
  std::vector<char *> envp;
  for (std::string &e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string work = dir.string();
  // Only async-signal-safe calls between fork and exec.
  const pid_t child = fork();
  if (child == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) < 0 || chdir(work.c_str()) != 0)
      _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ChildRun run;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  run.output = file_text(out_path);
  fs::remove(out_path);
  return run;
}

std::map<std::string, std::string> recorded_to(const fs::path &log,
                                               std::map<std::string, std::string> env = {}) {
  env["LD_PRELOAD"] = ORVANTA_SYSCALL_RECORDER;
  env["ORVANTA_SYSCALL_LOG"] = log.string();
  // In a sanitizer build the runtime would refuse to come second.
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  return env;
}

std::vector<std::vector<std::string>> log_lines(const fs::path &log) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(file_text(log));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;)
      fields.push_back(word);
    lines.push_back(fields);
  }
  return lines;
}

// ---- After the rename nothing is undone ----------------------------------------

// The regular copy has taken the recording's name when the folder sync
// fails: the copy is now the recording, so it stays, and the failure is
// reported as a write error of that file.
TEST(FileFaults, FolderSyncFailingAfterTheRenameKeepsTheRecording) {
  TestWorkdir dir;
  const fs::path log = dir.path() / "calls.log";
  const ChildRun run =
      run_fault_writer(dir.path(), {"record1.mp4", "160", "120", "30", "direct"},
                       recorded_to(log, {{"ORVANTA_FAIL_FOLDER_SYNC", "after-rename"}}));
  ASSERT_TRUE(fs::exists(dir.path() / "record1.mp4")) << run.output;
  const Mp4Structure info = read_mp4_structure((dir.path() / "record1.mp4").string());
  EXPECT_EQ(info.frames, 30);
  EXPECT_EQ(info.errors, 0);
  EXPECT_TRUE(info.is_regular()) << ::testing::PrintToString(info.boxes);
  EXPECT_NE(run.output.find("failed=1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("(I/O error)"), std::string::npos) << run.output;
  EXPECT_EQ(names_in(dir.path()).count(record_naming::partial_name("record1.mp4")), 0u);
}

// ---- Putting a copy in the original's place ----------------------------------------

// What the user did to the original between the start of its copy and the
// moment the copy goes in, and where the copy must then be.
struct ReplaceRow {
  const char *label;
  void (*act)(const fs::path &dir); // on "record1.mp4", the original
  const char *copy_at;              // where the copy ends up; "" for nowhere
  DurableFile::Replacement result;
};

void PrintTo(const ReplaceRow &row, std::ostream *out) { *out << row.label; }

class ReplaceOriginal : public ::testing::TestWithParam<ReplaceRow> {};

// The copy goes where the original stands now and only over the original:
// a file that took the original's old name (a new recording) is never
// touched, and a removed original stays removed.
TEST_P(ReplaceOriginal, CopyGoesOnlyOverTheOriginalWhereItIsNow) {
  const ReplaceRow &row = GetParam();
  TestWorkdir dir;
  fs::create_directory(dir.path() / "elsewhere");
  DurableFile original;
  DurableFile copy;
  ASSERT_EQ(original.create((dir.path() / "record1.mp4").string()), DurableFile::Creation::created);
  ASSERT_EQ(copy.create((dir.path() / ".record1.mp4.partial").string()),
            DurableFile::Creation::created);
  // A new file holds the placeholder until its writer's bytes replace it.
  ASSERT_TRUE(original.write_at(0, "original", 8) && original.truncate(8));
  ASSERT_TRUE(copy.write_at(0, "the copy", 8) && copy.truncate(8));
  row.act(dir.path());
  const std::set<std::string> strangers_before = names_in(dir.path());

  EXPECT_EQ(original.replace_with(copy), row.result);
  if (row.result == DurableFile::Replacement::replaced) {
    EXPECT_EQ(file_text(dir.path() / row.copy_at), "the copy");
    // The path as the user would name it: relative under the working folder.
    EXPECT_TRUE(fs::equivalent(original.path(), dir.path() / row.copy_at)) << original.path();
    EXPECT_FALSE(fs::exists(dir.path() / ".record1.mp4.partial")) << "the original's old inode";
  } else {
    EXPECT_EQ(names_in(dir.path()), strangers_before) << "nothing moved";
  }
  // A stranger at the original's old name keeps its contents.
  if (fs::exists(dir.path() / "stranger")) {
    EXPECT_EQ(file_text(dir.path() / "record1.mp4"), "a new recording");
  }
}

const ReplaceRow replace_rows[] = {
    {"Untouched", [](const fs::path &) {}, "record1.mp4", DurableFile::Replacement::replaced},
    {"RenamedAndItsNameTakenByANewRecording",
     [](const fs::path &dir) {
       fs::rename(dir / "record1.mp4", dir / "mine.mp4");
       std::ofstream(dir / "record1.mp4") << "a new recording";
       std::ofstream(dir / "stranger") << "marks the case";
     },
     "mine.mp4", DurableFile::Replacement::replaced},
    {"MovedToAnotherFolder",
     [](const fs::path &dir) { fs::rename(dir / "record1.mp4", dir / "elsewhere" / "kept.mp4"); },
     "elsewhere/kept.mp4", DurableFile::Replacement::replaced},
    {"Removed", [](const fs::path &dir) { fs::remove(dir / "record1.mp4"); }, "",
     DurableFile::Replacement::original_gone},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceOriginal, ::testing::ValuesIn(replace_rows),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- A file moved or removed mid-recording ---------------------------------------

struct MoveRow {
  const char *label;
  bool whole_folder; // the folder renamed, or the file alone
};

void PrintTo(const MoveRow &row, std::ostream *out) { *out << row.label; }

class MovedFile : public ::testing::TestWithParam<MoveRow> {};

// A user renames the folder (or the file) during a recording: nothing is
// lost, and the file is finished where it now is.
TEST_P(MovedFile, IsFinishedWhereItNowIs) {
  TestWorkdir dir;
  fs::create_directory(dir.path() / "out");
  const cv::Size size{160, 120};
  const fs::path file = dir.path() / "out" / "record1.mp4";
  RecordingFile writer(
      std::make_unique<Mp4FragmentWriter>(Mp4FragmentWriter::Syncing::beside_encoding));
  ASSERT_EQ(writer.open(file.string(), mp4v, 20.0, size), FileEncoder::OpenResult::opened);
  int i = 0;
  for (; i < 25; ++i)
    writer.write(noise_frame(size, i), 1);
  const fs::path moved = GetParam().whole_folder ? dir.path() / "moved" / "record1.mp4"
                                                 : dir.path() / "out" / "renamed.mp4";
  if (GetParam().whole_folder)
    fs::rename(dir.path() / "out", dir.path() / "moved");
  else
    fs::rename(file, moved);
  for (; i < 60; ++i)
    writer.write(noise_frame(size, i), 1);
  writer.finish();
  EXPECT_FALSE(writer.failed());
  const Mp4Structure info = read_mp4_structure(moved.string());
  EXPECT_EQ(info.frames, 60);
  EXPECT_EQ(info.errors, 0);
  EXPECT_TRUE(info.is_regular()) << ::testing::PrintToString(info.boxes);
  EXPECT_EQ(names_in(moved.parent_path()), std::set<std::string>{moved.filename().string()});
}

INSTANTIATE_TEST_SUITE_P(Cases, MovedFile,
                         ::testing::Values(MoveRow{"Folder", true}, MoveRow{"File", false}),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- A crash in the first second ---------------------------------------------------

// What a crash right after the first frame leaves (a copy of the file while
// the writer holds it) already plays that frame.
TEST(FileFaults, FirstFrameIsInTheFileAtOnce) {
  TestWorkdir dir;
  const cv::Size size{160, 120};
  const fs::path file = dir.path() / "record1.mp4";
  Mp4FragmentWriter writer;
  ASSERT_EQ(writer.open(file.string(), mp4v, 20.0, size), FileEncoder::OpenResult::opened);
  writer.write(noise_frame(size, 0), 1);
  fs::copy_file(file, dir.path() / "copy.mp4");
  const Mp4Structure info = read_mp4_structure((dir.path() / "copy.mp4").string());
  EXPECT_EQ(info.frames, 1);
  EXPECT_EQ(info.errors, 0);
  writer.finish();
}

// ---- The regular copy must hold every frame ---------------------------------------

// A fragment the reader can't see (a damaged type, here made by hand) would
// go missing from the copy: the fragmented original is kept as it is.
TEST(FileFaults, CopyMissingPacketsDoesNotReplaceTheOriginal) {
  TestWorkdir dir;
  const cv::Size size{160, 120};
  const fs::path file = dir.path() / "record1.mp4";
  Mp4FragmentWriter writer;
  ASSERT_EQ(writer.open(file.string(), mp4v, 20.0, size), FileEncoder::OpenResult::opened);
  for (int i = 0; i < 50; ++i)
    writer.write(noise_frame(size, i), 1);
  std::vector<Mp4Box> boxes = mp4_boxes(file.string());
  const auto last_moof = std::find_if(boxes.rbegin(), boxes.rend(),
                                      [](const Mp4Box &box) { return box.type == "moof"; });
  ASSERT_NE(last_moof, boxes.rend());
  {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(last_moof->offset + 4));
    out.write("free", 4);
  }
  const std::string before = file_text(file);
  writer.finish();
  EXPECT_TRUE(read_mp4_structure(file.string()).is_fragmented());
  // Its last fragment was added at the finish; what was there is unchanged.
  EXPECT_TRUE(file_text(file).compare(0, before.size(), before) == 0) << "the original was changed";
  EXPECT_EQ(names_in(dir.path()).count(record_naming::partial_name("record1.mp4")), 0u);
}

// ---- What a new recording cleans up in the folder -----------------------------------

// Temporaries of ours are `.<name>.partial` beside an existing recording
// `<name>`, and not held by a writer; everything else is the user's.
TEST(FileFaults, OnlyOurOwnStaleTemporariesAreRemoved) {
  TestWorkdir dir;
  const fs::path records = dir.records();
  fs::create_directory(records);
  for (const char *name : {"record3.mp4", ".record3.mp4.partial", "holiday.mp4",
                           ".holiday.mp4.partial", ".record7.mp4.partial", "cam2record4.mp4",
                           ".cam2record4.mp4.partial", "record5.mp4", ".record5.mp4.partial"})
    std::ofstream(records / name) << "put here by hand";
  fs::create_directory(records / ".record8.mp4.partial");
  // Another instance converting record5.mp4 right now holds its temporary.
  const int held = ::open((records / ".record5.mp4.partial").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  RecordsFolder().remove_leftovers();
  ::close(held);
  EXPECT_EQ(names_in(records),
            (std::set<std::string>{"record3.mp4", "holiday.mp4", ".holiday.mp4.partial",
                                   ".record7.mp4.partial", "cam2record4.mp4", "record5.mp4",
                                   ".record5.mp4.partial", ".record8.mp4.partial"}));
}

// A folder standing at the temporary's name does not keep that recording
// from being converted.
TEST(FileFaults, FolderAtTheTemporaryNameDoesNotBlockTheConversion) {
  TestWorkdir dir;
  const cv::Size size{160, 120};
  const fs::path file = dir.path() / "record1.mp4";
  fs::create_directory(dir.path() / record_naming::partial_name("record1.mp4"));
  Mp4FragmentWriter writer;
  ASSERT_EQ(writer.open(file.string(), mp4v, 20.0, size), FileEncoder::OpenResult::opened);
  for (int i = 0; i < 30; ++i)
    writer.write(noise_frame(size, i), 1);
  writer.finish();
  const Mp4Structure info = read_mp4_structure(file.string());
  EXPECT_EQ(info.frames, 30);
  EXPECT_TRUE(info.is_regular()) << ::testing::PrintToString(info.boxes);
  EXPECT_TRUE(fs::is_directory(dir.path() / record_naming::partial_name("record1.mp4")));
  for (const std::string &name : names_in(dir.path()))
    EXPECT_EQ(name.find(".partial"), name == record_naming::partial_name("record1.mp4")
                                         ? name.size() - 8
                                         : std::string::npos)
        << name;
}

} // namespace

namespace {

// ---- What a crash leaves, and what the next recording removes ------------------------

// The header alone (a crash before the first frame reached the file) is
// removed by the next run; a file that holds a frame, a user's file under a
// recording's name, an empty file, and a file a live writer holds all stay.
TEST(FileFaults, FileWithoutAFrameIsRemovedByTheNextRecording) {
  TestWorkdir dir;
  const fs::path records = dir.records();
  fs::create_directory(records);
  const cv::Size size{160, 120};
  {
    // Copies of a live file: before its first frame, and after it.
    Mp4FragmentWriter writer;
    ASSERT_EQ(writer.open((records / "record9.mp4").string(), mp4v, 20.0, size),
              FileEncoder::OpenResult::opened);
    fs::copy_file(records / "record9.mp4", records / "record1.mp4");
    fs::copy_file(records / "record9.mp4", records / "cam2record2.mp4");
    writer.write(noise_frame(size, 0), 1);
    fs::copy_file(records / "record9.mp4", records / "record3.mp4");
    writer.finish();
  }
  std::ofstream(records / "record4.mp4") << "put here by hand";
  // Empty: nothing says it is ours (a user's placeholder, a copy caught in
  // its first instant).
  std::ofstream(records / "record6.mp4").flush();
  // Another instance's file before its first frame: held, so it stays.
  Mp4FragmentWriter live;
  ASSERT_EQ(live.open((records / "record5.mp4").string(), mp4v, 20.0, size),
            FileEncoder::OpenResult::opened);
  fs::copy_file(records / "record5.mp4", records / "holiday.mp4");

  EXPECT_EQ(RecordsFolder().remove_leftovers(), 2);
  EXPECT_EQ(names_in(records),
            (std::set<std::string>{"record3.mp4", "record4.mp4", "record5.mp4", "record6.mp4",
                                   "record9.mp4", "holiday.mp4"}));
  live.finish();
}

// The cleaning runs on a thread of its own while the first recordings of
// the run start: a file being created, empty for a moment, is never taken
// for a crash's leftover, whoever gets to its lock first.
TEST(FileFaults, CleaningBesideNewFilesNeverTakesOne) {
  TestWorkdir dir;
  const fs::path records = fs::absolute(dir.records());
  fs::create_directory(records);
  std::atomic<bool> stop = false;
  std::thread cleaner([&] {
    while (!stop)
      RecordsFolder::remove_leftovers(records, &stop);
  });
  int lost = 0;
  for (int n = 1; n <= 10'000; ++n) {
    DurableFile file;
    const std::string path = (records / ("record" + std::to_string(n) + ".mp4")).string();
    ASSERT_EQ(file.create(path), DurableFile::Creation::created);
    lost += !file.still_named();
    file.remove(); // a folder of one file: the cleaning sees each new one
  }
  stop = true;
  cleaner.join();
  EXPECT_EQ(lost, 0);
}

// ---- The earliest crash: a new file that never got its header ----------------

struct CreationRoute {
  const char *name;
  bool without_unnamed_files; // as on FAT: created at its name, then marked
};

void PrintTo(const CreationRoute &route, std::ostream *out) { *out << route.name; }

std::map<std::string, std::string> routed(const CreationRoute &route, const fs::path &log) {
  if (!route.without_unnamed_files)
    return {};
  return {{"LD_PRELOAD", ORVANTA_NO_TMPFILE},
          {"ORVANTA_NO_TMPFILE_LOG", log.string()},
          {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
}

class EarliestCrash : public ::testing::TestWithParam<CreationRoute> {};

// Killed right after the REC press made its file, before the header: the
// file under its name holds our placeholder, never nothing; the next
// start's cleaning removes it and keeps the user's empty and one-byte
// files beside it, so the next recording gets the name it would have got.
TEST_P(EarliestCrash, LeavesOnlyOurPlaceholderWhichTheNextStartRemoves) {
  TestWorkdir dir;
  const fs::path records = dir.records();
  fs::create_directory(records);
  std::ofstream(records / "record1.mp4").flush();
  std::ofstream(records / "record2.mp4") << 'x';
  const int count_before = RecordsFolder().get_latest_record_count();
  const fs::path log = dir.path() / "refused.log";
  const ChildRun run = run_fault_writer(dir.path(), {"killed-after-create", "records/record3.mp4"},
                                        routed(GetParam(), log));
  EXPECT_EQ(run.status, -1) << "not killed: " << run.output;
  EXPECT_EQ(fs::exists(log), GetParam().without_unnamed_files);
  EXPECT_EQ(file_text(records / "record3.mp4"), std::string(DurableFile::placeholder));
  EXPECT_NE(RecordsFolder().get_latest_record_count(), count_before);

  EXPECT_EQ(RecordsFolder().remove_leftovers(), 1);
  EXPECT_EQ(names_in(records), (std::set<std::string>{"record1.mp4", "record2.mp4"}));
  EXPECT_EQ(file_text(records / "record1.mp4"), "");
  EXPECT_EQ(file_text(records / "record2.mp4"), "x");
  EXPECT_EQ(RecordsFolder().get_latest_record_count(), count_before);
}

// Where no unnamed file can be made, the file is made at its name and still
// plays: the header replaces the placeholder whole.
TEST_P(EarliestCrash, RecordingByTheSameRoutePlays) {
  TestWorkdir dir;
  const fs::path log = dir.path() / "refused.log";
  const ChildRun run = run_fault_writer(dir.path(), {"records"}, routed(GetParam(), log));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(fs::exists(log), GetParam().without_unnamed_files);
  const Mp4Structure info = read_mp4_structure((dir.records() / "record1.mp4").string());
  EXPECT_EQ(info.frames, 1);
  EXPECT_EQ(info.errors, 0);
  EXPECT_EQ(file_text(dir.records() / "record1.mp4").substr(4, 4), "ftyp");
}

// Whatever stands at the name, by either route: the name is taken, and what
// stands there keeps every byte (a file, or a link and the file it leads to).
TEST_P(EarliestCrash, ATakenNameIsLeftAsItIs) {
  TestWorkdir dir;
  const fs::path records = dir.records();
  fs::create_directory(records);
  const std::string users = "the user's own bytes, & more";
  std::ofstream(records / "record1.mp4") << users;
  std::ofstream(dir.path() / "elsewhere.txt") << users;
  fs::create_symlink(dir.path() / "elsewhere.txt", records / "record2.mp4");
  for (const char *name : {"records/record1.mp4", "records/record2.mp4"}) {
    SCOPED_TRACE(name);
    const fs::path log = dir.path() / "refused.log";
    fs::remove(log);
    const ChildRun run = run_fault_writer(dir.path(), {"create", name}, routed(GetParam(), log));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "result=name_taken\n");
    EXPECT_EQ(fs::exists(log), GetParam().without_unnamed_files);
  }
  EXPECT_EQ(file_text(records / "record1.mp4"), users);
  EXPECT_TRUE(fs::is_symlink(records / "record2.mp4"));
  EXPECT_EQ(file_text(dir.path() / "elsewhere.txt"), users);
  EXPECT_EQ(names_in(records), (std::set<std::string>{"record1.mp4", "record2.mp4"}));
}

INSTANTIATE_TEST_SUITE_P(Routes, EarliestCrash,
                         ::testing::Values(CreationRoute{"Unnamed", false},
                                           CreationRoute{"AtItsName", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A size limit below the first fragment: nothing under a visible name.
TEST(FileFaults, LimitBelowTheFirstFragmentLeavesNoFile) {
  TestWorkdir dir;
  fs::create_directory(dir.path() / "out");
  const std::string path = (dir.path() / "out" / "record1.mp4").string();
  const rlim_t limit = 4096; // the header fits, a noisy first frame does not
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit size_limit{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size_limit);
    execl(ORVANTA_FAULT_WRITER, ORVANTA_FAULT_WRITER, path.c_str(), "320", "240", "40", "direct",
          static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "0: failure reported";
  EXPECT_TRUE(names_in(dir.path() / "out").empty());
}

// A file that fails is kept only with a whole fragment besides the first
// frame's own, and then it plays: a start into a little room (what a
// cut-back freed) leaves no scrap of a frame or two. The limits stand
// between the first frame's fragment (a noisy 320x240 keyframe, tens of
// kB) and the next (ten noisy frames, several hundred kB), and past a few.
struct KeptAfterFailureRow {
  const char *name;
  rlim_t limit_bytes;
  bool kept;
};

void PrintTo(const KeptAfterFailureRow &row, std::ostream *out) { *out << row.name; }

class KeptAfterFailure : public ::testing::TestWithParam<KeptAfterFailureRow> {};

TEST_P(KeptAfterFailure, OnlyWithAWholeFragmentThatPlays) {
  const KeptAfterFailureRow &row = GetParam();
  TestWorkdir dir;
  fs::create_directory(dir.path() / "out");
  const std::string path = (dir.path() / "out" / "record1.mp4").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit size_limit{row.limit_bytes, row.limit_bytes};
    setrlimit(RLIMIT_FSIZE, &size_limit);
    execl(ORVANTA_FAULT_WRITER, ORVANTA_FAULT_WRITER, path.c_str(), "320", "240", "200", "direct",
          static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "0: failure reported";
  if (!row.kept) {
    EXPECT_TRUE(names_in(dir.path() / "out").empty());
    return;
  }
  ASSERT_EQ(names_in(dir.path() / "out"), std::set<std::string>{"record1.mp4"});
  const VideoInfo info = probe_video(path);
  EXPECT_TRUE(info.opened);
  EXPECT_EQ(info.size, cv::Size(320, 240));
  // The first frame's fragment and whole fragments of ten after it.
  EXPECT_GE(info.frames, 1 + Mp4FragmentWriter::frames_per_fragment);
  EXPECT_EQ((info.frames - 1) % Mp4FragmentWriter::frames_per_fragment, 0) << info.frames;
}

const KeptAfterFailureRow kept_after_failure_rows[] = {
    {"failing_in_the_second_fragment_leaves_no_file", 128 * 1024, false},
    {"failing_after_a_few_fragments_keeps_them", 3 * 1024 * 1024, true},
};

INSTANTIATE_TEST_SUITE_P(Limits, KeptAfterFailure, ::testing::ValuesIn(kept_after_failure_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- A finish on a nearly full disk ------------------------------------------------

// A disk with room for a finished file, its regular copy and 1.5 MiB, while
// a second file records (in a child on a small tmpfs of its own): the copy
// would take the live recording's room, so it is not made. The live file
// keeps every frame; the finished one stays fragmented, whole and playable.
TEST(FileFaults, FinishLeavesALiveRecordingItsRoom) {
  TestWorkdir dir;
  fs::create_directory(dir.path() / "disk");
  fs::create_directory(dir.path() / "out");
  const ChildRun run = run_fault_writer(
      dir.path(), {"room", (dir.path() / "disk").string(), (dir.path() / "out").string()});
  if (run.status == 3)
    GTEST_SKIP() << "no mount namespace for a small disk here";
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("b_frames=60 b_failed=0"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(".partial"), std::string::npos) << run.output;
  const Mp4Structure live = read_mp4_structure((dir.path() / "out" / "record2.mp4").string());
  EXPECT_EQ(live.frames, 60);
  EXPECT_EQ(live.errors, 0);
  const Mp4Structure finished = read_mp4_structure((dir.path() / "out" / "record1.mp4").string());
  EXPECT_EQ(finished.frames, 80);
  EXPECT_EQ(finished.errors, 0);
  EXPECT_TRUE(finished.is_fragmented()) << ::testing::PrintToString(finished.boxes);
}

// The program's lines to a file on the disk that filled up (standard output
// redirected into the videos' disk): a line that would fit only in part is
// not written at all, and once a cut-back has freed room the next line is
// whole on a line of its own. Through iostreams the kernel took the 34 bytes
// that fit, the rest was dropped, and the next line was glued to them.
TEST(FileFaults, LineToAFileOnTheFullDiskIsWholeOrNotThere) {
  TestWorkdir dir;
  fs::create_directory(dir.path() / "disk");
  const ChildRun run = run_fault_writer(dir.path(), {"lines", (dir.path() / "disk").string()});
  if (run.status == 3)
    GTEST_SKIP() << "no mount namespace for a small disk here";
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "Error: Could not write video file records/cam1record3.mp4 (disk full)\n");
}

// Two files stop at once on a disk with room for both copies and the
// floor: neither takes the other for a live recording, and both are
// finished as regular files.
TEST(FileFaults, TwoFinishesAtOnceWithRoomForBothAreBothFinished) {
  TestWorkdir dir;
  fs::create_directory(dir.path() / "disk");
  fs::create_directory(dir.path() / "out");
  const ChildRun run = run_fault_writer(
      dir.path(), {"together", (dir.path() / "disk").string(), (dir.path() / "out").string()});
  if (run.status == 3)
    GTEST_SKIP() << "no mount namespace for a small disk here";
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find(".partial"), std::string::npos) << run.output;
  for (const char *name : {"record1.mp4", "record2.mp4"}) {
    const Mp4Structure finished = read_mp4_structure((dir.path() / "out" / name).string());
    EXPECT_EQ(finished.frames, 41) << name;
    EXPECT_EQ(finished.errors, 0) << name;
    EXPECT_TRUE(finished.is_regular()) << name << ::testing::PrintToString(finished.boxes);
  }
}

// The user moves the finished file away and a new file takes its name in
// the instant between the finish locating the file and its exchange (the
// exchange itself is slowed: LD_PRELOAD). The exchange meets the stranger,
// swaps it back untouched, and the copy replaces the recording where it
// now is.
TEST(FileFaults, StrangerAtTheNameDuringTheExchangeIsSwappedBack) {
  TestWorkdir dir;
  const fs::path mark = dir.path() / "exchange-begins";
  const std::string stranger = "a file that took the name";
  ChildRun run;
  std::thread writer([&] {
    run = run_fault_writer(dir.path(), {"record1.mp4", "160", "120", "41", "direct"},
                           {{"LD_PRELOAD", ORVANTA_SLOW_RENAME},
                            {"ORVANTA_SLOW_RENAME_S", "1"},
                            {"ORVANTA_SLOW_RENAME_MARK", mark.string()},
                            {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
  });
  wait_until([&] { return fs::exists(mark); }, std::chrono::seconds(30));
  const bool paused = fs::exists(mark);
  if (paused) {
    fs::rename(dir.path() / "record1.mp4", dir.path() / "moved.mp4");
    std::ofstream(dir.path() / "record1.mp4") << stranger;
  }
  writer.join();
  ASSERT_TRUE(paused) << "the exchange never began: " << run.output;
  EXPECT_EQ(run.status, 2) << run.output; // all frames written, no failure
  EXPECT_TRUE(file_text(dir.path() / "record1.mp4") == stranger) << "the stranger's file is lost";
  const Mp4Structure moved = read_mp4_structure((dir.path() / "moved.mp4").string());
  EXPECT_EQ(moved.frames, 41);
  EXPECT_TRUE(moved.is_regular()) << ::testing::PrintToString(moved.boxes);
  for (const std::string &name : names_in(dir.path()))
    EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
}

// Found by the remux fuzzer: a fragment claiming 80 million samples made
// FFmpeg's reader ask for gigabytes. Counts beyond what the writer wrote
// keep the file as it is, unread by FFmpeg.
TEST(FileFaults, RemuxReadsNoFileClaimingMoreSamplesThanWritten) {
  TestWorkdir dir;
  const cv::Size size{160, 120};
  const fs::path written = dir.path() / "written.mp4";
  {
    Mp4FragmentWriter writer;
    ASSERT_EQ(writer.open(written.string(), mp4v, 20.0, size), FileEncoder::OpenResult::opened);
    for (int i = 0; i < 11; ++i)
      writer.write(noise_frame(size, i), 1);
    fs::copy_file(written, dir.path() / "fragmented.mp4");
    writer.finish();
  }
  std::string bytes = file_text(dir.path() / "fragmented.mp4");
  const auto trun = bytes.find("trun");
  ASSERT_NE(trun, std::string::npos);
  bytes.replace(trun + 8, 4, std::string("\x05\x00\x00\x00", 4)); // 83,886,080 samples
  DurableFile source;
  ASSERT_EQ(source.create((dir.path() / "record1.mp4").string()), DurableFile::Creation::created);
  ASSERT_TRUE(source.write_at(0, bytes.data(), bytes.size()));
  Mp4Remuxer remuxer(source);
  EXPECT_EQ(remuxer.replace_source({11, size.width, size.height}),
            Mp4Remuxer::Outcome::kept_source);
  source.close();
  EXPECT_TRUE(file_text(dir.path() / "record1.mp4") == bytes) << "the file was changed";
  EXPECT_EQ(names_in(dir.path()).count(record_naming::partial_name("record1.mp4")), 0u);
}

// ---- The order of writes and syncs -------------------------------------------------

// Every fragment reaches the disk hidden, is synced, is shown by a 4-byte
// write of its real type, and that is synced before anything else is
// written; the regular copy is synced before its rename, and the folder
// after it. A copy of the page cache can't tell any of this.
TEST(FileFaults, FragmentsAreShownOnlyOnceDurableAndTheShowingIsSyncedToo) {
  TestWorkdir dir;
  const fs::path log = dir.path() / "calls.log";
  const ChildRun run =
      run_fault_writer(dir.path(), {"record1.mp4", "160", "120", "35", "direct"}, recorded_to(log));
  EXPECT_EQ(run.status, 2) << run.output; // all frames written, no failure
  const auto lines = log_lines(log);
  int shown = 0;
  bool renamed = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto &line = lines[k];
    if (line.size() == 5 && line[0] == "pwrite" && line[3] == "4" && line[4] == "moof") {
      ++shown;
      SCOPED_TRACE("fragment " + std::to_string(shown));
      ASSERT_GE(k, 2u);
      // Synced before it is shown...
      EXPECT_EQ(lines[k - 1], (std::vector<std::string>{"fdatasync", line[1]}));
      // ...after it went out hidden...
      bool hidden = false;
      for (std::size_t back = k - 1; back-- > 0 && !hidden;)
        hidden = lines[back].size() == 5 && lines[back][0] == "pwrite" &&
                 lines[back][1] == line[1] && lines[back][4] == "free" &&
                 std::stoll(lines[back][2]) == std::stoll(line[2]) - 4;
      EXPECT_TRUE(hidden);
      // ...and the showing synced before anything else happens.
      ASSERT_LT(k + 1, lines.size());
      EXPECT_EQ(lines[k + 1], (std::vector<std::string>{"fdatasync", line[1]}));
    }
    if (!line.empty() && line[0] == "rename") {
      renamed = true;
      ASSERT_GE(k, 1u);
      EXPECT_EQ(lines[k - 1][0], "fdatasync") << "the copy is synced before its rename";
      ASSERT_LT(k + 1, lines.size());
      EXPECT_EQ(lines[k + 1][0], "fsync") << "the folder is synced after it";
    }
  }
  // 35 frames: the first alone, then fragments of ten; the last part-filled.
  EXPECT_EQ(shown, 1 + (35 - 1 + Mp4FragmentWriter::frames_per_fragment - 1) /
                           Mp4FragmentWriter::frames_per_fragment);
  EXPECT_TRUE(renamed);
}

// With the syncs on a thread of their own beside the encoder (as the program
// writes), the next fragment may go out while one is being synced, but each
// fragment is still shown only after a sync that follows its hidden write,
// and each showing is synced before the next one and before the file ends.
TEST(FileFaults, FragmentsShownBesideTheEncodingOnlyOnceDurable) {
  TestWorkdir dir;
  const fs::path log = dir.path() / "calls.log";
  constexpr int frames = 65;
  const ChildRun run = run_fault_writer(
      dir.path(), {"record1.mp4", "160", "120", std::to_string(frames), "async"}, recorded_to(log));
  EXPECT_EQ(run.status, 2) << run.output;
  const auto lines = log_lines(log);
  auto is_sync_of = [&](std::size_t k, const std::string &fd) {
    return lines[k].size() == 2 && lines[k][0] == "fdatasync" && lines[k][1] == fd;
  };
  auto syncs_between = [&](std::size_t from, std::size_t to, const std::string &fd) {
    int syncs = 0;
    for (std::size_t k = from + 1; k < to; ++k)
      syncs += is_sync_of(k, fd);
    return syncs;
  };
  auto synced_between = [&](std::size_t from, std::size_t to, const std::string &fd) {
    return syncs_between(from, to, fd) > 0;
  };
  int shown = 0;
  std::size_t last_show = 0;
  std::string fd;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto &line = lines[k];
    if (line.size() != 5 || line[0] != "pwrite" || line[3] != "4" || line[4] != "moof")
      continue;
    ++shown;
    SCOPED_TRACE("fragment " + std::to_string(shown));
    fd = line[1];
    const std::string box_at = std::to_string(std::stoll(line[2]) - 4);
    std::size_t hidden = k;
    for (std::size_t back = k; back-- > 0;) {
      if (lines[back].size() == 5 && lines[back][0] == "pwrite" && lines[back][1] == fd &&
          lines[back][2] == box_at && lines[back][4] == "free") {
        hidden = back;
        break;
      }
    }
    ASSERT_LT(hidden, k) << "shown without going out hidden first";
    EXPECT_TRUE(synced_between(hidden, k, fd)) << "shown before a sync after its hidden write";
    // One round of syncs shows every fragment that became durable in it,
    // with no sync between their showings; a later round's showing comes
    // after the earlier round's closing sync and its own opening one.
    if (shown > 1) {
      const int syncs = syncs_between(last_show, k, fd);
      EXPECT_TRUE(syncs == 0 || syncs >= 2) << syncs << " syncs between two showings";
    }
    last_show = k;
  }
  EXPECT_EQ(shown, 1 + (frames - 1 + Mp4FragmentWriter::frames_per_fragment - 1) /
                           Mp4FragmentWriter::frames_per_fragment);
  EXPECT_TRUE(synced_between(last_show, lines.size(), fd)) << "the last showing was not synced";
}

// A new records folder is made durable in its parent.
TEST(FileFaults, NewRecordsFolderIsSyncedInItsParent) {
  TestWorkdir dir;
  const fs::path log = dir.path() / "calls.log";
  const ChildRun run = run_fault_writer(dir.path(), {"records"}, recorded_to(log));
  EXPECT_EQ(run.status, 0);
  const auto lines = log_lines(log);
  const auto made =
      std::find(lines.begin(), lines.end(), std::vector<std::string>{"mkdir", "records"});
  ASSERT_NE(made, lines.end()) << file_text(log);
  // By the first file's first sync, before any of its frames is shown.
  const auto synced = std::find_if(made + 1, lines.end(), [&](const auto &line) {
    return line[0] == "fsync" && line.size() > 2 && fs::path(line[2]) == fs::canonical(dir.path());
  });
  EXPECT_NE(synced, lines.end()) << "no sync of the working folder after records was made\n"
                                 << file_text(log);
}

} // namespace
