// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/WriteFailure.h"

#include <atomic>
#include <mutex>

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
