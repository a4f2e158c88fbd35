// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordNaming.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>

namespace record_naming {

namespace {
// Builds and parses recording names by string work alone. form_and_number is the strict reader: it
// takes just what record_file_name writes for numbers from 0 up, and recognising recordings and
// their temporaries rests on it. number_in_name is the loose reader behind the count: it looks
// after the first "record" wherever that stands, so "myrecord07.mp4" still yields 7. The count is
// only a starting point, from which first_free_path climbs past names that exist.
constexpr std::string_view record_word = "record";
constexpr std::string_view extension = ".mp4";
constexpr std::string_view partial_prefix = ".";
constexpr std::string_view partial_suffix = ".partial";

bool ends_with_extension(std::string_view name) { return name.ends_with(extension); }
} // namespace

std::optional<int> number_in_name(std::string_view name) {
  const auto first = name.find(record_word);
  if (first == std::string_view::npos)
    return std::nullopt;
  std::string_view rest = name.substr(first + record_word.size());
  // When find gives npos, substr keeps the whole rest, so a missing second "record" or extension
  // cuts nothing.
  rest = rest.substr(0, rest.find(record_word));
  rest = rest.substr(0, rest.find(extension));
  // from_chars alone would accept "-5" and stop quietly at the "a" of "12a"; all_of alone would
  // pass an empty rest.
  if (rest.empty() ||
      !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // One below INT_MAX so that the count, number + 1, still fits.
  if (error != std::errc() || end != rest.data() + rest.size() || value == INT_MAX)
    return std::nullopt;
  return value;
}

int latest_record_count(const std::vector<std::string> &names) {
  const std::string *greatest = nullptr;
  for (const std::string &name : names) {
    // std::string compares like memcmp: plain character-code order.
    if (counts_for_naming(name) && (greatest == nullptr || name > *greatest))
      greatest = &name;
  }
  // Of "record9.mp4" and "record10.mp4" the first is greater, as '9' sorts after '1', so the count
  // is 10 although that name exists.
  return greatest == nullptr ? 1 : count_after(*greatest);
}

bool counts_for_naming(std::string_view name) { return ends_with_extension(name); }

int count_after(std::string_view greatest) {
  const std::optional<int> number = number_in_name(greatest);
  return number ? *number + 1 : 1;
}

// The result indexes the prefixes in form_and_number and RecordListing's sets, so their order must
// match. With two cameras the index must be 0 or 1.
std::size_t name_form(std::size_t camera_index, std::size_t camera_count) {
  return camera_count == 2 ? camera_index + 1 : 0;
}

std::optional<FormAndNumber> form_and_number(std::string_view name) {
  static constexpr std::array<std::string_view, 3> prefixes = {"record", "cam1record",
                                                               "cam2record"};
  if (!ends_with_extension(name))
    return std::nullopt;
  for (std::size_t form = 0; form < prefixes.size(); ++form) {
    if (!name.starts_with(prefixes[form]))
      continue;
    // No prefix contains a dot, so prefix and extension can't overlap and the length can't wrap;
    // "record.mp4" leaves no digits.
    const std::string_view digits =
        name.substr(prefixes[form].size(), name.size() - prefixes[form].size() - extension.size());
    // Refusing "record07.mp4" keeps one name per form and number; "record0.mp4" passes.
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0') ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    int n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error != std::errc() || end != digits.data() + digits.size())
      return std::nullopt;
    return FormAndNumber{form, n};
  }
  return std::nullopt;
}

std::string record_file_name(int n, std::size_t camera_index, std::size_t camera_count) {
  std::string name;
  if (camera_count == 2)
    name = "cam" + std::to_string(camera_index + 1);
  name += std::string(record_word) + std::to_string(n) + std::string(extension);
  return name;
}

bool is_recording_name(std::string_view name) {
  // Every number the naming gives, INT_MAX included (number_in_name stops
  // one short of it, for the count that follows).
  return form_and_number(name).has_value();
}

std::string partial_name(std::string_view file_name, int attempt) {
  std::string name = std::string(partial_prefix) + std::string(file_name);
  if (attempt > 0)
    name += "." + std::to_string(attempt);
  return name + std::string(partial_suffix);
}

std::optional<std::string> recording_of_partial(std::string_view name) {
  // The size test comes first because ".partial" alone meets both other tests, its one dot serving
  // twice, and the length below would wrap.
  if (name.size() < partial_prefix.size() + partial_suffix.size() ||
      !name.starts_with(partial_prefix) || !name.ends_with(partial_suffix))
    return std::nullopt;
  std::string_view inner = name.substr(partial_prefix.size(),
                                       name.size() - partial_prefix.size() - partial_suffix.size());
  if (!inner.ends_with(extension)) {
    // ".<recording>.<attempt>.partial"
    const auto dot = inner.rfind('.');
    // Attempt 0 adds no number, so one starting with 0 is refused.
    if (dot == std::string_view::npos || dot + 1 == inner.size() || inner[dot + 1] == '0' ||
        !std::all_of(inner.begin() + static_cast<long>(dot) + 1, inner.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    // For ".record7.mp4.12.partial" this leaves "record7.mp4", which must still pass as a
    // recording name.
    inner = inner.substr(0, dot);
  }
  if (!is_recording_name(inner))
    return std::nullopt;
  return std::string(inner);
}

bool is_partial_name(std::string_view name) { return recording_of_partial(name).has_value(); }

std::optional<std::string>
first_free_path(int n, std::size_t camera_index, std::size_t camera_count,
                const std::function<bool(const std::string &path)> &exists) {
  for (;;) {
    std::string path =
        std::string(folder_name) + "/" + record_file_name(n, camera_index, camera_count);
    if (!exists(path))
      return path;
    // Tested before the increment, since going past INT_MAX would be signed overflow.
    if (n == INT_MAX)
      return std::nullopt;
    ++n;
  }
}

} // namespace record_naming
