// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/FfmpegHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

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
