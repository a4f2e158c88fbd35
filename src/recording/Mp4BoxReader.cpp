// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/Mp4BoxReader.h"

#include <algorithm>
#include <utility>

namespace {

std::uint64_t big_endian(const unsigned char *bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i)
    value = value << 8 | bytes[i];
  return value;
}

} // namespace

Mp4BoxReader::Mp4BoxReader(Read read, std::uint64_t file_size, const std::atomic<bool> *stop)
    : read_(std::move(read)), file_size_(file_size), stop_(stop) {}

Mp4BoxReader::Level Mp4BoxReader::top() { return Level(*this, 0, file_size_, 0); }

Mp4BoxReader::Level Mp4BoxReader::inside(const Box &parent, const Level &of, std::uint64_t skip) {
  const std::uint64_t end = std::min(parent.end(), file_size_);
  const std::uint64_t begin = std::min(parent.payload() + std::min(skip, parent.size), end);
  // A level past the deepest yields `malformed` at its first step.
  return Level(*this, begin, end, of.depth_ + 1);
}

bool Mp4BoxReader::read(std::uint64_t offset, void *out, std::size_t size) {
  if (offset > file_size_ || size > file_size_ - offset)
    return false;
  return size == 0 || read_(offset, out, size);
}

bool Mp4BoxReader::read_u32(std::uint64_t offset, std::uint32_t &value) {
  unsigned char bytes[4];
  if (!read(offset, bytes, sizeof bytes))
    return false;
  value = static_cast<std::uint32_t>(big_endian(bytes, 4));
  return true;
}

Mp4BoxReader::Step Mp4BoxReader::Level::next(Box &box) {
  Mp4BoxReader &reader = reader_;
  if (depth_ > max_depth)
    return Step::malformed;
  if (at_ == end_)
    return Step::end;
  if ((reader.stop_ != nullptr && reader.stop_->load(std::memory_order_relaxed)) ||
      reader.boxes_read_ >= max_boxes)
    return Step::stopped;
  ++reader.boxes_read_;
  // The range is the file's at the top level and the parent's below; the
  // parent itself may be cut short at the end of the file, so a box inside
  // it may meet the file's end first.
  const std::uint64_t room = end_ - at_;
  unsigned char bytes[16];
  if (room < 8 || !reader.read(at_, bytes, 8))
    return Step::malformed;
  box = {};
  std::copy(bytes + 4, bytes + 8, box.type.begin());
  box.offset = at_;
  box.header = 8;
  const std::uint64_t size32 = big_endian(bytes, 4);
  if (size32 == 1) {
    if (room < 16 || !reader.read(at_ + 8, bytes + 8, 8))
      return Step::malformed;
    box.header = 16;
    box.size = big_endian(bytes + 8, 8);
  } else if (size32 == 0) {
    box.size = room; // to the end of the range
  } else {
    box.size = size32;
  }
  if (box.size < box.header)
    return Step::malformed;
  if (box.size > room) {
    // Only a box at the file's end can be cut short (a crash mid-write):
    // one that overreaches its parent, or a parent that ends before the
    // file does, is malformed.
    if (depth_ != 0 || end_ != reader.file_size_)
      return Step::malformed;
    at_ = end_;
    return Step::cut_short;
  }
  at_ += box.size; // no wrap: box.size <= room = end_ - at_
  return Step::box;
}
