// SPDX-License-Identifier: GPL-3.0-or-later
// The room a finish must leave on the disk: its own copy's size, every live
// recording's 30 s, every other copy still under way, and the floor.
#include "recording/LiveRecordings.h"
#include "support/TestWorkdir.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Wide enough that other programs writing to the same disk meanwhile
// don't move a case across its line.
constexpr std::int64_t margin = 64LL << 20;

struct OpenFile {
  explicit OpenFile(const std::filesystem::path &path)
      : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) {}
  ~OpenFile() {
    if (fd >= 0)
      ::close(fd);
  }
  int fd;
};

std::int64_t free_on(int fd) {
  struct statvfs disk = {};
  if (::fstatvfs(fd, &disk) != 0)
    return -1;
  return static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
}

// A copy that fits the disk but would eat into the floor is refused: the
// copy's own size counts (free - size < room <= free).
TEST(CopyRoom, OwnSizeCounts) {
  TestWorkdir dir;
  OpenFile copy(dir.path() / "copy");
  ASSERT_GE(copy.fd, 0);
  const std::int64_t free = free_on(copy.fd);
  const std::int64_t room = LiveRecordings::room_to_leave();
  if (free < room + 3 * margin)
    GTEST_SKIP() << "too little free space here";
  LiveRecordings::CopyUnderWay under_way;
  EXPECT_FALSE(under_way.begin(free - room + margin, copy.fd));
  EXPECT_TRUE(under_way.begin(free - room - margin, copy.fd));
}

// Two copies at once: the second must leave room for what the first still
// has to write, and once the first is written (or given up) it need not.
TEST(CopyRoom, CopiesUnderWayCountForEachOther) {
  TestWorkdir dir;
  OpenFile first_copy(dir.path() / "first");
  OpenFile second_copy(dir.path() / "second");
  ASSERT_GE(first_copy.fd, 0);
  ASSERT_GE(second_copy.fd, 0);
  const std::int64_t free = free_on(first_copy.fd);
  const std::int64_t room = LiveRecordings::room_to_leave();
  if (free < room + 8 * margin)
    GTEST_SKIP() << "too little free space here";
  const std::int64_t first_size = (free - room) / 2;
  LiveRecordings::CopyUnderWay first;
  ASSERT_TRUE(first.begin(first_size, first_copy.fd));
  LiveRecordings::CopyUnderWay second;
  const std::int64_t left = free - room - first_size;
  EXPECT_FALSE(second.begin(left + margin, second_copy.fd));
  EXPECT_TRUE(second.begin(left - margin, second_copy.fd));
  second.end();
  first.end();
  EXPECT_TRUE(second.begin(left + margin, second_copy.fd));
}

} // namespace
