// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one place that knows how the FFmpeg versions Orvanta builds against
// differ (Debian 12 has 5.1, Debian 13 has 7.1), decided by the libraries'
// own version numbers.

extern "C" {
#include <libavformat/version.h>
#include <libavutil/frame.h>
#include <libavutil/version.h>
}

#include <cstdint>

namespace ffmpeg_compat {

// What an AVIOContext's write callback is given: the context's own buffer,
// read-only since libavformat 61 (FFmpeg 7.0). A callback written for the
// const form is sound on both; only its type differs.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WrittenBytes = const std::uint8_t *;
#else
using WrittenBytes = std::uint8_t *;
#endif

// A frame's duration in its time base: AVFrame::duration since libavutil
// 57.30 (FFmpeg 6.0), which deprecated pkt_duration; FFmpeg 7.0 removed it.
inline void set_frame_duration(AVFrame &frame, std::int64_t duration) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
  frame.duration = duration;
#else
  frame.pkt_duration = duration;
#endif
}

} // namespace ffmpeg_compat
