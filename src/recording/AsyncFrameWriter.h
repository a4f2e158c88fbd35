// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/BoundedWorker.h"
#include "recording/FrameWriter.h"

#include <atomic>

// Encodes on a worker thread of its own, so a slow encoder does not hold up
// the live view. Frames are copied into a bounded pool of buffers; when all of
// them wait to be encoded, write() waits for one to come free rather than drop
// a frame. release() returns only when every queued frame is in the file;
// begin_release() leaves the whole finish (the queue, the encoder's own
// finish) to the worker and returns at once. The encoder is opened, fed and
// released on the worker alone, so any threads it starts share the worker's
// lower priority. Nothing the encoder throws leaves the worker: a failed open
// is a failed open, a failed finish a failed file.
class AsyncFrameWriter final : public FrameWriter {
public:
  static constexpr std::size_t default_queue_bound = 6;
  static constexpr int encoder_niceness = 10;

  explicit AsyncFrameWriter(std::unique_ptr<FrameWriter> encoder,
                            std::size_t queue_bound = default_queue_bound);
  ~AsyncFrameWriter() override;

  // Creates the file on the caller's thread and returns; the encoder starts
  // on the worker (FrameWriter::start).
  OpenResult open(const std::string &path, int fourcc, double frames_per_s, cv::Size size) override;
  bool is_opened() const override;
  std::string path() const override { return encoder_->path(); }
  void write(const cv::Mat &frame, int copies) override;
  void repeat_last(int copies) override;
  // True once the file has failed: in the encoder, or by an exception
  // from its finish.
  bool failed() const override;
  WriteFailure failure() const override { return encoder_->failure(); }
  void release() override;
  void begin_release() override;
  void begin_release_then(std::function<void()> finished) override;
  bool finishing() const override;

  std::size_t queue_bound() const { return queue_bound_; }

private:
  // A frame to encode `copies` times, or a repeat of the last one. A slot's
  // frame is the buffer the next frame queued there is copied into.
  struct Job {
    cv::Mat frame;
    int copies = 0;
    bool repeat = false;
  };

  void run();
  // The worker's last step; `failed_here` when the file failed on the
  // worker without the encoder knowing.
  void stop_taking_frames(bool failed_here);
  void encode_queued();

  std::unique_ptr<FrameWriter> encoder_;
  const std::size_t queue_bound_;
  bool opened_ = false;
  bool release_begun_ = false; // the caller's own, not shared with the worker
  std::atomic<bool> finish_failed_ = false;
  // Declared last: joined before the rest goes.
  BoundedWorker<Job> worker_;
};
