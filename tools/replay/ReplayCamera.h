// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "VideoFileCapture.h"

#include <atomic>
#include <memory>
#include <string>

// A video served as a camera device that can be unplugged. The video is
// opened at the device's first opening (a real-time video runs from the
// moment its camera was added) and keeps its place across later ones: a
// camera let go and opened again goes on from where it was. While unplugged,
// reads yield nothing and openings fail.
//
// Openings may come from a capture thread; the captures handed out share
// the video, so one left behind by a stopped thread stays safe to use.
class ReplayCamera {
public:
  ReplayCamera(std::string path, VideoFileCapture::Pace pace, double fallback_frames_per_s);

  // A capture on the video, or one that is not open.
  std::unique_ptr<cv::VideoCapture> open();
  void set_unplugged(bool unplugged) { state_->unplugged = unplugged; }

  // Whether the device was ever opened, and then the video's counts.
  bool opened_once() const { return state_->video != nullptr; }
  bool finished() const { return state_->video->finished(); }
  long long frames_delivered() const { return state_->video->frames_delivered(); }
  long long frames_dropped() const { return state_->video->frames_dropped(); }

private:
  struct State {
    std::unique_ptr<VideoFileCapture> video;
    std::atomic<bool> unplugged = false;
  };
  class Handle;

  std::string path_;
  VideoFileCapture::Pace pace_;
  double fallback_frames_per_s_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};
