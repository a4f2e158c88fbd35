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
  // Cleans what a crash of this program can leave behind, and nothing else:
  // - `.<name>.partial` (record_naming::partial_name), a copy cut short while
  //   recording `<name>` was being rewritten, when `<name>` exists beside it,
  //   is removed;
  // - a recording that is provably our writer's and plays no frame
  //   (FragmentDurability::judge_leftover) is removed; one whose first fragment is complete but
  //   was still hidden is shown, so it plays that frame.
  // An empty file, a file that can't be read as ours, a file that plays is
  // never touched. Only plain files, and never one that a live writer holds
  // locked (this process or another instance). Returns how many were
  // removed.
  int remove_leftovers() const;
  // The same in `folder`, for a thread that must not depend on the working
  // directory. Once `stop` is set it gives up within one box of the file
  // being read, whatever that file holds, and touches nothing more.
  static int remove_leftovers(const std::filesystem::path &folder,
                              const std::atomic<bool> *stop = nullptr);
  // The folder as an absolute path.
  static std::filesystem::path absolute_path();
};
