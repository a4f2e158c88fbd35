// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/Mpeg4Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <climits>
#include <cstdint>
#include <thread>

namespace {
constexpr unsigned max_slice_threads = 2;
} // namespace

CodecContextPtr open_mpeg4_encoder(int fourcc, double frames_per_s, cv::Size size,
                                   int frames_per_keyframe) {
  const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr)
    return nullptr;
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context)
    return nullptr;
  AVCodecContext &c = *context;
  c.codec_tag = static_cast<unsigned>(fourcc);
  // MPEG-4 Part 2 takes odd sizes: every pixel of the camera is kept.
  c.width = size.width;
  c.height = size.height;
  c.pix_fmt = AV_PIX_FMT_YUV420P;
  c.framerate = av_d2q(frames_per_s, 1'000'000);
  c.time_base = av_inv_q(c.framerate);
  c.gop_size = frames_per_keyframe;
  c.max_b_frames = 0;
  // The rate settings of OpenCV's FFmpeg back end for this codec, so files
  // keep their quality and size: a bit rate of twice the pixel rate as
  // target and tolerance, and no quantiser below 3.
  const double pixel_rate = std::min(frames_per_s * size.area(), double(INT_MAX) / 2);
  const auto bit_rate = static_cast<std::int64_t>(std::min(2 * pixel_rate, double(INT_MAX)));
  c.bit_rate = bit_rate;
  c.bit_rate_tolerance = static_cast<int>(bit_rate);
  c.qmin = 3;
  c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // MP4 keeps the stream headers in its index
  c.thread_type = FF_THREAD_SLICE;
  c.thread_count =
      static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, max_slice_threads));
  if (avcodec_open2(&c, codec, nullptr) < 0)
    return nullptr;
  return context;
}
