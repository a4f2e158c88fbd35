// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FileEncoder.h"

// An encoder whose file never opens, as with a missing codec or a full disk.
// Writing to it is a test failure.
class UnopenableWriter : public FileEncoder {
public:
  OpenResult create(const std::string &, int, double, cv::Size) override {
    return OpenResult::failed;
  }
  void write(const cv::Mat &, int) override;
  void repeat(int) override;
  void finish() override {}
};
