// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/LineWriter.h"

#include <cerrno>
#include <csignal>
#include <cstdint>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

LineWriter &LineWriter::standard_output() {
  // Never destroyed: a line said from an exit handler finds it still there.
  static auto *writer = new LineWriter(STDOUT_FILENO);
  return *writer;
}

bool LineWriter::has_room_for(std::size_t bytes) const {
  struct stat file = {};
  if (::fstat(fd_, &file) != 0 || !S_ISREG(file.st_mode))
    return true;
  struct statvfs disk = {};
  if (::fstatvfs(fd_, &disk) != 0 || disk.f_frsize == 0)
    return true;
  // What the file's last block still holds, then whole blocks. The root
  // user may take the blocks kept back for it.
  const auto block = static_cast<std::uintmax_t>(disk.f_frsize);
  const auto used = static_cast<std::uintmax_t>(file.st_size) % block;
  const std::uintmax_t in_last_block = used == 0 ? 0 : block - used;
  if (bytes <= in_last_block)
    return true;
  const std::uintmax_t blocks = (bytes - in_last_block + block - 1) / block;
  const auto free_blocks =
      static_cast<std::uintmax_t>(::geteuid() == 0 ? disk.f_bfree : disk.f_bavail);
  return free_blocks >= blocks;
}

bool LineWriter::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  // A line cut short (a file on a disk that filled mid-line: the kernel
  // takes what fits, the rest fails) gets its end first, so this line
  // stands whole on its own rather than glued to the other's half.
  buffer_.clear();
  if (cut_short_)
    buffer_ += '\n';
  buffer_.append(line);
  buffer_ += '\n';
  // Standard output may be a file on the very disk that filled up: the
  // kernel would take what fits of the line and refuse the rest. A line
  // that can't go whole is not written at all.
  if (!has_room_for(buffer_.size()))
    return false;
  // A signal taken on this thread in the middle of the write would end a
  // write(2) to a terminal or a full pipe early, after part of the line.
  // Held back here, it is taken right after the line, on this thread or
  // another.
  sigset_t all{};
  sigset_t before{};
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  const char *next = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, next, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      break;
    // Short only where the descriptor takes no more at once (a line longer
    // than a pipe holds): the rest follows under the same lock, so nothing
    // lands in the middle.
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  cut_short_ = left > 0 && left < buffer_.size();
  return left == 0;
}
