// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/PipewireCapture.h"

#include "cameras/DeviceKeeper.h"
#include "cameras/PipewireLoop.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <opencv2/imgproc.hpp>

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The pixel layouts a raw frame may come in, each converted to BGR once.
enum class Layout { none, mjpg, yuy2, rgb, bgr, rgbx, bgrx, xrgb, xbgr };

// Alpha formats share a layout with their padded twins, since retrieve() discards the fourth byte
// either way. MJPG has no entry here because it is a media subtype of its own, which agreed_of()
// recognises. An id without a case gives none, and frame_bytes() then refuses the buffers.
Layout layout_of(uint32_t video_format) {
  switch (video_format) {
  case SPA_VIDEO_FORMAT_YUY2:
    return Layout::yuy2;
  case SPA_VIDEO_FORMAT_RGB:
    return Layout::rgb;
  case SPA_VIDEO_FORMAT_BGR:
    return Layout::bgr;
  case SPA_VIDEO_FORMAT_RGBx:
  case SPA_VIDEO_FORMAT_RGBA:
    return Layout::rgbx;
  case SPA_VIDEO_FORMAT_BGRx:
  case SPA_VIDEO_FORMAT_BGRA:
    return Layout::bgrx;
  case SPA_VIDEO_FORMAT_xRGB:
  case SPA_VIDEO_FORMAT_ARGB:
    return Layout::xrgb;
  case SPA_VIDEO_FORMAT_xBGR:
  case SPA_VIDEO_FORMAT_ABGR:
    return Layout::xbgr;
  default:
    return Layout::none;
  }
}

// Zero for mjpg and none, which have no fixed pixel size; retrieve() relies on that zero to refuse
// a frame without a raw layout. YUY2 averages 2 bytes, so a packed row 640 pixels wide takes 1280
// bytes.
int bytes_per_pixel(Layout layout) {
  switch (layout) {
  case Layout::yuy2:
    return 2;
  case Layout::rgb:
  case Layout::bgr:
    return 3;
  case Layout::rgbx:
  case Layout::bgrx:
  case Layout::xrgb:
  case Layout::xbgr:
    return 4;
  default:
    return 0;
  }
}

// What the stream and the camera agreed on.
struct Agreed {
  // While this is none, isOpened() is false and arriving buffers are counted as dropped.
  Layout layout = Layout::none;
  cv::Size size;
  double fps = 0;
};

} // namespace

struct PipewireCapture::Stream {
  // own_loop must be declared before loop: members are initialised in declaration order, and
  // own_loop has to test `via` before the move empties it. Swapped, a stream on a shared loop
  // would take itself for the owner and connect again.
  explicit Stream(std::shared_ptr<PipewireLoop> via)
      : own_loop(via == nullptr),
        loop(via ? std::move(via) : std::make_shared<PipewireLoop>("orvanta-camera")) {}

  // The stream's own loop and connection, or the one of the portal's
  // remote, shared by every camera of the run.
  const bool own_loop;
  const std::shared_ptr<PipewireLoop> loop;
  pw_stream *stream = nullptr;
  spa_hook stream_listener{};

  // Shared by PipeWire's threads (loop and data) and the reading thread.
  mutable std::mutex mutex;
  // Signalled after a state change and after each processed batch of buffers; grab() waits on it
  // with `mutex`.
  std::condition_variable frame_came;
  Agreed agreed;
  bool streaming = false;
  bool ended = false; // unlinked, failed, or its node gone: no frame comes any more
  // The newest frame's bytes, written by on_process() and swapped into `grabbed` by grab(). A
  // newer frame overwrites one that was not grabbed in time.
  std::vector<unsigned char> landing;
  int landing_stride = 0;
  bool fresh = false;
  long long dropped = 0;

  // The reading thread's own.
  std::vector<unsigned char> grabbed;
  int grabbed_stride = 0;
  // Stays true until a grab succeeds, so a timed-out first attempt is followed by another with
  // first_frame_wait.
  bool first_grab = true;

  // The listener goes before the stream, because destroying a connected stream changes its state
  // and would call on_state_changed() on a half-destroyed object. `stream` is null when the
  // constructor gave up early.
  ~Stream() {
    PipewireLoop::Lock lock(*loop);
    if (stream != nullptr) {
      spa_hook_remove(&stream_listener);
      pw_stream_destroy(stream);
    }
  }
};

