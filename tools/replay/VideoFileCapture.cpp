// SPDX-License-Identifier: GPL-3.0-or-later
#include "VideoFileCapture.h"

#include <cmath>
#include <thread>

VideoFileCapture::VideoFileCapture(const std::string &path, Pace pace, double fallback_frames_per_s)
    : pace_(pace) {
  // FFmpeg reads every container the tests and benchmarks make; the other
  // back ends are only a fallback.
  if (!open(path, cv::CAP_FFMPEG))
    open(path, cv::CAP_ANY);
  frames_per_s_ = get(cv::CAP_PROP_FPS);
  // Some containers report 0, NaN or a time base (e.g. 90000) instead.
  if (!std::isfinite(frames_per_s_) || frames_per_s_ <= 0 || frames_per_s_ > 1000)
    frames_per_s_ = fallback_frames_per_s;
  opened_at_ = SteadyClock::now();
  if (cv::VideoCapture::isOpened())
    has_next_ = cv::VideoCapture::read(next_) && !next_.empty();
}

bool VideoFileCapture::isOpened() const { return cv::VideoCapture::isOpened(); }

void VideoFileCapture::release() {
  has_next_ = false;
  cv::VideoCapture::release();
}

bool VideoFileCapture::fetch_next() {
  return cv::VideoCapture::isOpened() && cv::VideoCapture::read(spare_) && !spare_.empty();
}

VideoFileCapture::SteadyClock::time_point VideoFileCapture::due_time(long long frame_index) const {
  return opened_at_ + std::chrono::duration_cast<SteadyClock::duration>(
                          std::chrono::duration<double>(frame_index / frames_per_s_));
}

void VideoFileCapture::hold_clock() {
  if (!held_at_)
    held_at_ = SteadyClock::now();
}

bool VideoFileCapture::read(cv::OutputArray image) {
  if (held_at_) {
    opened_at_ += SteadyClock::now() - *held_at_;
    held_at_.reset();
  }
  if (!has_next_) {
    // Like a capture at its end: the caller's buffer is emptied, so it never
    // shows an old frame as new.
    image.release();
    return false;
  }

  bool more = true; // the file may hold a frame after next_
  if (pace_ == Pace::video_rate) {
    const auto now = SteadyClock::now();
    if (now < due_time(next_index_)) {
      std::this_thread::sleep_until(due_time(next_index_));
    } else {
      while (now >= due_time(next_index_ + 1)) {
        if (!fetch_next()) {
          more = false;
          break;
        }
        std::swap(next_, spare_);
        ++next_index_;
        ++dropped_;
      }
    }
  }

  // Hand out next_ by swapping buffers, so no frame is copied; the caller's
  // old buffer becomes the decode target of the following frame.
  if (image.kind() == cv::_InputArray::MAT) {
    std::swap(image.getMatRef(), next_);
  } else {
    next_.copyTo(image);
  }
  ++delivered_;

  if (more) {
    std::swap(spare_, next_);
    more = fetch_next();
    std::swap(spare_, next_);
  }
  has_next_ = more;
  if (more)
    ++next_index_;
  return true;
}
