// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/Mp4FragmentWriter.h"

#include "recording/FfmpegCompat.h"
#include "recording/FfmpegObjects.h"
#include "recording/Mp4Remuxer.h"
#include "recording/RecordingTrace.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr int mp4v_tag = MKTAG('m', 'p', '4', 'v');

// SIMD code may read a little past a picture's last row.
constexpr int picture_padding = 64;

} // namespace

Mp4FragmentWriter::Mp4FragmentWriter(EncodeTimer encode_timer, EncodeTimer fragment_timer,
                                     int frames_per_keyframe)
    : encode_timer_(std::move(encode_timer)), fragment_timer_(std::move(fragment_timer)),
      frames_per_keyframe_(std::max(frames_per_keyframe, 1)) {}

Mp4FragmentWriter::Mp4FragmentWriter(Syncing syncing, EncodeTimer encode_timer)
    : encode_timer_(std::move(encode_timer)), frames_per_keyframe_(default_frames_per_keyframe),
      syncing_(syncing) {}

Mp4FragmentWriter::~Mp4FragmentWriter() { finish(); }

FileEncoder::OpenResult Mp4FragmentWriter::create(const std::string &path, int fourcc,
                                                  double frames_per_s, cv::Size size) {
  if (opened_ || fourcc != mp4v_tag || size.width <= 0 || size.height <= 0 || !(frames_per_s > 0))
    return OpenResult::failed;
  switch (file_.create(path)) {
  case DurableFile::Creation::created:
    break;
  case DurableFile::Creation::name_taken:
    qCDebug(recording_trace, "%s: name taken, trying the next", path.c_str());
    return OpenResult::name_taken;
  case DurableFile::Creation::failed:
    // Why, in the words a write failure would use; a folder that went
    // missing since it was made reads as such, not as a removed file.
    if (const int error = file_.last_error(); error != 0) {
      failure().record(
          {path, cause_in_words(error == ENOENT ? folder_removed_error : AVERROR(error))});
      qCInfo(recording_trace, "%s: not created (%s)", path.c_str(), failure().get().cause.c_str());
    }
    return OpenResult::failed;
  }
  fourcc_ = fourcc;
  frames_per_s_ = frames_per_s;
  {
    std::lock_guard lock(live_mutex_);
    frames_ended_ = false;
  }
  size_ = size;
  opened_ = true;
  failure().clear();
  qCInfo(recording_trace, "%s: created", path.c_str());
  return OpenResult::opened;
}

bool Mp4FragmentWriter::start() {
  if (!opened_ || failed())
    return false;
  // No sync here: the first fragment's makes the header and the file's
  // name durable before anything is shown (FragmentDurability).
  int error = 0;
  if (!start_encoder())
    error = AVERROR(ENOMEM);
  else if (!start_muxer())
    error = io_error();
  if (error == 0) {
    qCInfo(recording_trace, "%s: started, %dx%d at %g fps", path().c_str(), size_.width,
           size_.height, frames_per_s_);
    return true;
  }
  mark_failed(error);
  free_codec_and_muxer();
  frames_ended();
  file_.remove();
  opened_ = false;
  return false;
}

bool Mp4FragmentWriter::start_encoder() {
  codec_ = open_mpeg4_encoder(fourcc_, frames_per_s_, size_, frames_per_keyframe_);
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  converter_.emplace(size_);
  pictures_.reset(av_buffer_pool_init(converter_->picture_bytes() + picture_padding, nullptr));
  if (!codec_ || !frame_ || !packet_ || !pictures_)
    return false;
  std::lock_guard lock(live_mutex_);
  if (!frames_ended_)
    live_.begin(codec_->bit_rate / 8);
  return true;
}

bool Mp4FragmentWriter::start_muxer() {
  io_ = std::make_unique<FileIoContext>(file_, FileIoContext::Direction::write);
  if (io_->get() == nullptr)
    return false;
  io_->filter_writes([this](std::int64_t position, std::span<const unsigned char> bytes,
                            std::vector<unsigned char> &changed) {
    return durability_.hide_in(position, bytes, changed);
  });
  // The header goes to the file in one write: a crash leaves the file
  // empty or with its whole header, never a torn one.
  io_->gather_writes();
  muxer_ = open_fragmented_mp4_muxer(io_->get(), *codec_, stream_);
  if (!muxer_ || !io_->write_gathered())
    return false;
  if (!durability_.start(io_->position(), syncing_)) {
    errno = EAGAIN;
    return false;
  }
  return true;
}

void Mp4FragmentWriter::write(const cv::Mat &frame, int copies) {
  if (opened_)
    showing_failed(); // found by the syncing since the last fragment
  if (!opened_ || failed() || copies <= 0 || frame.empty() || frame.type() != CV_8UC3)
    return;
  const auto start = Clock::now();
  if (!convert(frame)) {
    fail(AVERROR(ENOMEM));
    return;
  }
  encode(1);
  if (encode_timer_)
    encode_timer_(ms_since(start));
  repeat(copies - 1);
}

