#pragma once

#include "recording/FramePacer.h"
#include "recording/FrameWriter.h"

#include <memory>

// One camera's file in a running recording: the writer, and the pacer that
// keeps its frames on the clock.
class PacedWriter {
public:
  PacedWriter(std::unique_ptr<FrameWriter> writer, double start_s, double frames_per_s)
      : writer_(std::move(writer)), pacer_(start_s, frames_per_s) {}

  bool is_opened() const { return writer_ && writer_->is_opened(); }
  void write(const cv::Mat &frame, double now_s);
  void release();

private:
  std::unique_ptr<FrameWriter> writer_;
  FramePacer pacer_;
};
