// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FrameDisplay.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

FrameDisplay::FrameDisplay() {
  fit(bgra_, image_, pixel_size(1.0), 1.0);
  fit(dim_bgra_, dim_image_, pixel_size(1.0), 1.0);
}

cv::Size FrameDisplay::pixel_size(double device_pixel_ratio) {
  // A ratio below 1 (never seen on a real screen) would only lose pixels.
  const double ratio = std::max(1.0, device_pixel_ratio);
  return {static_cast<int>(std::lround(view_width * ratio)),
          static_cast<int>(std::lround(view_height * ratio))};
}

void FrameDisplay::fit(cv::Mat &pixels, QImage &image, cv::Size size, double ratio) {
  if (pixels.size() == size && pixels.type() == CV_8UC4 && image.devicePixelRatio() == ratio)
    return;
  pixels.create(size, CV_8UC4);
  pixels.setTo(cv::Scalar(0, 0, 0, 255));
  // Blue, green, red, 255 in memory is Qt's RGB32 (0xffRRGGBB) on a
  // little-endian machine: the window's own format, so drawing the picture
  // is a plain copy. An RGB888 picture was converted at every paint, split
  // over Qt's pool of one thread per core.
  static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the pixel layout assumes little-endian");
  image = QImage(pixels.data, size.width, size.height, static_cast<qsizetype>(pixels.step),
                 QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
}

const QImage &FrameDisplay::convert(const cv::Mat &bgr_frame, double device_pixel_ratio) {
  CV_Assert(bgr_frame.type() == CV_8UC3);
  const double ratio = std::max(1.0, device_pixel_ratio);
  const cv::Size size = pixel_size(ratio);
  fit(bgra_, image_, size, ratio);
  // A frame already at the view's pixel size (640 x 480 at scale 2) needs
  // no scaling; resize would only copy it.
  const cv::Mat *source = &bgr_frame;
  if (bgr_frame.size() != size) {
    cv::resize(bgr_frame, scaled_, size);
    source = &scaled_;
  }
  // bgra_ already has the output size and type, so cvtColor writes in place and
  // image_ keeps pointing at valid pixels.
  cv::cvtColor(*source, bgra_, cv::COLOR_BGR2BGRA);
  return image_;
}

const QImage &FrameDisplay::dimmed() {
  fit(dim_bgra_, dim_image_, bgra_.size(), image_.devicePixelRatio());
  // Same size and type as dim_bgra_, so the pixels are written in place; the
  // fourth channel stays 255, as RGB32 wants.
  cv::multiply(bgra_, cv::Scalar(dim_factor, dim_factor, dim_factor, 1.0), dim_bgra_);
  return dim_image_;
}
