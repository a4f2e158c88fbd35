// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordsFolder.h"

#include "recording/DurableFile.h"
#include "recording/FragmentDurability.h"
#include "recording/Mp4BoxReader.h"
#include "recording/RecordNaming.h"

#include <cerrno>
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

// What the cleaning does with a file under a recording's name, decided
// from its bytes (FragmentDurability::judge_leftover) while its lock is held.
FragmentDurability::LeftoverVerdict judge_file(int fd, const std::atomic<bool> *stop) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size <= 0)
    return {}; // an empty file is never ours to remove
  Mp4BoxReader reader(
      [fd](std::uint64_t offset, void *out, std::size_t size) {
        auto *bytes = static_cast<unsigned char *>(out);
        while (size > 0) {
          const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
          if (got < 0 && errno == EINTR)
            continue;
          if (got <= 0)
            return false;
          bytes += got;
          offset += static_cast<std::uint64_t>(got);
          size -= static_cast<std::size_t>(got);
        }
        return true;
      },
      static_cast<std::uint64_t>(status.st_size), stop);
  return FragmentDurability::judge_leftover(reader);
}

// True while `path` still names the file open at `fd` (not a link to it).
bool named_here(const fs::path &path, int fd) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         DurableFile::same_file(named, opened);
}

enum class Cleaned { removed, shown, left };

// Deals with `path` when it is a plain file that no writer holds locked:
// `judge` says what to do from its contents. The lock is held while
// deciding and acting, and the name is checked to still lead to the file
// that was looked at.
template <typename Judge> Cleaned clean_unless_held(const fs::path &path, Judge judge) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return Cleaned::left;
  struct stat opened {};
  Cleaned cleaned = Cleaned::left;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    const FragmentDurability::LeftoverVerdict verdict = judge(fd);
    if (verdict.action == FragmentDurability::Leftover::remove && named_here(path, fd) &&
        ::unlink(path.c_str()) == 0)
      cleaned = Cleaned::removed;
    else if (verdict.action == FragmentDurability::Leftover::show_first_fragment &&
             named_here(path, fd) &&
             FragmentDurability::show_leftover_fragment(path, fd, verdict.hidden_at))
      cleaned = Cleaned::shown;
  }
  ::close(fd);
  return cleaned;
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
          clean_unless_held(path, [](int) {
            return FragmentDurability::LeftoverVerdict{FragmentDurability::Leftover::remove};
          }) == Cleaned::removed)
        ++removed;
    } else if (record_naming::is_recording_name(name) && clean_unless_held(path, [stop](int fd) {
                                                           return judge_file(fd, stop);
                                                         }) == Cleaned::removed) {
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
