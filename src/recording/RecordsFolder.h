// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/RecordListing.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

// The "records" folder of the working directory, where every recording goes.
class RecordsFolder {
public:
  // Creates the folder when missing. False when it can't be had: something
  // that is not a folder stands at its name, or creation failed.
  bool ensure_exists() const;
  bool exists() const;
  // Creates the folder when missing, then the number to try first.
  int get_latest_record_count() const;
  // One listing of the folder, for the names of a new recording; no file
  // in it is opened or stat'ed.
  RecordListing read_listing() const;
  static RecordListing list(const std::filesystem::path &folder);
  // Removes what a crash of this program can leave behind, and nothing else:
  // - `.<name>.partial` (record_naming::partial_name), a copy cut short while
  //   recording `<name>` was being rewritten, when `<name>` exists beside it;
  // - a recording `<name>` that holds no frame at all: only the header our
  //   writer puts first (a crash before its first frame was in the file),
  //   or nothing (a crash between its creation and its header).
  // Only plain files, and never one that a live writer holds locked (this
  // process or another instance). Returns how many were removed.
  int remove_leftovers() const;
  // The same in `folder`, for a thread that must not depend on the working
  // directory; it gives up between two files once `stop` is set.
  static int remove_leftovers(const std::filesystem::path &folder,
                              const std::atomic<bool> *stop = nullptr);
  // The folder as an absolute path.
  static std::filesystem::path absolute_path();
};
