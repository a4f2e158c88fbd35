// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/LeftoverCheck.h"

#include "recording/DurableFile.h"

#include <algorithm>
#include <array>

namespace {

using Box = Mp4BoxReader::Box;
using Step = Mp4BoxReader::Step;
using Action = LeftoverCheck::Action;

// A fragment's header starts with this box, always 16 bytes: its size, its
// type, version and flags, and the sequence number.
constexpr std::array<unsigned char, 8> fragment_header = {0, 0, 0, 16, 'm', 'f', 'h', 'd'};

// Our writer's index: it announces fragments (mvex) and every sample table
// in it is empty. `found_mvex` and `found_sizes` are set on the way.
enum class IndexCheck { ours, not_ours, stopped };
IndexCheck check_index_level(Mp4BoxReader &reader, Mp4BoxReader::Level level, bool &found_mvex,
                             bool &found_sizes) {
  Box box;
  for (;;) {
    switch (level.next(box)) {
    case Step::end:
      return IndexCheck::ours;
    case Step::stopped:
      return IndexCheck::stopped;
    case Step::box:
      break;
    default:
      return IndexCheck::not_ours;
    }
    if (box.is("mvex")) {
      found_mvex = true;
    } else if (box.is("stsz")) {
      // Version and flags, the common sample size, then the sample count.
      std::uint32_t count = 1;
      if (box.size < box.header + 12 || !reader.read_u32(box.payload() + 8, count) || count != 0)
        return IndexCheck::not_ours;
      found_sizes = true;
    } else if (box.is("trak") || box.is("mdia") || box.is("minf") || box.is("stbl")) {
      const IndexCheck inner =
          check_index_level(reader, reader.inside(box, level), found_mvex, found_sizes);
      if (inner != IndexCheck::ours)
        return inner;
    }
  }
}

// True when the bytes at `at` (up to `end`) are our fragment header, or as
// much of its start as the file still holds.
bool starts_fragment(Mp4BoxReader &reader, std::uint64_t at, std::uint64_t end) {
  const auto count = static_cast<std::size_t>(
      std::min<std::uint64_t>(fragment_header.size(), end > at ? end - at : 0));
  std::array<unsigned char, fragment_header.size()> bytes{};
  if (!reader.read(at, bytes.data(), count))
    return false;
  return std::equal(bytes.begin(), bytes.begin() + static_cast<long>(count),
                    fragment_header.begin());
}

// A hidden fragment box whose contents are whole: the fragment header, and
// boxes that fill it exactly.
bool whole_hidden_fragment(Mp4BoxReader &reader, const Box &box, const Mp4BoxReader::Level &top) {
  if (!starts_fragment(reader, box.payload(), box.end()) || box.size < box.header + 16)
    return false;
  Mp4BoxReader::Level inside = reader.inside(box, top);
  Box child;
  Step step;
  while ((step = inside.next(child)) == Step::box) {
  }
  return step == Step::end;
}

// True when the file holds our placeholder and nothing else: a new file
// whose writer never got to its header.
bool is_placeholder(Mp4BoxReader &reader) {
  const std::string_view expected = DurableFile::placeholder;
  if (reader.file_size() != expected.size())
    return false;
  std::array<char, DurableFile::placeholder.size()> bytes{};
  return reader.read(0, bytes.data(), bytes.size()) &&
         std::string_view(bytes.data(), bytes.size()) == expected;
}

} // namespace

LeftoverCheck::Verdict LeftoverCheck::judge(Mp4BoxReader &reader) {
  const Verdict keep{};
  const Verdict stopped{Action::stopped};
  if (is_placeholder(reader))
    return {Action::remove};
  Mp4BoxReader::Level top = reader.top();
  Box box;
  // The file type box, then the index, both whole.
  Step step = top.next(box);
  if (step == Step::stopped)
    return stopped;
  if (step != Step::box || !box.is("ftyp") || box.size > 4096)
    return keep;
  step = top.next(box);
  if (step == Step::stopped)
    return stopped;
  if (step != Step::box || !box.is("moov") || box.size > max_index_bytes)
    return keep;
  bool found_mvex = false;
  bool found_sizes = false;
  switch (check_index_level(reader, reader.inside(box, top), found_mvex, found_sizes)) {
  case IndexCheck::ours:
    break;
  case IndexCheck::stopped:
    return stopped;
  case IndexCheck::not_ours:
    return keep;
  }
  if (!found_mvex || !found_sizes)
    return keep;

  // Then pairs of a hidden fragment and its media box, in order, the last
  // perhaps cut short. Only the first fragment decides whether a frame
  // can be played: it is shown when its media box is whole.
  bool first = true;
  std::uint64_t first_hidden_at = 0;
  bool first_complete = false;
  for (;;) {
    step = top.next(box);
    if (step == Step::end)
      break;
    if (step == Step::stopped)
      return stopped;
    if (step == Step::malformed || !box.is("free"))
      return keep; // a shown fragment (it plays), or something not ours
    if (step == Step::cut_short) {
      // A fragment's box is small: a cut-short one claiming more is not ours.
      if (box.size > max_fragment_box_bytes ||
          !starts_fragment(reader, box.payload(), reader.file_size()))
        return keep;
      break;
    }
    if (!whole_hidden_fragment(reader, box, top))
      return keep;
    const std::uint64_t hidden_at = box.offset;
    step = top.next(box);
    if (step == Step::stopped)
      return stopped;
    if (step == Step::end || step == Step::cut_short) {
      if (step == Step::cut_short && !box.is("mdat"))
        return keep;
      break; // the fragment's media never came whole
    }
    if (step != Step::box || !box.is("mdat"))
      return keep;
    if (first) {
      first_hidden_at = hidden_at;
      first_complete = true;
    }
    first = false;
  }
  if (first_complete)
    return {Action::show_first_fragment, first_hidden_at};
  return {Action::remove};
}
