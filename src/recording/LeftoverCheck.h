// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/Mp4BoxReader.h"

#include <cstdint>

// Decides, from a file's bytes alone, whether a file under a recording's
// name is a crash's leftover of our own writer, and what to do with it.
// Only our own bytes are ever ours: a new file's placeholder alone
// (DurableFile::placeholder: the writer never got to its header), or our
// own box layout: a file type box; an index that announces fragments and
// holds no sample; then nothing, or fragments our writer hid while their
// sync ran (a "free" box whose payload starts with a fragment header, then
// its media box), the last one perhaps cut short.
// Anything else, an empty file, a single stray byte, a box that can't be
// read, a fragment readers were shown, is someone's file and is kept byte
// for byte. Pure: the bytes come through the reader.
class LeftoverCheck {
public:
  enum class Action {
    keep,                // not provably ours, or it plays: left as it is
    remove,              // ours, and it holds no frame anyone can play
    show_first_fragment, // ours; its first fragment is complete but hidden
    stopped,             // the stop request came first: decided nothing
  };
  struct Verdict {
    Action action = Action::keep;
    // For show_first_fragment: where the hidden fragment's box starts.
    std::uint64_t hidden_at = 0;
  };

  // The largest index our writer makes for a file without samples.
  static constexpr std::uint64_t max_index_bytes = 64 * 1024;
  // The largest fragment box (not its media) our writer makes, with room.
  static constexpr std::uint64_t max_fragment_box_bytes = 1024 * 1024;

  static Verdict judge(Mp4BoxReader &reader);
};
