// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// What a recorded file holds, found by decoding it to the end.
struct VideoInfo {
  bool opened = false;
  int frames = 0; // frames actually decoded
  cv::Size size;
  double fps = 0;
  std::string fourcc; // codec tag as stored in the file, e.g. "mp4v"
};

VideoInfo probe_video(const std::string &path);
// Every decoded frame (BGR); for comparing two files frame by frame.
std::vector<cv::Mat> decode_all(const std::string &path);
