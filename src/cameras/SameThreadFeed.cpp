// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/SameThreadFeed.h"

SameThreadFeed::SameThreadFeed(OpenedCapture opened, CameraSource source, SecondsClock clock)
    : clock_(std::move(clock)), keeper_(std::move(opened), std::move(source), clock_()) {}

SameThreadFeed::~SameThreadFeed() { request_stop(); }

std::optional<FeedFrame> SameThreadFeed::take(cv::Mat &frame) {
  if (stopped_)
    return std::nullopt;
  if (!keeper_.holds_device()) {
    const double tried_s = clock_();
    if (!keeper_.reopen_due(tried_s))
      return std::nullopt;
    OpenedCapture candidate = keeper_.open_again();
    keeper_.reopened(std::move(candidate), tried_s, clock_());
    if (!keeper_.holds_device())
      return std::nullopt;
  }
  const DeviceKeeper::Read got = keeper_.read(frame);
  const double now_s = clock_();
  const DeviceKeeper::Verdict verdict = keeper_.judge_read(got, now_s);
  if (verdict.event)
    events_.push_back(*verdict.event);
  if (verdict.let_go)
    keeper_.let_go();
  if (!verdict.frame_counts)
    return std::nullopt;
  ++counts_.delivered;
  ++counts_.taken;
  return FeedFrame{now_s, counts_.delivered};
}

std::optional<FeedEvent> SameThreadFeed::next_event() {
  if (events_.empty())
    return std::nullopt;
  const FeedEvent event = events_.front();
  events_.pop_front();
  return event;
}

void SameThreadFeed::request_stop() {
  stopped_ = true;
  keeper_.let_go();
}
