// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <filesystem>
#include <thread>

// Cleans what a crash left in the records folder
// (RecordsFolder::remove_leftovers: our own cut-short temporaries and files
// without a frame, never a locked file, never one that is not provably
// ours), once per run, on a thread of its own at a lower priority: reading
// every recording of months costs seconds on a slow disk, and no start waits
// for it. Files locked by a running writer are passed over, so it may run
// beside recordings. The thread is joined by wait() and by the destructor,
// which first asks it to stop: the reading gives up within one box of the
// file at hand, whatever that file holds, so the program's end never waits
// for a folder or a hostile file to be read (the rest is cleaned next run).
class LeftoverCleaner {
public:
  static constexpr int niceness = 10;

  LeftoverCleaner() = default;
  ~LeftoverCleaner();
  LeftoverCleaner(const LeftoverCleaner &) = delete;
  LeftoverCleaner &operator=(const LeftoverCleaner &) = delete;

  // Starts cleaning `folder`; a second call does nothing.
  void start(std::filesystem::path folder);
  // Returns once the cleaning is over (at once if none was started).
  void wait();
  // Asks the cleaning to stop, and waits for that: within one box read.
  void stop();
  // How many files the cleaning removed; valid after wait().
  int removed() const { return removed_; }

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
  bool started_ = false;
  int removed_ = 0; // written by the thread, read after it is joined
};
