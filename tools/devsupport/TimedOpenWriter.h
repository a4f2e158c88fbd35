// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FileEncoder.h"

#include <memory>
#include <thread>

// An encoder that adds up how long its opening held the caller of create(),
// and otherwise is the encoder it wraps: create(), and start() where it runs
// on that same thread (a file encoding on the caller's thread). For the
// tools and benchmarks that tell a start's naming from its files' opening.
class TimedOpenWriter final : public FileEncoder {
public:
  // `open_ms` must outlive the encoder; it is added to, never reset.
  TimedOpenWriter(std::unique_ptr<FileEncoder> encoder, double &open_ms);

  OpenResult create(const std::string &path, int fourcc, double frames_per_s,
                    cv::Size size) override;
  bool start() override;
  void write(const cv::Mat &frame, int copies) override { encoder_->write(frame, copies); }
  void repeat(int copies) override { encoder_->repeat(copies); }
  void finish() override { encoder_->finish(); }
  void frames_ended() override { encoder_->frames_ended(); }
  std::string path() const override { return encoder_->path(); }
  FileFailure &failure() override { return encoder_->failure(); }

private:
  std::unique_ptr<FileEncoder> encoder_;
  double &open_ms_;
  std::thread::id creator_;
};
