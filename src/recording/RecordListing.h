// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// What the records folder tells the name choice: its ".mp4" names in plain
// character-code order (the count follows the greatest) and, for each of
// the three forms a recording name takes, the numbers already standing in
// the folder. Filled from one listing, then kept up to date name by name
// (RecordsIndex), and grown by the names a start creates or finds taken, so
// the second camera's name follows the first camera's file without a
// second listing, and the existence test is a look-up instead of a stat per
// number. Pure: no file-system access.
class RecordListing {
public:
  // Takes note of one name in the folder; every name may be given, only
  // ".mp4" names count.
  void add(std::string_view name);
  // Forgets a name that left the folder; true if it was known.
  bool remove(std::string_view name);

  // As record_naming::latest_record_count() over the names given.
  int latest_record_count() const;
  // As record_naming::first_free_path() from the count, with "exists"
  // meaning "given to add()"; nullopt only when every number up to INT_MAX
  // is taken.
  std::optional<std::string> next_path(std::size_t camera_index, std::size_t camera_count) const;
  // The path to try when `taken`, a path this listing gave, turned out to be
  // taken at creation: the search goes on from the following number.
  std::optional<std::string> path_after(const std::string &taken, std::size_t camera_index,
                                        std::size_t camera_count) const;

private:
  std::optional<std::string> first_free_path(int n, std::size_t camera_index,
                                             std::size_t camera_count) const;

  std::set<std::string, std::less<>> names_;
  // The numbers n for which "record<n>.mp4", "cam1record<n>.mp4" and
  // "cam2record<n>.mp4" stand in the folder.
  std::array<std::set<int>, 3> taken_;
};
