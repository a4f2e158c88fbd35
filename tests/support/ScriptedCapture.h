#pragma once

#include <opencv2/videoio.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

// A capture that plays back a script of frames: each read takes the next
// entry; an empty entry (std::nullopt) is a read that yields no frame. When
// the script runs out it keeps repeating its last entry, or yields nothing if
// `repeat_last` is false. Reports the width and height it was given.
class ScriptedCapture : public cv::VideoCapture {
public:
  ScriptedCapture(cv::Size size, std::deque<std::optional<cv::Mat>> script = {},
                  bool repeat_last = true);

  bool isOpened() const override { return opened_; }
  void release() override {
    opened_ = false;
    ++releases_;
  }
  bool read(cv::OutputArray image) override;
  double get(int property) const override;

  void push(std::optional<cv::Mat> frame) { script_.push_back(std::move(frame)); }
  // Called at the start of every read (tests use it to watch the tick).
  std::function<void()> on_read;

  int reads() const { return reads_; }
  int releases() const { return releases_; }

private:
  cv::Size size_;
  std::deque<std::optional<cv::Mat>> script_;
  std::optional<cv::Mat> last_;
  bool repeat_last_;
  bool opened_ = true;
  int reads_ = 0;
  int releases_ = 0;
};

// A solid BGR frame, with an optional filled rectangle of another colour.
cv::Mat solid_frame(cv::Size size, cv::Scalar colour);
cv::Mat frame_with_box(cv::Size size, cv::Scalar background, cv::Rect box, cv::Scalar colour);
