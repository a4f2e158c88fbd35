// SPDX-License-Identifier: GPL-3.0-or-later
#include "motion/DetectorThread.h"
#include "motion/MotionDetector.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The detector's steps written out plainly, with fresh images every call and
// a copy of the mask for contour tracing: what the detector's reused buffers
// and ring must keep matching.
class PlainDetector {
public:
  bool detect(const cv::Mat &frame) {
    cv::Mat grey;
    cv::Mat blurred;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, blurred, cv::Size(21, 21), 0);
    if (history.empty() || history.front().size() != blurred.size()) {
      history.assign(10, cv::Mat());
      for (cv::Mat &entry : history)
        entry = blurred.clone();
      return false;
    }
    const bool motion = any_over_limit(region_areas(history.front(), blurred));
    history.pop_front();
    history.push_back(blurred);
    return motion;
  }

  // Contour areas of the changed regions between two blurred grey images.
  static std::vector<double> region_areas(const cv::Mat &older, const cv::Mat &newer) {
    cv::Mat difference;
    cv::Mat mask;
    cv::Mat grown;
    cv::absdiff(older, newer, difference);
    cv::threshold(difference, mask, 25, 255, cv::THRESH_BINARY);
    cv::dilate(mask, grown, cv::Mat(), cv::Point(-1, -1), 2);
    std::vector<std::vector<cv::Point>> contours;
    cv::Mat traced = grown.clone();
    cv::findContours(traced, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<double> areas;
    for (const auto &contour : contours)
      areas.push_back(cv::contourArea(contour));
    return areas;
  }

  static bool any_over_limit(const std::vector<double> &areas) {
    for (double area : areas) {
      if (area > 1000)
        return true;
    }
    return false;
  }

  std::deque<cv::Mat> history;
};

cv::Mat blurred_grey(const cv::Mat &frame) {
  cv::Mat grey;
  cv::Mat blurred;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  cv::GaussianBlur(grey, blurred, cv::Size(21, 21), 0);
  return blurred;
}

