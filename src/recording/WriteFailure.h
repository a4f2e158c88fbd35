// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// Why a file could not be written, as the user's line tells it.
struct WriteFailure {
  std::string path;  // where the user finds the file now
  std::string cause; // plain words, e.g. "disk full"
};

// The reason a write failed travels up as one FFmpeg error code: AVERROR(errno)
// from a system call (the negative errno on every POSIX system FFmpeg builds
// for), one of FFmpeg's own codes, or this one, found by looking rather than
// reported by a call.
inline constexpr int folder_removed_error = -('O' | 'R' << 8 | 'F' << 16 | 'D' << 24);

// The words for an error code: "disk full", "file too large", "I/O error"...
std::string cause_in_words(int error_code);

// "Error: Could not write video file records/record1.mp4 (disk full)"
std::string write_failure_line(const WriteFailure &failure);

// A file-size limit (ulimit -f) ends the process with SIGXFSZ by default.
// With the signal ignored the write fails with EFBIG instead, which the
// writer reports ("file too large") and survives like a full disk. Call
// once, early in main().
void ignore_file_size_signal();
