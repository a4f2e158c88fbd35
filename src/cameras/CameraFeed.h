// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CaptureFactory.h"
#include "cameras/HeldCameras.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Seconds with fractions from a monotonic clock: arrival times and the
// liveness rules' waits.
using SecondsClock = std::function<double()>;

enum class FeedEvent { lost, reconnected };

// How the first read after the camera opened went. A camera can open and
// still not stream: its bus has no bandwidth left, or another program
// streams from it.
enum class FirstRead { frame, failed, pending };

// Where a feed's camera comes from, so that a lost one can be opened again
// as itself.
struct CameraSource {
  int device = 0;
  CaptureFactory open;
  // Shared by every slot of the window.
  std::shared_ptr<HeldCameras> held = std::make_shared<HeldCameras>();
};

// A frame handed to the event loop: when it arrived, and its place among
// the frames the camera delivered (the first is 1), so the caller can tell
// how many newer ones came after it.
struct FeedFrame {
  double arrival_s = 0;
  long long number = 0;
};

// Frames a feed has passed on: delivered by the camera while it was live,
// and taken by the event loop (the rest were overtaken by newer ones).
struct FeedCounts {
  long long delivered = 0;
  long long taken = 0;
};

// One camera's frames as the event loop sees them: the newest frame since
// its last turn, and the camera's comings and goings. The capture is the
// feed's from the moment it is handed over; a lost camera is let go and
// reopened through the factory as the same camera.
class CameraFeed {
public:
  CameraFeed() = default;
  CameraFeed(const CameraFeed &) = delete;
  CameraFeed &operator=(const CameraFeed &) = delete;
  virtual ~CameraFeed();

  // The newest frame that arrived since the previous take, swapped into
  // `frame` (the feed reuses the pixels it held); nullopt when none did.
  virtual std::optional<FeedFrame> take(cv::Mat &frame) = 0;
  // Waits at most until `deadline` for the first read's outcome.
  virtual FirstRead first_read(std::chrono::steady_clock::time_point deadline) = 0;
  // The oldest event not yet taken.
  virtual std::optional<FeedEvent> next_event() = 0;
  // Width and height (properties 3 and 4) as the latest opening reported.
  virtual cv::Size capture_size() const = 0;
  virtual FeedCounts counts() const = 0;

  // Stops reading without waiting; finish() waits for the end.
  virtual void request_stop() = 0;
  // Waits at most until `deadline` for the camera to be let go; false when it
  // could not be (a read that does not return) and was left behind.
  virtual bool finish(std::chrono::steady_clock::time_point deadline) = 0;
};

// Makes a feed for a capture that has just opened; the feed's first read
// finishes the opening test.
using FeedFactory = std::function<std::unique_ptr<CameraFeed>(
    OpenedCapture opened, CameraSource source, SecondsClock clock)>;
