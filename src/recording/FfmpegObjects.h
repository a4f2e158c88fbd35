// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string_view>

struct AVBufferPool;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;

// FFmpeg's objects as our files want them: owned, so every way out of a
// writer frees them, and the encoder and the muxer set up for our files.
struct FfmpegDeleter {
  void operator()(AVCodecContext *context) const;
  void operator()(AVFormatContext *context) const; // muxer or demuxer
  void operator()(AVFrame *frame) const;
  void operator()(AVPacket *packet) const;
  void operator()(AVBufferPool *pool) const;
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, FfmpegDeleter>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FfmpegDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FfmpegDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, FfmpegDeleter>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, FfmpegDeleter>;

// FFmpeg's MPEG-4 Part 2 encoder, set up as our files want it: the camera's
// own size, no B-frames, a keyframe every `frames_per_keyframe` pictures
// (the caller marks the ones it wants besides), headers kept for the MP4
// index, the rate settings of OpenCV's FFmpeg back end, and slice threads.
// Threads the encoder starts inherit the calling thread's priority. Null
// when the encoder can't be had or refuses the settings.
// The bit rate the encoder is set to for pictures of `size` at
// `frames_per_s`: twice the pixel rate, as OpenCV's FFmpeg back end sets it
// for this codec. Its rate control holds a file to it within one second's
// tolerance, so it is also what a second of recording takes on the disk at
// most, give or take.
std::int64_t mpeg4_bit_rate(double frames_per_s, cv::Size size);

CodecContextPtr open_mpeg4_encoder(int fourcc, double frames_per_s, cv::Size size,
                                   int frames_per_keyframe);

// The name our fragmented files give their video track's handler (the
// index's hdlr box): the mark by which the cleaning knows a header as ours.
inline constexpr std::string_view our_handler_name = "Orvanta video";

// An MP4 muxer for a fragmented file, its header written through `io`: an
// empty index up front, the stream of `codec` under our_handler_name, the
// creation time, and
// fragments cut by the caller alone (av_write_frame with no packet). Sets
// `stream` to the file's stream; null when the header can't be written.
FormatContextPtr open_fragmented_mp4_muxer(AVIOContext *io, const AVCodecContext &codec,
                                           AVStream *&stream);
