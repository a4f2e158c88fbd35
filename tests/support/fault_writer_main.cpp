// SPDX-License-Identifier: GPL-3.0-or-later
// Writes noisy frames into one file until the writer reports a failure,
// as the program would under a file-size limit: run by the writer tests in
// a child process whose limit they set.
//
//   orvanta-fault-writer PATH WIDTH HEIGHT MAX_FRAMES direct|async
//
// Prints "frames=N failed=0|1", then the user's line for a failure, and
// exits 0 once the writer has reported a failure, 2 when all frames were
// written without one, 1 when the file did not open.
//
//   orvanta-fault-writer records
//
// Makes the records folder of the working directory and records one frame
// into records/record1.mp4, as the first recording in a new folder does.
//
//   orvanta-fault-writer killed-after-create PATH
//
// Creates PATH as a REC press does, then dies by SIGKILL before the
// writer's start writes the header: what the earliest crash leaves.
//
//   orvanta-fault-writer room FOLDER OUT
//
// On a small disk of its own (a tmpfs mounted at FOLDER in a mount namespace
// of its own) records file A, leaves room for A, its copy and 1.5 MiB, then
// finishes A while recording B. Prints "b_frames=N b_failed=0|1 names=...",
// copies both files to OUT, and exits 0; 3 when it can't have the disk.
//
//   orvanta-fault-writer lines FOLDER
//
// On a small disk of its own, the program's lines go to a file there whose
// last block has room for part of a line, while a filler takes the rest of
// the disk: a line, then the filler removed (a cut-back's room), a line
// again. Prints what the file holds after its padding and exits 0; 3 as
// above.
//
//   orvanta-fault-writer together FOLDER OUT
//
// On a small disk of its own records files A and B, leaves room for both
// copies, the floor and 256 KiB, then stops both at once (each finishing
// on a thread of its own, as the program's writers do). Prints
// "names=...", copies both files to OUT, and exits 0; 3 as above.
#include "app/LineWriter.h"
#include "app/OpencvThreads.h"
#include "recording/FileFailure.h"
#include "recording/LiveRecordings.h"
#include "recording/Mp4FragmentWriter.h"
#include "recording/RecordingFile.h"
#include "recording/RecordsFolder.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const int mp4v = cv::VideoWriter::fourcc('m', 'p', '4', 'v');

bool write_text(const char *path, const std::string &text) {
  std::ofstream out(path);
  return static_cast<bool>(out << text << std::flush);
}

