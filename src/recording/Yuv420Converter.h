// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

// BGR frames to the encoder's planar 4:2:0 picture (I420: the Y plane, then
// U and V at half width and height, each packed without gaps), BT.601 video
// range. Each 2 x 2 block's colour is the average of its four pixels; odd
// sizes are padded by repeating the last column and row, so no pixel of the
// camera is dropped. Buffers are kept and reused from frame to frame.
class Yuv420Converter {
public:
  explicit Yuv420Converter(cv::Size size);

  cv::Size size() const { return size_; }
  // The size of the planes: `size` rounded up to even.
  cv::Size padded_size() const { return padded_size_; }
  // Bytes the three planes take.
  std::size_t picture_bytes() const;
  // Writes `frame` (8-bit BGR; another size is scaled to `size`) into
  // `planes`, which holds picture_bytes().
  void convert(const cv::Mat &frame, unsigned char *planes);

private:
  cv::Size size_;
  cv::Size padded_size_;
  cv::Mat fitted_; // a frame of another size, scaled to ours
  cv::Mat padded_; // an odd-sized frame with its edge repeated once
  cv::Mat half_;   // each 2 x 2 block's average colour
  cv::Mat half_ycrcb_;
  cv::Mat chroma_;
};
