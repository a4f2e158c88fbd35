// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/BoundedWorker.h"
#include "recording/Mp4BoxReader.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

class DurableFile;

// Keeps a fragmented MP4 file readable whatever ends its writing: the one
// place of the rule "a fragment becomes visible only once it is durable".
// In the order a fragment meets it:
// 1. Hide. A fragment reaches the file as a "free" box, which readers skip:
//    its real type is swapped out on the way (hide_in, the writes' filter).
//    A fragment cut off part-way (a crash, a power cut) is then skipped as a
//    whole, where a torn fragment box would make the whole file unreadable.
// 2. Sync. Once written out it is handed over, and an fdatasync covers all
//    of it. The first round also makes the file's header and its name in
//    the folder durable, before anything is shown.
// 3. Show. Only then is its real type written in place, and that showing is
//    synced before the next one: at every instant the file ends in shown,
//    durable fragments plus hidden ones that readers skip.
// 4. Cut back. After a failure nothing more is shown, and the file is cut
//    back to where its last shown fragment ends (a shown one is never cut).
// 5. Recognise. A crash's leftover under a recording's name is known as ours
//    from its bytes alone (judge_leftover), and a hidden first fragment that
//    is whole is shown by the next run's cleaning.
// On its own thread the syncing and showing run beside the encoding: a slow
// disk holds up no frame, and one sync covers every fragment handed over
// meanwhile. On the caller's thread each fragment is shown before
// hand_over() returns.
class FragmentDurability {
public:
  // Fragments handed over and not yet shown, at most, before hand_over()
  // waits: what a crash can cost stays bounded on a disk too slow to keep
  // up. Four let sync rounds of 0.8 s (400 ms per fdatasync) keep pace
  // with fragments of half a second without the encoder ever waiting: a
  // round shows up to two fragments while up to two more come.
  static constexpr std::size_t max_unshown_fragments = 4;

  // Where fragments are made durable and shown: where they are written, or
  // on a thread of their own beside the encoding.
  enum class Syncing { where_written, beside_encoding };

  explicit FragmentDurability(DurableFile &file) : file_(file), worker_(max_unshown_fragments) {}
  ~FragmentDurability() { stop(); }
  FragmentDurability(const FragmentDurability &) = delete;
  FragmentDurability &operator=(const FragmentDurability &) = delete;

  // For a file whose header, written whole, ends at `header_end`; false
  // when no thread can be had.
  bool start(std::int64_t header_end, Syncing syncing);

  // 1. The box that will start at `offset` is the next fragment: hide it.
  void hide_box_at(std::int64_t offset);
  // The filter every write to the file passes through: `bytes` are to go at
  // `position`. When a hidden box's type is among them, they are copied into
  // `changed` with that type swapped for "free", and it returns true; else
  // false, and `changed` is left alone.
  bool hide_in(std::int64_t position, std::span<const unsigned char> bytes,
               std::vector<unsigned char> &changed);

  // 2 and 3. The hidden fragment is written out up to `end`: it is shown
  // once durable.
  void hand_over(std::int64_t end);
  // Shows what was handed over (unless a failure stops it), then ends the
  // thread: nothing is shown after this returns.
  void stop();
  // An FFmpeg error code for the failure that stopped the showing; 0 while
  // none has. Safe from any thread.
  int error() const { return error_.load(); }
  // The file's length up to its last shown fragment, and how many are shown.
  std::int64_t shown_end() const;
  long long shown_fragments() const;

  // 4. Stops showing and cuts the file back to its last shown fragment,
  // found where it is now (the failure's line names it there).
  void cut_back();

  // 5. What a cleaning does with a file under a recording's name. Only our
  // own bytes are ever ours: a new file's placeholder alone
  // (DurableFile::placeholder: the writer never got to its header), or our
  // own box layout: a file type box; an index that announces fragments and
  // holds no sample; then nothing, or hidden fragments (a "free" box whose
  // payload starts with a fragment header, then its media box), the last
  // one perhaps cut short. Anything else, an empty file, a single stray
  // byte, a box that can't be read, a fragment readers were shown, is
  // someone's file and is kept byte for byte. Pure: the bytes come through
  // the reader.
  enum class Leftover {
    keep,                // not provably ours, or it plays: left as it is
    remove,              // ours, and it holds no frame anyone can play
    show_first_fragment, // ours; its first fragment is complete but hidden
    stopped,             // the stop request came first: decided nothing
  };
  struct LeftoverVerdict {
    Leftover action = Leftover::keep;
    // For show_first_fragment: where the hidden fragment's box starts.
    std::uint64_t hidden_at = 0;
  };
  // The largest index our writer makes for a file without samples.
  static constexpr std::uint64_t max_index_bytes = 64 * 1024;
  // The largest fragment box (not its media) our writer makes, with room.
  static constexpr std::uint64_t max_fragment_box_bytes = 1024 * 1024;
  static LeftoverVerdict judge_leftover(Mp4BoxReader &reader);
  // Shows the hidden fragment at `box_at` of the leftover at `path`, through
  // a second descriptor of the very file that was judged (`judged`, whose
  // lock keeps any writer out meanwhile), and syncs it.
  static bool show_leftover_fragment(const std::string &path, int judged, std::uint64_t box_at);

private:
  struct Fragment {
    std::int64_t box_at = 0;                // where its box starts
    std::array<unsigned char, 4> type = {}; // the box's real type
    std::int64_t end = 0;                   // where it ends
  };
  void run();
  // Makes `batch` durable and shows it; sets error_ on a failure.
  void show(const std::vector<Fragment> &batch);
  int file_error() const;

  DurableFile &file_;
  Syncing syncing_ = Syncing::where_written;
  // The fragment being written out: its box's offset (-1 for none) and its
  // real type as the muxer wrote it. The writing thread's alone.
  std::int64_t hidden_box_ = -1;
  std::array<unsigned char, 4> hidden_type_ = {};
  mutable std::mutex mutex_; // guards the two below, read from any thread
  std::int64_t shown_end_ = 0;
  long long shown_fragments_ = 0;
  bool folder_synced_ = false;
  std::atomic<int> error_ = 0;
  // What the thread shows in one round: the fragments handed over meanwhile,
  // copied out of the worker's ring; reused, so it stops allocating once
  // grown. On the caller's thread, one fragment at a time.
  std::vector<Fragment> batch_;
  // Fragments handed over and not yet shown, at most max_unshown_fragments.
  // Declared last: joined before the rest goes.
  BoundedWorker<Fragment> worker_;
};
