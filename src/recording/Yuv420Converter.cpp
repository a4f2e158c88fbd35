// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/Yuv420Converter.h"

#include <opencv2/imgproc.hpp>

namespace {
// Even sizes for the 4:2:0 conversion, which works on 2 x 2 blocks.
cv::Size rounded_up_to_even(cv::Size size) {
  return {size.width + (size.width & 1), size.height + (size.height & 1)};
}
} // namespace

Yuv420Converter::Yuv420Converter(cv::Size size)
    : size_(size), padded_size_(rounded_up_to_even(size)) {}

std::size_t Yuv420Converter::picture_bytes() const {
  return static_cast<std::size_t>(padded_size_.area()) * 3 / 2;
}

void Yuv420Converter::convert(const cv::Mat &frame, unsigned char *planes) {
  const cv::Mat *source = &frame;
  // A camera that changes mode mid-recording is scaled to the file's size.
  if (frame.size() != size_) {
    cv::resize(frame, fitted_, size_);
    source = &fitted_;
  }
  if (padded_size_ != size_) {
    cv::copyMakeBorder(*source, padded_, 0, padded_size_.height - size_.height, 0,
                       padded_size_.width - size_.width, cv::BORDER_REPLICATE);
    source = &padded_;
  }
  const int luma_bytes = padded_size_.area();
  cv::Mat all(padded_size_.height * 3 / 2, padded_size_.width, CV_8UC1, planes);
  cv::cvtColor(*source, all, cv::COLOR_BGR2YUV_I420);
  // That conversion takes each 2 x 2 block's colour from its top-left pixel
  // alone; the aliasing costs quality and bits (measured on a noisy camera:
  // 1.8 dB below OpenCV's own writer at the same size). The colour planes
  // are made again from the blocks' averages, in the same BT.601 video range
  // (Cb and Cr scaled from 0..255 to 16..240 around 128).
  const cv::Size chroma_size(padded_size_.width / 2, padded_size_.height / 2);
  cv::resize(*source, half_, chroma_size, 0, 0, cv::INTER_AREA);
  cv::cvtColor(half_, half_ycrcb_, cv::COLOR_BGR2YCrCb);
  constexpr double video_range = 224.0 / 255.0;
  cv::Mat u_plane(chroma_size, CV_8UC1, planes + luma_bytes);
  cv::Mat v_plane(chroma_size, CV_8UC1, planes + luma_bytes + luma_bytes / 4);
  cv::extractChannel(half_ycrcb_, chroma_, 2);
  chroma_.convertTo(u_plane, CV_8U, video_range, 128 * (1 - video_range));
  cv::extractChannel(half_ycrcb_, chroma_, 1);
  chroma_.convertTo(v_plane, CV_8U, video_range, 128 * (1 - video_range));
  // OpenCV writes into buffers of the right size and type in place.
  CV_Assert(all.data == planes && u_plane.data == planes + luma_bytes &&
            v_plane.data == planes + luma_bytes + luma_bytes / 4);
}
