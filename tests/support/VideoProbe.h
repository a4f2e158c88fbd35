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
  // The codec tag as stored in the file and as ffprobe reads it, e.g. "mp4v"
  // (OpenCV names the codec instead: 4.10 says "FMP4" for the same file).
  std::string fourcc;
};

VideoInfo probe_video(const std::string &path);
// Every decoded frame (BGR); for comparing two files frame by frame.
std::vector<cv::Mat> decode_all(const std::string &path);
