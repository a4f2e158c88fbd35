// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <mutex>
#include <string>

// Why a file could not be written, as the user's line tells it.
struct WriteFailure {
  std::string path;   // where the user finds the file now
  std::string cause;  // plain words, e.g. "disk full"
  int error_code = 0; // the code the words came from; 0 when none was said
};

// The reason a write failed travels up as one FFmpeg error code: AVERROR(errno)
// from a system call (the negative errno on every POSIX system FFmpeg builds
// for), one of FFmpeg's own codes, or this one, found by looking rather than
// reported by a call.
inline constexpr int folder_removed_error = -('O' | 'R' << 8 | 'F' << 16 | 'D' << 24);

// The words for an error code: "disk full", "file too large", "I/O error"...
std::string cause_in_words(int error_code);

// The disk had no room left for the file (ENOSPC): the one cause that a
// later recording on the same disk will meet too, until room is made.
bool disk_was_full(const WriteFailure &failure);

// "Error: Could not write video file records/record1.mp4 (disk full)"
std::string write_failure_line(const WriteFailure &failure);
// "Error: Could not open video file records/record1.mp4 (permission denied)":
// a file that could not be made, its cause in the same words.
std::string open_failure_line(const WriteFailure &failure);

// A file-size limit (ulimit -f) ends the process with SIGXFSZ by default.
// With the signal ignored the write fails with EFBIG instead, which the
// writer reports ("file too large") and survives like a full disk. Call
// once, early in main().
void ignore_file_size_signal();

// The one record of why a file failed: kept by its encoder, written by
// whichever thread finds the fault (the encoder's, its sync thread's, the
// finish's), read by the event loop. The first cause wins; a later fault of
// the same file is a consequence of it.
class FileFailure {
public:
  FileFailure() = default;
  FileFailure(const FileFailure &) = delete;
  FileFailure &operator=(const FileFailure &) = delete;

  // Keeps `failure` unless one is kept already; says whether it was kept.
  bool record(WriteFailure failure);
  // True once a failure is kept. Safe from any thread, cheap enough for a
  // frame's path.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Where the file was and why it failed; empty before failed().
  WriteFailure get() const;
  // Forgets the failure, for an encoder that makes a new file.
  void clear();

private:
  mutable std::mutex mutex_;
  WriteFailure failure_; // set once, before failed_
  std::atomic<bool> failed_ = false;
};
