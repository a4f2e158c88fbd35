// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplayCamera.h"

// One opening of the device: reads go to the shared video unless it is
// unplugged; letting it go leaves the video where it is.
class ReplayCamera::Handle : public cv::VideoCapture {
public:
  explicit Handle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool isOpened() const override { return open_; }
  void release() override { open_ = false; }
  double get(int property) const override { return state_->video->get(property); }
  bool read(cv::OutputArray image) override {
    if (!open_ || state_->unplugged) {
      state_->video->hold_clock();
      image.release();
      return false;
    }
    return state_->video->read(image);
  }

private:
  std::shared_ptr<State> state_;
  bool open_ = true;
};

ReplayCamera::ReplayCamera(std::string path, VideoFileCapture::Pace pace,
                           double fallback_frames_per_s)
    : path_(std::move(path)), pace_(pace), fallback_frames_per_s_(fallback_frames_per_s) {}

std::unique_ptr<cv::VideoCapture> ReplayCamera::open() {
  if (state_->unplugged)
    return std::make_unique<cv::VideoCapture>();
  // The first opening happens on the event loop, before any capture thread
  // can ask for another.
  if (!state_->video)
    state_->video = std::make_unique<VideoFileCapture>(path_, pace_, fallback_frames_per_s_);
  if (!state_->video->isOpened())
    return std::make_unique<cv::VideoCapture>();
  return std::make_unique<Handle>(state_);
}
