#include "recording/DurableFile.h"

#include "recording/PathOfDescriptor.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

DurableFile::~DurableFile() { close(); }

DurableFile::Creation DurableFile::create(const std::string &path) {
  close();
  // O_EXCL makes the name test and the creation one step, and with O_CREAT
  // it refuses a symbolic link at the name even when the link dangles;
  // O_NOFOLLOW says the same for systems that would not.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    last_error_ = errno;
    return errno == EEXIST || errno == ELOOP ? Creation::name_taken : Creation::failed;
  }
  // A new file: nobody else can hold its lock yet.
  ::flock(fd, LOCK_EX | LOCK_NB);
  fd_ = fd;
  path_ = path;
  last_error_ = 0;
  return Creation::created;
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
  struct stat status {};
  if (::fstat(fd_, &status) != 0) {
    fail();
    return -1;
  }
  return status.st_size;
}

bool DurableFile::sync_data() { return ::fdatasync(fd_) == 0 || fail(); }

bool DurableFile::truncate(std::int64_t length) { return ::ftruncate(fd_, length) == 0 || fail(); }

bool DurableFile::still_named() {
  struct stat ours {};
  struct stat named {};
  if (::fstat(fd_, &ours) != 0 || ::lstat(path_.c_str(), &named) != 0)
    return fail();
  if (ours.st_dev != named.st_dev || ours.st_ino != named.st_ino) {
    last_error_ = ENOENT;
    return false;
  }
  return true;
}

bool DurableFile::locate() {
  if (still_named())
    return true;
  struct stat ours {};
  if (::fstat(fd_, &ours) != 0)
    return fail();
  std::string found;
  if (ours.st_nlink == 0 || !path_of_descriptor(fd_, found)) {
    last_error_ = ENOENT;
    return false;
  }
  path_ = found;
  last_error_ = 0;
  return true;
}

bool DurableFile::rename_over(const std::string &target) {
  // rename() replaces the name itself: a link at `target` is replaced, not
  // followed.
  if (::rename(path_.c_str(), target.c_str()) != 0)
    return fail();
  path_ = target;
  return true;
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
