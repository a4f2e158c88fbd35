// SPDX-License-Identifier: GPL-3.0-or-later
#include "motion/MotionDetector.h"

#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// People walking through a fixed scene, 768 x 576, from Debian's opencv-doc.
const char *const footage_path = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";
constexpr int footage_frames = 150;

class RealFootage : public ::testing::Test {
protected:
  // Decoded once for all tests of this suite.
  static void SetUpTestSuite() {
    if (!std::filesystem::exists(footage_path))
      return;
    cv::VideoCapture capture(footage_path);
    cv::Mat frame;
    while (static_cast<int>(decoded().size()) < footage_frames && capture.read(frame))
      decoded().push_back(frame.clone());
  }
  static void TearDownTestSuite() { decoded().clear(); }
  static std::vector<cv::Mat> &decoded() {
    static std::vector<cv::Mat> frames;
    return frames;
  }

  void SetUp() override {
    if (!std::filesystem::exists(footage_path))
      GTEST_SKIP() << footage_path << " is missing; install the opencv-doc package";
    ASSERT_EQ(static_cast<int>(walking.size()), footage_frames) << "cannot decode " << footage_path;
    ASSERT_EQ(walking.front().size(), cv::Size(768, 576));
  }

  // The first frame again and again, each time with its own sensor-like
  // noise, as a camera would deliver an empty, settled scene.
  std::vector<cv::Mat> still_stretch(int frames) const {
    cv::RNG rng(2024);
    std::vector<cv::Mat> still;
    cv::Mat wide;
    walking.front().convertTo(wide, CV_16SC3);
    cv::Mat noise(wide.size(), CV_16SC3);
    for (int i = 0; i < frames; ++i) {
      rng.fill(noise, cv::RNG::NORMAL, 0, 3);
      cv::Mat noisy;
      cv::add(wide, noise, noisy);
      noisy.convertTo(noisy, CV_8UC3);
      still.push_back(noisy);
    }
    return still;
  }

  const std::vector<cv::Mat> &walking = decoded();
};

int motion_count(MotionDetector &detector, const std::vector<cv::Mat> &frames, int from, int to) {
  int count = 0;
  for (int i = from; i < to; ++i)
    count += detector.detect(frames[static_cast<std::size_t>(i)]) ? 1 : 0;
  return count;
}

TEST_F(RealFootage, WalkingPeopleAreMotion) {
  MotionDetector detector;
  EXPECT_FALSE(detector.detect(walking.front()));
  // After the first ten calls every frame is judged against its own past.
  motion_count(detector, walking, 1, MotionDetector::history_length + 1);
  const int judged = footage_frames - MotionDetector::history_length - 1;
  const int moving =
      motion_count(detector, walking, MotionDetector::history_length + 1, footage_frames);
  EXPECT_GE(moving, judged * 8 / 10) << moving << " of " << judged << " frames";
}

TEST_F(RealFootage, NoisyStillSceneIsQuiet) {
  const std::vector<cv::Mat> still = still_stretch(40);
  MotionDetector detector;
  EXPECT_EQ(motion_count(detector, still, 0, 40), 0);
}

TEST_F(RealFootage, SceneThatSettlesGoesQuietAfterTenCalls) {
  MotionDetector detector;
  motion_count(detector, walking, 0, 40);
  // Those people are gone in the still frames: the comparisons with walking
  // frames still show them, and the first all-still comparison is quiet.
  const std::vector<cv::Mat> still = still_stretch(20);
  EXPECT_GE(motion_count(detector, still, 0, MotionDetector::history_length), 5);
  EXPECT_EQ(motion_count(detector, still, MotionDetector::history_length, 20), 0);
}

} // namespace
