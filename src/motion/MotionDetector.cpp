// SPDX-License-Identifier: GPL-3.0-or-later
#include "motion/MotionDetector.h"

#include <opencv2/imgproc.hpp>

#include <utility>

bool MotionDetector::detect(const cv::Mat &bgr_frame) {
  cv::cvtColor(bgr_frame, grey_, cv::COLOR_BGR2GRAY);
  cv::GaussianBlur(grey_, blurred_, cv::Size(blur_kernel, blur_kernel), 0);

  // A camera that switched mode can't be compared with its old frames: start
  // its history afresh, as on its first frame.
  if (filled_ == 0 || ring_[oldest_].size() != blurred_.size()) {
    fill_history();
    return false;
  }

  cv::absdiff(ring_[oldest_], blurred_, mask_);
  cv::threshold(mask_, mask_, change_threshold, 255, cv::THRESH_BINARY);
  const bool motion = any_region_over_limit();

  // Drop the oldest entry and append this one: the oldest slot takes the new
  // image and the old pixels become next call's blur buffer.
  std::swap(ring_[oldest_], blurred_);
  oldest_ = (oldest_ + 1) % history_length;
  return motion;
}

const cv::Mat &MotionDetector::entry(std::size_t i) const {
  return ring_[(oldest_ + i) % history_length];
}

void MotionDetector::fill_history() {
  for (cv::Mat &slot : ring_)
    blurred_.copyTo(slot);
  oldest_ = 0;
  filled_ = history_length;
}

bool MotionDetector::any_region_over_limit() {
  // Dilation and contour tracing can only find regions where the threshold
  // marked something; a still scene skips both with the same result.
  if (cv::countNonZero(mask_) == 0)
    return false;
  cv::dilate(mask_, dilated_, cv::Mat(), cv::Point(-1, -1), dilate_iterations);
  // findContours leaves its input untouched (OpenCV >= 3.2), so the mask
  // needs no copy.
  cv::findContours(dilated_, contours_, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  for (const auto &contour : contours_) {
    if (cv::contourArea(contour) > area_limit)
      return true;
  }
  return false;
}
