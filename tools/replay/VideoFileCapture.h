// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

// A camera played back from a video file. It reads one frame ahead, so it
// knows when the frame it hands out is the file's last one (the replay ends
// when every camera has delivered its last frame).
//
// On demand, every read gives the next frame at once. At the video's rate,
// frame k becomes due k / rate seconds after the capture opened, as a live
// camera would deliver it: a read before that waits for it, and a read that
// comes later than the next frame's due time gets the newest due frame, the
// older ones being dropped as a camera's driver drops them.
//
// One thread reads it (a capture thread in real time); the counts may be
// read from any thread.
class VideoFileCapture : public cv::VideoCapture {
public:
  enum class Pace { on_demand, video_rate };

  // fallback_frames_per_s serves a file that states no usable rate.
  VideoFileCapture(const std::string &path, Pace pace, double fallback_frames_per_s);

  bool isOpened() const override;
  void release() override;
  bool read(cv::OutputArray image) override;

  // The last frame of the file has been handed out (or there was none).
  bool finished() const { return !has_next_; }
  long long frames_delivered() const { return delivered_; }
  long long frames_dropped() const { return dropped_; }

  // Stops the video's clock while it can't be read (an unplugged camera),
  // so that it goes on from where it was rather than skip what was due
  // meanwhile. The next read starts it again.
  void hold_clock();

private:
  using SteadyClock = std::chrono::steady_clock;

  // Decodes the next frame of the file into next_.
  bool fetch_next();
  SteadyClock::time_point due_time(long long frame_index) const;

  Pace pace_;
  double frames_per_s_ = 0;
  SteadyClock::time_point opened_at_;
  cv::Mat next_;  // decoded, not yet handed out
  cv::Mat spare_; // decode buffer while skipping late frames
  std::atomic<bool> has_next_ = false;
  long long next_index_ = 0; // index of next_ in the file
  std::atomic<long long> delivered_ = 0;
  std::atomic<long long> dropped_ = 0;
  std::optional<SteadyClock::time_point> held_at_;
};
