// SPDX-License-Identifier: GPL-3.0-or-later
#include "devsupport/TimedOpenWriter.h"

#include <chrono>

TimedOpenWriter::TimedOpenWriter(std::unique_ptr<FrameWriter> writer, double &open_ms)
    : writer_(std::move(writer)), open_ms_(open_ms) {}

FrameWriter::OpenResult TimedOpenWriter::open(const std::string &path, int fourcc,
                                              double frames_per_s, cv::Size size) {
  const auto start = std::chrono::steady_clock::now();
  const OpenResult result = writer_->open(path, fourcc, frames_per_s, size);
  open_ms_ +=
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return result;
}
