// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchFrames.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <map>
#include <tuple>
#include <utility>

namespace {

// Four seconds of the 10 fps clip: enough that the detector's ten-frame look
// back always sees people move, few enough to keep every stream in memory
// (about 0.8 GB for both sources at the three sizes).
constexpr int stream_length = 40;

std::string walkers_path = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";
bool fell_back = false;

// A colour test pattern: vertical bars over a horizontal brightness ramp.
cv::Mat test_pattern(cv::Size size) {
  static const cv::Scalar bars[] = {{192, 192, 192}, {0, 192, 192}, {192, 192, 0}, {0, 192, 0},
                                    {192, 0, 192},   {0, 0, 192},   {192, 0, 0}};
  constexpr int bar_count = sizeof(bars) / sizeof(bars[0]);
  cv::Mat pattern(size, CV_8UC3);
  for (int i = 0; i < bar_count; ++i) {
    const int x0 = size.width * i / bar_count;
    const int x1 = size.width * (i + 1) / bar_count;
    pattern(cv::Rect(x0, 0, x1 - x0, size.height)).setTo(bars[i]);
  }
  cv::Mat ramp(size, CV_8UC3);
  for (int x = 0; x < size.width; ++x)
    ramp.col(x).setTo(cv::Scalar::all(64.0 * x / size.width));
  cv::add(pattern, ramp, pattern);
  return pattern;
}

// A dark box crossing the picture from left to right over the stream.
void draw_moving_box(cv::Mat &frame, int index) {
  const cv::Size box(frame.cols / 8, frame.rows / 5);
  const int travel = frame.cols - box.width;
  const int x = travel * index / (stream_length - 1);
  const int y = frame.rows / 2 - box.height / 2 + (index % 7) * frame.rows / 100;
  cv::rectangle(frame, cv::Rect(cv::Point(x, y), box), cv::Scalar(20, 30, 40), cv::FILLED);
}

std::vector<cv::Mat> synthetic_stream(cv::Size size, bool with_noise) {
  const cv::Mat background = test_pattern(size);
  cv::RNG rng(12345);
  cv::Mat noise(size, CV_16SC3);
  std::vector<cv::Mat> frames;
  for (int i = 0; i < stream_length; ++i) {
    cv::Mat frame = background.clone();
    draw_moving_box(frame, i);
    if (with_noise) {
      rng.fill(noise, cv::RNG::NORMAL, 0, 12);
      cv::add(frame, noise, frame, cv::noArray(), CV_8UC3);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The clip at its own size, decoded once.
const std::vector<cv::Mat> &walkers_original() {
  static const std::vector<cv::Mat> frames = [] {
    std::vector<cv::Mat> decoded;
    cv::VideoCapture clip(walkers_path);
    cv::Mat frame;
    while (clip.isOpened() && static_cast<int>(decoded.size()) < stream_length &&
           clip.read(frame) && !frame.empty())
      decoded.push_back(frame.clone());
    if (static_cast<int>(decoded.size()) < stream_length)
      decoded.clear();
    return decoded;
  }();
  return frames;
}

std::vector<cv::Mat> make_stream(FrameSource source, cv::Size size) {
  if (source == FrameSource::noisy)
    return synthetic_stream(size, true);
  const std::vector<cv::Mat> &original = walkers_original();
  if (original.empty()) {
    fell_back = true;
    return synthetic_stream(size, false);
  }
  std::vector<cv::Mat> frames;
  for (const cv::Mat &frame : original) {
    cv::Mat scaled;
    cv::resize(frame, scaled, size, 0, 0, cv::INTER_LINEAR);
    frames.push_back(std::move(scaled));
  }
  return frames;
}

} // namespace

const char *source_name(FrameSource source) {
  return source == FrameSource::noisy ? "noisy" : "walkers";
}

void set_walkers_video(std::string path) { walkers_path = std::move(path); }

bool walkers_fell_back() { return fell_back; }

const std::vector<cv::Mat> &bench_frames(FrameSource source, cv::Size size) {
  // Kept for the whole run: with interleaved repetitions the same stream is
  // asked for again and again, and building the noisy one takes seconds.
  static std::map<std::tuple<FrameSource, int, int>, std::vector<cv::Mat>> streams;
  auto &stream = streams[{source, size.width, size.height}];
  if (stream.empty())
    stream = make_stream(source, size);
  return stream;
}
