// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FileEncoder.h"

#include <opencv2/videoio.hpp>

// Encodes on the calling thread with OpenCV's VideoWriter. Kept as the
// yardstick the benchmarks measure our own writer against; it can't tell a
// write error (its failure stays empty), and its name test and creation are
// two steps.
class CvFrameWriter final : public FileEncoder {
public:
  explicit CvFrameWriter(EncodeTimer encode_timer = {});
  ~CvFrameWriter() override;

  OpenResult create(const std::string &path, int fourcc, double frames_per_s,
                    cv::Size size) override;
  bool is_opened() const;
  std::string path() const override { return path_; }
  void write(const cv::Mat &frame, int copies) override;
  void repeat(int copies) override;
  void finish() override;

private:
  cv::VideoWriter writer_;
  std::string path_;
  cv::Size size_;
  cv::Mat resized_;
  cv::Mat last_; // the last frame written, at the file's size
  EncodeTimer encode_timer_;
};
