// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/LineWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

extern "C" void take_signal(int) {}

// Two threads flood one pipe with lines while a slow reader keeps it full,
// so writes block, and signals without SA_RESTART hit the writing threads
// all the while: every line read is one of those written, whole. A second
// line between a line's text and its newline, or a write(2) cut short by a
// signal and finished (or dropped) apart, shows as a line that is none.
TEST(LineWriter, LinesStayWholeAcrossThreadsAndSignals) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  // A small pipe fills at once; a line of 200 bytes still fits whole.
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);

  struct sigaction action = {};
  struct sigaction before = {};
  action.sa_handler = take_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // interrupted calls return EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);

  const std::vector<std::string> texts = {
      "Error: Could not write video file records/cam1record3.mp4 (disk full)",
      "Error: Could not write video file records/cam2record3.mp4 (disk full) " +
          std::string(120, 'x')};
  constexpr int lines_each = 3000;
  LineWriter writer(ends[1]);
  std::atomic<int> running = 2;
  std::vector<pthread_t> handles(2);
  std::vector<std::thread> writers;
  std::atomic<int> started = 0;
  for (std::size_t t = 0; t < 2; ++t) {
    writers.emplace_back([&, t] {
      handles[t] = pthread_self();
      ++started;
      for (int i = 0; i < lines_each; ++i)
        writer.write(texts[t]);
      --running;
    });
  }
  while (started < 2)
    std::this_thread::yield();
  std::thread signaller([&] {
    while (running > 0) {
      for (const pthread_t handle : handles)
        pthread_kill(handle, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });

  std::string read;
  std::thread reader([&] {
    char bytes[97]; // small reads, so the pipe stays full
    while (const ssize_t got = ::read(ends[0], bytes, sizeof bytes)) {
      if (got < 0) {
        if (errno == EINTR)
          continue;
        break;
      }
      read.append(bytes, static_cast<std::size_t>(got));
    }
  });
  for (std::thread &thread : writers)
    thread.join();
  signaller.join();
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  ::sigaction(SIGUSR1, &before, nullptr);

  std::vector<int> seen(2, 0);
  int broken = 0;
  std::size_t at = 0;
  while (at < read.size()) {
    const std::size_t end = read.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the last line has no end";
    const std::string line = read.substr(at, end - at);
    at = end + 1;
    if (line == texts[0])
      ++seen[0];
    else if (line == texts[1])
      ++seen[1];
    else if (++broken <= 3)
      ADD_FAILURE() << "a broken line: " << line;
  }
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(seen, (std::vector<int>{lines_each, lines_each}));
}

// A descriptor that takes part of a line and then no more (a non-blocking
// pipe with room for part of it stands in for a file on a disk that fills
// mid-line): the next line still stands on a line of its own, whole.
TEST(LineWriter, ALineCutShortLeavesTheNextWhole) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
  const int pipe_bytes = ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(pipe_bytes, 0);
  LineWriter writer(ends[1]);
  const std::string long_line(static_cast<std::size_t>(pipe_bytes) + 100, 'x');
  EXPECT_FALSE(writer.write(long_line));
  std::string read;
  char bytes[8192];
  for (ssize_t got = 0; (got = ::read(ends[0], bytes, sizeof bytes)) > 0;)
    read.append(bytes, static_cast<std::size_t>(got));
  ASSERT_FALSE(read.empty()) << "the pipe took none of the line";
  ASSERT_LT(read.size(), long_line.size());
  const std::size_t cut_at = read.size();
  const std::string line = "Error: Could not write video file records/record3.mp4 (disk full)";
  EXPECT_TRUE(writer.write(line));
  EXPECT_TRUE(writer.write(line));
  for (ssize_t got = 0; (got = ::read(ends[0], bytes, sizeof bytes)) > 0;)
    read.append(bytes, static_cast<std::size_t>(got));
  EXPECT_EQ(read.substr(cut_at), "\n" + line + "\n" + line + "\n");
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(LineWriter, NobodyReadingLosesTheLineQuietly) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  LineWriter writer(ends[1]);
  EXPECT_FALSE(writer.write("Camera 1 reconnected"));
  EXPECT_FALSE(writer.write("Camera 1 reconnected"));
  std::signal(SIGPIPE, previous);
  ::close(ends[1]);
}

} // namespace
