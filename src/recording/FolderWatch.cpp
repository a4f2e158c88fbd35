// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/FolderWatch.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <set>

#include <fcntl.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

FolderWatch::FolderWatch(const std::filesystem::path &folder) : folder_(folder) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0)
    return;
  // The watch is set before the folder is read, so no change falls between.
  constexpr std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  struct stat status = {};
  if (::inotify_add_watch(fd_, folder.c_str(), mask) < 0 || ::stat(folder.c_str(), &status) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool FolderWatch::take_changes(std::vector<Change> &changes,
                               const std::function<bool(std::string_view name)> &wanted) {
  if (fd_ < 0 || lost_)
    return false;
  std::set<std::string> changed;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t length = ::read(fd_, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR)
      continue;
    if (length <= 0)
      break; // EAGAIN: nothing more for now
    for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char *name = buffer + at + sizeof event;
      at += sizeof event + event.len;
      if ((event.mask &
           (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
        lost_ = true;
        return false;
      }
      if (event.len == 0 || !wanted(name))
        continue;
      changed.emplace(name);
    }
  }
  if (changed.empty())
    return true;
  // The names are asked of the watched folder itself, opened for that
  // moment only; a path that leads elsewhere now (the folder replaced or
  // moved) means the watch can no longer tell.
  const int folder_fd = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat folder_status = {};
  if (folder_fd < 0 || ::fstat(folder_fd, &folder_status) != 0 || folder_status.st_dev != device_ ||
      folder_status.st_ino != inode_) {
    if (folder_fd >= 0)
      ::close(folder_fd);
    lost_ = true;
    return false;
  }
  for (const std::string &name : changed) {
    struct stat status = {};
    const bool stands = ::fstatat(folder_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    changes.push_back({stands, name});
  }
  ::close(folder_fd);
  return true;
}

bool FolderWatch::watches(const std::filesystem::path &path) const {
  struct stat status = {};
  return fd_ >= 0 && !lost_ && ::stat(path.c_str(), &status) == 0 && status.st_dev == device_ &&
         status.st_ino == inode_;
}
