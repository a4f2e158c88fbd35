// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// Tells which names appeared in one folder and which went from it since the
// last look, without reading the folder again (inotify on Linux). Names the
// folder gets by any means count: files, folders, links, renames in and
// out, by this program or any other on this machine.
class FolderWatch {
public:
  struct Change {
    bool added = false; // the name stands in the folder now; else it is gone
    std::string name;
  };

  // Starts watching `folder`; is_watching() says whether the system could.
  explicit FolderWatch(const std::filesystem::path &folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch &) = delete;
  FolderWatch &operator=(const FolderWatch &) = delete;

  bool is_watching() const { return fd_ >= 0; }
  // Appends the names changed since the last call for which `wanted` holds,
  // each once, with whether it stands in the folder now, and never waits. What stands is asked of
  // the folder (one stat per changed name), not replayed from the events:
  // a rename that swaps two names (RENAME_EXCHANGE) reports both names as
  // moved away and moved in, in an order that says nothing of the result. False once the watch can
  // no longer tell (changes were lost to a full queue, or the folder itself was removed, moved or
  // unmounted): what is known of the folder must then be read again.
  bool take_changes(std::vector<Change> &changes,
                    const std::function<bool(std::string_view name)> &wanted);
  // True while `path` still leads to the watched folder (one stat).
  bool watches(const std::filesystem::path &path) const;

private:
  int fd_ = -1;
  // The folder is named, not held open: a descriptor kept on it would keep
  // the disk it is on (a USB stick) from being unmounted. The watch does not.
  std::filesystem::path folder_;
  bool lost_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};
