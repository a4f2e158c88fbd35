// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's picture at the screen's own resolution: its size in pixels
// at each device pixel ratio, the ratio it carries, its pixels, and the
// dimmed picture of a lost camera made alike.

#include "ui/FrameDisplay.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <ostream>
#include <string>

namespace {

struct RatioRow {
  const char *name;
  double ratio;
  cv::Size pixels; // the picture's size in pixels
  double marked;   // the ratio the picture carries
};

void PrintTo(const RatioRow &row, std::ostream *os) { *os << row.name; }

const RatioRow ratio_rows[] = {
    {"ordinary_screen", 1.0, {320, 240}, 1.0},
    {"scale_two", 2.0, {640, 480}, 2.0},
    {"fractional_scale", 1.5, {480, 360}, 1.5},
    {"scale_three", 3.0, {960, 720}, 3.0},
    // Below 1 (no real screen has it) would drop camera pixels for nothing.
    {"below_one_kept_at_one", 0.5, {320, 240}, 1.0},
};

cv::Mat noise(cv::Size size, int seed) {
  cv::Mat frame(size, CV_8UC3);
  cv::RNG rng(static_cast<std::uint64_t>(seed));
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  return frame;
}

// What the picture must hold: the frame scaled with resize's default
// interpolation, in RGB.
cv::Mat expected_rgb(const cv::Mat &bgr, cv::Size size) {
  cv::Mat scaled, rgb;
  cv::resize(bgr, scaled, size);
  cv::cvtColor(scaled, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

cv::Mat pixels_of(const QImage &image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  return cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()),
                 static_cast<std::size_t>(rgb.bytesPerLine()))
      .clone();
}

class FrameDisplayRatio : public ::testing::TestWithParam<RatioRow> {};

TEST_P(FrameDisplayRatio, PictureHasTheScreensPixelsAndFillsTheView) {
  const RatioRow &row = GetParam();
  EXPECT_EQ(FrameDisplay::pixel_size(row.ratio), row.pixels);
  FrameDisplay display;
  const cv::Mat frame = noise({1280, 720}, 3);
  const QImage &image = display.convert(frame, row.ratio);
  EXPECT_EQ(image.size(), QSize(row.pixels.width, row.pixels.height));
  EXPECT_EQ(image.devicePixelRatio(), row.marked);
  // In the window's units it covers the view exactly.
  EXPECT_EQ(image.deviceIndependentSize(), QSizeF(320, 240));
  EXPECT_EQ(cv::norm(pixels_of(image), expected_rgb(frame, row.pixels), cv::NORM_INF), 0);

  const QImage &dimmed = display.dimmed();
  EXPECT_EQ(dimmed.size(), image.size());
  EXPECT_EQ(dimmed.devicePixelRatio(), row.marked);
  cv::Mat expected_dim;
  expected_rgb(frame, row.pixels).convertTo(expected_dim, -1, FrameDisplay::dim_factor);
  EXPECT_EQ(cv::norm(pixels_of(dimmed), expected_dim, cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, FrameDisplayRatio, ::testing::ValuesIn(ratio_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// The window moved to a screen of another scale and back: each picture is
// made at the ratio of its moment, and the buffers follow.
TEST(FrameDisplay, FollowsTheRatioWhenTheWindowChangesScreens) {
  FrameDisplay display;
  const cv::Mat first = noise({640, 480}, 1), second = noise({640, 480}, 2);
  EXPECT_EQ(display.convert(first, 2.0).size(), QSize(640, 480));
  const QImage &at_one = display.convert(second, 1.0);
  EXPECT_EQ(at_one.size(), QSize(320, 240));
  EXPECT_EQ(at_one.devicePixelRatio(), 1.0);
  EXPECT_EQ(cv::norm(pixels_of(at_one), expected_rgb(second, {320, 240}), cv::NORM_INF), 0);
  EXPECT_EQ(display.dimmed().size(), QSize(320, 240)) << "dimmed at the last picture's ratio";
  const QImage &back = display.convert(first, 2.0);
  EXPECT_EQ(back.devicePixelRatio(), 2.0);
  // At 640 x 480 and a ratio of 2 every camera pixel is a screen pixel.
  EXPECT_EQ(cv::norm(pixels_of(back), expected_rgb(first, {640, 480}), cv::NORM_INF), 0);
  cv::Mat rgb;
  cv::cvtColor(first, rgb, cv::COLOR_BGR2RGB);
  EXPECT_EQ(cv::norm(pixels_of(back), rgb, cv::NORM_INF), 0);
}

} // namespace
