// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/DurableFile.h"
#include "recording/FfmpegObjects.h"
#include "recording/FileEncoder.h"
#include "recording/FileIoContext.h"
#include "recording/FragmentDurability.h"
#include "recording/LiveRecordings.h"
#include "recording/Yuv420Converter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

struct AVStream;

// Writes MPEG-4 Part 2 video (tag "mp4v") into an MP4 file on FFmpeg's
// libraries, so that whatever ends the program leaves a playable file:
// - While recording the file is a fragmented MP4: an empty index up front,
//   then the first frame as a fragment of its own, then one fragment every
//   frames_per_fragment frames, each written out as soon as it is complete
//   and shown once it is durable (FragmentDurability: where it is written, or
//   beside the encoding, as constructed). A crash or a
//   power cut loses only fragments not shown yet, and a file that got a
//   frame plays it.
// - A write error (disk full, file-size limit, I/O error, the file removed)
//   cuts the file back to its last complete fragment and stops writing;
//   failure() keeps why. A fragment that
//   readers have been shown is never cut again; but a file that failed
//   before its first whole fragment was shown is removed at its finish.
// - A file moved by the user (or its folder renamed) is written on and
//   finished where it now is; path() says where that is.
// - A clean finish() rewrites the file as a regular MP4 with its index in
//   front (Mp4Remuxer), where the file stands then and only over it, and
//   only when that leaves the running recordings their room. A file that
//   never got a frame is removed.
// The file is created new, never through a link and never over anything
// (DurableFile), and written only through its descriptor.
class Mp4FragmentWriter final : public FileEncoder {
public:
  // Half a second: what a crash can cost is this fragment, the one being
  // synced and the worker's queue (see the measured figure in docs/recording.md).
  static constexpr int frames_per_fragment = 10;
  // A keyframe every second (the only setting of it, for the encoder and
  // for the frames marked by hand): measured against one every fragment,
  // files are a fifth smaller for 0.1 dB of picture quality (docs/performance.md). A
  // fragment need not start on one; the first two do.
  static constexpr int default_frames_per_keyframe = 20;
  // A file that fails is kept only with a whole fragment besides the first
  // frame's own: what it loses otherwise is well under the last second, and
  // what it would leave is a frame or two.
  static constexpr long long fragments_kept_after_failure = 2;

  // `encode_timer` hears each frame's encoding time (colour conversion,
  // encoder, muxer), `fragment_timer` each fragment's flush and hand-over to
  // its showing (which, syncing on the caller, includes both syncs).
  // Another `frames_per_keyframe` is for the benchmarks' comparisons.
  explicit Mp4FragmentWriter(EncodeTimer encode_timer = {}, EncodeTimer fragment_timer = {},
                             int frames_per_keyframe = default_frames_per_keyframe);
  // Syncing beside the encoding is for an encoder that has a thread of its
  // own, so a slow disk holds up no frame.
  using Syncing = FragmentDurability::Syncing;
  explicit Mp4FragmentWriter(Syncing syncing, EncodeTimer encode_timer = {});
  ~Mp4FragmentWriter() override;

  OpenResult create(const std::string &path, int fourcc, double frames_per_s,
                    cv::Size size) override;
  bool start() override;
  bool is_opened() const { return opened_; }
  std::string path() const override { return file_.path(); }
  void write(const cv::Mat &frame, int copies) override;
  void repeat(int copies) override;
  void finish() override;
  void frames_ended() override;

private:
  bool start_encoder();
  bool start_muxer();
  void finish_copy();
  bool convert(const cv::Mat &frame);
  void encode(int copies);
  void send(const AVFrame *frame);
  void end_fragment();
  // Takes up a failure the syncing met: the file is cut back and fails.
  // True when there was one.
  bool showing_failed();
  // Cuts the file back to its last complete fragment and stops writing.
  void fail(int error_code);
  // Stops writing and says why, cutting nothing: for faults after a
  // fragment was shown to readers, or after the copy took the file's name.
  void mark_failed(int error_code);
  int file_error() const;
  int io_error() const;
  bool finish_fragments();
  void free_codec_and_muxer();

  EncodeTimer encode_timer_;
  EncodeTimer fragment_timer_;
  const int frames_per_keyframe_;
  int fourcc_ = 0;
  double frames_per_s_ = 0;
  // The room kept for this recording while it runs; live_mutex_ guards it
  // and frames_ended_, which the caller may set while the encoder starts.
  std::mutex live_mutex_;
  LiveRecordings::Registration live_;
  bool frames_ended_ = false;

  DurableFile file_;
  std::unique_ptr<FileIoContext> io_;
  CodecContextPtr codec_;
  FormatContextPtr muxer_;
  AVStream *stream_ = nullptr;
  FramePtr frame_;
  PacketPtr packet_;
  // Picture buffers for the encoder: it may keep a reference to the last
  // one, so each frame takes a free buffer; they are reused, not allocated.
  BufferPoolPtr pictures_;

  cv::Size size_; // the file's
  std::optional<Yuv420Converter> converter_;

  long long frames_ = 0;  // pictures given to the encoder
  long long packets_ = 0; // packets in the file
  int packets_in_fragment_ = 0;
  const Syncing syncing_ = Syncing::where_written;
  FragmentDurability durability_{file_};
  bool opened_ = false;
  bool has_picture_ = false;
};
