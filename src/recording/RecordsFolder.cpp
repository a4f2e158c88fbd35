// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordsFolder.h"

#include "recording/DurableFile.h"
#include "recording/RecordNaming.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A box header: its size (to the end of the file when 0) and its type.
struct BoxHeader {
  std::uint64_t size = 0;
  char type[4] = {};
};

bool read_box(int fd, std::uint64_t at, std::uint64_t file_size, BoxHeader &box) {
  unsigned char bytes[16];
  if (at + 8 > file_size || ::pread(fd, bytes, 8, static_cast<off_t>(at)) != 8)
    return false;
  box.size = 0;
  for (int i = 0; i < 4; ++i)
    box.size = box.size << 8 | bytes[i];
  std::copy(bytes + 4, bytes + 8, box.type);
  if (box.size == 1) {
    if (::pread(fd, bytes + 8, 8, static_cast<off_t>(at + 8)) != 8)
      return false;
    box.size = 0;
    for (int i = 8; i < 16; ++i)
      box.size = box.size << 8 | bytes[i];
  } else if (box.size == 0) {
    box.size = file_size - at;
  }
  return box.size >= 8;
}

bool is_type(const BoxHeader &box, const char *type) {
  return std::equal(box.type, box.type + 4, type);
}

// What our writer leaves when it is ended before the first frame reached
// the file: its header (a file type box, and an index that announces
// fragments and holds no sample) and at most hidden fragments ("free" boxes,
// the last one perhaps cut short), and nothing else; or nothing at all (a
// crash between the file's creation and its header, which the writer's
// thread writes a moment later). A single media box or fragment, or anything
// else, keeps the file.
bool holds_header_only(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    return false;
  if (status.st_size == 0)
    return true;
  const auto file_size = static_cast<std::uint64_t>(status.st_size);
  constexpr std::uint64_t max_index_bytes = 64 * 1024;
  BoxHeader type_box;
  BoxHeader index;
  if (!read_box(fd, 0, file_size, type_box) || !is_type(type_box, "ftyp") ||
      !read_box(fd, type_box.size, file_size, index) || !is_type(index, "moov") ||
      index.size > max_index_bytes || type_box.size + index.size > file_size)
    return false;
  std::string moov(index.size, '\0');
  if (::pread(fd, moov.data(), moov.size(), static_cast<off_t>(type_box.size)) !=
      static_cast<ssize_t>(moov.size()))
    return false;
  // An index that announces fragments, with no sample of its own.
  if (moov.find("mvex") == std::string::npos || moov.find("stsz") == std::string::npos)
    return false;
  std::uint64_t at = type_box.size + index.size;
  while (at + 8 <= file_size) {
    BoxHeader box;
    if (!read_box(fd, at, file_size, box) || !is_type(box, "free"))
      return false;
    at += box.size; // a hidden fragment cut short ends past the file's end
  }
  return true;
}

// Removes `path` when it is a plain file that no writer holds locked and
// `ours` says so of its contents; the lock is held while deciding, and the
// name is checked to still lead to the file that was looked at.
template <typename Test> bool remove_unless_held(const fs::path &path, Test ours) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat opened {};
  struct stat named {};
  const bool removed = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ours(fd) &&
                       ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
                       named.st_ino == opened.st_ino && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

const fs::path &folder() {
  static const fs::path path{std::string(record_naming::folder_name)};
  return path;
}
} // namespace

bool RecordsFolder::exists() const {
  std::error_code error;
  return fs::is_directory(folder(), error);
}

bool RecordsFolder::ensure_exists() const {
  std::error_code error;
  if (fs::is_directory(folder(), error))
    return true;
  // The new folder's own name is made durable by the first file's first
  // sync, on its writer's thread: nothing here waits for a disk.
  fs::create_directory(folder(), error);
  return !error && fs::is_directory(folder(), error);
}

int RecordsFolder::get_latest_record_count() const {
  if (!ensure_exists())
    return 1;
  return read_listing().latest_record_count();
}

RecordListing RecordsFolder::read_listing() const { return list(folder()); }

RecordListing RecordsFolder::list(const fs::path &folder) {
  RecordListing listing;
  // readdir hands out each name without a copy or a stat.
  DIR *dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return listing;
  while (const dirent *entry = ::readdir(dir))
    listing.add(entry->d_name);
  ::closedir(dir);
  return listing;
}

int RecordsFolder::remove_leftovers() const { return remove_leftovers(folder()); }

int RecordsFolder::remove_leftovers(const fs::path &folder, const std::atomic<bool> *stop) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().native());
  int removed = 0;
  for (const std::string &name : names) {
    if (stop != nullptr && *stop)
      break;
    const fs::path path = folder / name;
    if (const std::optional<std::string> recording = record_naming::recording_of_partial(name)) {
      if (fs::is_regular_file(fs::symlink_status(folder / *recording, error)) &&
          remove_unless_held(path, [](int) { return true; }))
        ++removed;
    } else if (record_naming::is_recording_name(name) &&
               remove_unless_held(path, &holds_header_only)) {
      ++removed;
    }
  }
  if (removed > 0)
    DurableFile::sync_folder(folder.native());
  return removed;
}

fs::path RecordsFolder::absolute_path() {
  std::error_code error;
  fs::path path = fs::absolute(folder(), error);
  return error ? folder() : path;
}
