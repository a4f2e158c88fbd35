// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVBufferPool;

// Owners for FFmpeg's objects, so every way out of a writer frees them.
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
