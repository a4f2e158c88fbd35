// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Platform.h"
#include "cameras/CameraLiveness.h"
#include "cameras/CaptureThread.h"
#include "cameras/HeldCameras.h"
#include "support/ScriptedCapture.h"
#include "support/SimClock.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock;

const cv::Size size{64, 48};

// A frame whose pixels all hold `number`, so a taken frame says which it is.
cv::Mat numbered(int number) { return solid_frame(size, cv::Scalar::all(number)); }
int number_of(const cv::Mat &frame) { return frame.at<cv::Vec3b>(0, 0)[0]; }

// Scripted devices behind a capture factory, as the program's factory opens
// real ones: an opening reopens the scripted device unless it refuses.
struct Devices {
  std::vector<std::shared_ptr<ScriptedCapture>> captures;
  std::shared_ptr<std::atomic<int>> openings = std::make_shared<std::atomic<int>>(0);

  ScriptedCapture &add(std::deque<std::optional<cv::Mat>> script = {numbered(1)},
                       bool repeat_last = true) {
    captures.push_back(std::make_shared<ScriptedCapture>(size, std::move(script), repeat_last));
    return *captures.back();
  }
  CaptureFactory factory() const {
    return numbered_capture_factory([captures = captures, openings = openings](int device) {
      ++*openings;
      auto &capture = captures.at(static_cast<std::size_t>(device));
      if (!capture->reopen())
        return std::make_unique<cv::VideoCapture>();
      return std::unique_ptr<cv::VideoCapture>(std::make_unique<SharedCapture>(capture));
    });
  }
  OpenedCapture opened(int device) const {
    return {std::make_unique<SharedCapture>(captures.at(static_cast<std::size_t>(device))),
            std::nullopt};
  }
  CameraSource source(int device) const { return {device, factory()}; }
};

// What an event loop has seen of one feed.
struct Seen {
  std::vector<FeedEvent> events;
  std::vector<int> frames; // numbers of the frames taken, in order
  double last_arrival_s = 0;
  long long last_number = 0; // among the frames the camera delivered
};

// One turn of the event loop for a feed: take the newest frame, collect the
// events.
void turn(CameraFeed &feed, cv::Mat &frame, Seen &seen) {
  if (const std::optional<FeedFrame> taken = feed.take(frame)) {
    seen.frames.push_back(number_of(frame));
    seen.last_arrival_s = taken->arrival_s;
    seen.last_number = taken->number;
  }
  while (const std::optional<FeedEvent> event = feed.next_event())
    seen.events.push_back(*event);
}

