// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <memory>

// What became of one MJPG frame.
enum class JpegOutcome {
  whole,         // every row decoded, nothing amiss
  stray_bytes,   // junk before the end marker after a complete picture: harmless
  no_end_marker, // every row came, only the end marker is missing: harmless
  cut_short,     // the data ends before the picture does (a lost USB transfer)
  corrupt,       // damaged data or markers: rows would come out wrong
  empty,         // no bytes at all (bytesused 0)
  not_a_picture, // no JPEG header that describes a picture
  wrong_size     // a picture of another size than the camera's (after a mode change, say)
};

// Whether a frame with this outcome holds the whole picture.
constexpr bool holds_picture(JpegOutcome outcome) {
  return outcome == JpegOutcome::whole || outcome == JpegOutcome::stray_bytes ||
         outcome == JpegOutcome::no_end_marker;
}

// Decodes camera MJPG frames to BGR with libjpeg(-turbo), every problem
// returned as a value: the library's own warnings ("Corrupt JPEG data: ...")
// would go to standard error, and a frame cut short would come out as a
// picture with its missing rows filled in (stripes). A decoder is used by one
// thread at a time; it keeps its decompressor between frames.
class MjpegDecoder {
public:
  // Larger frames are taken for a damaged header rather than allocated.
  static constexpr int max_side = 8192;

  MjpegDecoder();
  ~MjpegDecoder();
  MjpegDecoder(const MjpegDecoder &) = delete;
  MjpegDecoder &operator=(const MjpegDecoder &) = delete;

  // Decodes `size` bytes into `bgr` (reused when the size is unchanged).
  // Unless the outcome holds the picture, `bgr` holds nothing usable. The
  // header's size is checked before anything of that size is allocated: a
  // side over max_side is not_a_picture, and a picture of any other size
  // than `expected` (the size the camera agreed to send) is wrong_size. An
  // empty `expected` (a camera that did not say) leaves max_side alone.
  JpegOutcome decode(const unsigned char *data, std::size_t size, cv::Size expected, cv::Mat &bgr);

private:
  struct State;
  std::unique_ptr<State> state_;
};