namespace {

using Stream = PipewireCapture::Stream;

// Two kinds of waiter depend on these flags: grab() on frame_came and the constructor on the loop,
// so both are woken. `ended` is not cleared again, so a stream that failed or was unlinked stays
// closed.
void on_state_changed(void *data, pw_stream_state, pw_stream_state state, const char *error) {
  auto &s = *static_cast<Stream *>(data);
  {
    std::lock_guard guard(s.mutex);
    if (state == PW_STREAM_STATE_STREAMING)
      s.streaming = true;
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
      s.ended = true;
  }
  if (state == PW_STREAM_STATE_ERROR)
    qCInfo(cameras_trace, "PipeWire stream failed: %s", error != nullptr ? error : "");
  // Signalled after the guard's block, so the woken thread doesn't run straight into a locked
  // mutex.
  s.frame_came.notify_all();
  s.loop->wake();
}

// The format the node agreed to, checked against what was asked: anything
// else (another media type, a raw format not offered) makes every frame
// unfit.
Agreed agreed_of(const spa_pod *param) {
  Agreed agreed;
  uint32_t media_type = 0, media_subtype = 0;
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
      media_type != SPA_MEDIA_TYPE_video)
    return agreed;
  // A subtype that is neither MJPG nor raw leaves the size at 0 x 0, and the size check below then
  // rejects it.
  spa_rectangle size{};
  spa_fraction rate{};
  if (media_subtype == SPA_MEDIA_SUBTYPE_mjpg) {
    spa_video_info_mjpg mjpg{};
    if (spa_format_video_mjpg_parse(param, &mjpg) < 0)
      return agreed;
    agreed.layout = Layout::mjpg;
    size = mjpg.size;
    rate = mjpg.framerate;
  } else if (media_subtype == SPA_MEDIA_SUBTYPE_raw) {
    spa_video_info_raw raw{};
    if (spa_format_video_raw_parse(param, &raw) < 0)
      return agreed;
    agreed.layout = layout_of(raw.format);
    size = raw.size;
    rate = raw.framerate;
  }
  // The upper bound matches the largest size offered and keeps later int arithmetic in range: 8192
  // x 8192 at 4 bytes is 268435456.
  if (size.width == 0 || size.height == 0 || size.width > 8192 || size.height > 8192) {
    // The layout may already be set by now, so it is taken back; callers look at the layout alone
    // to tell whether the format is usable.
    agreed.layout = Layout::none;
    return agreed;
  }
  agreed.size = {static_cast<int>(size.width), static_cast<int>(size.height)};
  // 30000/1001 gives about 29.97; a zero denominator gives 0, meaning unknown.
  agreed.fps = rate.denom != 0 ? static_cast<double>(rate.num) / rate.denom : 0;
  return agreed;
}

void on_param_changed(void *data, uint32_t id, const spa_pod *param) {
  auto &s = *static_cast<Stream *>(data);
  if (id != SPA_PARAM_Format)
    return;
  // A null param means the format was cleared. Storing an empty Agreed makes isOpened() false and
  // on_process() refuse buffers until a new format arrives.
  const Agreed agreed = param != nullptr ? agreed_of(param) : Agreed{};
  {
    std::lock_guard guard(s.mutex);
    s.agreed = agreed;
  }
  if (param == nullptr)
    return;
  if (agreed.layout == Layout::none) {
    qCInfo(cameras_trace, "PipeWire camera: a format that was not asked for");
    s.loop->wake();
    return;
  }
  qCInfo(cameras_trace, "PipeWire camera: %s %dx%d at %.2f fps",
         agreed.layout == Layout::mjpg ? "MJPG" : "raw", agreed.size.width, agreed.size.height,
         agreed.fps);
  // Mapped memory only: a DMA buffer may not be readable by the processor.
  std::array<uint8_t, 256> storage{};
  // The built object lies inside `storage`, so `buffers` is valid only within this call.
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), storage.size());
  const int data_types = (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd);
  const spa_pod *buffers = nullptr;
  // Compressed frames vary in length, so no size or stride is asked for, only one block per buffer
  // and 4 buffers, with 2 to 16 accepted.
  if (agreed.layout == Layout::mjpg) {
    buffers = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(data_types)));
  } else {
    // For YUY2 at 640 x 480 the stride is 1280 and the buffer size 1280 x 480 = 614400 bytes.
    const int stride = agreed.size.width * bytes_per_pixel(agreed.layout);
    buffers = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * agreed.size.height), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(data_types)));
  }
  pw_stream_update_params(s.stream, &buffers, 1);
}

