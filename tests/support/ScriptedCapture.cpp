#include "support/ScriptedCapture.h"

#include <opencv2/imgproc.hpp>

ScriptedCapture::ScriptedCapture(cv::Size size, std::deque<std::optional<cv::Mat>> script,
                                 bool repeat_last)
    : size_(size), script_(std::move(script)), repeat_last_(repeat_last) {}

bool ScriptedCapture::read(cv::OutputArray image) {
  ++reads_;
  if (on_read)
    on_read();
  std::optional<cv::Mat> next;
  if (!opened_) {
    next = std::nullopt;
  } else if (!script_.empty()) {
    next = std::move(script_.front());
    script_.pop_front();
    last_ = next;
  } else if (repeat_last_) {
    next = last_;
  }
  // Like cv::VideoCapture: a read without a frame leaves an empty image.
  if (!next || next->empty()) {
    image.release();
    return false;
  }
  next->copyTo(image);
  return true;
}

double ScriptedCapture::get(int property) const {
  if (property == cv::CAP_PROP_FRAME_WIDTH)
    return size_.width;
  if (property == cv::CAP_PROP_FRAME_HEIGHT)
    return size_.height;
  return 0;
}

cv::Mat solid_frame(cv::Size size, cv::Scalar colour) { return cv::Mat(size, CV_8UC3, colour); }

cv::Mat frame_with_box(cv::Size size, cv::Scalar background, cv::Rect box, cv::Scalar colour) {
  cv::Mat frame = solid_frame(size, background);
  cv::rectangle(frame, box, colour, cv::FILLED);
  return frame;
}
