// SPDX-License-Identifier: GPL-3.0-or-later
// A fake camera in a PipeWire graph, for the end-to-end scripts: a pw_stream
// that offers one picture as a camera node (media.class Video/Source,
// media.role Camera), 640 x 480 at 30 frames per second, as MJPG (the
// JPEG's own bytes) or YUY2 (the JPEG decoded once and packed).
//
//   orvanta-fake-pipewire-camera --name NAME --bus-path PATH --format mjpg|yuy2
//                                --picture FILE.jpg [--broken-every N]
//
// --broken-every N makes every N-th frame unfit for showing: a JPEG cut in
// half for MJPG, a buffer half the frame's size for YUY2.
// It runs until SIGTERM or SIGINT.
#include "CommandLine.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Sends one prepared picture over and over as a PipeWire video source. main loads and checks the
// picture, stores the bytes to send in a Producer and hands its address to the callbacks. When the
// stream starts streaming, on_state_changed arms a timer; each tick triggers a graph cycle, in
// which on_process copies the picture into a buffer. on_param_changed sizes those buffers once a
// format is agreed. The callbacks run on the main loop, so Producer needs no lock.
constexpr int width = 640, height = 480, fps = 30;

struct Producer {
  pw_main_loop *loop = nullptr;
  pw_stream *stream = nullptr;
  spa_hook listener{};
  spa_source *timer = nullptr;
  bool mjpg = true;
  std::vector<unsigned char> frame; // what every buffer carries
  long broken_every = 0;
  // Counts dequeued buffers from 1; a tick that finds no free buffer is not counted.
  long sent = 0;
};

// Packs each two neighbouring pixels into four bytes, Y0 U Y1 V, averaging their chroma: U values
// 100 and 103 become 101. The picture must be exactly width x height, which main checks first, and
// the width even, since x + 1 is read too.
std::vector<unsigned char> yuy2_of(const cv::Mat &bgr) {
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; x += 2) {
      const cv::Vec3b a = yuv.at<cv::Vec3b>(y, x), b = yuv.at<cv::Vec3b>(y, x + 1);
      // Two bytes per pixel: the pair at x = 2, y = 1 starts at byte (640 + 2) * 2 = 1284.
      unsigned char *p = &out[(static_cast<std::size_t>(y) * width + x) * 2];
      p[0] = a[0];
      p[1] = static_cast<unsigned char>((a[1] + b[1]) / 2);
      p[2] = b[0];
      p[3] = static_cast<unsigned char>((a[2] + b[2]) / 2);
    }
  return out;
}

void on_process(void *data) {
  auto &p = *static_cast<Producer *>(data);
  pw_buffer *buffer = pw_stream_dequeue_buffer(p.stream);
  if (buffer == nullptr)
    return;
  spa_data &d = buffer->buffer->datas[0];
  ++p.sent;
  std::size_t size = p.frame.size();
  // With broken_every 3, frames 3, 6, 9 and so on are halved; a YUY2 frame then has 307200 bytes
  // instead of 614400.
  if (p.broken_every > 0 && p.sent % p.broken_every == 0)
    size /= 2;
  // The copy needs a mapped buffer with room for the whole frame. Either way the buffer is queued
  // again below, or the stream would run out of them.
  if (d.data != nullptr && size <= d.maxsize) {
    std::memcpy(d.data, p.frame.data(), size);
    d.chunk->offset = 0;
    d.chunk->size = static_cast<uint32_t>(size);
    d.chunk->stride = p.mjpg ? 0 : width * 2;
  }
  pw_stream_queue_buffer(p.stream, buffer);
}

// As the graph's driver, the stream has to start each cycle itself; this leads to on_process.
void on_timeout(void *data, uint64_t) {
  pw_stream_trigger_process(static_cast<Producer *>(data)->stream);
}

void on_state_changed(void *data, pw_stream_state, pw_stream_state state, const char *) {
  auto &p = *static_cast<Producer *>(data);
  pw_loop *loop = pw_main_loop_get_loop(p.loop);
  // 1000000000 / 30 gives a tick every 33333333 ns.
  timespec interval{0, 1000000000L / fps}, off{0, 0};
  const bool streaming = state == PW_STREAM_STATE_STREAMING;
  // One nanosecond, not zero: a zero first expiry would disarm the timer instead of firing at
  // once.
  timespec start{0, 1};
  pw_loop_update_timer(loop, p.timer, streaming ? &start : &off, streaming ? &interval : &off,
                       false);
}