// The bytes of one buffer that fit the agreed format, or none.
bool frame_bytes(const pw_buffer &buffer, const Agreed &agreed, const unsigned char *&bytes,
                 std::size_t &size, int &stride) {
  const spa_buffer *b = buffer.buffer;
  if (b == nullptr || b->n_datas < 1 || agreed.layout == Layout::none)
    return false;
  const spa_data &d = b->datas[0];
  if (d.data == nullptr || d.chunk == nullptr || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0)
    return false;
  const std::size_t offset = d.chunk->offset, length = d.chunk->size;
  // Subtracting after the first test avoids a sum that could wrap. With maxsize 614400 and offset
  // 1024, at most 613376 bytes may follow.
  if (offset > d.maxsize || length > d.maxsize - offset)
    return false;
  bytes = static_cast<const unsigned char *>(d.data) + offset;
  size = length;
  stride = d.chunk->stride;
  if (agreed.layout == Layout::mjpg)
    return true; // the decoder judges the bytes
  const int row = agreed.size.width * bytes_per_pixel(agreed.layout);
  if (stride == 0)
    stride = row;
  // The last row needs no padding. YUY2 at 640 x 480 with stride 1344 needs 1344 x 479 + 1280 =
  // 645056 bytes, not 645120. A negative stride fails the first test, before the cast could turn
  // it into a huge number.
  return stride >= row && size >= static_cast<std::size_t>(stride) * (agreed.size.height - 1) + row;
}

// Runs on PipeWire's data thread, so it does no decoding or conversion: it copies one frame to
// `landing` and leaves the rest to the reading thread.
void on_process(void *data) {
  auto &s = *static_cast<Stream *>(data);
  // Only the newest of the buffers waiting counts; the others go back.
  pw_buffer *buffer = nullptr;
  // Each dequeued buffer has to be queued again, or the stream would run out of buffers to fill.
  while (pw_buffer *next = pw_stream_dequeue_buffer(s.stream)) {
    if (buffer != nullptr)
      pw_stream_queue_buffer(s.stream, buffer);
    buffer = next;
  }
  if (buffer == nullptr)
    return;
  {
    std::lock_guard guard(s.mutex);
    const unsigned char *bytes = nullptr;
    std::size_t size = 0;
    int stride = 0;
    // Checked under the mutex because on_param_changed() may replace `agreed` from the loop
    // thread. An MJPG buffer of zero length passes and counts as a frame.
    if (frame_bytes(*buffer, s.agreed, bytes, size, stride)) {
      s.landing.resize(size);
      if (size > 0)
        std::memcpy(s.landing.data(), bytes, size);
      s.landing_stride = stride;
      s.fresh = true;
    } else {
      ++s.dropped;
    }
  }
  // Only now may the buffer go back: `bytes` pointed into it until the copy was done.
  pw_stream_queue_buffer(s.stream, buffer);
  s.frame_came.notify_all();
}

// The listener keeps a pointer to this table, so it must outlive the streams. Callbacks left null
// are skipped.
const pw_stream_events stream_events = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = on_state_changed;
  events.param_changed = on_param_changed;
  events.process = on_process;
  return events;
}();

// What the stream offers, best first: MJPG, then every raw format we
// convert, each at 640 x 480 and 30 fps or the nearest, at most 30.
int offered_formats(spa_pod_builder &b, std::array<const spa_pod *, 2> &params) {
  spa_rectangle size{PipewireCapture::wanted_width, PipewireCapture::wanted_height};
  spa_rectangle smallest{1, 1}, largest{8192, 8192};
  spa_fraction rate{PipewireCapture::highest_fps, 1}, slowest{1, 1},
      fastest{PipewireCapture::highest_fps, 1};
  params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
  // The 13 counts the ids that follow: the default first, then 12 alternatives. A format added
  // here needs a new count and a case in layout_of(), or its frames would be refused.
  params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(13, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_BGR,
                             SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                             SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                             SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_ABGR,
                             SPA_VIDEO_FORMAT_YUY2),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
  // Both or nothing: a builder that runs out of storage yields null, and the constructor treats 0
  // as a failed stream.
  return params[0] != nullptr && params[1] != nullptr ? 2 : 0;
}

} // namespace

