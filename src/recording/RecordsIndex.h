// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FolderWatch.h"
#include "recording/RecordListing.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

// What the name choice needs from the records folder, kept as the folder
// changes instead of read at every start: one listing, read on a thread of
// its own once per run (the folder is watched first, so no change falls
// between), then brought up to date at each start from the changes the
// watch reports, whoever made them (the user's files, renames and removals
// included). A start's cost so stays the same however many recordings the
// folder holds. Where the folder can't be watched, or the watch lost track
// (too many changes at once, the folder itself moved or replaced), there is
// no kept listing until a new one is read; the caller then lists the folder
// itself. Used from the event loop; the thread is joined on every way out.
class RecordsIndex {
public:
  RecordsIndex() = default;
  ~RecordsIndex();
  RecordsIndex(const RecordsIndex &) = delete;
  RecordsIndex &operator=(const RecordsIndex &) = delete;

  // Starts reading `folder` (an absolute path) in the background, unless a
  // reading is under way or a kept listing stands. A folder that can't be
  // watched (missing, say) leaves none, and the next call tries again.
  void start(std::filesystem::path folder);
  // The kept listing, up to date with the folder at `path` as of now; nullptr
  // while there is none (not read yet, or lost track: a new reading starts).
  RecordListing *current(const std::filesystem::path &path);
  // Waits until a reading under way is over (tests and tools).
  void wait();

private:
  struct Kept {
    std::unique_ptr<FolderWatch> watch;
    RecordListing listing;
  };

  void join_reader();

  std::filesystem::path folder_;
  std::atomic<bool> reading_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::unique_ptr<Kept> read_; // handed over by the reader, under mutex_
  std::unique_ptr<Kept> kept_; // the event loop's own
};
