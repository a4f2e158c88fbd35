// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// The frame streams the stage benchmarks run on.
enum class FrameSource {
  // People walking through a hall (OpenCV's sample clip), scaled to the
  // wanted size: a realistic camera picture with real motion in it.
  walkers,
  // A test pattern with a moving box and fresh grey noise (sigma 12) in every
  // frame, like a cheap camera in low light: hard on the encoder.
  noisy,
};

const char *source_name(FrameSource source);

// Where the walkers clip is read from; the synthetic fallback is used when it
// can't be opened.
void set_walkers_video(std::string path);

// A fixed number of BGR frames of `size` from `source`, kept in memory so that
// decoding never enters a timing. Every stream is built once, on first use.
const std::vector<cv::Mat> &bench_frames(FrameSource source, cv::Size size);

// True when the walkers clip could not be read and a synthetic scene stands in.
bool walkers_fell_back();
