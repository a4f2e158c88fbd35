// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/FragmentDurability.h"

#include "recording/DurableFile.h"
#include "recording/FfmpegObjects.h"
#include "recording/FileFailure.h"
#include "recording/RecordingTrace.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool FragmentDurability::start(std::int64_t shown_end, Syncing syncing) {
  stop();
  {
    std::lock_guard lock(mutex_);
    shown_end_ = shown_end;
    shown_fragments_ = 0;
  }
  error_ = 0;
  hidden_box_ = -1;
  folder_synced_ = false;
  batch_.clear();
  syncing_ = syncing;
  if (syncing_ == Syncing::where_written)
    return true;
  try {
    // Started from the encoder's thread: it runs at the encoder's priority.
    worker_.start(0, [this] { run(); });
  } catch (const std::system_error &) {
    return false;
  }
  return true;
}

// 1. Hide.

void FragmentDurability::hide_box_at(std::int64_t offset) { hidden_box_ = offset; }

bool FragmentDurability::hide_in(std::int64_t position, std::span<const unsigned char> bytes,
                                 std::vector<unsigned char> &changed) {
  if (hidden_box_ < 0)
    return false;
  // A box starts with its 4-byte size, then its 4-byte type; a write may
  // hold all of the type, or only its start or its end.
  const std::int64_t type_at = hidden_box_ + 4 - position;
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (type_at + 4 <= 0 || type_at >= size)
    return false;
  static constexpr unsigned char free_type[4] = {'f', 'r', 'e', 'e'};
  changed.assign(bytes.begin(), bytes.end());
  for (std::int64_t i = 0; i < 4; ++i) {
    const std::int64_t at = type_at + i;
    if (at >= 0 && at < size) {
      const auto byte = static_cast<std::size_t>(at);
      hidden_type_[static_cast<std::size_t>(i)] = bytes[byte];
      changed[byte] = free_type[i];
    }
  }
  return true;
}

// 2 and 3. Sync, then show.

void FragmentDurability::hand_over(std::int64_t end) {
  const Fragment fragment{hidden_box_, hidden_type_, end};
  hidden_box_ = -1;
  if (error_ != 0)
    return;
  if (syncing_ == Syncing::where_written) {
    batch_.assign(1, fragment);
    show(batch_);
    return;
  }
  if (Fragment *slot = worker_.reserve()) {
    *slot = fragment;
    worker_.commit();
  }
}

void FragmentDurability::stop() { worker_.join(); }

std::int64_t FragmentDurability::shown_end() const {
  std::lock_guard lock(mutex_);
  return shown_end_;
}

long long FragmentDurability::shown_fragments() const {
  std::lock_guard lock(mutex_);
  return shown_fragments_;
}

void FragmentDurability::run() {
  // One round shows every fragment handed over meanwhile: one sync covers
  // them all. Stopping, and everything handed over is shown, once nothing
  // is taken.
  while (const std::size_t taken = worker_.take(max_unshown_fragments)) {
    batch_.clear();
    for (std::size_t i = 0; i < taken; ++i)
      batch_.push_back(worker_.taken(i));
    if (error_ == 0)
      show(batch_);
    worker_.give_back();
  }
}

void FragmentDurability::show(const std::vector<Fragment> &batch) {
  // The new name itself must survive a power cut, or every fragment shown
  // would be lost with it; so must the folder's own name, when the folder
  // is new (a FAT stick keeps no journal). The folder's parent is synced
  // here, off the event loop, rather than where the folder was made: a
  // parent with nothing new costs the sync next to nothing, and one that
  // can't be read (a working folder without read access) is no fault of
  // the recording's.
  if (!folder_synced_) {
    const std::string folder = DurableFile::folder_of(file_.path());
    if (!DurableFile::sync_folder(folder)) {
      error_ = AVERROR(errno != 0 ? errno : EIO);
      return;
    }
    DurableFile::sync_folder(DurableFile::folder_of(folder));
    folder_synced_ = true;
  }
  if (!file_.sync_data()) {
    error_ = file_error();
    return;
  }
  for (const Fragment &fragment : batch) {
    if (!file_.write_at(fragment.box_at + 4, fragment.type.data(), fragment.type.size())) {
      error_ = file_error();
      return;
    }
  }
  // From here on readers see these fragments: they are never cut again,
  // whatever fails next.
  {
    std::lock_guard lock(mutex_);
    shown_end_ = batch.back().end;
    shown_fragments_ += static_cast<long long>(batch.size());
  }
  qCDebug(recording_trace, "%s: %zu fragment(s) shown, up to byte %lld", file_.path().c_str(),
          batch.size(), static_cast<long long>(batch.back().end));
  // Durable itself before the next showing. A name that no longer leads to
  // the file (removed, alone or with its folder) is a failure too: nothing
  // written would be found. A file moved elsewhere is followed.
  if (!file_.sync_data()) {
    error_ = file_error();
    return;
  }
  if (!file_.locate())
    error_ = std::filesystem::is_directory(DurableFile::folder_of(file_.path()))
                 ? file_error()
                 : folder_removed_error;
}

int FragmentDurability::file_error() const {
  const int code = file_.last_error();
  return AVERROR(code != 0 ? code : EIO);
}

// 4. Cut back.