void Mp4FragmentWriter::repeat(int copies) {
  // The encoder is handed the same picture again; only a picture that has
  // come from write() can be repeated.
  for (int i = 0; i < copies && has_picture_ && !failed(); ++i) {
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
  for (int i = 0; i < copies && !failed(); ++i) {
    frame_->pts = frames_;
    ffmpeg_compat::set_frame_duration(*frame_, 1);
    // The first frame is a fragment of its own, so the second starts on a
    // keyframe too; from there one every frames_per_keyframe, whatever the
    // encoder's own scene-change decisions.
    const bool keyframe = frames_ == 0 || (frames_ - 1) % frames_per_keyframe_ == 0;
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
    if (failed())
      return;
  }
}

void Mp4FragmentWriter::end_fragment() {
  const auto start = Clock::now();
  packets_in_fragment_ = 0;
  if (showing_failed())
    return;
  // The muxer holds the fragment in memory until it is cut, then writes it
  // right after the last one; FFmpeg's file output keeps it in its buffer
  // until the flush, and it is on the disk only after fdatasync. The
  // fragment goes out hidden, and is shown once all of it is durable.
  durability_.hide_box_at(io_->position());
  const int flushed = av_write_frame(muxer_.get(), nullptr);
  if (flushed < 0 || !io_->flush()) {
    fail(io_->error() != 0 ? io_->error() : flushed);
    return;
  }
  durability_.hand_over(io_->position());
  if (showing_failed())
    return;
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
  failure().record({file_.path(), cause_in_words(error_code), error_code});
}

bool Mp4FragmentWriter::showing_failed() {
  const int error = durability_.error();
  if (error != 0)
    fail(error); // nothing more for a file that has failed already
  return error != 0;
}

void Mp4FragmentWriter::fail(int error_code) {
  if (failed())
    return;
  durability_.cut_back();
  mark_failed(error_code);
}

bool Mp4FragmentWriter::finish_fragments() {
  send(nullptr); // drain the encoder
  if (!failed() && packets_in_fragment_ > 0)
    end_fragment();
  durability_.stop();
  showing_failed();
  // The trailer can report success after a failed write: the context decides.
  if (!failed() && (av_write_trailer(muxer_.get()) < 0 || !io_->flush()))
    fail(io_error());
  if (!failed() && !file_.sync_data())
    fail(file_error());
  return !failed();
}

void Mp4FragmentWriter::finish() {
  if (!opened_)
    return;
  opened_ = false;
  qCInfo(recording_trace, "%s: finishing, %lld frames", path().c_str(), frames_);
  // It takes no more frames: its last fragment needs no 30 s of room, and
  // another file finishing now must not take it for a running recording.
  frames_ended();
  const bool finished = has_picture_ && !failed() && finish_fragments();
  durability_.stop();
  free_codec_and_muxer();
  if (!has_picture_ || durability_.shown_fragments() == 0) {
    qCInfo(recording_trace, "%s: removed, no frame in it", path().c_str());
    file_.remove(); // no frame, or none that made it: no file
  } else if (failed() && durability_.shown_fragments() < fragments_kept_after_failure) {
    // A start into the little room a cut-back freed fails within its first
    // whole fragment: a frame or two, a scrap nobody wants to find.
    qCInfo(recording_trace, "%s: removed, failed before a whole fragment", path().c_str());
    file_.remove();
  } else if (finished) {
    finish_copy();
  }
  qCInfo(recording_trace, "%s: finished%s", path().c_str(), failed() ? " (failed)" : "");
  file_.close();
  frames_ = packets_ = 0;
  packets_in_fragment_ = 0;
  has_picture_ = false;
}

void Mp4FragmentWriter::frames_ended() {
  std::lock_guard lock(live_mutex_);
  frames_ended_ = true;
  live_.end();
}

void Mp4FragmentWriter::finish_copy() {
  // The fragmented file is complete and durable as it is; where the regular
  // copy can't be made or put in place, it stays.
  Mp4Remuxer remuxer(file_);
  switch (remuxer.replace_source({packets_, size_.width, size_.height})) {
  case Mp4Remuxer::Outcome::replaced:
    qCInfo(recording_trace, "%s: replaced by its regular copy", path().c_str());
    break;
  case Mp4Remuxer::Outcome::kept_source:
    qCInfo(recording_trace, "%s: kept fragmented, no regular copy made", path().c_str());
    break;
  case Mp4Remuxer::Outcome::kept_source_for_room:
    qCInfo(recording_trace,
           "%s: kept fragmented, the copy would take the room of running recordings",
           path().c_str());
    break;
  case Mp4Remuxer::Outcome::source_removed:
    mark_failed(AVERROR(ENOENT));
    break;
  case Mp4Remuxer::Outcome::replaced_not_durable:
    qCInfo(recording_trace, "%s: replaced, but the copy's place is not durable", path().c_str());
    mark_failed(remuxer.error());
    break;
  }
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
