// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestJpegs.h"

#include <opencv2/imgcodecs.hpp>

#include <stdexcept>

cv::Mat checker_picture(cv::Size size, cv::Scalar colour) {
  cv::Mat picture(size, CV_8UC3, cv::Scalar::all(255));
  const int tile_w = std::max(size.width / 8, 8), tile_h = std::max(size.height / 8, 8);
  for (int y = 0; y < size.height; y += tile_h)
    for (int x = (y / tile_h % 2) * tile_w; x < size.width; x += 2 * tile_w)
      picture(cv::Rect(x, y, tile_w, tile_h) & cv::Rect({}, size)).setTo(colour);
  return picture;
}

Bytes jpeg_of(const cv::Mat &picture) {
  Bytes jpeg;
  if (!cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, 80}))
    throw std::runtime_error("imencode failed");
  return jpeg;
}

Bytes with_stray_bytes(const Bytes &jpeg, std::size_t count) {
  Bytes out(jpeg.begin(), jpeg.end() - 2);
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(static_cast<unsigned char>(0x5a + i));
  out.insert(out.end(), {0xff, 0xd9});
  return out;
}

Bytes cut_at(const Bytes &jpeg, double fraction) {
  const auto keep = static_cast<std::ptrdiff_t>(static_cast<double>(jpeg.size()) * fraction);
  return Bytes(jpeg.begin(), jpeg.begin() + keep);
}

double largest_difference(const cv::Mat &a, const cv::Mat &b) {
  if (a.size() != b.size() || a.type() != b.type())
    return 255;
  return cv::norm(a, b, cv::NORM_INF);
}
