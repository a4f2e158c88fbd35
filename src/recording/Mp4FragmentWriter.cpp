#include "recording/Mp4FragmentWriter.h"

#include "recording/Mp4Remuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

constexpr int mp4v_tag = MKTAG('m', 'p', '4', 'v');

// SIMD code may read a little past a picture's last row.
constexpr int picture_padding = 64;

} // namespace

Mp4FragmentWriter::Mp4FragmentWriter(EncodeTimer encode_timer, EncodeTimer fragment_timer)
    : encode_timer_(std::move(encode_timer)), fragment_timer_(std::move(fragment_timer)) {}

Mp4FragmentWriter::~Mp4FragmentWriter() { release(); }

FrameWriter::OpenResult Mp4FragmentWriter::open(const std::string &path, int fourcc,
                                                double frames_per_s, cv::Size size) {
  if (opened_ || fourcc != mp4v_tag || size.width <= 0 || size.height <= 0 || !(frames_per_s > 0))
    return OpenResult::failed;
  if (!start_encoder(fourcc, frames_per_s, size)) {
    free_codec_and_muxer();
    return OpenResult::failed;
  }
  switch (file_.create(path)) {
  case DurableFile::Creation::created:
    break;
  case DurableFile::Creation::name_taken:
    free_codec_and_muxer();
    return OpenResult::name_taken;
  case DurableFile::Creation::failed:
    free_codec_and_muxer();
    return OpenResult::failed;
  }
  // The new name itself must survive a power cut, or every fragment made
  // durable later would be lost with it.
  if (!DurableFile::sync_folder(DurableFile::folder_of(path)) || !start_muxer()) {
    free_codec_and_muxer();
    file_.remove();
    return OpenResult::failed;
  }
  opened_ = true;
  {
    std::lock_guard lock(failure_mutex_);
    failure_ = {};
  }
  failed_ = false;
  return OpenResult::opened;
}

bool Mp4FragmentWriter::start_encoder(int fourcc, double frames_per_s, cv::Size size) {
  const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr)
    return false;
  codec_.reset(avcodec_alloc_context3(codec));
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  size_ = size;
  converter_.emplace(size);
  pictures_.reset(av_buffer_pool_init(converter_->picture_bytes() + picture_padding, nullptr));
  if (!codec_ || !frame_ || !packet_ || !pictures_)
    return false;

  AVCodecContext &c = *codec_;
  c.codec_tag = static_cast<unsigned>(fourcc);
  // MPEG-4 Part 2 takes odd sizes: every pixel of the camera is kept.
  c.width = size.width;
  c.height = size.height;
  c.pix_fmt = AV_PIX_FMT_YUV420P;
  c.framerate = av_d2q(frames_per_s, 1'000'000);
  c.time_base = av_inv_q(c.framerate);
  // A keyframe starts every fragment, so each one decodes on its own.
  c.gop_size = frames_per_fragment;
  c.max_b_frames = 0;
  // The rate settings of OpenCV's FFmpeg back end for this codec, so files
  // keep their quality and size: a bit rate of twice the pixel rate as
  // target and tolerance, and no quantiser below 3.
  const double pixel_rate = std::min(frames_per_s * size.area(), double(INT_MAX) / 2);
  const auto bit_rate = static_cast<std::int64_t>(std::min(2 * pixel_rate, double(INT_MAX)));
  c.bit_rate = bit_rate;
  c.bit_rate_tolerance = static_cast<int>(bit_rate);
  c.qmin = 3;
  c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // MP4 keeps the stream headers in its index
  c.thread_type = FF_THREAD_SLICE;
  c.thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u,
                                               static_cast<unsigned>(max_slice_threads)));
  return avcodec_open2(&c, codec, nullptr) >= 0;
}

