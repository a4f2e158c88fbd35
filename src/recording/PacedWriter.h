// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FramePacer.h"
#include "recording/FrameWriter.h"

#include <memory>
#include <string>

// One camera's file in a running recording: the writer and the pacer that
// keeps its frames on the clock. A
// slot of the file shows the newest frame that had arrived at the slot's
// moment, so a gap in a camera's frames is filled with the frame before it,
// however long, and the file lasts as long as the recording. Times are
// seconds of a monotonic clock.
class PacedWriter {
public:
  PacedWriter(std::unique_ptr<FrameWriter> writer, double start_s, double frames_per_s)
      : writer_(std::move(writer)), pacer_(start_s, frames_per_s) {}

  bool is_opened() const { return writer_ && writer_->is_opened(); }
  // True once writing the file has failed; nothing more reaches it.
  bool failed() const { return writer_ && writer_->failed(); }
  // Where the file is now, as its writer knows it.
  std::string path() const { return writer_ ? writer_->path() : std::string(); }
  // True once a frame has been given to the writer.
  bool wrote_a_frame() const { return written_; }
  // A frame that arrived at arrival_s, given at now_s.
  void write(const cv::Mat &frame, double arrival_s, double now_s);
  // Fills the slots that have come due with the newest frame given. Called
  // every tick, also while no frame comes, so a gap is filled as it grows
  // rather than all at once.
  void keep_on_clock(double now_s);
  void release();
  // Hands the file's writer over, to be finished elsewhere; nothing more
  // reaches the file from here.
  std::unique_ptr<FrameWriter> take_writer() { return std::move(writer_); }

private:
  // Fills `slots` with the newest frame given before the current one.
  void fill_with_previous(long long slots);

  std::unique_ptr<FrameWriter> writer_;
  FramePacer pacer_;
  bool written_ = false;
  // The newest frame given while no slot was due for it yet: the next slots
  // are its. A copy, since the caller's buffer moves on.
  cv::Mat pending_;
  bool has_pending_ = false;
};
