#pragma once

#include "recording/DurableFile.h"
#include "recording/FfmpegHandles.h"
#include "recording/FileIoContext.h"

#include <memory>

struct AVStream;

// Rewrites a finished fragmented MP4 as a regular one, index in front, by
// stream copy (no re-encoding), for players that handle fragments badly. The
// copy is written under a temporary name beside the original
// (record_naming::partial_name), made durable, and renamed over the original
// in one step, so the name always holds a playable file: a crash part-way
// leaves the fragmented original and a temporary that the next recording
// removes.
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

  bool create_copy(const std::string &path);
  bool open_input();
  bool open_output(const Contents &contents);
  bool copy_packets();

  DurableFile &source_;
  DurableFile copy_;
  std::unique_ptr<FileIoContext> input_io_;
  std::unique_ptr<FileIoContext> output_io_;
  FormatContextPtr input_;
  FormatContextPtr output_;
  AVStream *input_stream_ = nullptr;
  AVStream *output_stream_ = nullptr;
  long long packets_copied_ = 0;
  int error_ = 0;
};
