// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CameraFeed.h"

#include <chrono>
#include <memory>
#include <thread>

// Reads one camera on a thread of its own, so that a slow or hung camera
// holds up neither the window nor the other camera: the event loop takes the
// newest frame whenever its turn comes, and frames it had no turn for are
// overtaken. A frame changes hands between three buffers by swapping (the
// thread's read buffer, the newest frame, the event loop's frame), so a
// steady stream of frames allocates nothing. Each frame is stamped on
// arrival. A lost camera is let go and reopened on this thread.
//
// Stopping waits at most until a deadline. A read that never returns can't
// be interrupted; the thread is then detached and left with the state it
// shares with this object (the device, the buffers, the factory and clock),
// so nothing it touches goes away under it, and it lets the camera go if the
// read ever returns. The factory and the clock must therefore not refer to
// anything that may end before the process does; the program's own ones
// don't.
class CaptureThread final : public CameraFeed {
public:
  // How long destruction waits for the thread.
  static constexpr std::chrono::milliseconds stop_wait{1000};
  // After a failed read, so a dead device is not polled in a tight loop.
  static constexpr std::chrono::milliseconds failed_read_pause{20};
  // How often a lost camera's thread looks whether an opening is due.
  static constexpr std::chrono::milliseconds reopen_poll{50};

  CaptureThread(OpenedCapture opened, CameraSource source, SecondsClock clock);
  ~CaptureThread() override;

  // The first read happens on the thread: a device's first read starts its
  // stream and may wait long for the first frame.
  FirstRead first_read(std::chrono::steady_clock::time_point deadline) override;
  std::optional<FeedFrame> take(cv::Mat &frame) override;
  std::optional<FeedEvent> next_event() override;
  cv::Size capture_size() const override;
  FeedCounts counts() const override;
  void request_stop() override;
  bool finish(std::chrono::steady_clock::time_point deadline) override;

private:
  struct Shared;
  static void run(const std::shared_ptr<Shared> &shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};
