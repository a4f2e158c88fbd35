// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FrameDisplay.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

FrameDisplay::FrameDisplay() {
  fit(rgb_, image_, pixel_size(1.0), 1.0);
  fit(dim_rgb_, dim_image_, pixel_size(1.0), 1.0);
}

cv::Size FrameDisplay::pixel_size(double device_pixel_ratio) {
  // A ratio below 1 (never seen on a real screen) would only lose pixels.
  const double ratio = std::max(1.0, device_pixel_ratio);
  return {static_cast<int>(std::lround(view_width * ratio)),
          static_cast<int>(std::lround(view_height * ratio))};
}

void FrameDisplay::fit(cv::Mat &pixels, QImage &image, cv::Size size, double ratio) {
  if (pixels.size() == size && pixels.type() == CV_8UC3 && image.devicePixelRatio() == ratio)
    return;
  pixels.create(size, CV_8UC3);
  pixels.setTo(cv::Scalar::all(0));
  image = QImage(pixels.data, size.width, size.height, static_cast<qsizetype>(pixels.step),
                 QImage::Format_RGB888);
  image.setDevicePixelRatio(ratio);
}

const QImage &FrameDisplay::convert(const cv::Mat &bgr_frame, double device_pixel_ratio) {
  CV_Assert(bgr_frame.type() == CV_8UC3);
  const double ratio = std::max(1.0, device_pixel_ratio);
  const cv::Size size = pixel_size(ratio);
  fit(rgb_, image_, size, ratio);
  // A frame already at the view's pixel size (640 x 480 at scale 2) needs
  // no scaling; resize would only copy it.
  const cv::Mat *source = &bgr_frame;
  if (bgr_frame.size() != size) {
    cv::resize(bgr_frame, scaled_, size);
    source = &scaled_;
  }
  // rgb_ already has the output size and type, so cvtColor writes in place and
  // image_ keeps pointing at valid pixels.
  cv::cvtColor(*source, rgb_, cv::COLOR_BGR2RGB);
  return image_;
}

const QImage &FrameDisplay::dimmed() {
  fit(dim_rgb_, dim_image_, rgb_.size(), image_.devicePixelRatio());
  // Same size and type as dim_rgb_, so the pixels are written in place.
  rgb_.convertTo(dim_rgb_, -1, dim_factor);
  return dim_image_;
}
