// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <opencv2/core.hpp>

// Turns full-size BGR camera frames into the picture of a live view:
// 320 x 240 in the window's units, drawn at the screen's own resolution.
// On a screen of device pixel ratio r the picture has 320 r x 240 r pixels
// and says so (QImage::devicePixelRatio), so it fills the view exactly and
// every pixel the camera sent has a screen pixel to land on. The scaled and
// converted pixels live in buffers kept across calls, and the returned
// QImage shares them, so a steady stream of frames allocates nothing (a new
// ratio, a move to another screen, reallocates once).
class FrameDisplay {
public:
  static constexpr int view_width = 320;
  static constexpr int view_height = 240;

  FrameDisplay();
  FrameDisplay(const FrameDisplay &) = delete;
  FrameDisplay &operator=(const FrameDisplay &) = delete;

  // The picture's size in pixels at a device pixel ratio: the view's size
  // times the ratio, rounded. Exactly 320 x 240 at a ratio of 1.
  static cv::Size pixel_size(double device_pixel_ratio);

  // Scales (default interpolation, aspect not kept) to pixel_size() and
  // converts to Qt's RGB32. The result stays valid until the next call.
  const QImage &convert(const cv::Mat &bgr_frame, double device_pixel_ratio = 1.0);
  // The picture convert() made last, at a third of its brightness and at
  // its ratio: still recognisable, plainly not live. Valid until the next
  // dimmed() or convert().
  const QImage &dimmed();

  // How bright a dimmed picture is against the live one.
  static constexpr double dim_factor = 1.0 / 3.0;

private:
  // Makes `pixels` hold `size` and `image` wrap it, marked with `ratio`;
  // nothing is reallocated when both are as before.
  static void fit(cv::Mat &pixels, QImage &image, cv::Size size, double ratio);

  cv::Mat scaled_;
  cv::Mat bgra_;
  QImage image_;
  cv::Mat dim_bgra_;
  QImage dim_image_;
};
