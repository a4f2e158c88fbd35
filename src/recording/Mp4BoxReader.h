// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// Reads the boxes of an MP4 file that may be anything at all: a crash's
// leftover, a broken copy, a file someone else put under a recording's
// name. Every size is checked before it is used: 0 means "to the end of the
// enclosing range", 1 means a 64-bit size follows, and a size smaller than
// its own header or reaching past the range that holds it (the file, or the
// parent box) makes the file malformed. Reading only ever moves forward, the
// nesting depth and the number of boxes read are bounded, and a stop request
// is looked at before every box: no input makes a scan loop, overreach or
// outlast a request to stop. Pure: the bytes come through `Read`, so the
// same reader serves a file, a memory buffer and the fuzzer.
class Mp4BoxReader {
public:
  // Reads exactly `size` bytes at `offset` into `out`; false on any error.
  using Read = std::function<bool(std::uint64_t offset, void *out, std::size_t size)>;

  static constexpr int max_depth = 8;
  // More boxes than our own longest recording holds at its top level
  // (two per half-second fragment for a day and more); a file with more
  // is taken for someone else's.
  static constexpr std::uint64_t max_boxes = 1'000'000;

  struct Box {
    std::array<char, 4> type = {};
    std::uint64_t offset = 0; // where the box starts
    std::uint64_t header = 0; // 8, or 16 with a 64-bit size
    std::uint64_t size = 0;   // header included
    bool is(std::string_view name) const {
      return name.size() == 4 && name.compare(0, 4, type.data(), 4) == 0;
    }
    std::uint64_t payload() const { return offset + header; }
    std::uint64_t end() const { return offset + size; }
  };

  enum class Step {
    box,       // `box` holds the next box, wholly inside its range
    cut_short, // a box whose header is whole reaches past the end of the file
               // (`box` holds it); allowed only at the file's top level
    end,       // the range ends exactly here
    malformed, // anything else: a torn header, a size that can't be
    stopped,   // the stop request was set, or the box budget is spent
  };

  Mp4BoxReader(Read read, std::uint64_t file_size, const std::atomic<bool> *stop = nullptr);

  std::uint64_t file_size() const { return file_size_; }

  // The boxes in [begin, end) one by one: a cursor over one level.
  class Level {
  public:
    Step next(Box &box);
    int depth() const { return depth_; }

  private:
    friend class Mp4BoxReader;
    Level(Mp4BoxReader &reader, std::uint64_t begin, std::uint64_t end, int depth)
        : reader_(reader), at_(begin), end_(end), depth_(depth) {}
    Mp4BoxReader &reader_;
    std::uint64_t at_;
    std::uint64_t end_;
    int depth_;
  };

  // The file's top level: the only range where a box may be cut short.
  Level top();
  // The boxes inside `parent`, skipping `skip` bytes of its payload first
  // (a full box's version and flags, say). A level too deep yields
  // `malformed` at once.
  Level inside(const Box &parent, const Level &of, std::uint64_t skip = 0);

  // Reads `size` bytes at `offset`, which must lie inside the file.
  bool read(std::uint64_t offset, void *out, std::size_t size);
  // A 32-bit big-endian number at `offset`.
  bool read_u32(std::uint64_t offset, std::uint32_t &value);

  std::uint64_t boxes_read() const { return boxes_read_; }

private:
  Read read_;
  std::uint64_t file_size_;
  const std::atomic<bool> *stop_;
  std::uint64_t boxes_read_ = 0;
};
