// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordsFolder.h"

#include "recording/DurableFile.h"
#include "recording/FragmentDurability.h"
#include "recording/Mp4BoxReader.h"
#include "recording/RecordNaming.h"
#include "recording/RecordingTrace.h"
#include "recording/ThreadPriority.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The scanner yields to the event loop and the files' own threads.
constexpr int scanner_niceness = 10;

// What the cleaning does with a file under a recording's name, decided
// from its bytes (FragmentDurability::judge_leftover) while its lock is held.
FragmentDurability::LeftoverVerdict judge_file(int fd, const std::atomic<bool> *stop) {
  struct stat status = {};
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
  struct stat opened = {};
  struct stat named = {};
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
  struct stat opened = {};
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

// ---- The folder ---------------------------------------------------------------------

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

RecordsFolder::Listing RecordsFolder::read_listing() const { return list(folder()); }

namespace {
// readdir hands out each name without a copy or a stat.
template <typename Take> void read_names(const fs::path &folder, Take take) {
  DIR *dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return;
  while (const dirent *entry = ::readdir(dir))
    take(entry->d_name);
  ::closedir(dir);
}
} // namespace

RecordsFolder::Listing RecordsFolder::list(const fs::path &folder) {
  Listing listing;
  read_names(folder, [&listing](const char *name) { listing.add(name); });
  return listing;
}

std::vector<std::string> RecordsFolder::names_in(const fs::path &folder) {
  std::vector<std::string> names;
  read_names(folder, [&names](const char *name) {
    if (std::string_view(name) != "." && std::string_view(name) != "..")
      names.emplace_back(name);
  });
  return names;
}

int RecordsFolder::remove_leftovers() const { return remove_leftovers(folder()); }

int RecordsFolder::remove_leftovers(const fs::path &folder, const std::atomic<bool> *stop) {
  return clean(folder, names_in(folder), stop, [] {});
}

int RecordsFolder::clean(const fs::path &folder, const std::vector<std::string> &names,
                         const std::atomic<bool> *stop,
                         const std::function<void()> &between_files) {
  std::error_code error;
  int removed = 0;
  for (const std::string &name : names) {
    between_files();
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

fs::path RecordsFolder::shown_path() {
  const fs::path named = absolute_path();
  std::error_code error;
  if (!fs::is_symlink(named, error))
    return named;
  fs::path target = fs::read_symlink(named, error);
  if (error)
    return named;
  if (target.is_relative())
    target = named.parent_path() / target;
  target = target.lexically_normal();
  return target.has_filename() ? target : target.parent_path();
}

// ---- The scanner ----------------------------------------------------------------

RecordsFolder::~RecordsFolder() { stop_cleaning(); }

void RecordsFolder::start_scan(fs::path folder) {
  if (kept_)
    return;
  {
    std::lock_guard lock(mutex_);
    if (read_)
      return; // a listing waits to be taken
    listing_owed_ = true;
    if (scanning_)
      return; // the scanner reads it before it ends, between two files of its cleaning
    scanning_ = true;
  }
  wait(); // a scanner that has ended
  folder_ = std::move(folder);
  const bool with_cleaning = !cleaning_started_;
  cleaning_started_ = true;
  try {
    scanner_ =
        std::thread([this, folder = folder_, with_cleaning] { scan(folder, with_cleaning); });
  } catch (const std::system_error &) {
    // No thread to be had: the starts list the folder themselves, and the
    // leftovers wait for the next run.
    std::lock_guard lock(mutex_);
    scanning_ = false;
    listing_owed_ = false;
  }
}

RecordsFolder::Listing *RecordsFolder::kept_listing(const fs::path &path) {
  if (!kept_) {
    std::lock_guard lock(mutex_);
    kept_ = std::move(read_);
  }
  if (!kept_)
    return nullptr;
  std::vector<FolderWatch::Change> changes;
  // Only names that count for naming are looked at: a finish's temporary
  // copies and the user's other files cost nothing here.
  if (!kept_->watch->take_changes(changes, &record_naming::counts_for_naming) ||
      !kept_->watch->watches(path)) {
    // Lost track: read the folder again, in the background.
    qCInfo(recording_trace, "records: lost track of the folder's names; reading them again");
    kept_.reset();
    start_scan(folder_);
    return nullptr;
  }
  for (const FolderWatch::Change &change : changes) {
    if (change.added)
      kept_->listing.add(change.name);
    else
      kept_->listing.remove(change.name);
  }
  return &kept_->listing;
}

void RecordsFolder::wait() {
  if (scanner_.joinable())
    scanner_.join();
}

void RecordsFolder::stop_cleaning() {
  stop_ = true;
  wait();
}

void RecordsFolder::scan(const fs::path &folder, bool with_cleaning) {
  lower_this_thread_priority(scanner_niceness);
  if (with_cleaning) {
    // One reading of the folder serves both jobs: the names are handed over
    // first, so that no start waits on the cleaning, then what they name is
    // cleaned. A listing asked for again meanwhile (the watch lost track) is
    // read between two files.
    std::vector<std::string> names;
    hand_over_listing(folder, &names);
    try {
      const int removed =
          clean(folder, names, &stop_, [this, &folder] { hand_over_listing_if_owed(folder); });
      qCInfo(recording_trace, "records: cleaning %s, %d file(s) a crash left removed",
             stop_ ? "stopped" : "over", removed);
    } catch (...) {
      // Nothing to report: what stays is cleaned at the next run.
    }
  }
  std::unique_lock lock(mutex_);
  while (listing_owed_) {
    lock.unlock();
    hand_over_listing(folder, nullptr);
    lock.lock();
  }
  scanning_ = false;
}

void RecordsFolder::hand_over_listing_if_owed(const fs::path &folder) {
  bool owed = false;
  {
    std::lock_guard lock(mutex_);
    owed = listing_owed_;
  }
  if (owed)
    hand_over_listing(folder, nullptr);
}

void RecordsFolder::hand_over_listing(const fs::path &folder, std::vector<std::string> *names) {
  std::unique_ptr<Kept> kept;
  try {
    // Watched before it is read, so no change falls between.
    auto watch = std::make_unique<FolderWatch>(folder);
    std::vector<std::string> read;
    if (watch->is_watching() || names != nullptr)
      read = names_in(folder);
    if (watch->is_watching()) {
      kept = std::make_unique<Kept>();
      kept->watch = std::move(watch);
      for (const std::string &name : read)
        kept->listing.add(name);
    }
    qCDebug(recording_trace, "records: %zu name(s) read, %s", read.size(),
            kept ? "kept from now on" : "the folder can't be watched: each start lists it");
    if (names != nullptr)
      *names = std::move(read);
  } catch (...) {
    kept.reset(); // no kept listing: the starts list the folder themselves
  }
  std::lock_guard lock(mutex_);
  read_ = std::move(kept);
  listing_owed_ = false;
}
