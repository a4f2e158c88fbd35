// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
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

  // The box that will start at `offset` reaches the file as a "free" box,
  // which readers skip, until its real type is written in place
  // (FragmentSyncer). A fragment cut off part-way (a crash, a power cut) is
  // then skipped as a whole, where a torn fragment box would make the whole
  // file unreadable.
  void hide_box_at(std::int64_t offset);
  // Between these two, writes are gathered in memory and reach the file as
  // one write: a header that FFmpeg writes in parts can't be caught torn.
  void gather_writes();
  bool write_gathered();

  // The hidden box's real type, once it is written out; hides nothing more.
  std::array<unsigned char, 4> take_hidden_type();

private:
  static int read_packet(void *opaque, std::uint8_t *buffer, int size);
  static int write_packet(void *opaque, std::uint8_t *buffer, int size);
  static std::int64_t seek(void *opaque, std::int64_t offset, int whence);

  DurableFile &file_;
  AVIOContext *context_ = nullptr;
  std::int64_t position_ = 0;
  int error_ = 0;
  std::int64_t hidden_box_ = -1;                  // offset of the hidden box, -1 for none
  std::array<unsigned char, 4> hidden_type_ = {}; // its real type, as FFmpeg wrote it
  bool gathering_ = false;
  std::int64_t gathered_at_ = 0;
  std::vector<unsigned char> gathered_;
};