// Turns until `done` holds, a few milliseconds apart, for at most `limit`.
bool turn_until(CameraFeed &feed, cv::Mat &frame, Seen &seen, const std::function<bool()> &done,
                std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = SteadyTime::now() + limit;
  while (SteadyTime::now() < deadline) {
    turn(feed, frame, seen);
    if (done())
      return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

enum class FeedKind { threaded, same_thread };

void PrintTo(FeedKind kind, std::ostream *out) {
  *out << (kind == FeedKind::threaded ? "threaded" : "same thread");
}

std::unique_ptr<CameraFeed> make_feed(FeedKind kind, const Devices &devices, int device,
                                      const SimClock &clock) {
  const FeedFactory factory = kind == FeedKind::threaded ? Platform::threaded_feed_factory()
                                                         : Platform::same_thread_feed_factory();
  return factory(devices.opened(device), devices.source(device), clock.steady_clock());
}

// ---- Lost and back, for both kinds of feed ----------------------------------

class FeedLostAndBack : public ::testing::TestWithParam<FeedKind> {};

TEST_P(FeedLostAndBack, FailingCameraIsReportedOnceReopenedAndGoesOn) {
  SimClock clock;
  Devices devices;
  ScriptedCapture &camera = devices.add();
  auto feed = make_feed(GetParam(), devices, 0, clock);
  cv::Mat frame;
  Seen seen;
  ASSERT_TRUE(turn_until(*feed, frame, seen, [&] { return !seen.frames.empty(); }));
  EXPECT_EQ(feed->capture_size(), size);

  // Unplugged: reads fail and the device can't be opened.
  camera.fail_reads(true);
  camera.refuse_reopen(true);
  ASSERT_TRUE(turn_until(*feed, frame, seen, [&] { return !seen.events.empty(); }));
  EXPECT_EQ(seen.events, std::vector<FeedEvent>{FeedEvent::lost});
  ASSERT_TRUE(turn_until(*feed, frame, seen, [&] { return camera.releases() == 1; }))
      << "the lost device is let go";
  const std::size_t frames_before = seen.frames.size();

  // Openings are tried every two seconds, and refused.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    clock.advance(CameraLiveness::reopen_interval_s + 0.01);
    ASSERT_TRUE(turn_until(*feed, frame, seen, [&] { return *devices.openings == attempt; }));
  }
  EXPECT_EQ(seen.events, std::vector<FeedEvent>{FeedEvent::lost}) << "reported once";
  EXPECT_EQ(seen.frames.size(), frames_before);

  // Plugged in again: the next opening works and the camera delivers.
  camera.fail_reads(false);
  camera.refuse_reopen(false);
  camera.push(numbered(7));
  clock.advance(CameraLiveness::reopen_interval_s + 0.01);
  ASSERT_TRUE(turn_until(*feed, frame, seen, [&] { return seen.events.size() == 2; }));
  EXPECT_EQ(seen.events, (std::vector<FeedEvent>{FeedEvent::lost, FeedEvent::reconnected}));
  EXPECT_EQ(camera.reopens(), 1);
  ASSERT_TRUE(turn_until(*feed, frame, seen, [&] { return seen.frames.size() > frames_before; }));
  EXPECT_EQ(seen.frames.back(), 7);
  // Arrivals are stamped on the monotonic clock.
  EXPECT_NEAR(seen.last_arrival_s, clock.steady_now(), 1e-9);
}

TEST_P(FeedLostAndBack, CameraThatStopsDeliveringIsLostAfterThreeSeconds) {
  SimClock clock;
  Devices devices;
  ScriptedCapture &camera = devices.add();
  auto feed = make_feed(GetParam(), devices, 0, clock);
  cv::Mat frame;
  Seen seen;
  ASSERT_TRUE(turn_until(*feed, frame, seen, [&] { return !seen.frames.empty(); }));
  // Reads that take long (or, for the threaded feed, hang) deliver nothing.
  camera.delay_reads(GetParam() == FeedKind::threaded ? 60.0 : 0.0);
  camera.fail_reads(GetParam() == FeedKind::same_thread);
  // A capture thread's read under way still brings a frame, stamped when it
  // comes back: the clock moves on only once it has.
  ASSERT_TRUE(turn_until(*feed, frame, seen, [&] {
    return GetParam() == FeedKind::same_thread || camera.in_read(60.0);
  }));
  clock.advance(CameraLiveness::silence_limit_s - 0.1);
  turn(*feed, frame, seen);
  EXPECT_TRUE(seen.events.empty()) << "not yet";
  clock.advance(0.2);
  ASSERT_TRUE(turn_until(*feed, frame, seen, [&] { return !seen.events.empty(); }));
  EXPECT_EQ(seen.events, std::vector<FeedEvent>{FeedEvent::lost});
  camera.unblock();
}

// Requests a feed made of its factory, from whichever thread asked.
struct RequestLog {
  std::mutex mutex;
  std::vector<CaptureRequest> requests;

  std::size_t size() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
  CaptureRequest at(std::size_t i) {
    std::lock_guard lock(mutex);
    return requests.at(i);
  }
};

TEST_P(FeedLostAndBack, LostCameraIsAskedForAsItselfNeverAsTheOtherSlots) {
  SimClock clock;
  Devices devices;
  ScriptedCapture &camera = devices.add();
  const CameraIdentity mine{"usb-1", "Cam A"}, other{"usb-2", "Cam B"}, back{"usb-3", "Cam A"};
  auto log = std::make_shared<RequestLog>();
  auto held = std::make_shared<HeldCameras>();
  // The factory tells which camera it opened: this one, back at another port.
  CaptureFactory factory = [log, inner = devices.factory(), back](const CaptureRequest &request) {
    {
      std::lock_guard lock(log->mutex);
      log->requests.push_back(request);
    }
    OpenedCapture opened = inner(request);
    opened.identity = back;
    return opened;
  };
  const FeedFactory make = GetParam() == FeedKind::threaded ? Platform::threaded_feed_factory()
                                                            : Platform::same_thread_feed_factory();
  auto feed = make({devices.opened(0).capture, mine}, {0, factory, held}, clock.steady_clock());
  // The other slot is added while this feed runs.
  held->hold(1, other);
  EXPECT_EQ(held->held_except(1), std::vector<CameraIdentity>{mine});

  cv::Mat frame;
  Seen seen;
  camera.fail_reads(true);
  ASSERT_TRUE(turn_until(*feed, frame, seen, [&] { return !seen.events.empty(); }));
  camera.fail_reads(false);
  clock.advance(CameraLiveness::reopen_interval_s + 0.01);
  ASSERT_TRUE(turn_until(*feed, frame, seen, [&] { return seen.events.size() == 2; }));
  EXPECT_EQ(seen.events, (std::vector<FeedEvent>{FeedEvent::lost, FeedEvent::reconnected}));
  ASSERT_EQ(log->size(), 1u);
  const CaptureRequest request = log->at(0);
  EXPECT_EQ(request.device, 0);
  EXPECT_EQ(request.same_camera, mine);
  EXPECT_EQ(request.held, held) << "chosen among what the slots hold";
  // Where the camera came back is what the slot holds from now on.
  EXPECT_EQ(held->held_except(1), std::vector<CameraIdentity>{back});
}

TEST_P(FeedLostAndBack, FactoryThatThrowsIsAnOpeningThatFailed) {
  SimClock clock;
  Devices devices;
  ScriptedCapture &camera = devices.add();
  auto throws = std::make_shared<std::atomic<bool>>(true);
  auto attempts = std::make_shared<std::atomic<int>>(0);
  CaptureFactory factory = [throws, attempts,
                            inner = devices.factory()](const CaptureRequest &request) {
    ++*attempts;
    if (*throws)
      throw std::runtime_error("device vanished while opening");
    return inner(request);
  };
  const FeedFactory make = GetParam() == FeedKind::threaded ? Platform::threaded_feed_factory()
                                                            : Platform::same_thread_feed_factory();
  auto feed = make(devices.opened(0), {0, factory}, clock.steady_clock());
  cv::Mat frame;
  Seen seen;
  camera.fail_reads(true);
  ASSERT_TRUE(turn_until(*feed, frame, seen, [&] { return !seen.events.empty(); }));
  camera.fail_reads(false);
  // The interval is measured from when an opening failed, which a capture
  // thread may note only after the clock moved on; so the clock steps until
  // the next thing happens.
  const auto step_until = [&](const std::function<bool()> &done) {
    for (int step = 0; step < 10; ++step) {
      clock.advance(CameraLiveness::reopen_interval_s + 0.01);
      if (turn_until(*feed, frame, seen, done, 500ms))
        return true;
    }
    return false;
  };
  // Openings go on at their interval; the camera stays lost, nothing else.
  ASSERT_TRUE(step_until([&] { return *attempts >= 2; }));
  EXPECT_EQ(seen.events, std::vector<FeedEvent>{FeedEvent::lost});
  *throws = false;
  ASSERT_TRUE(step_until([&] { return seen.events.size() == 2; }));
  EXPECT_EQ(seen.events.back(), FeedEvent::reconnected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FeedLostAndBack,
                         ::testing::Values(FeedKind::threaded, FeedKind::same_thread),
                         [](const auto &info) {
                           return info.param == FeedKind::threaded ? std::string("Threaded")
                                                                   : std::string("SameThread");
                         });

// ---- The capture thread -----------------------------------------------------

TEST(CaptureThread, TakesOnlyTheNewestFrameAndReusesItsBuffers) {
  SimClock clock;
  Devices devices;
  std::deque<std::optional<cv::Mat>> script;
  for (int i = 1; i <= 200; ++i)
    script.push_back(numbered(i));
  // Exactly 200 frames, then reads without one.
  ScriptedCapture &camera = devices.add(std::move(script), false);
  camera.delay_reads(0.001);
  CaptureThread feed(devices.opened(0), devices.source(0), clock.steady_clock());

  cv::Mat frame;
  Seen seen;
  std::set<const uchar *> buffers;
  ASSERT_TRUE(turn_until(feed, frame, seen, [&] {
    if (!frame.empty())
      buffers.insert(frame.data);
    return feed.counts().delivered >= 200;
  }));
  turn(feed, frame, seen);
  // Frames come in order, older ones overtaken, the last one taken once.
  ASSERT_FALSE(seen.frames.empty());
  EXPECT_EQ(seen.frames.back(), 200);
  EXPECT_EQ(seen.last_number, 200);
  EXPECT_TRUE(std::is_sorted(seen.frames.begin(), seen.frames.end()));
  EXPECT_EQ(std::set<int>(seen.frames.begin(), seen.frames.end()).size(), seen.frames.size());
  EXPECT_FALSE(feed.take(frame)) << "nothing new since the last take";
  EXPECT_EQ(feed.counts().taken, static_cast<long long>(seen.frames.size()));
  // Three buffers change hands; none is made per frame.
  EXPECT_LE(buffers.size(), 3u);
}

TEST(CaptureThread, HungCameraDoesNotHoldUpTheOther) {
  SimClock clock;
  Devices devices;
  ScriptedCapture &hung = devices.add();
  ScriptedCapture &steady = devices.add();
  steady.delay_reads(0.01); // a camera at 100 frames per second
  CaptureThread first(devices.opened(0), devices.source(0), clock.steady_clock());
  CaptureThread second(devices.opened(1), devices.source(1), clock.steady_clock());
  cv::Mat frame;
  Seen seen_first;
  ASSERT_TRUE(turn_until(first, frame, seen_first, [&] { return !seen_first.frames.empty(); }));
  hung.delay_reads(60.0);
  ASSERT_TRUE(turn_until(first, frame, seen_first, [&] { return hung.in_read(60.0); }));
  // The frame read before the hang is passed on before the hanging read
  // begins, but may have come after the last take.
  turn(first, frame, seen_first);
  const std::size_t first_frames = seen_first.frames.size();

  // An event loop turning both: the second camera's frames keep coming
  // while the first one's read hangs, and no take waits for it. It turns
  // until it has seen them come, however slow the machine; the hang lasts
  // far longer.
  cv::Mat frame_second;
  Seen seen_second;
  auto slowest_turn = SteadyTime::duration::zero();
  const auto until = SteadyTime::now() + 20s;
  while (seen_second.frames.size() < 10 && SteadyTime::now() < until) {
    const auto start = SteadyTime::now();
    turn(first, frame, seen_first);
    turn(second, frame_second, seen_second);
    slowest_turn = std::max(slowest_turn, SteadyTime::now() - start);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(seen_first.frames.size(), first_frames);
  EXPECT_GE(seen_second.frames.size(), 10u);
  // The hang is a minute; the margin only has to tell waiting from not.
  EXPECT_LT(slowest_turn, 1s) << "a take waited for the hung read";
  hung.unblock();
}

TEST(CaptureThread, StopWhileAReadHangsReturnsPromptlyAndTheThreadLetsGoLater) {
  SimClock clock;
  Devices devices;
  ScriptedCapture &camera = devices.add();
  camera.delay_reads(60.0);
  auto feed =
      std::make_unique<CaptureThread>(devices.opened(0), devices.source(0), clock.steady_clock());
  wait_until([&] { return camera.in_read(); }, 5s);
  ASSERT_TRUE(camera.in_read());

  const auto start = SteadyTime::now();
  feed->request_stop();
  EXPECT_FALSE(feed->finish(SteadyTime::now() + 200ms)) << "the read still hangs";
  feed.reset();
  EXPECT_LT(SteadyTime::now() - start, 1500ms);
  EXPECT_EQ(camera.releases(), 0);

  // The read returns at last: the thread left behind lets the camera go.
  camera.unblock();
  wait_until([&] { return camera.releases() != 0; }, 5s);
  EXPECT_EQ(camera.releases(), 1);
}

TEST(CaptureThread, NormalStopJoinsAndLetsTheCameraGo) {
  SimClock clock;
  Devices devices;
  ScriptedCapture &camera = devices.add();
  camera.delay_reads(0.01);
  CaptureThread feed(devices.opened(0), devices.source(0), clock.steady_clock());
  feed.request_stop();
  EXPECT_TRUE(feed.finish(SteadyTime::now() + 2s));
  EXPECT_EQ(camera.releases(), 1);
  cv::Mat frame;
  EXPECT_FALSE(feed.take(frame));
}

} // namespace
