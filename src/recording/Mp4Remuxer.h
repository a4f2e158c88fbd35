// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/DurableFile.h"
#include "recording/FfmpegObjects.h"
#include "recording/FileIoContext.h"
#include "recording/LiveRecordings.h"

#include <memory>

struct AVStream;

// Rewrites a finished fragmented MP4 as a regular one, index in front, by
// stream copy (no re-encoding), for players that handle fragments badly. The
// copy is written under a temporary name beside the original
// (record_naming::partial_name), made durable, and put in the original's
// place in one step, so the name always holds a playable file: a crash
// part-way leaves the fragmented original and a temporary that the next
// recording removes. The copy goes only where the original stands at that
// moment and only over the original itself (DurableFile::replace_with): a
// file the user moved is finished where it now is, one the user removed
// stays removed. A copy that would leave less room than the recordings
// running now and the other copies under way need (LiveRecordings) is not
// made: the original stays as it is, fragmented and playable.
class Mp4Remuxer {
public:
  explicit Mp4Remuxer(DurableFile &source) : source_(source) {}
  Mp4Remuxer(const Mp4Remuxer &) = delete;
  Mp4Remuxer &operator=(const Mp4Remuxer &) = delete;

  // What the writer knows of the source: how many video packets it holds
  // (the copy must hold as many, and it sizes the room kept for the index at
  // the front) and the picture size (the MP4 reader leaves that to a decoder
  // for this codec).
  struct Contents {
    long long packets = 0;
    int width = 0;
    int height = 0;
  };

  enum class Outcome {
    // The regular file has taken the source's name, durably.
    replaced,
    // The source is untouched and no temporary remains.
    kept_source,
    // As kept_source, because the copy would have taken the room the
    // recordings running now need.
    kept_source_for_room,
    // The source has no name left (the user removed it): it stays removed.
    source_removed,
    // The regular file has taken the name, but the folder could not be
    // synced (error()): the rename stands and is reported, never undone.
    replaced_not_durable,
  };
  Outcome replace_source(const Contents &contents);
  // The FFmpeg error code of the failed folder sync.
  int error() const { return error_; }

private:
  // Temporary names tried when one is taken by something else (a folder,
  // say), so that nothing in the folder keeps a recording from its copy.
  static constexpr int temporary_names = 10;

  bool leaves_room_for_live_recordings();
  bool create_copy(const std::string &path);
  Outcome put_copy_in_place();
  // The tables in the source claim no more samples than `packets`, and no
  // more entries than their bytes hold (FFmpeg's reader allocates by them).
  bool claims_no_more_than(long long packets);
  bool open_input();
  bool open_output(const Contents &contents);
  bool copy_packets();

  DurableFile &source_;
  DurableFile copy_;
  // Declared after copy_: counted out before the copy's descriptor closes.
  LiveRecordings::CopyUnderWay under_way_;
  std::unique_ptr<FileIoContext> input_io_;
  std::unique_ptr<FileIoContext> output_io_;
  FormatContextPtr input_;
  FormatContextPtr output_;
  AVStream *input_stream_ = nullptr;
  AVStream *output_stream_ = nullptr;
  long long packets_copied_ = 0;
  int error_ = 0;
};
