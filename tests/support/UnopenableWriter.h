// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FrameWriter.h"

// A writer whose file never opens, as with a missing codec or a full disk.
// Writing to it is a test failure.
class UnopenableWriter : public FrameWriter {
public:
  OpenResult open(const std::string &, int, double, cv::Size) override {
    return OpenResult::failed;
  }
  bool is_opened() const override { return false; }
  void write(const cv::Mat &, int) override;
  void repeat_last(int) override;
  bool failed() const override { return false; }
  void release() override {}
};
