// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Pure rules for naming recordings; no file-system access here, so every
// case can be tested from a list of names.
namespace record_naming {

inline constexpr std::string_view folder_name = "records";

// The number a recording name carries: the digits between its first "record"
// and the following "record" or ".mp4". Anything but plain decimal digits
// that fit an int (signs, spaces, nothing at all) is no number.
std::optional<int> number_in_name(std::string_view name);

// The number to try first for the next recording, given the names in the
// folder: one more than the number in the greatest ".mp4" name in plain
// character-code order, or 1 when there is no such name or it has no number.
int latest_record_count(const std::vector<std::string> &names);
// True for the names the count looks at: those ending in ".mp4".
bool counts_for_naming(std::string_view name);
// The count that follows `greatest`, the greatest name counts_for_naming()
// takes: one more than its number, or 1 when it has none.
int count_after(std::string_view greatest);

// The three forms a recording name takes: "record<n>.mp4" (0),
// "cam1record<n>.mp4" (1) and "cam2record<n>.mp4" (2).
std::size_t name_form(std::size_t camera_index, std::size_t camera_count);
// The form and number of a name that record_file_name() gives for some n
// from 0 to INT_MAX (digits without leading zeros); nullopt for any other.
struct FormAndNumber {
  std::size_t form = 0;
  int n = 0;
};
std::optional<FormAndNumber> form_and_number(std::string_view name);

// "record<n>.mp4" with one camera, "cam<idx+1>record<n>.mp4" with two.
std::string record_file_name(int n, std::size_t camera_index, std::size_t camera_count);

// True for a name this program gives a recording: "record<n>.mp4" or
// "cam1record<n>.mp4" / "cam2record<n>.mp4", n without leading zeros.
bool is_recording_name(std::string_view name);

// The temporary name under which a finished recording is rewritten before
// it replaces `file_name` (".record7.mp4.partial"): hidden, and not ending in
// ".mp4", so it never counts for naming. Later attempts, when that name is
// taken, add the attempt's number (".record7.mp4.1.partial").
std::string partial_name(std::string_view file_name, int attempt = 0);
// The recording a name partial_name() makes belongs to; nullopt for every
// other name (".holiday.mp4.partial" is not ours: "holiday.mp4" is no
// recording name).
std::optional<std::string> recording_of_partial(std::string_view name);
// True for a name partial_name() makes for a recording name.
bool is_partial_name(std::string_view name);

// Joins the folder and the first file name from n upwards that does not
// exist; nullopt only when every number up to INT_MAX is taken.
std::optional<std::string>
first_free_path(int n, std::size_t camera_index, std::size_t camera_count,
                const std::function<bool(const std::string &path)> &exists);

} // namespace record_naming
