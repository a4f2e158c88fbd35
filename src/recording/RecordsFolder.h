#pragma once

#include <optional>
#include <string>
#include <vector>

// The "records" folder of the working directory, where every recording goes.
class RecordsFolder {
public:
  // Creates the folder when missing. False when it can't be had: something
  // that is not a folder stands at its name, or creation failed.
  bool ensure_exists() const;
  bool exists() const;
  std::vector<std::string> list_names() const;
  // Creates the folder when missing, then the number to try first.
  int get_latest_record_count() const;
  // The path for one camera of a new recording; nullopt if none is free.
  std::optional<std::string> next_path(std::size_t camera_index, std::size_t camera_count) const;
  // The path to try when `taken`, a path next_path() gave, turned out to be
  // taken when the file was created (something appeared there since the
  // listing): the existence test goes on from the following number.
  std::optional<std::string> path_after(const std::string &taken, std::size_t camera_index,
                                        std::size_t camera_count) const;
  // Removes what a crash of this program can leave behind, and nothing else:
  // - `.<name>.partial` (record_naming::partial_name), a copy cut short while
  //   recording `<name>` was being rewritten, when `<name>` exists beside it;
  // - a recording `<name>` that holds no frame at all: only the header our
  //   writer puts first (a crash before its first frame was in the file).
  // Only plain files, and never one that a live writer holds locked (this
  // process or another instance). Returns how many were removed.
  int remove_leftovers() const;
  static bool path_exists(const std::string &path);
};