bool Mp4FragmentWriter::start_muxer() {
  io_ = std::make_unique<FileIoContext>(file_, FileIoContext::Direction::write);
  AVFormatContext *context = nullptr;
  if (io_->get() == nullptr ||
      avformat_alloc_output_context2(&context, nullptr, "mp4", nullptr) < 0)
    return false;
  muxer_.reset(context);
  context->pb = io_->get();
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  stream_ = avformat_new_stream(context, nullptr);
  if (stream_ == nullptr || avcodec_parameters_from_context(stream_->codecpar, codec_.get()) < 0)
    return false;
  stream_->time_base = codec_->time_base;
  stream_->avg_frame_rate = codec_->framerate;
  av_dict_set(&context->metadata, "creation_time",
              utc_timestamp(std::chrono::system_clock::now()).c_str(), 0);

  // Fragments are cut by hand, exactly after every frames_per_fragment
  // packets; the index at the front stays empty and each fragment carries
  // its own. The trailer's random-access table is left out: a clean finish
  // rewrites the file anyway.
  AVDictionary *options = nullptr;
  av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof+skip_trailer", 0);
  const int result = avformat_write_header(context, &options);
  av_dict_free(&options);
  if (result < 0 || !io_->flush() || !file_.sync_data())
    return false;
  complete_end_ = io_->position();
  return true;
}

void Mp4FragmentWriter::write(const cv::Mat &frame, int copies) {
  if (!opened_ || failed_ || copies <= 0 || frame.empty() || frame.type() != CV_8UC3)
    return;
  const auto start = Clock::now();
  if (!convert(frame)) {
    fail(AVERROR(ENOMEM));
    return;
  }
  encode(1);
  if (encode_timer_)
    encode_timer_(ms_since(start));
  repeat_last(copies - 1);
}

void Mp4FragmentWriter::repeat_last(int copies) {
  // The encoder is handed the same picture again; only a picture that has
  // come from write() can be repeated.
  for (int i = 0; i < copies && has_picture_ && !failed_; ++i) {
    const auto start = Clock::now();
    encode(1);
    if (encode_timer_)
      encode_timer_(ms_since(start));
  }
}

bool Mp4FragmentWriter::convert(const cv::Mat &frame) {
  AVBufferRef *buffer = av_buffer_pool_get(pictures_.get());
  if (buffer == nullptr)
    return false;
  AVFrame &picture = *frame_;
  av_frame_unref(&picture);
  picture.buf[0] = buffer;
  picture.format = AV_PIX_FMT_YUV420P;
  picture.width = size_.width;
  picture.height = size_.height;
  const cv::Size padded = converter_->padded_size();
  const int luma_bytes = padded.area();
  picture.data[0] = buffer->data;
  picture.data[1] = buffer->data + luma_bytes;
  picture.data[2] = buffer->data + luma_bytes + luma_bytes / 4;
  picture.linesize[0] = padded.width;
  picture.linesize[1] = padded.width / 2;
  picture.linesize[2] = padded.width / 2;
  converter_->convert(frame, buffer->data);
  has_picture_ = true;
  return true;
}

void Mp4FragmentWriter::encode(int copies) {
  for (int i = 0; i < copies && !failed_; ++i) {
    frame_->pts = frames_;
    frame_->pkt_duration = 1;
    // The first frame is a fragment of its own, so the second starts on a
    // keyframe too; from there one every frames_per_keyframe, whatever the
    // encoder's own scene-change decisions.
    const bool keyframe = frames_ == 0 || (frames_ - 1) % frames_per_keyframe == 0;
    frame_->pict_type = keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    ++frames_;
    send(frame_.get());
  }
}