// Answers the agreed format with the buffers this stream needs. A null param means the format was
// cleared, so there is nothing to size.
void on_param_changed(void *data, uint32_t id, const spa_pod *param) {
  auto &p = *static_cast<Producer *>(data);
  if (param == nullptr || id != SPA_PARAM_Format)
    return;
  uint8_t storage[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  // A JPEG may be larger than the raw picture's 614400 bytes, so the larger of the two is asked
  // for; otherwise on_process could not fit it.
  const auto size = static_cast<int>(std::max<std::size_t>(p.frame.size(), width * height * 2));
  const spa_pod *buffers = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(p.mjpg ? 0 : width * 2)));
  pw_stream_update_params(p.stream, &buffers, 1);
}

// Static because the stream keeps a pointer to this table; callbacks not set here stay null.
const pw_stream_events stream_events = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = on_state_changed;
  events.param_changed = on_param_changed;
  events.process = on_process;
  return events;
}();

// The loop delivers the signal as an ordinary event, so main returns from pw_main_loop_run and
// tears down in order.
void on_signal(void *data, int) { pw_main_loop_quit(static_cast<Producer *>(data)->loop); }

} // namespace

int main(int argc, char **argv) {
  const std::string name = option(argc, argv, "--name", "orvanta-fake");
  const std::string bus_path = option(argc, argv, "--bus-path", "");
  const std::string format = option(argc, argv, "--format", "mjpg");
  const std::string picture = option(argc, argv, "--picture", "");
  Producer p;
  // Any value other than "mjpg" selects YUY2.
  p.mjpg = format == "mjpg";
  p.broken_every = std::stol(option(argc, argv, "--broken-every", "0"));
  std::ifstream in(picture, std::ios::binary);
  const std::vector<unsigned char> jpeg{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_COLOR);
  // The picture is decoded even for MJPG, to check its size against the one offered below. Data
  // that cannot be decoded gives an empty Mat and fails here too.
  if (decoded.cols != width || decoded.rows != height) {
    std::fprintf(stderr, "%s: need a %dx%d JPEG picture\n", argv[0], width, height);
    return 2;
  }
  p.frame = p.mjpg ? jpeg : yuy2_of(decoded);

  pw_init(&argc, &argv);
  p.loop = pw_main_loop_new(nullptr);
  pw_loop *loop = pw_main_loop_get_loop(p.loop);
  pw_loop_add_signal(loop, SIGINT, on_signal, &p);
  pw_loop_add_signal(loop, SIGTERM, on_signal, &p);
  // Created unarmed, and before the stream, since on_state_changed uses it.
  p.timer = pw_loop_add_timer(loop, on_timeout, &p);
  const std::string object_path = "fake:" + name;
  pw_properties *props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
      PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION,
      name.c_str(), PW_KEY_OBJECT_PATH, object_path.c_str(), nullptr);
  if (!bus_path.empty())
    pw_properties_set(props, PW_KEY_DEVICE_BUS_PATH, bus_path.c_str());
  p.stream = pw_stream_new_simple(loop, name.c_str(), props, &stream_events, &p);

  // The offered format is built inside this array, so it must live until pw_stream_connect. Size
  // and rate are single values, not ranges: a reader has to accept exactly these.
  uint8_t storage[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  spa_rectangle size{width, height};
  spa_fraction rate{fps, 1};
  const spa_pod *offered = nullptr;
  if (p.mjpg)
    offered = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
  else
    offered = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
  // DRIVER lets on_timeout set the pace, and MAP_BUFFERS gives on_process a pointer to write
  // through. Without AUTOCONNECT the stream asks for no link itself and waits for a reader's.
  if (pw_stream_connect(
          p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
          static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
          &offered, 1) < 0) {
    std::fprintf(stderr, "%s: could not connect the stream\n", argv[0]);
    return 1;
  }
  pw_main_loop_run(p.loop);
  // The stream uses the loop, so it goes first.
  pw_stream_destroy(p.stream);
  pw_main_loop_destroy(p.loop);
  pw_deinit();
  return 0;
}
