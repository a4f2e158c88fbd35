// SPDX-License-Identifier: GPL-3.0-or-later
// The cleaning's reading of a file under a recording's name: any bytes at
// all go through the box reader and the leftover check. Whatever the
// verdict, the reading ends, stays inside the bytes and within its bounds.
#include "recording/FragmentDurability.h"
#include "recording/Mp4BoxReader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Mp4BoxReader reader(
      [data, size](std::uint64_t offset, void *out, std::size_t count) {
        // The reader checks every range itself; one outside is a bug.
        if (offset > size || count > size - offset)
          std::abort();
        std::memcpy(out, data + offset, count);
        return true;
      },
      size);
  const FragmentDurability::LeftoverVerdict verdict = FragmentDurability::judge_leftover(reader);
  if (reader.boxes_read() > Mp4BoxReader::max_boxes)
    std::abort();
  if (verdict.action == FragmentDurability::Leftover::show_first_fragment &&
      (verdict.hidden_at + 8 > size || std::memcmp(data + verdict.hidden_at + 4, "free", 4) != 0))
    std::abort(); // only a hidden box inside the file is ever shown
  return 0;
}
