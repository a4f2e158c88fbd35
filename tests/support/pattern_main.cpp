// SPDX-License-Identifier: GPL-3.0-or-later
// The end-to-end scripts' picture checks: makes a fake camera's picture, and
// tells whether a recorded file's frames or a screenshot of a view show that
// picture whole.
//
//   orvanta-pattern make RRGGBB WIDTHxHEIGHT OUT.jpg
//   orvanta-pattern video FILE PICTURE.jpg   prints "FRAMES NOT_THE_PICTURE"
//   orvanta-pattern image SHOT.png PICTURE.jpg [X Y W H]
//                    exit 0 when SHOT (or that rectangle of it) shows PICTURE
//
// A frame is compared with the picture (scaled to its size) in cells of
// 16 x 16 pixels, by each cell's mean colour: coding noise leaves the means
// within a few levels, while rows lost from a frame cut short come out as
// one flat colour where the picture has its checkerboard, and a dimmed view
// is darker everywhere.
#include "support/TestJpegs.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr int cell = 16;
// Largest difference of a cell's mean in any channel that still counts as
// the picture.
constexpr double cell_tolerance = 40;

bool shows_picture(const cv::Mat &frame, const cv::Mat &picture) {
  cv::Mat expected;
  cv::resize(picture, expected, frame.size(), 0, 0, cv::INTER_AREA);
  for (int y = 0; y + cell <= frame.rows; y += cell)
    for (int x = 0; x + cell <= frame.cols; x += cell) {
      const cv::Rect box(x, y, cell, cell);
      const cv::Scalar got = cv::mean(frame(box)), want = cv::mean(expected(box));
      for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - want[c]) > cell_tolerance)
          return false;
    }
  return true;
}

int usage() {
  std::fputs("usage: orvanta-pattern make RRGGBB WxH OUT.jpg | video FILE PICTURE.jpg | "
             "image SHOT.png PICTURE.jpg\n",
             stderr);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4)
    return usage();
  const std::string command = argv[1];
  if (command == "make" && argc == 5) {
    const unsigned long rgb = std::strtoul(argv[2], nullptr, 16);
    int width = 0, height = 0;
    if (std::sscanf(argv[3], "%dx%d", &width, &height) != 2)
      return usage();
    const cv::Scalar bgr(rgb & 0xff, (rgb >> 8) & 0xff, (rgb >> 16) & 0xff);
    const Bytes jpeg = jpeg_of(checker_picture({width, height}, bgr));
    std::ofstream out(argv[4], std::ios::binary);
    out.write(reinterpret_cast<const char *>(jpeg.data()),
              static_cast<std::streamsize>(jpeg.size()));
    return out ? 0 : 1;
  }
  const cv::Mat picture = cv::imread(argv[3], cv::IMREAD_COLOR);
  if (picture.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[3]);
    return 1;
  }
  if (command == "image" && (argc == 4 || argc == 8)) {
    cv::Mat shot = cv::imread(argv[2], cv::IMREAD_COLOR);
    if (argc == 8) {
      const cv::Rect box(std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                         std::atoi(argv[7]));
      if (shot.empty() || (box & cv::Rect({}, shot.size())) != box)
        return 1;
      shot = shot(box);
    }
    return !shot.empty() && shows_picture(shot, picture) ? 0 : 1;
  }
  if (command == "video" && argc == 4) {
    cv::VideoCapture video(argv[2], cv::CAP_FFMPEG);
    if (!video.isOpened()) {
      std::fprintf(stderr, "cannot open %s\n", argv[2]);
      return 1;
    }
    int frames = 0, not_the_picture = 0;
    cv::Mat frame;
    while (video.read(frame)) {
      ++frames;
      not_the_picture += !shows_picture(frame, picture);
    }
    std::printf("%d %d\n", frames, not_the_picture);
    return 0;
  }
  return usage();
}
