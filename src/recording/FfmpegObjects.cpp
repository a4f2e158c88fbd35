// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/FfmpegObjects.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

void FfmpegDeleter::operator()(AVCodecContext *context) const { avcodec_free_context(&context); }

void FfmpegDeleter::operator()(AVFormatContext *context) const {
  // Our contexts never own their I/O (it is ours, over our descriptor), so
  // freeing one never closes a file. A demuxer is closed through its own call.
  if (context->iformat)
    avformat_close_input(&context);
  else
    avformat_free_context(context);
}

void FfmpegDeleter::operator()(AVFrame *frame) const { av_frame_free(&frame); }

void FfmpegDeleter::operator()(AVPacket *packet) const { av_packet_free(&packet); }

void FfmpegDeleter::operator()(AVBufferPool *pool) const { av_buffer_pool_uninit(&pool); }

namespace {

constexpr unsigned max_slice_threads = 2;

// ISO 8601 in UTC with microseconds, as FFmpeg's muxers read it.
std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%06lldZ",
                static_cast<long long>(micros % 1'000'000));
  return text;
}

} // namespace

std::int64_t mpeg4_bit_rate(double frames_per_s, cv::Size size) {
  const double pixel_rate = std::min(frames_per_s * size.area(), double(INT_MAX) / 2);
  return static_cast<std::int64_t>(std::min(2 * pixel_rate, double(INT_MAX)));
}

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
  const std::int64_t bit_rate = mpeg4_bit_rate(frames_per_s, size);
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

FormatContextPtr open_fragmented_mp4_muxer(AVIOContext *io, const AVCodecContext &codec,
                                           AVStream *&stream) {
  stream = nullptr;
  AVFormatContext *context = nullptr;
  if (avformat_alloc_output_context2(&context, nullptr, "mp4", nullptr) < 0)
    return nullptr;
  FormatContextPtr muxer(context);
  context->pb = io;
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVStream *added = avformat_new_stream(context, nullptr);
  if (added == nullptr || avcodec_parameters_from_context(added->codecpar, &codec) < 0)
    return nullptr;
  added->time_base = codec.time_base;
  added->avg_frame_rate = codec.framerate;
  // Our mark: a leftover's header is ours only when it carries it.
  av_dict_set(&added->metadata, "handler_name", std::string(our_handler_name).c_str(), 0);
  av_dict_set(&context->metadata, "creation_time",
              utc_timestamp(std::chrono::system_clock::now()).c_str(), 0);

  // Fragments are cut by hand; the index at the front stays empty and each
  // fragment carries its own. The trailer's random-access table is left
  // out: a clean finish rewrites the file anyway.
  AVDictionary *options = nullptr;
  av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof+skip_trailer", 0);
  const int result = avformat_write_header(context, &options);
  av_dict_free(&options);
  if (result < 0)
    return nullptr;
  stream = added;
  return muxer;
}
