// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/DurableFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the open file `fd` is now, as the user would name it: relative to
// the working directory when it lies under it, absolute otherwise. False
// when the system can't tell (the file has no name left, or no /proc).
bool path_of_descriptor(int fd, std::string &path) {
  // Linux keeps the current name of every open file under /proc.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0)
    return false;
  std::string found(target, static_cast<std::size_t>(length));
  if (found.empty() || found[0] != '/' || found.ends_with(" (deleted)"))
    return false;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) != nullptr) {
    std::string base(cwd);
    if (!base.ends_with('/'))
      base += '/';
    if (found.starts_with(base))
      found = found.substr(base.size());
  }
  path = found;
  return true;
}

} // namespace

thread_local int DurableFile::last_error_ = 0;

DurableFile::~DurableFile() { close(); }

DurableFile::Creation DurableFile::create(const std::string &path) {
  close();
  const Creation unnamed = create_unnamed(path);
  if (unnamed != Creation::failed)
    return unnamed;
  // No unnamed file here (FAT, exFAT, some network file systems), or it
  // could not be linked: the name is taken the old way, and the file stands
  // empty under it for the few system calls until the placeholder is in.
  return create_named(path);
}

bool DurableFile::take_new(int fd) {
  // Held until the file is closed; a cleaning holds it only while it looks.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  fd_ = fd;
  return write_at(0, placeholder.data(), placeholder.size());
}

DurableFile::Creation DurableFile::create_unnamed(const std::string &path) {
  // Made in the folder of the name, so that it can be linked there; no
  // one, a cleaning included, can reach it before it has its name, and by
  // then it holds the placeholder.
  const int fd = ::open(folder_of(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0)
    return Creation::failed;
  if (!take_new(fd)) {
    close();
    return Creation::failed;
  }
  // Linking never follows a link at the name nor replaces anything there: a
  // file, a folder or a link, dangling too, leaves EEXIST. Through /proc
  // any user may link an unnamed file; AT_EMPTY_PATH, for a system without
  // /proc, needs a privilege on older kernels.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  if (linked != 0 && errno != EEXIST)
    linked = ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
  if (linked != 0) {
    const int error = errno;
    close(); // unnamed: it goes with its descriptor
    last_error_ = error;
    return error == EEXIST ? Creation::name_taken : Creation::failed;
  }
  set_path(path);
  // The descriptor of an unnamed file keeps its first, nameless entry even
  // once linked, so it could never be followed when the user moves the file
  // (locate()): the file is opened again by its name, and the lock moves
  // to the new descriptor.
  const int named = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  struct stat linked_status = {};
  struct stat named_status = {};
  const bool same = named >= 0 && ::fstat(fd_, &linked_status) == 0 &&
                    ::fstat(named, &named_status) == 0 && same_file(linked_status, named_status);
  if (!same) {
    const int error = named >= 0 ? EAGAIN : errno;
    if (named >= 0)
      ::close(named);
    // Ours and still locked (say a umask that leaves no write permission):
    // taken back from its name, so the named route can try.
    if (is_at(path) && ::unlink(path.c_str()) == 0)
      sync_folder(folder_of(path));
    close();
    last_error_ = error;
    return Creation::failed;
  }
  // A cleaning may take the lock in the instant it is free; it finds the
  // placeholder and may remove the file. The named route then begins again.
  close();
  while (::flock(named, LOCK_EX) != 0 && errno == EINTR) {
  }
  fd_ = named;
  last_error_ = 0;
  if (still_named())
    return Creation::created;
  close();
  return Creation::failed;
}

DurableFile::Creation DurableFile::create_named(const std::string &path) {
  // A cleaning of the folder (this program's, or another instance's) may
  // open the new file and take its lock in the instant before we do. It
  // finds the file empty then, and keeps it; should it ever remove it, the
  // name is free again and the file is made anew. A cleaning that keeps
  // doing so each time is not to be had, but the tries are bounded all the
  // same.
  constexpr int tries = 10;
  for (int attempt = 0; attempt < tries; ++attempt) {
    // O_EXCL makes the name test and the creation one step, and with O_CREAT
    // it refuses a symbolic link at the name even when the link dangles;
    // O_NOFOLLOW says the same for systems that would not.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      last_error_ = errno;
      return errno == EEXIST || errno == ELOOP ? Creation::name_taken : Creation::failed;
    }
    // The placeholder goes in only once the lock is held: a cleaning that
    // came first saw an empty file, which it never removes.
    set_path(path);
    if (!take_new(fd)) {
      // Ours alone, just made and still locked: not left empty at the name.
      const int error = last_error_;
      remove();
      last_error_ = error;
      return Creation::failed;
    }
    last_error_ = 0;
    if (still_named())
      return Creation::created;
    close(); // taken for a leftover and removed: its name is free again
  }
  last_error_ = EBUSY;
  return Creation::failed;
}

