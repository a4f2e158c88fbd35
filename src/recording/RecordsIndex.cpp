// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordsIndex.h"

#include "recording/RecordNaming.h"
#include "recording/RecordsFolder.h"
#include "recording/ThreadPriority.h"

#include <system_error>
#include <utility>
#include <vector>

namespace {
constexpr int reader_niceness = 10;
} // namespace

RecordsIndex::~RecordsIndex() { join_reader(); }

void RecordsIndex::start(std::filesystem::path folder) {
  if (kept_ || reading_)
    return;
  join_reader(); // one that found no folder to watch
  folder_ = std::move(folder);
  reading_ = true;
  try {
    reader_ = std::thread([this, folder = folder_] {
      lower_this_thread_priority(reader_niceness);
      try {
        auto kept = std::make_unique<Kept>();
        kept->watch = std::make_unique<FolderWatch>(folder);
        if (kept->watch->is_watching()) {
          kept->listing = RecordsFolder::list(folder);
          std::lock_guard lock(mutex_);
          read_ = std::move(kept);
        }
      } catch (...) {
        // No kept listing: the starts list the folder themselves.
      }
      reading_ = false;
    });
  } catch (const std::system_error &) {
    reading_ = false; // no thread to be had: the starts list the folder themselves
  }
}

RecordListing *RecordsIndex::current(const std::filesystem::path &path) {
  if (!kept_) {
    std::lock_guard lock(mutex_);
    kept_ = std::move(read_);
  }
  if (!kept_)
    return nullptr;
  std::vector<FolderWatch::Change> changes;
  // Only names that count for naming are looked at: a finish's temporary
  // copies and the user's other files cost nothing here.
  if (!kept_->watch->take_changes(changes, &record_naming::counts_for_naming) ||
      !kept_->watch->watches(path)) {
    // Lost track: read the folder again, in the background.
    kept_.reset();
    join_reader();
    start(folder_);
    return nullptr;
  }
  for (const FolderWatch::Change &change : changes) {
    if (change.added)
      kept_->listing.add(change.name);
    else
      kept_->listing.remove(change.name);
  }
  return &kept_->listing;
}

void RecordsIndex::wait() { join_reader(); }

void RecordsIndex::join_reader() {
  if (reader_.joinable())
    reader_.join();
}
