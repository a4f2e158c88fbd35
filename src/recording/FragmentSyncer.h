// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/BoundedWorker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class DurableFile;

// Makes a file's fragments durable and shows them to readers. A fragment is
// handed over once it is written out hidden (FileIoContext::hide_box_at);
// it is shown (its real type written in place) only after an fdatasync that
// covers all of it, and the showing is synced before the next one, so that
// at every instant the file ends in shown, durable fragments plus hidden ones
// that readers skip. The first round also makes the file's header and its
// name in the folder durable, before anything is shown. On its own thread
// the syncing runs beside the encoding:
// a slow disk holds up no frame, and one sync covers every fragment handed
// over meanwhile. On the caller's thread each fragment is shown before
// hand_over() returns.
class FragmentSyncer {
public:
  // Fragments handed over and not yet shown, at most, before hand_over()
  // waits: what a crash can cost stays bounded on a disk too slow to keep
  // up. Four let sync rounds of 0.8 s (400 ms per fdatasync) keep pace
  // with fragments of half a second without the encoder ever waiting: a
  // round shows up to two fragments while up to two more come.
  static constexpr std::size_t max_unshown_fragments = 4;

  struct Fragment {
    std::int64_t box_at = 0;                // where its box starts
    std::array<unsigned char, 4> type = {}; // the box's real type
    std::int64_t end = 0;                   // where it ends
  };
  enum class Where { on_caller, own_thread };

  explicit FragmentSyncer(DurableFile &file) : file_(file), worker_(max_unshown_fragments) {}
  ~FragmentSyncer() { stop(); }
  FragmentSyncer(const FragmentSyncer &) = delete;
  FragmentSyncer &operator=(const FragmentSyncer &) = delete;

  // For a file whose shown part ends at `shown_end` (its header); false when
  // no thread can be had.
  bool start(std::int64_t shown_end, Where where);
  void hand_over(const Fragment &fragment);
  // Shows what was handed over (unless a failure stops it), then ends the
  // thread: nothing is shown after this returns.
  void stop();

  // An FFmpeg error code for the failure that stopped the showing; 0 while
  // none has. Safe from any thread.
  int error() const { return error_.load(); }
  // The file's length up to its last shown fragment, and how many are shown.
  std::int64_t shown_end() const;
  long long shown_fragments() const;

private:
  void run();
  // Makes `batch` durable and shows it; sets error_ on a failure.
  void show(const std::vector<Fragment> &batch);
  int file_error() const;

  DurableFile &file_;
  Where where_ = Where::on_caller;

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