void Mp4FragmentWriter::send(const AVFrame *frame) {
  if (avcodec_send_frame(codec_.get(), frame) < 0)
    return; // a picture the encoder refuses is lost alone
  for (;;) {
    const int received = avcodec_receive_packet(codec_.get(), packet_.get());
    if (received < 0)
      return; // EAGAIN: wants more input; EOF: drained
    if (packet_->duration == 0)
      packet_->duration = 1;
    av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    const int written = av_write_frame(muxer_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (written < 0 || io_->error() != 0) {
      fail(io_->error() != 0 ? io_->error() : written);
      return;
    }
    ++packets_;
    // The first frame goes to the file at once: a crash in the first
    // second still leaves a file that plays.
    if (++packets_in_fragment_ == frames_per_fragment || packets_ == 1)
      end_fragment();
    if (failed_)
      return;
  }
}

void Mp4FragmentWriter::end_fragment() {
  const auto start = Clock::now();
  packets_in_fragment_ = 0;
  // The muxer holds the fragment in memory until it is cut, then writes it
  // right after the last one; FFmpeg's file output keeps it in its buffer
  // until the flush, and it is on the disk only after fdatasync. The
  // fragment goes out hidden and is shown only once all of it is durable,
  // so that at every instant the file ends in complete fragments, plus at
  // most one that readers skip.
  io_->hide_box_at(complete_end_);
  const int flushed = av_write_frame(muxer_.get(), nullptr);
  if (flushed < 0 || !io_->flush()) {
    fail(io_->error() != 0 ? io_->error() : flushed);
    return;
  }
  if (!file_.sync_data()) {
    fail(file_error());
    return;
  }
  if (!io_->reveal_box()) {
    fail(io_error());
    return;
  }
  // From here on readers see the fragment: it is never cut again, whatever
  // fails next.
  complete_end_ = io_->position();
  ++complete_fragments_;
  // Shown only after all of it is durable, and durable itself before the
  // next fragment starts. A name that no longer leads to the file (removed,
  // alone or with its folder) is a failure too: nothing written would be
  // found. A file moved elsewhere is followed.
  if (!file_.sync_data()) {
    mark_failed(file_error());
    return;
  }
  if (!file_.locate()) {
    const bool folder_gone = !std::filesystem::is_directory(DurableFile::folder_of(file_.path()));
    mark_failed(folder_gone ? folder_removed_error : file_error());
    return;
  }
  if (fragment_timer_)
    fragment_timer_(ms_since(start));
}

int Mp4FragmentWriter::file_error() const {
  const int code = file_.last_error();
  return AVERROR(code != 0 ? code : EIO);
}

int Mp4FragmentWriter::io_error() const {
  return io_ && io_->error() != 0 ? io_->error() : file_error();
}

void Mp4FragmentWriter::mark_failed(int error_code) {
  {
    std::lock_guard lock(failure_mutex_);
    if (failed_)
      return;
    failure_ = {file_.path(), cause_in_words(error_code)};
  }
  failed_ = true;
}

WriteFailure Mp4FragmentWriter::failure() const {
  std::lock_guard lock(failure_mutex_);
  return failure_;
}

void Mp4FragmentWriter::fail(int error_code) {
  if (failed_)
    return;
  // Part of the fragment in hand may have reached the file; a torn box at
  // the end would make players stumble, so the file is cut back to where
  // its last complete fragment ends. The path is looked up first, so the
  // line names the file where the user finds it.
  file_.locate();
  mark_failed(error_code);
  file_.truncate(complete_end_);
  file_.sync_data();
}

bool Mp4FragmentWriter::finish() {
  send(nullptr); // drain the encoder
  if (!failed_ && packets_in_fragment_ > 0)
    end_fragment();
  // The trailer can report success after a failed write: the context decides.
  if (!failed_ && (av_write_trailer(muxer_.get()) < 0 || !io_->flush()))
    fail(io_error());
  if (!failed_ && !file_.sync_data())
    fail(file_error());
  return !failed_;
}

void Mp4FragmentWriter::release() {
  if (!opened_)
    return;
  opened_ = false;
  const bool finished = has_picture_ && !failed_ && finish();
  free_codec_and_muxer();
  if (!has_picture_ || complete_fragments_ == 0) {
    file_.remove(); // no frame, or none that made it: no file
  } else if (finished) {
    // The fragmented file is complete and durable as it is; if the regular
    // copy can't be made (no room, say), it stays.
    Mp4Remuxer remuxer(file_);
    if (remuxer.replace_source({packets_, size_.width, size_.height}) ==
        Mp4Remuxer::Outcome::replaced_not_durable)
      mark_failed(remuxer.error());
    file_.close();
  } else {
    file_.close();
  }
  frames_ = packets_ = complete_fragments_ = 0;
  packets_in_fragment_ = 0;
  complete_end_ = 0;
  has_picture_ = false;
}

void Mp4FragmentWriter::free_codec_and_muxer() {
  // The muxer goes before the I/O context it writes through.
  muxer_.reset();
  stream_ = nullptr;
  io_.reset();
  codec_.reset();
  frame_.reset();
  packet_.reset();
  pictures_.reset();
}
