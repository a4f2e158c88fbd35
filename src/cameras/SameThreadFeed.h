// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CameraFeed.h"
#include "cameras/DeviceKeeper.h"

#include <deque>
#include <memory>
#include <mutex>

// Reads the camera on the caller's thread, once per take, and reopens a lost
// camera there too: with a simulated clock and scripted or file-backed
// captures, a run is repeatable to the frame. Tests and simulated replays
// use it; a real camera would make every take wait for its next frame.
class SameThreadFeed final : public CameraFeed {
public:
  SameThreadFeed(OpenedCapture opened, CameraSource source, SecondsClock clock);
  ~SameThreadFeed() override;

  // Reads happen only in takes, so the first read is still to come.
  FirstRead first_read(std::chrono::steady_clock::time_point) override {
    return keeper_.first_read();
  }
  // Reads straight into `frame`, which holds nothing usable unless a frame
  // is returned.
  std::optional<FeedFrame> take(cv::Mat &frame) override;
  std::optional<FeedEvent> next_event() override;
  cv::Size capture_size() const override { return keeper_.size(); }
  FeedCounts counts() const override { return counts_; }
  void request_stop() override;
  bool finish(std::chrono::steady_clock::time_point) override { return true; }

private:
  SecondsClock clock_;
  DeviceKeeper keeper_;
  std::deque<FeedEvent> events_;
  FeedCounts counts_;
  bool stopped_ = false;
  // The step's lock, as a capture thread's feed has one; nobody else takes
  // it here.
  std::mutex mutex_;
};
