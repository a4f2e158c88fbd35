// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FfmpegHandles.h"

struct AVCodecContext;
struct AVIOContext;
struct AVStream;

// An MP4 muxer for a fragmented file, its header written through `io`: an
// empty index up front, the stream of `codec`, the creation time, and
// fragments cut by the caller alone (av_write_frame with no packet). Sets
// `stream` to the file's stream; null when the header can't be written.
FormatContextPtr open_fragmented_mp4_muxer(AVIOContext *io, const AVCodecContext &codec,
                                           AVStream *&stream);