// Failure is not thrown but shows in isOpened(). The loop's lock is taken before s.mutex, here and
// in the wait's condition; the callbacks let s.mutex go before calling wake(), so the order is not
// reversed.
PipewireCapture::PipewireCapture(const std::string &serial, std::shared_ptr<PipewireLoop> via)
    : stream_(std::make_unique<Stream>(std::move(via))) {
  Stream &s = *stream_;
  PipewireLoop::Lock lock(*s.loop);
  if (s.own_loop && !s.loop->connect())
    return;
  if (s.loop->core() == nullptr)
    return;
  // pw_stream_new() takes ownership of the properties, even when it fails, so they are not freed
  // here.
  pw_properties *props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
      PW_KEY_APP_NAME, "Orvanta", PW_KEY_NODE_NAME, "orvanta", PW_KEY_TARGET_OBJECT, serial.c_str(),
      PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
  s.stream = pw_stream_new(s.loop->core(), "Orvanta camera", props);
  if (s.stream == nullptr)
    return;
  // Added before connecting, so that no state or format change is missed.
  pw_stream_add_listener(s.stream, &s.stream_listener, &stream_events, &s);
  std::array<uint8_t, 1024> storage{};
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), storage.size());
  std::array<const spa_pod *, 2> params{};
  const int count = offered_formats(b, params);
  // The buffers are taken on PipeWire's data thread as they come
  // (RT_PROCESS), not handed over to the loop thread first: one wake-up
  // fewer per frame, and a copy and a short lock is all that runs there.
  const auto flags =
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                   PW_STREAM_FLAG_DONT_RECONNECT | PW_STREAM_FLAG_RT_PROCESS);
  if (count == 0 || pw_stream_connect(s.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params.data(),
                                      static_cast<uint32_t>(count)) < 0) {
    std::lock_guard guard(s.mutex);
    s.ended = true;
    return;
  }
  // Streaming alone is not enough, as the format must also be one retrieve() can handle. If the
  // time runs out the stream stays in place and isOpened() reports false for the moment.
  s.loop->wait_until(std::chrono::steady_clock::now() + open_wait, [&s] {
    std::lock_guard guard(s.mutex);
    return (s.streaming && s.agreed.layout != Layout::none) || s.ended;
  });
}

PipewireCapture::~PipewireCapture() { release(); }

bool PipewireCapture::isOpened() const {
  if (!stream_)
    return false;
  std::lock_guard guard(stream_->mutex);
  return stream_->streaming && stream_->agreed.layout != Layout::none && !stream_->ended;
}

// Destroying Stream disconnects the camera, and the other methods then answer false, 0 or bgr.
// Nothing guards stream_ itself, so no other call may be running meanwhile.
void PipewireCapture::release() { stream_.reset(); }

bool PipewireCapture::grab() {
  if (!stream_)
    return false;
  Stream &s = *stream_;
  const auto wait = s.first_grab ? first_frame_wait : frame_wait;
  std::unique_lock lock(s.mutex);
  s.frame_came.wait_for(lock, wait, [&s] { return s.fresh || s.ended; });
  // Tests `fresh` rather than `ended`, so a last frame that landed before the stream ended is
  // still delivered.
  if (!s.fresh)
    return false;
  s.first_grab = false;
  // Swapping hands the old storage back to on_process() for reuse and lets retrieve() read
  // `grabbed` without holding the mutex.
  std::swap(s.landing, s.grabbed);
  s.grabbed_stride = s.landing_stride;
  s.fresh = false;
  return true;
}

