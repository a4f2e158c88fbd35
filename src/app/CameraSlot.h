// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CameraFeed.h"
#include "motion/MotionDetector.h"
#include "recording/RecordingFile.h"
#include "ui/FrameDisplay.h"

#include <opencv2/core.hpp>

#include <memory>
#include <optional>

class ViewSurface;

// Everything that belongs to one camera of the window: the feed that reads
// it, its device number, its live view with the conversion that feeds it,
// the buffer its frames are taken into, its motion history and its file in
// the running recording. The slot stays the same while its camera is lost
// and back.
class CameraSlot {
public:
  CameraSlot(int device, std::unique_ptr<CameraFeed> feed, ViewSurface &view);
  CameraSlot(const CameraSlot &) = delete;
  CameraSlot &operator=(const CameraSlot &) = delete;

  int device() const { return device_; }
  const CameraFeed &feed() const { return *feed_; }
  CameraFeed &feed() { return *feed_; }
  // Width and height as the camera's latest opening reported them
  // (properties 3 and 4).
  cv::Size capture_size() const { return feed_->capture_size(); }

  // Takes the newest frame since the previous turn into the slot's buffer;
  // nullptr when none came. The frame stays valid until the next take.
  const cv::Mat *take_frame();
  // When the frame taken last arrived, in monotonic seconds.
  double arrival_s() const { return taken_.arrival_s; }
  // Frames the camera delivered after the one taken last.
  long long frames_behind() const { return feed_->counts().delivered - taken_.number; }
  // Shows a frame, scaled to the view at the screen's own resolution.
  void show(const cv::Mat &frame);
  // A lost camera's view keeps its last picture, dimmed, until a new frame
  // is shown.
  void show_lost();
  const ViewSurface &view() const { return *view_; }

  MotionDetector &motion_history() { return motion_history_; }
  const MotionDetector &motion_history() const { return motion_history_; }

  // The camera's file in the running recording; empty when it has none
  // (no recording, or the camera was added after it started).
  std::unique_ptr<RecordingFile> &writer() { return writer_; }

private:
  int device_;
  std::unique_ptr<CameraFeed> feed_;
  ViewSurface *view_; // owned by the window
  FrameDisplay display_;
  bool has_picture_ = false; // a frame has been shown
  cv::Mat frame_;            // the frame of this turn; its buffer goes back to the feed
  FeedFrame taken_;
  MotionDetector motion_history_;
  std::unique_ptr<RecordingFile> writer_;
};
