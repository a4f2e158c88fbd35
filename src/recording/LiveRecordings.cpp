// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/LiveRecordings.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

std::atomic<std::int64_t> live_bytes_per_s = 0;

struct Copy {
  const void *owner = nullptr;
  std::int64_t size = 0; // what it will take in all
  int fd = -1;           // what it has taken so far is its length
};

std::mutex copies_mutex;
std::vector<Copy> copies; // under copies_mutex

// What the copies under way still have to write; under copies_mutex.
std::int64_t copies_still_to_write() {
  std::int64_t total = 0;
  for (const Copy &copy : copies) {
    struct stat status = {};
    const std::int64_t written = ::fstat(copy.fd, &status) == 0 ? status.st_size : 0;
    total += std::max<std::int64_t>(copy.size - written, 0);
  }
  return total;
}

std::int64_t room_without_copies() {
  return LiveRecordings::floor_bytes + LiveRecordings::seconds_kept * live_bytes_per_s.load();
}

} // namespace

std::int64_t LiveRecordings::room_to_leave() {
  std::lock_guard lock(copies_mutex);
  return room_without_copies() + copies_still_to_write();
}

void LiveRecordings::Registration::begin(std::int64_t bytes_per_s) {
  end();
  bytes_per_s_ = bytes_per_s;
  live_bytes_per_s += bytes_per_s_;
}

void LiveRecordings::Registration::end() {
  live_bytes_per_s -= bytes_per_s_;
  bytes_per_s_ = 0;
}

bool LiveRecordings::CopyUnderWay::begin(std::int64_t size, int copy_fd) {
  end();
  std::lock_guard lock(copies_mutex);
  // Free space and the other copies' progress are read together: what one
  // of them writes meanwhile counts once, not twice and not never.
  struct statvfs disk = {};
  if (::fstatvfs(copy_fd, &disk) == 0) {
    const auto free =
        static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
    if (!leaves_room(free, size, room_without_copies() + copies_still_to_write()))
      return false;
  }
  copies.push_back({this, size, copy_fd});
  counted_ = true;
  return true;
}

void LiveRecordings::CopyUnderWay::end() {
  if (!counted_)
    return;
  std::lock_guard lock(copies_mutex);
  std::erase_if(copies, [this](const Copy &copy) { return copy.owner == this; });
  counted_ = false;
}
