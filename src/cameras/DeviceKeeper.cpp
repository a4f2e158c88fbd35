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
      identity_(std::move(opened.identity)), liveness_(opened_s), size_(size_of(*capture_)) {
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

bool DeviceKeeper::read(cv::Mat &frame) {
  try {
    capture_->read(frame);
  } catch (const std::exception &) {
    frame.release();
  }
  return !frame.empty();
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
  if (candidate.identity) {
    identity_ = std::move(candidate.identity);
    source_.held->hold(source_.device, *identity_);
  }
  candidate.reservation.release();
}

DeviceKeeper::Verdict DeviceKeeper::judge_read(bool got, double now_s) {
  if (first_read_ == FirstRead::pending)
    first_read_ = got ? FirstRead::frame : FirstRead::failed;
  const CameraLiveness::Action action =
      got ? liveness_.frame_read(now_s) : liveness_.read_failed(now_s);
  return {.event = event_of(action),
          .frame_counts = got && !lets_go(action),
          .let_go = lets_go(action)};
}

std::optional<FeedEvent> DeviceKeeper::judge_silence(double now_s) {
  return event_of(liveness_.time_passed(now_s));
}
