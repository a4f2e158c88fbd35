// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/FrameDisplay.h"

#include <opencv2/imgproc.hpp>

FrameDisplay::FrameDisplay()
    : rgb_(view_height, view_width, CV_8UC3, cv::Scalar::all(0)),
      image_(rgb_.data, view_width, view_height, static_cast<qsizetype>(rgb_.step),
             QImage::Format_RGB888),
      dim_rgb_(view_height, view_width, CV_8UC3, cv::Scalar::all(0)),
      dim_image_(dim_rgb_.data, view_width, view_height, static_cast<qsizetype>(dim_rgb_.step),
                 QImage::Format_RGB888) {}

const QImage &FrameDisplay::convert(const cv::Mat &bgr_frame) {
  CV_Assert(bgr_frame.type() == CV_8UC3);
  cv::resize(bgr_frame, scaled_, cv::Size(view_width, view_height));
  // rgb_ already has the output size and type, so cvtColor writes in place and
  // image_ keeps pointing at valid pixels.
  cv::cvtColor(scaled_, rgb_, cv::COLOR_BGR2RGB);
  return image_;
}

const QImage &FrameDisplay::dimmed() {
  // Same size and type as dim_rgb_, so the pixels are written in place.
  rgb_.convertTo(dim_rgb_, -1, dim_factor);
  return dim_image_;
}
