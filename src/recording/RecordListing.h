#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What one listing of the records folder tells the name choice, kept as
// the listing is read: the greatest ".mp4" name (the count follows it) and,
// for each of the three forms a recording name takes, the numbers already
// standing in the folder. A start reads the folder once into it, and adds
// every name it creates or finds taken, so the second camera's name follows
// the first camera's file without a second listing, and the existence test
// is a look-up instead of a stat per number. Pure: no file-system access.
class RecordListing {
public:
  // Takes note of one name in the folder; every name may be given, only
  // ".mp4" names count.
  void add(std::string_view name);

  // As record_naming::latest_record_count() over the names given.
  int latest_record_count() const;
  // As record_naming::first_free_path() from the count, with "exists"
  // meaning "given to add()"; nullopt only when every number up to INT_MAX
  // is taken.
  std::optional<std::string> next_path(std::size_t camera_index, std::size_t camera_count);
  // The path to try when `taken`, a path this listing gave, turned out to be
  // taken at creation: the search goes on from the following number.
  std::optional<std::string> path_after(const std::string &taken, std::size_t camera_index,
                                        std::size_t camera_count);

private:
  std::optional<std::string> first_free_path(int n, std::size_t camera_index,
                                             std::size_t camera_count);

  std::optional<std::string> greatest_;
  // The numbers n for which "record<n>.mp4", "cam1record<n>.mp4" and
  // "cam2record<n>.mp4" stand in the folder; sorted only when asked.
  std::array<std::vector<int>, 3> taken_;
  std::array<bool, 3> sorted_ = {true, true, true};
};
