// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CameraFeed.h"
#include "cameras/CameraLiveness.h"
#include "cameras/MjpegDecoder.h"

#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <vector>

// One camera's device for a feed: reads it, judges each read by the
// liveness rules, lets a lost camera go and opens it again as itself. Both
// kinds of feed keep their camera through one, so they treat a failure
// alike: a read or an opening that throws is one that failed. An MJPG
// camera's frames are decoded here, on the reading thread; a frame whose
// picture is not whole is a broken one, never passed on.
//
// Two sides. The device calls (holds_device, read, open_again, let_go,
// reopened) belong to the thread that reads the camera and may block; a
// feed makes them without its lock. The bookkeeping (judge_*, reopen_due,
// reopened, size, first_read) is what another thread may look at; a feed
// that has one makes those calls under its lock.
class DeviceKeeper {
public:
  // What one read gave: a whole picture, a frame that came but is not whole
  // (cut short, damaged, an empty buffer), or nothing (the device failed).
  enum class Read { frame, broken, failed };

  // What one read means.
  struct Verdict {
    std::optional<FeedEvent> event; // to tell the event loop
    bool frame_counts = false;      // the frame is passed on
    bool let_go = false;            // the device is to be let go
  };

  DeviceKeeper(OpenedCapture opened, CameraSource source, double opened_s);
  ~DeviceKeeper();
  DeviceKeeper(const DeviceKeeper &) = delete;
  DeviceKeeper &operator=(const DeviceKeeper &) = delete;

  // Asks `factory` for a camera; a factory that throws opened nothing.
  static OpenedCapture open(const CaptureFactory &factory, const CaptureRequest &request);
  // A slot's first opening (Add camera): its device number, or the first
  // camera no other slot holds.
  static OpenedCapture open_first(const CameraSource &source);

  bool holds_device() const { return capture_ != nullptr; }
  // Reads into `frame`, which holds nothing usable unless a frame came.
  Read read(cv::Mat &frame);
  // The same camera again if it can be told apart, else the same device
  // number; never a camera another slot holds or is opening. The camera
  // stays reserved for this slot until reopened() holds it.
  OpenedCapture open_again() const;
  void let_go();
  // Takes what open_again() returned and tells the rules: a failed opening
  // as of tried_s, when it began (openings are due at a fixed interval,
  // however long one takes), a successful one as of now_s.
  void reopened(OpenedCapture candidate, double tried_s, double now_s);

  Verdict judge_read(Read read, double now_s);
  // No read has come back by now_s; a read that hangs becomes silence.
  std::optional<FeedEvent> judge_silence(double now_s);
  bool reopen_due(double now_s) const { return liveness_.wants_reopen(now_s); }
  // Width and height as the latest opening reported them.
  cv::Size size() const { return size_; }
  FirstRead first_read() const { return first_read_; }

private:
  Read read_mjpg(cv::Mat &frame);

  CameraSource source_;
  std::unique_ptr<cv::VideoCapture> capture_;
  std::optional<CameraIdentity> identity_;
  FrameEncoding encoding_ = FrameEncoding::bgr;
  std::vector<unsigned char> jpeg_; // the latest MJPG frame's bytes, reused
  MjpegDecoder decoder_;
  CameraLiveness liveness_;
  cv::Size size_;
  FirstRead first_read_ = FirstRead::pending;
};
