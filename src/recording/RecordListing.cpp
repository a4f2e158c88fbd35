// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordListing.h"

#include "recording/RecordNaming.h"

#include <climits>
#include <filesystem>

// Keeps two views of the folder in step, the ordered names and the numbers taken per name form;
// adding and removing change both, the searches only read them. A first path starts from the count
// after the greatest name, a retry from the number after the refused one, and both climb to the
// first gap. A name given twice changes nothing. One like "holiday.mp4" enters the names alone,
// yet can be the greatest and so set the count.
void RecordListing::add(std::string_view name) {
  if (!record_naming::counts_for_naming(name) || !names_.emplace(name).second)
    return;
  if (const auto parsed = record_naming::form_and_number(name))
    taken_[parsed->form].insert(parsed->n);
}

bool RecordListing::remove(std::string_view name) {
  const auto found = names_.find(name);
  if (found == names_.end())
    return false;
  names_.erase(found);
  // Form and number belong to exactly one name, so this can't free a number that another name
  // still holds.
  if (const auto parsed = record_naming::form_and_number(name))
    taken_[parsed->form].erase(parsed->n);
  return true;
}

int RecordListing::latest_record_count() const {
  // std::string orders like memcmp: plain character-code order.
  return names_.empty() ? 1 : record_naming::count_after(*names_.rbegin());
}

std::optional<std::string> RecordListing::next_path(std::size_t camera_index,
                                                    std::size_t camera_count) const {
  return first_free_path(latest_record_count(), camera_index, camera_count);
}

std::optional<std::string> RecordListing::path_after(const std::string &taken,
                                                     std::size_t camera_index,
                                                     std::size_t camera_count) const {
  const std::string name = std::filesystem::path(taken).filename().string();
  const std::optional<int> number = record_naming::number_in_name(name);
  if (!number) // a number in a name is always below INT_MAX
    return std::nullopt;
  return first_free_path(*number + 1, camera_index, camera_count);
}

std::optional<std::string> RecordListing::first_free_path(int n, std::size_t camera_index,
                                                          std::size_t camera_count) const {
  // With 4, 5 and 7 taken and n = 4, the walk passes 4 and 5 and stops at 7, leaving n = 6.
  const std::set<int> &numbers = taken_[record_naming::name_form(camera_index, camera_count)];
  // The taken numbers from n upwards, in order: the first gap is free.
  for (auto at = numbers.lower_bound(n); at != numbers.end() && *at == n; ++at) {
    if (n == INT_MAX)
      return std::nullopt;
    ++n;
  }
  return std::string(record_naming::folder_name) + "/" +
         record_naming::record_file_name(n, camera_index, camera_count);
}
