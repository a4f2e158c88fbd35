// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <opencv2/core.hpp>

// Turns full-size BGR camera frames into the 320 x 240 RGB picture of a live
// view. The scaled and converted pixels live in buffers kept across calls, and
// the returned QImage shares them, so a steady stream of frames allocates
// nothing.
class FrameDisplay {
public:
  static constexpr int view_width = 320;
  static constexpr int view_height = 240;

  FrameDisplay();
  FrameDisplay(const FrameDisplay &) = delete;
  FrameDisplay &operator=(const FrameDisplay &) = delete;

  // Scales (default interpolation, aspect not kept) and converts BGR -> RGB.
  // The result stays valid until the next call.
  const QImage &convert(const cv::Mat &bgr_frame);
  // The picture convert() made last, at a third of its brightness: still
  // recognisable, plainly not live. Valid until the next dimmed().
  const QImage &dimmed();

  // How bright a dimmed picture is against the live one.
  static constexpr double dim_factor = 1.0 / 3.0;

private:
  cv::Mat scaled_;
  cv::Mat rgb_;
  QImage image_;
  cv::Mat dim_rgb_;
  QImage dim_image_;
};
