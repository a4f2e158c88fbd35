// SPDX-License-Identifier: GPL-3.0-or-later
// A camera's MJPG frames as both kinds of feed pass them on: a frame whose
// picture is not whole (cut short, damaged, an empty buffer) is never handed
// to the event loop, a harmless flaw keeps its frame, and broken frames lose
// a camera only when nothing good comes for the silence limit.
#include "app/Platform.h"
#include "cameras/CameraLiveness.h"
#include "support/SimClock.h"
#include "support/TestJpegs.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const cv::Size size{160, 120};

// A device whose buffers hold the script's bytes, one per grab, round and
// round, as OpenCV's V4L2 back end hands them out with RGB conversion off;
// an empty entry is a buffer with bytesused 0. Each grab waits a little, as
// for a camera's next frame.
class RawMjpegCapture : public cv::VideoCapture {
public:
  explicit RawMjpegCapture(std::vector<Bytes> script) : script_(std::move(script)) {}

  bool isOpened() const override { return true; }
  bool grab() override {
    std::this_thread::sleep_for(1ms);
    std::lock_guard lock(mutex_);
    current_ = script_[next_ % script_.size()];
    ++next_;
    return true;
  }
  bool retrieve(cv::OutputArray image, int = 0) override {
    std::lock_guard lock(mutex_);
    cv::Mat(1, static_cast<int>(current_.size()), CV_8UC1, current_.data()).copyTo(image);
    if (current_.empty())
      image.release();
    return true;
  }
  double get(int property) const override {
    if (property == cv::CAP_PROP_FRAME_WIDTH)
      return size.width;
    if (property == cv::CAP_PROP_FRAME_HEIGHT)
      return size.height;
    return 0;
  }

private:
  std::mutex mutex_;
  std::vector<Bytes> script_;
  Bytes current_;
  std::size_t next_ = 0;
};

enum class FeedKind { threaded, same_thread };
void PrintTo(FeedKind kind, std::ostream *out) {
  *out << (kind == FeedKind::threaded ? "threaded" : "same thread");
}

std::unique_ptr<CameraFeed> mjpg_feed(FeedKind kind, std::vector<Bytes> script,
                                      const SimClock &clock) {
  const FeedFactory factory = kind == FeedKind::threaded ? Platform::threaded_feed_factory()
                                                         : Platform::same_thread_feed_factory();
  OpenedCapture opened{std::make_unique<RawMjpegCapture>(std::move(script)), std::nullopt,
                       FrameEncoding::mjpg};
  // Never reopened in these tests: the camera stays.
  CameraSource source{0, [](const CaptureRequest &) { return OpenedCapture{}; }};
  return factory(std::move(opened), std::move(source), clock.steady_clock());
}

class BrokenFrames : public ::testing::TestWithParam<FeedKind> {};

TEST_P(BrokenFrames, OnlyWholePicturesAreTakenAndTheCameraStaysLive) {
  const cv::Mat red = checker_picture(size, {40, 50, 200});
  const cv::Mat blue = checker_picture(size, {200, 80, 40});
  const Bytes red_jpeg = jpeg_of(red), blue_jpeg = jpeg_of(blue);
  const cv::Mat red_decoded = cv::imdecode(red_jpeg, cv::IMREAD_COLOR);
  const cv::Mat blue_decoded = cv::imdecode(blue_jpeg, cv::IMREAD_COLOR);
  // Two good frames in ten; the blue one with stray bytes before its end.
  const std::vector<Bytes> script = {red_jpeg,
                                     cut_at(red_jpeg, 0.3),
                                     cut_at(blue_jpeg, 0.6),
                                     {},
                                     with_stray_bytes(blue_jpeg, 16),
                                     cut_at(red_jpeg, 0.9),
                                     Bytes(red_jpeg.begin(), red_jpeg.end() - 2),
                                     Bytes(3000, 0x11),
                                     {},
                                     cut_at(blue_jpeg, 0.2)};
  SimClock clock;
  auto feed = mjpg_feed(GetParam(), script, clock);
  cv::Mat frame;
  int red_taken = 0, blue_taken = 0, other_taken = 0;
  std::vector<FeedEvent> events;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Five rounds of the script, a tenth of a second each on the feed's clock.
  while ((red_taken < 5 || blue_taken < 5) && std::chrono::steady_clock::now() < deadline) {
    if (feed->take(frame)) {
      if (largest_difference(frame, red_decoded) == 0)
        ++red_taken;
      else if (largest_difference(frame, blue_decoded) == 0)
        ++blue_taken;
      else
        ++other_taken;
    }
    while (const std::optional<FeedEvent> event = feed->next_event())
      events.push_back(*event);
    clock.advance(0.01);
    if (GetParam() == FeedKind::threaded)
      std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(red_taken, 5);
  EXPECT_GE(blue_taken, 5) << "stray bytes after a whole picture keep the frame";
  EXPECT_EQ(other_taken, 0) << "a picture that is not whole was taken";
  EXPECT_TRUE(events.empty()) << "broken frames among good ones lost the camera";
}

TEST_P(BrokenFrames, NothingButBrokenFramesForTheSilenceLimitIsALoss) {
  const Bytes jpeg = jpeg_of(checker_picture(size, {40, 50, 200}));
  SimClock clock;
  cv::Mat frame;
  auto broken = mjpg_feed(GetParam(), {cut_at(jpeg, 0.5), {}, Bytes(500, 0x20)}, clock);
  // The camera streams (its opening test passes), it just sends nothing whole.
  broken->take(frame);
  EXPECT_EQ(broken->first_read(std::chrono::steady_clock::now() + 5s), FirstRead::frame);
  for (double waited_s = 0; waited_s < CameraLiveness::silence_limit_s - 0.2; waited_s += 0.1) {
    clock.advance(0.1);
    broken->take(frame);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(broken->next_event().has_value()) << "lost before the silence limit";
  clock.advance(0.3);
  const auto until = std::chrono::steady_clock::now() + 5s;
  std::optional<FeedEvent> event;
  while (!event && std::chrono::steady_clock::now() < until) {
    EXPECT_FALSE(broken->take(frame).has_value());
    event = broken->next_event();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(event, FeedEvent::lost);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BrokenFrames,
                         ::testing::Values(FeedKind::threaded, FeedKind::same_thread),
                         [](const auto &info) {
                           return info.param == FeedKind::threaded ? "Threaded" : "SameThread";
                         });

} // namespace
