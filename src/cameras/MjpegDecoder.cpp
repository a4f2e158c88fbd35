// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/MjpegDecoder.h"

// jpeglib.h needs size_t and FILE declared first.
#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

namespace {

const JOCTET end_marker[2] = {0xff, JPEG_EOI};

} // namespace

// libjpeg reports through its error manager: warnings through emit_message,
// fatal errors through error_exit, which must not return. Both are replaced:
// nothing is printed, the first problem is kept as the outcome, and anything
// that spoils the picture ends the decode at once by a jump back into
// decode() (libjpeg's documented way out; no C++ object lives in the frames
// it skips).
//
// The bytes come through a source of our own that gives data ending without
// its end marker one, silently, and notes it. A frame whose data stops inside
// the picture then meets that marker before its last row: cut short. One
// that lacks only the marker decodes whole; OpenCV 4.6 itself cuts up to 3
// bytes off some frames (it keeps the previous frame's length when the new
// one rounds up to the same multiple of 4).
struct MjpegDecoder::State {
  jpeg_decompress_struct decompressor{};
  jpeg_error_mgr errors{};
  jpeg_source_mgr source{};
  std::jmp_buf jump{};
  JpegOutcome outcome = JpegOutcome::whole;
  bool header_done = false; // the picture's size and tables are known
  bool rows_done = false;   // every row is out; only the end marker is left
  bool ran_out = false;     // the data ended and an end marker was given

  static State &of(j_common_ptr info) { return *static_cast<State *>(info->client_data); }
  static State &of(j_decompress_ptr info) { return of(reinterpret_cast<j_common_ptr>(info)); }

  [[noreturn]] static void fail(j_common_ptr info) {
    State &state = of(info);
    if (state.outcome == JpegOutcome::whole)
      state.outcome = state.header_done ? JpegOutcome::corrupt : JpegOutcome::not_a_picture;
    std::longjmp(state.jump, 1);
  }

  static void message(j_common_ptr info, int level) {
    if (level >= 0)
      return; // trace output, off unless asked for
    State &state = of(info);
    if (info->err->msg_code == JWRN_EXTRANEOUS_DATA && state.rows_done) {
      // Stray bytes after the last row: the picture is complete.
      state.outcome = JpegOutcome::stray_bytes;
      return;
    }
    if (!state.header_done)
      state.outcome = JpegOutcome::not_a_picture;
    else
      state.outcome = state.ran_out ? JpegOutcome::cut_short : JpegOutcome::corrupt;
    std::longjmp(state.jump, 1);
  }

  static void start(j_decompress_ptr) {}
  static void finish(j_decompress_ptr) {}
  static boolean refill(j_decompress_ptr info) {
    of(info).ran_out = true;
    info->src->next_input_byte = end_marker;
    info->src->bytes_in_buffer = sizeof end_marker;
    return TRUE;
  }
  static void skip(j_decompress_ptr info, long count) {
    if (count <= 0)
      return;
    if (static_cast<std::size_t>(count) > info->src->bytes_in_buffer) {
      refill(info);
      return;
    }
    info->src->next_input_byte += count;
    info->src->bytes_in_buffer -= static_cast<std::size_t>(count);
  }
};

MjpegDecoder::MjpegDecoder() : state_(std::make_unique<State>()) {
  jpeg_decompress_struct &info = state_->decompressor;
  info.err = jpeg_std_error(&state_->errors);
  state_->errors.error_exit = &State::fail;
  state_->errors.emit_message = &State::message;
  jpeg_create_decompress(&info);
  info.client_data = state_.get();
  jpeg_source_mgr &source = state_->source;
  source.init_source = &State::start;
  source.fill_input_buffer = &State::refill;
  source.skip_input_data = &State::skip;
  source.resync_to_restart = &jpeg_resync_to_restart;
  source.term_source = &State::finish;
  info.src = &source;
}

MjpegDecoder::~MjpegDecoder() { jpeg_destroy_decompress(&state_->decompressor); }

JpegOutcome MjpegDecoder::decode(const unsigned char *data, std::size_t size, cv::Size expected,
                                 cv::Mat &bgr) {
  if (size == 0)
    return JpegOutcome::empty;
  State &state = *state_;
  jpeg_decompress_struct &info = state.decompressor;
  // A decode left half done (by an exception from bgr.create) starts over.
  jpeg_abort_decompress(&info);
  state.outcome = JpegOutcome::whole;
  state.header_done = false;
  state.rows_done = false;
  state.ran_out = false;
  state.source.next_input_byte = data;
  state.source.bytes_in_buffer = size;
  if (setjmp(state.jump) != 0) {
    jpeg_abort_decompress(&info);
    return state.outcome;
  }
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_abort_decompress(&info);
    return JpegOutcome::not_a_picture;
  }
  state.header_done = true;
  // Checked before jpeg_start_decompress, which allocates by the header's
  // size (a whole picture's worth for a progressive one), and before bgr.
  if (info.image_width > static_cast<JDIMENSION>(max_side) ||
      info.image_height > static_cast<JDIMENSION>(max_side)) {
    jpeg_abort_decompress(&info);
    return JpegOutcome::not_a_picture;
  }
  if (!expected.empty() && (info.image_width != static_cast<JDIMENSION>(expected.width) ||
                            info.image_height != static_cast<JDIMENSION>(expected.height))) {
    jpeg_abort_decompress(&info);
    return JpegOutcome::wrong_size;
  }
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  const int width = static_cast<int>(info.output_width);
  const int height = static_cast<int>(info.output_height);
  if (width > max_side || height > max_side || info.output_components != 3) {
    jpeg_abort_decompress(&info);
    return JpegOutcome::not_a_picture;
  }
  bgr.create(height, width, CV_8UC3);
  JSAMPROW rows[16];
  while (info.output_scanline < info.output_height) {
    const int first = static_cast<int>(info.output_scanline);
    const int count = std::min<int>(16, height - first);
    for (int i = 0; i < count; ++i)
      rows[i] = bgr.ptr<JSAMPLE>(first + i);
    jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(count));
  }
  state.rows_done = true;
  jpeg_finish_decompress(&info);
  if (state.outcome == JpegOutcome::whole && state.ran_out)
    return JpegOutcome::no_end_marker;
  return state.outcome;
}
