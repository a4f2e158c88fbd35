// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devsupport/ForwardingEncoder.h"

#include <memory>
#include <thread>

// An encoder that adds up how long its opening held the caller of create(),
// and otherwise is the encoder it wraps: create(), and start() where it runs
// on that same thread (a file encoding on the caller's thread). For the
// tools and benchmarks that tell a start's naming from its files' opening.
class TimedOpenWriter final : public ForwardingEncoder<> {
public:
  // `open_ms` must outlive the encoder; it is added to, never reset.
  TimedOpenWriter(std::unique_ptr<FileEncoder> encoder, double &open_ms);

  OpenResult create(const std::string &path, int fourcc, double frames_per_s,
                    cv::Size size) override;
  bool start() override;

private:
  double &open_ms_;
  std::thread::id creator_;
};
