// SPDX-License-Identifier: GPL-3.0-or-later
// The hiding of a fragment on its way to the file: FFmpeg's bytes are read
// only, so a write that holds the hidden box's type comes back as a copy
// with that type swapped for "free", wherever the write cuts the type; any
// other write is left to go as it is.
#include "recording/DurableFile.h"
#include "recording/FragmentDurability.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace {

// The muxer's stream of bytes: a fragment box of 40 bytes at 100, its type
// "moof" at 104..107, the rest numbered so any misplaced byte shows.
constexpr std::int64_t box_at = 100;
std::vector<unsigned char> stream() {
  std::vector<unsigned char> bytes(300);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i % 251);
  const unsigned char header[8] = {0, 0, 0, 40, 'm', 'o', 'o', 'f'};
  for (std::size_t i = 0; i < 8; ++i)
    bytes[static_cast<std::size_t>(box_at) + i] = header[i];
  return bytes;
}

struct HideRow {
  const char *label;
  bool hidden;            // a box is hidden at box_at
  std::int64_t from, to;  // the write: bytes [from, to) of the stream
  const char *type_after; // the type's bytes in the file after it, '.' for not written
};
void PrintTo(const HideRow &row, std::ostream *out) { *out << row.label; }

const HideRow hide_rows[] = {
    {"whole_type_inside", true, 0, 256, "free"},
    {"write_starts_at_the_type", true, 104, 200, "free"},
    {"write_ends_with_the_type", true, 50, 108, "free"},
    {"type_cut_after_two_bytes", true, 96, 106, "fr.."},
    {"type_cut_before_its_last_byte", true, 107, 150, "...e"},
    {"one_byte_write_inside_the_type", true, 105, 106, ".r.."},
    {"write_ends_before_the_type", true, 0, 104, "...."},
    {"write_starts_after_the_type", true, 108, 300, "...."},
    {"no_box_hidden", false, 0, 256, "moof"},
};

class Hiding : public ::testing::TestWithParam<HideRow> {};

TEST_P(Hiding, CopiesAWriteThatHoldsTheTypeAndSwapsOnlyIt) {
  const HideRow &row = GetParam();
  DurableFile file;
  FragmentDurability durability(file);
  if (row.hidden)
    durability.hide_box_at(box_at);
  const std::vector<unsigned char> all = stream();
  const std::span<const unsigned char> write(all.data() + row.from,
                                             static_cast<std::size_t>(row.to - row.from));
  const std::vector<unsigned char> untouched(write.begin(), write.end());
  std::vector<unsigned char> changed = {0xaa};

  const bool copied = durability.hide_in(row.from, write, changed);

  EXPECT_EQ(std::vector<unsigned char>(write.begin(), write.end()), untouched)
      << "FFmpeg's own bytes were changed";
  const std::vector<unsigned char> &written = copied ? changed : untouched;
  ASSERT_EQ(written.size(), write.size());
  std::string type_after;
  for (std::int64_t at = box_at + 4; at < box_at + 8; ++at)
    type_after += at >= row.from && at < row.to
                      ? static_cast<char>(written[static_cast<std::size_t>(at - row.from)])
                      : '.';
  EXPECT_EQ(type_after, row.type_after);
  // Nothing but the type differs from what FFmpeg wrote.
  for (std::int64_t at = row.from; at < row.to; ++at) {
    if (at < box_at + 4 || at >= box_at + 8) {
      EXPECT_EQ(written[static_cast<std::size_t>(at - row.from)], all[static_cast<std::size_t>(at)])
          << "byte " << at;
    }
  }
  // A write left as it is is not copied: the buffer keeps what it held.
  const bool holds_type = row.hidden && row.from < box_at + 8 && row.to > box_at + 4;
  EXPECT_EQ(copied, holds_type);
  if (!copied) {
    EXPECT_EQ(changed, std::vector<unsigned char>{0xaa});
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, Hiding, ::testing::ValuesIn(hide_rows),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