bool same_pixels(const cv::Mat &a, const cv::Mat &b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

const cv::Size full_size(320, 240);
const cv::Size small_size(160, 120);
const cv::Scalar grey100 = cv::Scalar::all(100);

cv::Mat plain(cv::Size size, cv::Scalar colour) { return cv::Mat(size, CV_8UC3, colour); }

cv::Mat with_boxes(cv::Mat frame, const std::vector<cv::Rect> &boxes, cv::Scalar colour) {
  for (const cv::Rect &box : boxes)
    cv::rectangle(frame, box, colour, cv::FILLED);
  return frame;
}

// One letter per synthetic frame, so a row reads as a film strip.
cv::Mat frame_for(char letter) {
  const cv::Scalar bright = cv::Scalar::all(200);
  switch (letter) {
  case 'A': // the still scene
    return plain(full_size, grey100);
  case 'B': // a large object on it
    return with_boxes(plain(full_size, grey100), {{40, 40, 60, 60}}, bright);
  case 'C': // a large object elsewhere
    return with_boxes(plain(full_size, grey100), {{200, 120, 60, 60}}, bright);
  case '2': // two small objects far apart, each region about 600
    return with_boxes(plain(full_size, grey100), {{40, 40, 18, 18}, {220, 150, 18, 18}}, bright);
  case '<': // one region just under the limit (984)
    return with_boxes(plain(full_size, grey100), {{120, 100, 25, 25}}, bright);
  case '>': // one region just over the limit (1049)
    return with_boxes(plain(full_size, grey100), {{120, 100, 26, 26}}, bright);
  case '=': // one region of exactly the limit (1000)
    return with_boxes(plain(full_size, grey100), {{120, 100, 27, 28}}, cv::Scalar::all(160));
  case '+':
    return plain(full_size, cv::Scalar::all(125));
  case '-':
    return plain(full_size, cv::Scalar::all(75));
  case '#':
    return plain(full_size, cv::Scalar::all(126));
  case 'k':
    return plain(full_size, cv::Scalar::all(0));
  case 'u': // blue 200 weighs 23 grey levels, red 200 weighs 60
    return with_boxes(plain(full_size, cv::Scalar::all(0)), {{60, 40, 150, 150}}, {200, 0, 0});
  case 'r':
    return with_boxes(plain(full_size, cv::Scalar::all(0)), {{60, 40, 150, 150}}, {0, 0, 200});
  case 's': // the camera switched to a smaller mode
    return plain(small_size, grey100);
  case 't':
    return with_boxes(plain(small_size, grey100), {{40, 30, 60, 60}}, bright);
  default:
    ADD_FAILURE() << "no frame for letter " << letter;
    return {};
  }
}

struct StripRow {
  const char *name;
  const char *frames;   // one letter per call
  const char *expected; // 'M' where that call reports motion, '.' where not
};

void PrintTo(const StripRow &row, std::ostream *out) {
  *out << row.name << " [" << row.frames << " -> " << row.expected << "]";
}

const StripRow strip_rows[] = {
    {"still_scene_stays_quiet", "AAAAAAAAAAAAAAA", "..............."},
    // Call k sees call k-10: a lasting change shows for calls 2..11, and
    // call 12 compares with call 2, which already holds the change.
    {"lasting_change_seen_ten_calls_then_absorbed", "ABBBBBBBBBBBBBB", ".MMMMMMMMMM...."},
    {"one_frame_change_seen_again_ten_calls_later", "AAAABAAAAAAAAAAAA", "....M.........M.."},
    {"object_moving_on_stays_motion", "ABCBCBC", ".MMMMMM"},
    {"region_over_limit", "A>", ".M"},
    {"region_under_limit", "A<", ".."},
    {"region_of_exactly_limit_is_not_motion", "A=", ".."},
    {"two_regions_each_under_limit_are_not_summed", "A222", "...."},
    {"grey_change_of_25_everywhere_is_not_motion", "A+-+", "...."},
    {"grey_change_of_26_everywhere_is_motion", "A#", ".M"},
    {"blue_weighs_little_in_grey", "ku", ".."},
    {"red_weighs_more_in_grey", "kr", ".M"},
    {"new_frame_size_refills_history", "AAstsAB", "...M..M"},
};

class MotionStrip : public ::testing::TestWithParam<StripRow> {};

TEST_P(MotionStrip, ReportsMotionCallByCall) {
  const StripRow &row = GetParam();
  const std::string frames = row.frames;
  ASSERT_EQ(frames.size(), std::string(row.expected).size()) << "row is malformed";
  MotionDetector detector;
  std::string seen;
  for (char letter : frames) {
    seen += detector.detect(frame_for(letter)) ? 'M' : '.';
    EXPECT_EQ(detector.size(), static_cast<std::size_t>(MotionDetector::history_length));
  }
  EXPECT_EQ(seen, row.expected) << "frames " << frames;
}

INSTANTIATE_TEST_SUITE_P(Detector, MotionStrip, ::testing::ValuesIn(strip_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// The rows above are only meaningful if their frames make the regions their
// names claim; checked here so a change of the drawing can't hollow them out.
TEST(MotionStripFrames, RegionsHaveTheAreasTheRowsAssume) {
  const cv::Mat still = blurred_grey(frame_for('A'));
  const auto areas = [&](char letter) {
    return PlainDetector::region_areas(still, blurred_grey(frame_for(letter)));
  };
  const std::vector<double> two = areas('2');
  ASSERT_EQ(two.size(), 2u);
  for (double area : two) {
    EXPECT_GT(area, 500);
    EXPECT_LE(area, 1000);
  }
  EXPECT_GT(two[0] + two[1], 1000) << "together they would count as motion";
  ASSERT_EQ(areas('=').size(), 1u);
  EXPECT_EQ(areas('=')[0], 1000.0);
  ASSERT_EQ(areas('<').size(), 1u);
  EXPECT_GT(areas('<')[0], 900);
  ASSERT_EQ(areas('>').size(), 1u);
  EXPECT_LT(areas('>')[0], 1100);
}

TEST(MotionDetector, FirstCallFillsTenCopiesOfTheBlurredGreyFrame) {
  MotionDetector detector;
  EXPECT_TRUE(detector.empty());
  cv::Mat frame(full_size, CV_8UC3);
  cv::randu(frame, 0, 256);
  EXPECT_FALSE(detector.detect(frame));
  ASSERT_EQ(detector.size(), 10u);
  const cv::Mat expected = blurred_grey(frame);
  for (std::size_t i = 0; i < detector.size(); ++i)
    EXPECT_TRUE(same_pixels(detector.entry(i), expected)) << "entry " << i;
}

// Frames with sensor noise, a fixed texture and boxes that wander, grow and
// vanish, now and then at another size: every call must agree with the plain
// sequence, and so must the history left behind.
cv::Mat busy_frame(cv::RNG &rng, const cv::Mat &texture, int call) {
  const bool small = call >= 70 && call < 90;
  cv::Mat frame;
  if (small)
    cv::resize(texture, frame, small_size);
  else
    frame = texture.clone();
  cv::Mat noise(frame.size(), CV_16SC3);
  rng.fill(noise, cv::RNG::NORMAL, 0, 4);
  cv::Mat noisy;
  frame.convertTo(noisy, CV_16SC3);
  noisy += noise;
  noisy.convertTo(frame, CV_8UC3);
  // Moving boxes for twenty calls, then twenty of a still (noisy) scene.
  const int boxes = (call / 20) % 2 == 0 ? rng.uniform(1, 4) : 0;
  for (int b = 0; b < boxes; ++b) {
    const int w = rng.uniform(6, 50);
    const int h = rng.uniform(6, 50);
    // Positions drift with the call number so boxes move between calls.
    const int x = (rng.uniform(0, 40) + call * (3 + b)) % std::max(1, frame.cols - w);
    const int y = (rng.uniform(0, 40) + call * (2 + b)) % std::max(1, frame.rows - h);
    const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    cv::rectangle(frame, cv::Rect(x, y, w, h), colour, cv::FILLED);
  }
  return frame;
}

// Large frames are processed in parallel stripes; they must agree too.
TEST(MotionDetector, AgreesWithPlainSequenceOnBusyFrames) {
  const struct {
    std::uint64_t seed;
    cv::Size size;
  } runs[] = {{1u, full_size}, {2u, full_size}, {3u, cv::Size(800, 600)}};
  for (const auto &[seed, size] : runs) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(size.width) + "x" +
                 std::to_string(size.height));
    cv::RNG rng(seed);
    cv::Mat texture(size, CV_8UC3);
    rng.fill(texture, cv::RNG::UNIFORM, 60, 190);
    cv::GaussianBlur(texture, texture, cv::Size(9, 9), 0);

    MotionDetector detector;
    PlainDetector plain_detector;
    int motion_calls = 0;
    int quiet_calls = 0;
    for (int call = 0; call < 120; ++call) {
      const cv::Mat frame = busy_frame(rng, texture, call);
      const cv::Mat before = frame.clone();
      const bool expected = plain_detector.detect(frame);
      ASSERT_EQ(detector.detect(frame), expected) << "call " << call + 1;
      ASSERT_TRUE(same_pixels(frame, before)) << "the detector wrote into its input";
      (expected ? motion_calls : quiet_calls) += 1;
      if (call % 37 == 0 || call == 119) {
        ASSERT_EQ(detector.size(), plain_detector.history.size());
        for (std::size_t i = 0; i < detector.size(); ++i)
          ASSERT_TRUE(same_pixels(detector.entry(i), plain_detector.history[i]))
              << "history entry " << i << " after call " << call + 1;
      }
    }
    // The sequence must exercise both answers to prove anything.
    EXPECT_GE(motion_calls, 20);
    EXPECT_GE(quiet_calls, 20);
  }
}

// On its own thread the detector gives the answers it gives on the caller's,
// and hands back what it throws.
TEST(DetectorThread, SameAnswersAsInlineAndErrorsComeBack) {
  cv::RNG rng(7u);
  const cv::Size size(640, 480);
  cv::Mat texture(size, CV_8UC3);
  rng.fill(texture, cv::RNG::UNIFORM, 60, 190);
  cv::GaussianBlur(texture, texture, cv::Size(9, 9), 0);
  MotionDetector inline_detector;
  MotionDetector side_detector;
  DetectorThread thread;
  int motion_calls = 0;
  for (int call = 0; call < 60; ++call) {
    const cv::Mat frame = busy_frame(rng, texture, call);
    thread.start(side_detector, frame);
    EXPECT_TRUE(thread.started());
    const bool expected = inline_detector.detect(frame);
    ASSERT_EQ(thread.result(), expected) << "call " << call + 1;
    EXPECT_FALSE(thread.started());
    motion_calls += expected ? 1 : 0;
  }
  EXPECT_GE(motion_calls, 10);

  const cv::Mat not_a_frame;
  thread.start(side_detector, not_a_frame);
  EXPECT_THROW(thread.result(), cv::Exception);
  EXPECT_FALSE(thread.started());
}

} // namespace