// A tmpfs of `bytes` at `folder`, seen by this process alone; needs no
// privilege where user namespaces are allowed.
bool mount_small_disk(const std::string &folder, long long bytes) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (uid != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
        !write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  const std::string options = "size=" + std::to_string(bytes);
  return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

long long free_bytes(const std::string &folder) {
  struct statvfs disk = {};
  if (::statvfs(folder.c_str(), &disk) != 0)
    return -1;
  return static_cast<long long>(disk.f_bavail) * static_cast<long long>(disk.f_frsize);
}

void write_noise(FileEncoder &writer, cv::Size size, int frames, cv::RNG &random) {
  cv::Mat frame(size, CV_8UC3);
  for (int i = 0; i < frames; ++i) {
    random.fill(frame, cv::RNG::UNIFORM, 0, 256);
    writer.write(frame, 1);
  }
}

int finish_beside_a_live_recording(const std::string &folder, const std::string &out) {
  namespace fs = std::filesystem;
  if (!mount_small_disk(folder, 64LL << 20))
    return 3;
  const cv::Size size(640, 480);
  cv::RNG random(11);
  Mp4FragmentWriter a;
  Mp4FragmentWriter b;
  const std::string a_path = folder + "/record1.mp4";
  const std::string b_path = folder + "/record2.mp4";
  if (a.open(a_path, mp4v, 20.0, size) != FileEncoder::OpenResult::opened)
    return 1;
  write_noise(a, size, 80, random);
  // Room for A, its copy and 1.5 MiB: the rest of the disk is taken.
  const long long keep = static_cast<long long>(fs::file_size(a_path)) + (3LL << 19);
  const int filler = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (filler < 0 || ::posix_fallocate(filler, 0, free_bytes(folder) - keep) != 0)
    return 1;
  ::close(filler);
  if (b.open(b_path, mp4v, 20.0, size) != FileEncoder::OpenResult::opened)
    return 1;
  write_noise(b, size, 10, random);
  a.finish(); // A's finish, while B records
  int b_frames = 10;
  for (; b_frames < 60 && !b.failed(); ++b_frames)
    write_noise(b, size, 1, random);
  b.finish();
  std::string names;
  for (const auto &entry : fs::directory_iterator(folder))
    names += entry.path().filename().string() + ",";
  std::printf("b_frames=%d b_failed=%d names=%s\n", b_frames, b.failed() ? 1 : 0, names.c_str());
  fs::copy_file(a_path, out + "/record1.mp4");
  fs::copy_file(b_path, out + "/record2.mp4");
  return 0;
}

int finish_two_at_once(const std::string &folder, const std::string &out) {
  namespace fs = std::filesystem;
  if (!mount_small_disk(folder, 64LL << 20))
    return 3;
  const cv::Size size(160, 120);
  cv::RNG random(13);
  Mp4FragmentWriter a;
  Mp4FragmentWriter b;
  const std::string a_path = folder + "/record1.mp4";
  const std::string b_path = folder + "/record2.mp4";
  if (a.open(a_path, mp4v, 20.0, size) != FileEncoder::OpenResult::opened ||
      b.open(b_path, mp4v, 20.0, size) != FileEncoder::OpenResult::opened)
    return 1;
  // The first frame and four fragments of ten: each file is complete as it
  // stands, so its finish adds nothing to it.
  for (int i = 0; i < 41; ++i) {
    write_noise(a, size, 1, random);
    write_noise(b, size, 1, random);
  }
  const long long keep = static_cast<long long>(fs::file_size(a_path) + fs::file_size(b_path)) +
                         LiveRecordings::floor_bytes + (1LL << 18);
  const int filler = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (filler < 0 || ::posix_fallocate(filler, 0, free_bytes(folder) - keep) != 0)
    return 1;
  ::close(filler);
  // The recordings stop together, as REC's second press stops both; each
  // file then finishes on a thread of its own.
  a.frames_ended();
  b.frames_ended();
  std::thread finishing_a([&] { a.finish(); });
  b.finish();
  finishing_a.join();
  std::string names;
  for (const auto &entry : fs::directory_iterator(folder))
    names += entry.path().filename().string() + ",";
  std::printf("names=%s\n", names.c_str());
  fs::copy_file(a_path, out + "/record1.mp4");
  fs::copy_file(b_path, out + "/record2.mp4");
  return 0;
}

int lines_on_a_full_disk(const std::string &folder) {
  namespace fs = std::filesystem;
  if (!mount_small_disk(folder, 64 * 1024))
    return 3;
  const std::string out_path = folder + "/out.txt";
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND, 0644);
  if (out < 0)
    return 1;
  // Room for 34 bytes in the file's last block, the length of "Error:
  // Could not write video file ".
  const long long block = 4096;
  const std::string padding(static_cast<std::size_t>(block - 34), '.');
  if (::write(out, padding.data(), padding.size()) != static_cast<ssize_t>(padding.size()))
    return 1;
  const std::string filler_path = folder + "/filler";
  const int filler = ::open(filler_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (filler < 0)
    return 1;
  const std::string chunk(static_cast<std::size_t>(block), 'f');
  while (::write(filler, chunk.data(), chunk.size()) > 0) {
  }
  ::close(filler);
  LineWriter lines(out);
  lines.write("Error: Could not write video file records/cam1record2.mp4 (disk full)");
  fs::remove(filler_path);
  lines.write("Error: Could not write video file records/cam1record3.mp4 (disk full)");
  ::close(out);
  std::ifstream written(out_path);
  const std::string text((std::istreambuf_iterator<char>(written)),
                         std::istreambuf_iterator<char>());
  std::printf("%s", text.substr(padding.size()).c_str());
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  run_opencv_on_calling_threads();
  // orvanta-fault-writer records: a new records folder and its first file.
  if (argc == 2 && std::string(argv[1]) == "records") {
    if (!RecordsFolder().ensure_exists())
      return 1;
    Mp4FragmentWriter writer;
    const cv::Size size(64, 48);
    if (writer.open("records/record1.mp4", mp4v, 20.0, size) != FileEncoder::OpenResult::opened)
      return 1;
    writer.write(cv::Mat(size, CV_8UC3, cv::Scalar(20, 40, 60)), 1);
    writer.finish();
    return writer.failed() ? 1 : 0;
  }
  if (argc == 3 && std::string(argv[1]) == "killed-after-create") {
    Mp4FragmentWriter writer;
    if (writer.create(argv[2], mp4v, 20.0, cv::Size(64, 48)) != FileEncoder::OpenResult::opened)
      return 1;
    ::raise(SIGKILL);
  }
  // orvanta-fault-writer create PATH: the file made, and what came of it.
  if (argc == 3 && std::string(argv[1]) == "create") {
    Mp4FragmentWriter writer;
    const FileEncoder::OpenResult result = writer.create(argv[2], mp4v, 20.0, cv::Size(64, 48));
    std::printf("result=%s\n", result == FileEncoder::OpenResult::opened       ? "opened"
                               : result == FileEncoder::OpenResult::name_taken ? "name_taken"
                                                                               : "failed");
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "room")
    return finish_beside_a_live_recording(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "lines")
    return lines_on_a_full_disk(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "together")
    return finish_two_at_once(argv[2], argv[3]);
  if (argc != 6)
    return 64;
  ignore_file_size_signal();
  const std::string path = argv[1];
  const cv::Size size(std::atoi(argv[2]), std::atoi(argv[3]));
  const int max_frames = std::atoi(argv[4]);
  const bool own_thread = std::string(argv[5]) == "async";
  RecordingFile file(
      own_thread ? std::make_unique<Mp4FragmentWriter>(Mp4FragmentWriter::Syncing::beside_encoding)
                 : std::make_unique<Mp4FragmentWriter>(),
      own_thread ? RecordingFile::Encoding::own_thread : RecordingFile::Encoding::same_thread);
  RecordingFile *writer = &file;
  if (writer->open(path, mp4v, 20.0, size) != FileEncoder::OpenResult::opened)
    return 1;
  cv::RNG random(7);
  cv::Mat frame(size, CV_8UC3);
  int frames = 0;
  for (; frames < max_frames && !writer->failed(); ++frames) {
    random.fill(frame, cv::RNG::UNIFORM, 0, 256);
    writer->write(frame, 1);
  }
  writer->finish();
  const bool failed = writer->failed();
  std::printf("frames=%d failed=%d\n", frames, failed ? 1 : 0);
  if (failed)
    std::printf("%s\n", write_failure_line(writer->failure()).c_str());
  return failed ? 0 : 2;
}
