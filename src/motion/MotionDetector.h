// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <vector>

// Frame-difference motion detector for one camera. Each frame, blurred and in
// grey, is compared with the one it was given ten calls earlier; motion is a
// single changed region whose contour area exceeds the limit.
//
// All intermediate images are kept between calls and the history is a ring
// whose slots are swapped rather than copied, so a stream of same-size frames
// reuses the same memory call after call.
class MotionDetector {
public:
  static constexpr int history_length = 10;
  static constexpr int blur_kernel = 21;
  static constexpr double change_threshold = 25;
  static constexpr int dilate_iterations = 2;
  static constexpr double area_limit = 1000;

  MotionDetector() = default;
  MotionDetector(const MotionDetector &) = delete;
  MotionDetector &operator=(const MotionDetector &) = delete;

  // True if this BGR frame shows motion. The first frame, and the first after
  // a change of frame size, fills the history and reports none.
  bool detect(const cv::Mat &bgr_frame);

  bool empty() const { return filled_ == 0; }
  std::size_t size() const { return filled_; }
  // Entry i of the history, oldest first.
  const cv::Mat &entry(std::size_t i) const;

private:
  void fill_history();
  bool any_region_over_limit();

  std::array<cv::Mat, history_length> ring_;
  std::size_t oldest_ = 0;
  std::size_t filled_ = 0;

  cv::Mat grey_;
  cv::Mat blurred_;
  cv::Mat mask_;
  cv::Mat dilated_;
  std::vector<std::vector<cv::Point>> contours_;
};
