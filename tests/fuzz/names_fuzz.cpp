// SPDX-License-Identifier: GPL-3.0-or-later
// The names in the records folder, any bytes at all (one name a line, as
// readdir hands them over): the listing kept for the name choice, and the
// rules that say which names are ours. The next name is always a recording
// name not in the folder, and a name is a temporary of ours only beside a
// recording name.
#include "recording/RecordNaming.h"
#include "recording/RecordsFolder.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  RecordsFolder::Listing listing;
  std::set<std::string, std::less<>> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view name = text.substr(start, end - start);
    listing.add(name);
    names.emplace(name);
    record_naming::number_in_name(name);
    if (const auto recording = record_naming::recording_of_partial(name))
      if (!record_naming::is_recording_name(*recording))
        std::abort();
    start = end + 1;
  }
  if (!names.empty())
    listing.remove(*names.begin());
  for (std::size_t count = 1; count <= 2; ++count) {
    for (std::size_t index = 0; index < count; ++index) {
      const auto path = listing.next_path(index, count);
      if (!path)
        continue;
      const std::string name = path->substr(path->rfind('/') + 1);
      if (!record_naming::is_recording_name(name) ||
          (names.count(name) != 0 && name != *names.begin()))
        std::abort();
      listing.path_after(*path, index, count);
    }
  }
  return 0;
}
