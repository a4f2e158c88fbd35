// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CameraFeed.h"
#include "cameras/CameraLiveness.h"
#include "cameras/MjpegDecoder.h"

#include <QLoggingCategory>

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The developer trace of this subsystem, "orvanta.cameras": a camera's openings, losses, comebacks
// and reopenings, all of which happen here. Off by default, so nothing reaches standard error;
// QT_LOGGING_RULES="orvanta.*=true" turns it on. Trace with qCDebug/qCInfo
// only: a warning would pass the default filter.
Q_DECLARE_LOGGING_CATEGORY(cameras_trace)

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
// that has one makes those calls under its lock. step() runs both sides in
// that order, and is the whole of a feed's work on its camera.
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

  // What one step did: a read, judged; an opening tried; nothing, as no
  // opening was due; or nothing more, as the feed was asked to stop while a
  // device call ran.
  struct Step {
    enum class Kind { read, opening_tried, nothing_due, stopped };
    Kind kind = Kind::nothing_due;
    Read read = Read::failed; // for a read: what it gave
    Verdict verdict;          // for a read: what it means
    double at_s = 0;          // for a read: when it came back
  };
  // Runs under the feed's lock right after a read was judged, so that the
  // frame goes out together with its verdict (the event, the count).
  using PassOn = std::function<void(const Step &step)>;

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

  // One step of a feed, the same for a capture thread and a read on the
  // caller's thread: while the device is held, one read into `frame`, judged
  // by the liveness rules and passed on, and the device let go when they say
  // so; while it is let go, one opening, when one is due. Called, and
  // returning, with `lock` held; the device calls run with it released, so
  // a read that hangs holds up no one who looks at the bookkeeping. A stop
  // (`stopping` set under the lock) asked for while a device call ran ends
  // the step before its bookkeeping; a camera opened meanwhile is let go.
  Step step(cv::Mat &frame, const SecondsClock &clock, std::unique_lock<std::mutex> &lock,
            const bool &stopping, const PassOn &pass_on);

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
