// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A picture whose every part can be checked: tiles of `colour` and white in
// a checkerboard, so a decode that lost rows (filled in with the last block's
// colour) differs from it wherever the rows were lost.
cv::Mat checker_picture(cv::Size size, cv::Scalar colour);
// The picture as a camera's MJPG frame (baseline JPEG, quality 80).
Bytes jpeg_of(const cv::Mat &picture);
// The frame with `count` junk bytes just before its end marker.
Bytes with_stray_bytes(const Bytes &jpeg, std::size_t count);
// The frame's first `fraction` of bytes, as a lost USB transfer leaves it.
Bytes cut_at(const Bytes &jpeg, double fraction);
// The frame with its header claiming `claimed` as the picture's size, the
// data left as it was (a damaged or hostile header).
Bytes with_claimed_size(const Bytes &jpeg, cv::Size claimed);
// The largest difference of any pixel's channel between two pictures.
double largest_difference(const cv::Mat &a, const cv::Mat &b);