bool PipewireCapture::retrieve(cv::OutputArray image, int) {
  if (!stream_)
    return false;
  Stream &s = *stream_;
  // Copied under the lock so that the conversion below runs without it and doesn't hold up the
  // data thread.
  Agreed agreed;
  {
    std::lock_guard guard(s.mutex);
    agreed = s.agreed;
  }
  std::vector<unsigned char> &bytes = s.grabbed;
  if (agreed.layout == Layout::mjpg) {
    // Into a byte vector (the feed's) by swapping, so a frame's bytes are
    // copied once, from PipeWire's buffer; anything else gets a copy.
    if (image.kind() == cv::_InputArray::STD_VECTOR && image.type() == CV_8U) {
      // The caller's former vector ends up in `grabbed`, so this path gives the frame only once
      // per grab().
      static_cast<std::vector<unsigned char> *>(image.getObj())->swap(bytes);
      return true;
    }
    cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, bytes.data()).copyTo(image);
    return true;
  }
  const int channels = bytes_per_pixel(agreed.layout);
  const std::size_t row = static_cast<std::size_t>(agreed.size.width) * channels;
  // A format change between the grab and now: the bytes are of the old one.
  if (channels == 0 || s.grabbed_stride < static_cast<int>(row) ||
      bytes.size() < static_cast<std::size_t>(s.grabbed_stride) * (agreed.size.height - 1) + row) {
    // Emptied so that the caller can't mistake an earlier picture for this frame.
    image.release();
    return false;
  }
  // Only a view of `grabbed`, with the stride skipping any row padding; each case below writes the
  // pixels to `image`.
  const cv::Mat raw(agreed.size, CV_8UC(channels), bytes.data(),
                    static_cast<std::size_t>(s.grabbed_stride));
  switch (agreed.layout) {
  case Layout::yuy2:
    cv::cvtColor(raw, image, cv::COLOR_YUV2BGR_YUY2);
    break;
  case Layout::rgb:
    cv::cvtColor(raw, image, cv::COLOR_RGB2BGR);
    break;
  case Layout::bgr:
    raw.copyTo(image);
    break;
  case Layout::rgbx:
    cv::cvtColor(raw, image, cv::COLOR_RGBA2BGR);
    break;
  case Layout::bgrx:
    cv::cvtColor(raw, image, cv::COLOR_BGRA2BGR);
    break;
  case Layout::xrgb:
  case Layout::xbgr: {
    // mixChannels() doesn't allocate its output, so the picture is created first.
    image.create(agreed.size, CV_8UC3);
    cv::Mat out = image.getMat();
    // Source channels 1-3 hold R, G, B (xRGB) or B, G, R (xBGR).
    const std::array<int, 6> xrgb{3, 0, 2, 1, 1, 2}, xbgr{1, 0, 2, 1, 3, 2};
    // The pairs read source, destination: for xRGB, 3 to 0 is blue, 2 to 1 green and 1 to 2 red.
    // Source channel 0, the padding or alpha, is left out.
    cv::mixChannels(&raw, 1, &out, 1, (agreed.layout == Layout::xrgb ? xrgb : xbgr).data(), 3);
    break;
  }
  default:
    image.release();
    return false;
  }
  return true;
}

bool PipewireCapture::read(cv::OutputArray image) {
  if (grab() && retrieve(image))
    return true;
  image.release();
  return false;
}

double PipewireCapture::get(int property) const {
  if (!stream_)
    return 0;
  std::lock_guard guard(stream_->mutex);
  const Agreed &agreed = stream_->agreed;
  switch (property) {
  case cv::CAP_PROP_FRAME_WIDTH:
    return agreed.size.width;
  case cv::CAP_PROP_FRAME_HEIGHT:
    return agreed.size.height;
  case cv::CAP_PROP_FPS:
    return agreed.fps;
  case cv::CAP_PROP_FOURCC:
    if (agreed.layout == Layout::mjpg)
      return cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    // YUY2 is reported under its V4L2 code, YUYV. Other raw layouts give 0.
    return agreed.layout == Layout::yuy2 ? cv::VideoWriter::fourcc('Y', 'U', 'Y', 'V') : 0;
  default:
    return 0;
  }
}

// Tells what retrieve() yields: the compressed bytes for MJPG, converted BGR pixels for raw
// layouts. It follows the agreed format, so it can change when that does.
FrameEncoding PipewireCapture::encoding() const {
  if (!stream_)
    return FrameEncoding::bgr;
  std::lock_guard guard(stream_->mutex);
  return stream_->agreed.layout == Layout::mjpg ? FrameEncoding::mjpg : FrameEncoding::bgr;
}

// Counts only buffers that frame_bytes() refused. Older buffers skipped in on_process() and frames
// overwritten in `landing` are not included.
long long PipewireCapture::dropped() const {
  if (!stream_)
    return 0;
  std::lock_guard guard(stream_->mutex);
  return stream_->dropped;
}
