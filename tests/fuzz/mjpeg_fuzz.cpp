// SPDX-License-Identifier: GPL-3.0-or-later
// A camera's MJPG frame, any bytes at all, decoded at a negotiated size of
// 320 x 240: whatever the header claims, nothing is printed, nothing else
// is allocated for it, and a picture that comes out is the negotiated size.
#include "cameras/MjpegDecoder.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static MjpegDecoder decoder; // kept between frames, as a feed keeps it
  static cv::Mat bgr;
  const cv::Size negotiated(320, 240);
  const JpegOutcome outcome = decoder.decode(data, size, negotiated, bgr);
  if (holds_picture(outcome) && (bgr.size() != negotiated || bgr.type() != CV_8UC3))
    std::abort();
  return 0;
}
