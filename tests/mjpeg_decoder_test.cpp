// SPDX-License-Identifier: GPL-3.0-or-later
// Camera MJPG frames as cheap webcams and busy USB hubs deliver them, through
// the decoder: which keep their picture, which are broken, and that nothing
// reaches standard error either way.
#include "app/StderrCapture.h"
#include "cameras/MjpegDecoder.h"
#include "support/TestJpegs.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <functional>
#include <ostream>
#include <string>

namespace {

const cv::Size size{320, 240};

const char *name(JpegOutcome outcome) {
  switch (outcome) {
  case JpegOutcome::whole:
    return "whole";
  case JpegOutcome::stray_bytes:
    return "stray_bytes";
  case JpegOutcome::no_end_marker:
    return "no_end_marker";
  case JpegOutcome::cut_short:
    return "cut_short";
  case JpegOutcome::corrupt:
    return "corrupt";
  case JpegOutcome::empty:
    return "empty";
  case JpegOutcome::not_a_picture:
    return "not_a_picture";
  case JpegOutcome::wrong_size:
    return "wrong_size";
  }
  return "?";
}

const Bytes &good_jpeg() {
  static const Bytes jpeg = jpeg_of(checker_picture(size, {40, 50, 200}));
  return jpeg;
}

// The entropy data ends where the end marker begins.
Bytes with_marker_inside(const Bytes &jpeg, double at) {
  Bytes out = jpeg;
  const auto where = static_cast<std::ptrdiff_t>(static_cast<double>(jpeg.size()) * at);
  out.insert(out.begin() + where, {0xff, 0xd9});
  return out;
}

// The good picture with a header that claims another size.
std::function<Bytes()> good_jpeg_claiming(cv::Size claimed) {
  return [claimed] { return with_claimed_size(good_jpeg(), claimed); };
}
// A whole picture of another size than the camera's.
std::function<Bytes()> checker_jpeg_of_size(cv::Size other) {
  return [other] { return jpeg_of(checker_picture(other, {40, 50, 200})); };
}

struct DecodeRow {
  const char *label;
  std::function<Bytes()> frame;
  JpegOutcome expected;
  // A few stray bytes may be taken into the last row's bit buffer and go
  // unnoticed: then only that the picture is kept is certain.
  bool only_kept_or_not = false;
  // The size the camera agreed to send; empty for one that did not say.
  cv::Size negotiated = size;
};
void PrintTo(const DecodeRow &row, std::ostream *out) { *out << row.label; }

const DecodeRow decode_rows[] = {
    {"good", [] { return good_jpeg(); }, JpegOutcome::whole},
    {"two_stray_bytes_before_the_end_marker", [] { return with_stray_bytes(good_jpeg(), 2); },
     JpegOutcome::stray_bytes, true},
    {"one_stray_byte_before_the_end_marker", [] { return with_stray_bytes(good_jpeg(), 1); },
     JpegOutcome::stray_bytes, true},
    {"many_stray_bytes_before_the_end_marker", [] { return with_stray_bytes(good_jpeg(), 16); },
     JpegOutcome::stray_bytes},
    {"cut_in_the_header", [] { return cut_at(good_jpeg(), 0.02); }, JpegOutcome::not_a_picture},
    {"cut_at_a_fifth", [] { return cut_at(good_jpeg(), 0.2); }, JpegOutcome::cut_short},
    {"cut_at_half", [] { return cut_at(good_jpeg(), 0.5); }, JpegOutcome::cut_short},
    {"cut_at_nine_tenths", [] { return cut_at(good_jpeg(), 0.9); }, JpegOutcome::cut_short},
    // As OpenCV 4.6 hands over some frames: a few bytes short.
    {"only_the_end_marker_missing",
     [] { return Bytes(good_jpeg().begin(), good_jpeg().end() - 2); }, JpegOutcome::no_end_marker},
    {"half_the_end_marker_missing",
     [] { return Bytes(good_jpeg().begin(), good_jpeg().end() - 1); }, JpegOutcome::no_end_marker},
    {"stray_bytes_and_no_end_marker",
     [] {
       const Bytes stray = with_stray_bytes(good_jpeg(), 16);
       return Bytes(stray.begin(), stray.end() - 2);
     },
     JpegOutcome::stray_bytes, true},
    {"cut_three_bytes_short", [] { return Bytes(good_jpeg().begin(), good_jpeg().end() - 3); },
     JpegOutcome::cut_short},
    {"end_marker_in_the_middle", [] { return with_marker_inside(good_jpeg(), 0.5); },
     JpegOutcome::corrupt},
    {"empty_buffer", [] { return Bytes{}; }, JpegOutcome::empty},
    {"garbage", [] { return Bytes(4000, 0x37); }, JpegOutcome::not_a_picture},
    {"start_marker_then_garbage",
     [] {
       Bytes out{0xff, 0xd8};
       out.insert(out.end(), 4000, 0x37);
       return out;
     },
     JpegOutcome::not_a_picture},
    // Hostile or stale headers: dropped before anything of their size is
    // allocated.
    {"header_claims_65520_square", good_jpeg_claiming({65520, 65520}), JpegOutcome::not_a_picture},
    {"header_claims_65520_square_camera_did_not_say", good_jpeg_claiming({65520, 65520}),
     JpegOutcome::not_a_picture, false, cv::Size()},
    {"header_claims_a_side_just_over_the_limit_camera_did_not_say",
     good_jpeg_claiming({MjpegDecoder::max_side + 8, 240}), JpegOutcome::not_a_picture, false,
     cv::Size()},
    {"header_claims_twice_the_size", good_jpeg_claiming({640, 480}), JpegOutcome::wrong_size},
    {"half_size_picture", checker_jpeg_of_size({160, 120}), JpegOutcome::wrong_size},
    // One side alone differs: still another size.
    {"only_the_width_differs", checker_jpeg_of_size({size.width / 2, size.height}),
     JpegOutcome::wrong_size},
    {"only_the_height_differs", checker_jpeg_of_size({size.width, size.height / 2}),
     JpegOutcome::wrong_size},
    {"header_claims_another_width_alone", good_jpeg_claiming({size.width + 16, size.height}),
     JpegOutcome::wrong_size},
    {"header_claims_another_height_alone", good_jpeg_claiming({size.width, size.height + 16}),
     JpegOutcome::wrong_size},
    {"picture_of_the_size_when_the_camera_did_not_say", [] { return good_jpeg(); },
     JpegOutcome::whole, false, cv::Size()},
};

class DecodeTable : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(DecodeTable, OutcomeAsAValueAndNothingPrinted) {
  const Bytes frame = GetParam().frame();
  MjpegDecoder decoder;
  cv::Mat bgr;
  StderrCapture stderr_capture;
  const JpegOutcome outcome =
      decoder.decode(frame.data(), frame.size(), GetParam().negotiated, bgr);
  const std::string printed = stderr_capture.finish();
  if (GetParam().only_kept_or_not)
    EXPECT_EQ(holds_picture(outcome), holds_picture(GetParam().expected)) << name(outcome);
  else
    EXPECT_STREQ(name(outcome), name(GetParam().expected));
  EXPECT_EQ(printed, "");
  if (holds_picture(GetParam().expected)) {
    // The very pixels OpenCV's own decode gives (the same library).
    const cv::Mat reference = cv::imdecode(good_jpeg(), cv::IMREAD_COLOR);
    EXPECT_EQ(bgr.type(), CV_8UC3);
    EXPECT_EQ(largest_difference(bgr, reference), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, DecodeTable, ::testing::ValuesIn(decode_rows),
                         [](const auto &info) { return std::string(info.param.label); });

// One decoder, frames one after another as a camera sends them: a broken
// frame leaves nothing behind that spoils the next, and the picture's buffer
// is the same throughout.
TEST(MjpegDecoder, BrokenFramesBetweenGoodOnesReuseOneBuffer) {
  MjpegDecoder decoder;
  cv::Mat bgr;
  ASSERT_EQ(decoder.decode(good_jpeg().data(), good_jpeg().size(), size, bgr), JpegOutcome::whole);
  const unsigned char *pixels = bgr.data;
  const cv::Mat reference = bgr.clone();
  const Bytes broken[] = {cut_at(good_jpeg(), 0.3), Bytes(100, 0),
                          with_marker_inside(good_jpeg(), 0.4), with_stray_bytes(good_jpeg(), 16)};
  for (const Bytes &frame : broken) {
    decoder.decode(frame.data(), frame.size(), size, bgr);
    ASSERT_EQ(decoder.decode(good_jpeg().data(), good_jpeg().size(), size, bgr),
              JpegOutcome::whole);
    EXPECT_EQ(largest_difference(bgr, reference), 0);
    EXPECT_EQ(bgr.data, pixels);
  }
}

// A stream of frames whose headers claim another size, a huge one or half
// the camera's, allocates nothing of their size: the picture's buffer stays
// the one the camera's size made, and the next good frame decodes into it.
TEST(MjpegDecoder, FramesOfAnotherSizeAllocateNothing) {
  MjpegDecoder decoder;
  cv::Mat bgr;
  ASSERT_EQ(decoder.decode(good_jpeg().data(), good_jpeg().size(), size, bgr), JpegOutcome::whole);
  const unsigned char *pixels = bgr.data;
  const Bytes hostile[] = {with_claimed_size(good_jpeg(), {65520, 65520}),
                           with_claimed_size(good_jpeg(), {8000, 8000}),
                           jpeg_of(checker_picture({160, 120}, {40, 50, 200}))};
  for (int round = 0; round < 200; ++round) {
    for (const Bytes &frame : hostile) {
      EXPECT_FALSE(holds_picture(decoder.decode(frame.data(), frame.size(), size, bgr)));
      ASSERT_EQ(bgr.data, pixels);
      ASSERT_EQ(bgr.size(), size);
    }
  }
  EXPECT_EQ(decoder.decode(good_jpeg().data(), good_jpeg().size(), size, bgr), JpegOutcome::whole);
}

// The reason a cut frame must be dropped: decoded regardless, its lost rows
// come out as a picture that is not the camera's.
TEST(MjpegDecoder, ACutFrameDecodedRegardlessIsNotThePicture) {
  const cv::Mat reference = cv::imdecode(good_jpeg(), cv::IMREAD_COLOR);
  StderrCapture quiet; // OpenCV's decode prints libjpeg's warning
  const cv::Mat striped = cv::imdecode(cut_at(good_jpeg(), 0.5), cv::IMREAD_COLOR);
  quiet.finish();
  ASSERT_FALSE(striped.empty());
  EXPECT_GT(largest_difference(striped, reference), 100);
}

} // namespace
