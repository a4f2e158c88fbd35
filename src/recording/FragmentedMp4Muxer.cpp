// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/FragmentedMp4Muxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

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
