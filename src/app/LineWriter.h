// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

// The program's lines on standard output, from one writer for the whole
// process. Each line goes out with its newline in one write(2), under one
// lock, with the process's signals held back meanwhile, so a line is
// written whole or not at all: lines said at once by two threads (the exit
// that finishes the files while Qt's reading thread meets a lost display)
// never mix, and a signal that comes mid-line (SIGTERM during a flood)
// neither cuts the write short nor makes a second one of it. Through
// iostreams a line was the text, then the newline and a flush: separate
// steps on a stream shared by every thread, and stdio finishes a short
// write(2) with another. Nobody reading any more (EPIPE, a terminal gone)
// loses the line quietly. On a file whose disk is full a line that would
// not fit whole is not written; should the disk fill in the middle of one
// anyway (another writer took the room), the next line begins on a line of
// its own.
class LineWriter {
public:
  explicit LineWriter(int fd) : fd_(fd) {}
  LineWriter(const LineWriter &) = delete;
  LineWriter &operator=(const LineWriter &) = delete;

  // The writer of standard output; every line of the program goes through it.
  static LineWriter &standard_output();

  // Writes `line` and a newline; false when it was lost.
  bool write(std::string_view line);

private:
  // False when the descriptor is a file whose disk can't take `bytes` more.
  bool has_room_for(std::size_t bytes) const;

  const int fd_;
  std::mutex mutex_;
  std::string buffer_;     // under mutex_: the line and its newline, reused
  bool cut_short_ = false; // under mutex_: the last line went out in part
};
