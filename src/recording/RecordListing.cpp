#include "recording/RecordListing.h"

#include "recording/RecordNaming.h"

#include <algorithm>
#include <climits>
#include <filesystem>

void RecordListing::add(std::string_view name) {
  if (!record_naming::counts_for_naming(name))
    return;
  // Plain character-code order, as std::string compares.
  if (!greatest_ || name > std::string_view(*greatest_))
    greatest_ = std::string(name);
  if (const auto parsed = record_naming::form_and_number(name)) {
    std::vector<int> &numbers = taken_[parsed->form];
    sorted_[parsed->form] =
        sorted_[parsed->form] && (numbers.empty() || numbers.back() < parsed->n);
    numbers.push_back(parsed->n);
  }
}

int RecordListing::latest_record_count() const {
  return greatest_ ? record_naming::count_after(*greatest_) : 1;
}

std::optional<std::string> RecordListing::next_path(std::size_t camera_index,
                                                    std::size_t camera_count) {
  return first_free_path(latest_record_count(), camera_index, camera_count);
}

std::optional<std::string> RecordListing::path_after(const std::string &taken,
                                                     std::size_t camera_index,
                                                     std::size_t camera_count) {
  const std::string name = std::filesystem::path(taken).filename().string();
  const std::optional<int> number = record_naming::number_in_name(name);
  if (!number) // a number in a name is always below INT_MAX
    return std::nullopt;
  return first_free_path(*number + 1, camera_index, camera_count);
}

std::optional<std::string> RecordListing::first_free_path(int n, std::size_t camera_index,
                                                          std::size_t camera_count) {
  const std::size_t form = record_naming::name_form(camera_index, camera_count);
  std::vector<int> &numbers = taken_[form];
  if (!sorted_[form]) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    sorted_[form] = true;
  }
  // The taken numbers from n upwards, in order: the first gap is free.
  for (auto at = std::lower_bound(numbers.begin(), numbers.end(), n);
       at != numbers.end() && *at == n; ++at) {
    if (n == INT_MAX)
      return std::nullopt;
    ++n;
  }
  return std::string(record_naming::folder_name) + "/" +
         record_naming::record_file_name(n, camera_index, camera_count);
}