std::string DurableFile::path() const {
  std::lock_guard lock(path_mutex_);
  return path_;
}

void DurableFile::set_path(std::string path) {
  std::lock_guard lock(path_mutex_);
  path_ = std::move(path);
}

bool DurableFile::fail() {
  last_error_ = errno;
  return false;
}

bool DurableFile::write_at(std::int64_t offset, const void *data, std::size_t size) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  while (size > 0) {
    const ssize_t written = ::pwrite(fd_, bytes, size, offset);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return fail();
    }
    bytes += written;
    offset += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::int64_t DurableFile::read_at(std::int64_t offset, void *data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::pread(fd_, data, size, offset);
    if (got >= 0)
      return got;
    if (errno != EINTR) {
      fail();
      return -1;
    }
  }
}

std::int64_t DurableFile::size() {
  struct stat status = {};
  if (::fstat(fd_, &status) != 0) {
    fail();
    return -1;
  }
  return status.st_size;
}

bool DurableFile::sync_data() { return ::fdatasync(fd_) == 0 || fail(); }

bool DurableFile::truncate(std::int64_t length) { return ::ftruncate(fd_, length) == 0 || fail(); }

bool DurableFile::still_named() {
  if (is_at(path_))
    return true;
  if (last_error_ == 0)
    last_error_ = ENOENT;
  return false;
}

bool DurableFile::is_at(const std::string &path) {
  struct stat ours = {};
  struct stat named = {};
  if (::fstat(fd_, &ours) != 0 || ::lstat(path.c_str(), &named) != 0)
    return fail();
  last_error_ = 0;
  return same_file(ours, named);
}

bool DurableFile::locate() {
  if (still_named())
    return true;
  struct stat ours = {};
  if (::fstat(fd_, &ours) != 0)
    return fail();
  std::string found;
  if (ours.st_nlink == 0 || !path_of_descriptor(fd_, found)) {
    last_error_ = ENOENT;
    return false;
  }
  set_path(found);
  last_error_ = 0;
  return true;
}

DurableFile::Replacement DurableFile::replace_with(DurableFile &copy) {
  for (int attempt = 0; attempt < replacement_attempts; ++attempt) {
    // Found afresh each time: the user may have moved the file since the
    // copy began, or between two tries.
    if (!locate())
      return last_error_ == ENOENT ? Replacement::original_gone : Replacement::failed;
    const Replacement placed = exchange_at(path_, copy);
    if (placed != Replacement::failed || (last_error_ != EAGAIN && last_error_ != ENOENT))
      return placed;
  }
  return Replacement::failed; // a file that keeps moving: the original stays as it is
}

DurableFile::Replacement DurableFile::exchange_at(const std::string &target, DurableFile &copy) {
  const std::string temporary = copy.path_;
  // The two names swap in one step, so `target` never stands empty for a
  // new recording to take, and what stood there is not lost: it is checked
  // under the temporary name, through our descriptor, and swapped back if
  // it is not ours (it took the name between locate() and here).
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    if (is_at(temporary)) {
      take_over(copy, target);
      ::unlink(temporary.c_str()); // our original, now only a name in the way
      return Replacement::replaced;
    }
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
      fail();
    else
      last_error_ = EAGAIN;
    return Replacement::failed;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    fail();
    return Replacement::failed;
  }
  // No exchange on this file system (FAT, exFAT): the name is checked
  // right before a plain rename. Between the two the user would have to
  // move the file away and a new one take its name within microseconds.
  if (!is_at(target)) {
    last_error_ = EAGAIN;
    return Replacement::failed;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    fail();
    return Replacement::failed;
  }
  take_over(copy, target);
  return Replacement::replaced;
}

void DurableFile::take_over(DurableFile &copy, const std::string &target) {
  close();
  fd_ = copy.fd_;
  copy.fd_ = -1;
  set_path(target);
  last_error_ = 0;
}

void DurableFile::remove() {
  if (fd_ >= 0 && still_named() && ::unlink(path_.c_str()) == 0)
    sync_folder(folder_of(path_));
  close();
}

void DurableFile::close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

bool DurableFile::sync_folder(const std::string &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

std::string DurableFile::folder_of(const std::string &path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
