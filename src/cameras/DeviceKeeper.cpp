// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/DeviceKeeper.h"

namespace {

cv::Size size_of(const cv::VideoCapture &capture) {
  return {static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)),
          static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT))};
}

std::optional<FeedEvent> event_of(CameraLiveness::Action action) {
  if (action == CameraLiveness::Action::report_lost)
    return FeedEvent::lost;
  if (action == CameraLiveness::Action::report_back)
    return FeedEvent::reconnected;
  return std::nullopt;
}

bool lets_go(CameraLiveness::Action action) {
  return action == CameraLiveness::Action::report_lost || action == CameraLiveness::Action::let_go;
}

} // namespace

DeviceKeeper::DeviceKeeper(OpenedCapture opened, CameraSource source, double opened_s)
    : source_(std::move(source)), capture_(std::move(opened.capture)),
      identity_(std::move(opened.identity)), encoding_(opened.encoding), liveness_(opened_s),
      size_(size_of(*capture_)) {
  if (identity_)
    source_.held->hold(source_.device, *identity_);
  // Held now, so the reservation that kept it from the other slots can go.
  opened.reservation.release();
}

DeviceKeeper::~DeviceKeeper() { let_go(); }

OpenedCapture DeviceKeeper::open(const CaptureFactory &factory, const CaptureRequest &request) {
  try {
    return factory(request);
  } catch (const std::exception &) {
    return {};
  }
}

OpenedCapture DeviceKeeper::open_first(const CameraSource &source) {
  return open(source.open,
              {.device = source.device, .same_camera = std::nullopt, .held = source.held});
}

DeviceKeeper::Read DeviceKeeper::read(cv::Mat &frame) {
  if (encoding_ == FrameEncoding::mjpg)
    return read_mjpg(frame);
  try {
    capture_->read(frame);
  } catch (const std::exception &) {
    frame.release();
  }
  return frame.empty() ? Read::failed : Read::frame;
}

// A grab that fails is a device that delivered nothing; once a buffer was
// dequeued the camera is there, and a frame that can't be had whole from it
// (an empty buffer, a retrieve that throws, a JPEG cut short) is broken.
DeviceKeeper::Read DeviceKeeper::read_mjpg(cv::Mat &frame) {
  try {
    if (!capture_->grab())
      return Read::failed;
  } catch (const std::exception &) {
    return Read::failed;
  }
  try {
    if (!capture_->retrieve(jpeg_))
      return Read::broken;
  } catch (const std::exception &) {
    return Read::broken;
  }
  const JpegOutcome outcome = decoder_.decode(jpeg_.data(), jpeg_.size(), size_, frame);
  return holds_picture(outcome) ? Read::frame : Read::broken;
}

OpenedCapture DeviceKeeper::open_again() const {
  return open(source_.open,
              {.device = source_.device, .same_camera = identity_, .held = source_.held});
}

void DeviceKeeper::let_go() {
  if (capture_ && capture_->isOpened())
    capture_->release();
  capture_.reset();
}

void DeviceKeeper::reopened(OpenedCapture candidate, double tried_s, double now_s) {
  const bool opened = candidate.is_open();
  liveness_.reopen_tried(opened, opened ? now_s : tried_s);
  if (!opened)
    return;
  size_ = size_of(*candidate.capture);
  capture_ = std::move(candidate.capture);
  encoding_ = candidate.encoding;
  if (candidate.identity) {
    identity_ = std::move(candidate.identity);
    source_.held->hold(source_.device, *identity_);
  }
  candidate.reservation.release();
}

DeviceKeeper::Verdict DeviceKeeper::judge_read(Read read, double now_s) {
  // A broken first frame still shows the camera streams.
  if (first_read_ == FirstRead::pending)
    first_read_ = read == Read::failed ? FirstRead::failed : FirstRead::frame;
  CameraLiveness::Action action = CameraLiveness::Action::none;
  switch (read) {
  case Read::frame:
    action = liveness_.frame_read(now_s);
    break;
  case Read::broken:
    action = liveness_.broken_frame(now_s);
    break;
  case Read::failed:
    action = liveness_.read_failed(now_s);
    break;
  }
  return {.event = event_of(action),
          .frame_counts = read == Read::frame && !lets_go(action),
          .let_go = lets_go(action)};
}

std::optional<FeedEvent> DeviceKeeper::judge_silence(double now_s) {
  return event_of(liveness_.time_passed(now_s));
}