void FragmentDurability::cut_back() {
  // Nothing is shown from here on. Part of the fragment in hand, and
  // fragments not shown yet, may have reached the file; a torn box at the
  // end would make players stumble. The file is found first, so the
  // failure's line names it where the user finds it.
  stop();
  file_.locate();
  qCDebug(recording_trace, "%s: cut back to byte %lld", file_.path().c_str(),
          static_cast<long long>(shown_end()));
  file_.truncate(shown_end());
  file_.sync_data();
}

// 5. Recognise.

namespace {
using Box = Mp4BoxReader::Box;
using Step = Mp4BoxReader::Step;
using Leftover = FragmentDurability::Leftover;

// A fragment's header starts with this box, always 16 bytes: its size, its
// type, version and flags, and the sequence number.
constexpr std::array<unsigned char, 8> fragment_header = {0, 0, 0, 16, 'm', 'f', 'h', 'd'};

// What the index says of the file, gathered on the way through it.
struct IndexFacts {
  bool fragments_announced = false; // an mvex box
  bool sample_sizes_empty = false;  // an stsz box, holding no sample
  int tracks = 0;
  bool marked = false;    // a video handler under our own name
  bool our_codec = false; // one sample description, MPEG-4 Part 2 ("mp4v")
};

// The video handler's box, named as ours: version and flags, a zero, the
// handler type, three reserved words, then the name with its closing NUL.
bool our_handler(Mp4BoxReader &reader, const Box &box) {
  constexpr std::uint64_t name_at = 24;
  std::array<char, name_at + our_handler_name.size() + 1> bytes{};
  if (box.size != box.header + bytes.size() ||
      !reader.read(box.payload(), bytes.data(), bytes.size()))
    return false;
  return std::string_view(bytes.data() + 8, 4) == "vide" &&
         std::string_view(bytes.data() + name_at, our_handler_name.size()) == our_handler_name &&
         bytes.back() == '\0';
}

// One sample description, of our codec: version and flags, the entry count,
// then the entry's size and type.
bool our_sample_description(Mp4BoxReader &reader, const Box &box) {
  std::uint32_t count = 0;
  std::array<char, 4> type{};
  return box.size >= box.header + 16 && reader.read_u32(box.payload() + 4, count) && count == 1 &&
         reader.read(box.payload() + 12, type.data(), type.size()) &&
         std::string_view(type.data(), type.size()) == "mp4v";
}

// Our writer's index: it carries our mark, announces fragments (mvex), holds
// one track of our codec, and every sample table in it is empty.
enum class IndexCheck { ours, not_ours, stopped };
IndexCheck check_index_level(Mp4BoxReader &reader, Mp4BoxReader::Level level, IndexFacts &facts) {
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
      facts.fragments_announced = true;
    } else if (box.is("stsz")) {
      // Version and flags, the common sample size, then the sample count.
      std::uint32_t count = 1;
      if (box.size < box.header + 12 || !reader.read_u32(box.payload() + 8, count) || count != 0)
        return IndexCheck::not_ours;
      facts.sample_sizes_empty = true;
    } else if (box.is("hdlr")) {
      // Only the track's handler is looked for here (udta's is not
      // entered); one that is not ours makes the file someone else's.
      if (!our_handler(reader, box))
        return IndexCheck::not_ours;
      facts.marked = true;
    } else if (box.is("stsd")) {
      if (!our_sample_description(reader, box))
        return IndexCheck::not_ours;
      facts.our_codec = true;
    } else if (box.is("trak") || box.is("mdia") || box.is("minf") || box.is("stbl")) {
      if (box.is("trak"))
        ++facts.tracks;
      const IndexCheck inner = check_index_level(reader, reader.inside(box, level), facts);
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

FragmentDurability::LeftoverVerdict FragmentDurability::judge_leftover(Mp4BoxReader &reader) {
  const LeftoverVerdict keep{};
  const LeftoverVerdict stopped{Leftover::stopped};
  if (is_placeholder(reader))
    return {Leftover::remove};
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
  IndexFacts facts;
  switch (check_index_level(reader, reader.inside(box, top), facts)) {
  case IndexCheck::ours:
    break;
  case IndexCheck::stopped:
    return stopped;
  case IndexCheck::not_ours:
    return keep;
  }
  // Files of Orvanta versions before the mark are kept too: nothing tells
  // them apart from another program's.
  if (!facts.fragments_announced || !facts.sample_sizes_empty || facts.tracks != 1 ||
      !facts.marked || !facts.our_codec)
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
    return {Leftover::show_first_fragment, first_hidden_at};
  return {Leftover::remove};
}

bool FragmentDurability::show_leftover_fragment(const std::string &path, int judged,
                                                std::uint64_t box_at) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat judged_status = {};
  struct stat status = {};
  static constexpr char type[4] = {'m', 'o', 'o', 'f'};
  const bool shown = ::fstat(judged, &judged_status) == 0 && ::fstat(fd, &status) == 0 &&
                     DurableFile::same_file(status, judged_status) &&
                     ::pwrite(fd, type, sizeof type, static_cast<off_t>(box_at + 4)) ==
                         static_cast<ssize_t>(sizeof type) &&
                     ::fdatasync(fd) == 0;
  ::close(fd);
  return shown;
}
