// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/CaptureThread.h"

#include "cameras/DeviceKeeper.h"

#include <condition_variable>
#include <deque>
#include <mutex>

// Everything the thread and the event loop share. The thread holds it too,
// so it outlives a CaptureThread that had to leave its thread behind.
struct CaptureThread::Shared {
  Shared(OpenedCapture opened, CameraSource source, SecondsClock seconds)
      : clock(std::move(seconds)), keeper(std::move(opened), std::move(source), clock()) {}

  const SecondsClock clock;

  mutable std::mutex mutex;
  std::condition_variable wake;      // a stop was asked for
  std::condition_variable ended;     // the thread is about to return
  std::condition_variable read_back; // a read has come back (the first is waited for)
  bool stopping = false;
  bool has_ended = false;
  // The device side belongs to the thread; its bookkeeping is shared.
  DeviceKeeper keeper;
  cv::Mat newest;
  FeedFrame newest_stamp;
  bool fresh = false; // newest has not been taken yet
  std::deque<FeedEvent> events;
  FeedCounts counts;
};

CaptureThread::CaptureThread(OpenedCapture opened, CameraSource source, SecondsClock clock)
    : shared_(std::make_shared<Shared>(std::move(opened), std::move(source), std::move(clock))) {
  thread_ = std::thread(&CaptureThread::run, shared_);
}

CaptureThread::~CaptureThread() {
  request_stop();
  finish(std::chrono::steady_clock::now() + stop_wait);
}

void CaptureThread::run(const std::shared_ptr<Shared> &shared) {
  Shared &s = *shared;
  DeviceKeeper &keeper = s.keeper;
  cv::Mat incoming; // the thread's read buffer
  const DeviceKeeper::PassOn pass_on = [&s, &incoming](const DeviceKeeper::Step &step) {
    if (step.verdict.frame_counts) {
      std::swap(incoming, s.newest);
      ++s.counts.delivered;
      s.newest_stamp = {step.at_s, s.counts.delivered};
      s.fresh = true;
    }
    if (step.verdict.event)
      s.events.push_back(*step.verdict.event);
    s.read_back.notify_all();
  };
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (!keeper.holds_device())
      s.wake.wait_for(lock, reopen_poll, [&s] { return s.stopping; });
    // Every pause ends here, so a stop asked for during one is never
    // followed by another read or opening.
    if (s.stopping)
      break;
    const DeviceKeeper::Step step = keeper.step(incoming, s.clock, lock, s.stopping, pass_on);
    if (step.kind == DeviceKeeper::Step::Kind::stopped)
      break;
    if (step.kind == DeviceKeeper::Step::Kind::read && step.read == DeviceKeeper::Read::failed &&
        !step.verdict.let_go)
      s.wake.wait_for(lock, failed_read_pause, [&s] { return s.stopping; });
  }
  lock.unlock();
  keeper.let_go();
  lock.lock();
  s.has_ended = true;
  s.ended.notify_all();
  s.read_back.notify_all();
}

FirstRead CaptureThread::first_read(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(shared_->mutex);
  shared_->read_back.wait_until(lock, deadline, [this] {
    return shared_->keeper.first_read() != FirstRead::pending || shared_->has_ended;
  });
  return shared_->keeper.first_read();
}

std::optional<FeedFrame> CaptureThread::take(cv::Mat &frame) {
  const double now_s = shared_->clock();
  std::lock_guard lock(shared_->mutex);
  // A read that hangs never reports; the silence is noticed here. The
  // thread lets the device go when the read comes back.
  if (const std::optional<FeedEvent> event = shared_->keeper.judge_silence(now_s))
    shared_->events.push_back(*event);
  if (!shared_->fresh)
    return std::nullopt;
  std::swap(frame, shared_->newest);
  shared_->fresh = false;
  ++shared_->counts.taken;
  return shared_->newest_stamp;
}

std::optional<FeedEvent> CaptureThread::next_event() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->events.empty())
    return std::nullopt;
  const FeedEvent event = shared_->events.front();
  shared_->events.pop_front();
  return event;
}

cv::Size CaptureThread::capture_size() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->keeper.size();
}

FeedCounts CaptureThread::counts() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->counts;
}

void CaptureThread::request_stop() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
}

bool CaptureThread::finish(std::chrono::steady_clock::time_point deadline) {
  if (!thread_.joinable())
    return true;
  bool ended = false;
  {
    std::unique_lock lock(shared_->mutex);
    ended = shared_->ended.wait_until(lock, deadline, [this] { return shared_->has_ended; });
  }
  if (ended) {
    thread_.join();
    return true;
  }
  thread_.detach();
  return false;
}
