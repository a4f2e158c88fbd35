// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FrameWriter.h"

#include <memory>

// A writer that adds up how long its open() held the caller, and otherwise
// is the writer it wraps. For the tools and benchmarks that tell a start's
// naming from its writers' open(), which waits for the new file's creation
// and first syncs on the writer's thread.
class TimedOpenWriter final : public FrameWriter {
public:
  // `open_ms` must outlive the writer; it is added to, never reset.
  TimedOpenWriter(std::unique_ptr<FrameWriter> writer, double &open_ms);

  OpenResult open(const std::string &path, int fourcc, double frames_per_s, cv::Size size) override;
  bool is_opened() const override { return writer_->is_opened(); }
  void write(const cv::Mat &frame, int copies) override { writer_->write(frame, copies); }
  void repeat_last(int copies) override { writer_->repeat_last(copies); }
  bool failed() const override { return writer_->failed(); }
  WriteFailure failure() const override { return writer_->failure(); }
  void release() override { writer_->release(); }
  void begin_release() override { writer_->begin_release(); }
  void begin_release_then(std::function<void()> finished) override {
    writer_->begin_release_then(std::move(finished));
  }
  bool finishing() const override { return writer_->finishing(); }

private:
  std::unique_ptr<FrameWriter> writer_;
  double &open_ms_;
};
