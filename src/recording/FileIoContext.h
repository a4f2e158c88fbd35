// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class DurableFile;
struct AVIOContext;

// FFmpeg's I/O over a DurableFile: the muxer and the demuxer read and write
// through our descriptor and never open a path of their own. Remembers the
// first error, which FFmpeg may otherwise report only through the context.
class FileIoContext {
public:
  enum class Direction { read, write };
  // FFmpeg's file output buffers this much by itself; fragments are
  // flushed explicitly, so the size only sets how many calls a flush takes.
  static constexpr int buffer_size = 256 * 1024;

  FileIoContext(DurableFile &file, Direction direction);
  ~FileIoContext();
  FileIoContext(const FileIoContext &) = delete;
  FileIoContext &operator=(const FileIoContext &) = delete;

  // Null when it could not be made.
  AVIOContext *get() const { return context_; }
  // Writes out what FFmpeg still buffers; false if anything failed so far.
  bool flush();
  // An FFmpeg error code (negative) for the first failed read or write, or
  // for an error the context itself holds; 0 when none.
  int error() const;
  // Where the next byte goes (or comes from) in the file.
  std::int64_t position() const { return position_; }

  // Every write passes through `filter` on its way to the file, with the
  // offset its bytes go to (the hiding of a fragment,
  // FragmentDurability::hide_in). FFmpeg's bytes are its own and read-only:
  // a filter that would change any puts the whole write, changed, into
  // `changed` and returns true, and those bytes go to the file instead.
  // `changed` is the context's own, reused from write to write, so a filter
  // that changes a few bytes of each fragment stops allocating once grown.
  using WriteFilter =
      std::function<bool(std::int64_t position, std::span<const unsigned char> bytes,
                         std::vector<unsigned char> &changed)>;
  void filter_writes(WriteFilter filter) { filter_ = std::move(filter); }
  // Between these two, writes are gathered in memory and reach the file as
  // one write: a header that FFmpeg writes in parts can't be caught torn.
  void gather_writes();
  bool write_gathered();

private:
  static int read_packet(void *opaque, std::uint8_t *buffer, int size);
  // Never changes `buffer`, which FFmpeg 7 passes read-only (FfmpegCompat.h).
  static int write_packet(void *opaque, const std::uint8_t *buffer, int size);
  static std::int64_t seek(void *opaque, std::int64_t offset, int whence);

  DurableFile &file_;
  AVIOContext *context_ = nullptr;
  std::int64_t position_ = 0;
  int error_ = 0;
  WriteFilter filter_;
  std::vector<unsigned char> changed_;
  bool gathering_ = false;
  std::int64_t gathered_at_ = 0;
  std::vector<unsigned char> gathered_;
};
