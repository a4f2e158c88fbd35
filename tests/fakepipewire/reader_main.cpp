// SPDX-License-Identifier: GPL-3.0-or-later
// A second program reading a camera node, for the end-to-end scripts: a
// pw_stream linked to one node that counts the frames it receives and ends
// once it has N of them (status 0), or after the time limit (status 1).
//
//   orvanta-pipewire-reader --target NODE_NAME --frames N [--seconds S]
#include "CommandLine.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <string>

namespace {

// Counts the non-empty buffers arriving from one named node until enough have come or time runs
// out. main arms a one-shot timer, connects the stream and runs the loop; on_process and
// on_timeout both work on the same Reader and can each end that loop. Only on_process sets done,
// which is how main tells success from a timeout when it picks the exit status.
struct Reader {
  pw_main_loop *loop = nullptr;
  pw_stream *stream = nullptr;
  long wanted = 0;
  long frames = 0;
  bool done = false;
};

void on_process(void *data) {
  auto &r = *static_cast<Reader *>(data);
  pw_buffer *buffer = pw_stream_dequeue_buffer(r.stream);
  if (buffer == nullptr)
    return;
  // Only an empty chunk is left out; a frame cut short still counts, as the content is not
  // examined.
  if (buffer->buffer->datas[0].chunk->size > 0)
    ++r.frames;
  pw_stream_queue_buffer(r.stream, buffer);
  // More buffers may be handled before the loop stops, so done keeps the quit to one call. With
  // --frames 0 the first buffer ends the run, even an empty one.
  if (r.frames >= r.wanted && !r.done) {
    r.done = true;
    pw_main_loop_quit(r.loop);
  }
}

const pw_stream_events stream_events = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.process = on_process;
  return events;
}();

// Leaves done false, so the exit status is 1.
void on_timeout(void *data, uint64_t) { pw_main_loop_quit(static_cast<Reader *>(data)->loop); }

} // namespace

int main(int argc, char **argv) {
  const std::string target = option(argc, argv, "--target", "");
  Reader r;
  r.wanted = std::stol(option(argc, argv, "--frames", "30"));
  const long seconds = std::stol(option(argc, argv, "--seconds", "20"));
  pw_init(&argc, &argv);
  r.loop = pw_main_loop_new(nullptr);
  pw_loop *loop = pw_main_loop_get_loop(r.loop);
  spa_source *timer = pw_loop_add_timer(loop, on_timeout, &r);
  // A zero interval makes the timer fire once. --seconds 0 would disarm it and leave no time
  // limit.
  timespec limit{seconds, 0}, none{0, 0};
  pw_loop_update_timer(loop, timer, &limit, &none, false);
  // The target property names the node to link to, and DONT_RECONNECT keeps the stream from being
  // moved to another camera if that node goes away.
  r.stream = pw_stream_new_simple(
      loop, "orvanta-test-reader",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                        PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT, target.c_str(),
                        PW_KEY_NODE_DONT_RECONNECT, "true", nullptr),
      &stream_events, &r);
  // Both formats are built one after the other in this array, which must live until the connect
  // call.
  std::array<uint8_t, 1024> storage{};
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), storage.size());
  spa_rectangle size{640, 480};
  spa_fraction rate{30, 1};
  // Offering MJPG and YUY2 lets the same reader link to a source of either kind, at 640 x 480 and
  // 30 fps only.
  std::array<const spa_pod *, 2> params{
      static_cast<const spa_pod *>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
          SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
          SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
          SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate))),
      static_cast<const spa_pod *>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
          SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
          SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
          SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
          SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
  pw_stream_connect(
      r.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
      params.data(), params.size());
  pw_main_loop_run(r.loop);
  // Printed after a timeout too, so the caller sees how many frames did arrive.
  std::printf("%ld\n", r.frames);
  pw_stream_destroy(r.stream);
  pw_main_loop_destroy(r.loop);
  pw_deinit();
  return r.done ? 0 : 1;
}
