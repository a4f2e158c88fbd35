// SPDX-License-Identifier: GPL-3.0-or-later
// The colour conversion for the encoder, pixel by pixel against the BT.601
// video-range formulas, and the words the user's line gives for a cause.
#include "recording/FileFailure.h"
#include "recording/Yuv420Converter.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ostream>
#include <vector>

namespace {

struct Yuv {
  double y, u, v;
};

// BT.601, video range (Y 16..235, U and V 16..240).
Yuv bt601(double r, double g, double b) {
  return {16 + 0.257 * r + 0.504 * g + 0.098 * b, 128 - 0.148 * r - 0.291 * g + 0.439 * b,
          128 + 0.439 * r - 0.368 * g - 0.071 * b};
}

struct ConvertRow {
  const char *label;
  cv::Size size;
};

void PrintTo(const ConvertRow &row, std::ostream *out) { *out << row.label; }

class Yuv420ConverterTable : public ::testing::TestWithParam<ConvertRow> {};

// Every luma sample is its pixel's; every chroma sample is the average of
// its 2 x 2 block, the last column and row standing in for the missing ones
// of an odd size.
TEST_P(Yuv420ConverterTable, MatchesTheFormulasPixelByPixel) {
  const cv::Size size = GetParam().size;
  cv::Mat frame(size, CV_8UC3);
  cv::RNG random(11);
  random.fill(frame, cv::RNG::UNIFORM, 0, 256);
  Yuv420Converter converter(size);
  const cv::Size padded = converter.padded_size();
  EXPECT_EQ(padded, cv::Size(size.width + size.width % 2, size.height + size.height % 2));
  std::vector<unsigned char> planes(converter.picture_bytes() + 1, 0xAB);
  converter.convert(frame, planes.data());
  EXPECT_EQ(planes.back(), 0xAB) << "wrote past its planes";

  auto pixel = [&](int x, int y) {
    return frame.at<cv::Vec3b>(std::min(y, size.height - 1), std::min(x, size.width - 1));
  };
  const unsigned char *luma = planes.data();
  const unsigned char *u_plane = luma + padded.area();
  const unsigned char *v_plane = u_plane + padded.area() / 4;
  for (int y = 0; y < padded.height; ++y) {
    for (int x = 0; x < padded.width; ++x) {
      const cv::Vec3b bgr = pixel(x, y);
      EXPECT_NEAR(luma[y * padded.width + x], bt601(bgr[2], bgr[1], bgr[0]).y, 1.01)
          << "Y at " << x << "," << y;
    }
  }
  for (int by = 0; by < padded.height / 2; ++by) {
    for (int bx = 0; bx < padded.width / 2; ++bx) {
      double r = 0, g = 0, b = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const cv::Vec3b bgr = pixel(2 * bx + dx, 2 * by + dy);
          b += bgr[0] / 4.0;
          g += bgr[1] / 4.0;
          r += bgr[2] / 4.0;
        }
      }
      const Yuv expected = bt601(r, g, b);
      const int at = by * padded.width / 2 + bx;
      EXPECT_NEAR(u_plane[at], expected.u, 1.51) << "U at block " << bx << "," << by;
      EXPECT_NEAR(v_plane[at], expected.v, 1.51) << "V at block " << bx << "," << by;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Yuv420ConverterTable,
                         ::testing::Values(ConvertRow{"Even", {8, 6}},
                                           ConvertRow{"OddBoth", {7, 5}},
                                           ConvertRow{"OnePixel", {1, 1}}),
                         [](const auto &info) { return std::string(info.param.label); });

// A frame of another size (a camera that changed mode) is scaled to the
// converter's: a flat colour stays that colour.
TEST(Yuv420Converter, FrameOfAnotherSizeIsScaled) {
  Yuv420Converter converter({4, 4});
  std::vector<unsigned char> planes(converter.picture_bytes());
  converter.convert(cv::Mat(9, 13, CV_8UC3, cv::Scalar(30, 160, 220)), planes.data());
  const Yuv expected = bt601(220, 160, 30);
  EXPECT_NEAR(planes[0], expected.y, 1.01);
  EXPECT_NEAR(planes[15], expected.y, 1.01);
  EXPECT_NEAR(planes[16], expected.u, 1.51);
  EXPECT_NEAR(planes[20], expected.v, 1.51);
}

// ---- The cause in the user's line --------------------------------------------------

struct CauseRow {
  const char *label;
  int code;
  const char *words;
};

void PrintTo(const CauseRow &row, std::ostream *out) { *out << row.label; }

class CauseInWords : public ::testing::TestWithParam<CauseRow> {};

TEST_P(CauseInWords, IsPlain) {
  EXPECT_EQ(cause_in_words(GetParam().code), GetParam().words);
  EXPECT_EQ(write_failure_line({"records/record7.mp4", cause_in_words(GetParam().code)}),
            std::string("Error: Could not write video file records/record7.mp4 (") +
                GetParam().words + ")");
}

const std::vector<CauseRow> cause_rows = {
    {"DiskFull", AVERROR(ENOSPC), "disk full"},
    {"Quota", AVERROR(EDQUOT), "disk quota reached"},
    {"FileSizeLimit", AVERROR(EFBIG), "file too large"},
    {"InputOutput", AVERROR(EIO), "I/O error"},
    {"FileRemoved", AVERROR(ENOENT), "file removed"},
    {"FolderRemoved", folder_removed_error, "folder removed"},
    {"ReadOnly", AVERROR(EROFS), "disk read-only"},
    {"NotAllowed", AVERROR(EACCES), "permission denied"},
    {"StickPulled", AVERROR(ENODEV), "disk removed"},
    {"NoMemory", AVERROR(ENOMEM), "out of memory"},
    // Anything else in the system's or FFmpeg's own words.
    {"OtherErrno", AVERROR(ESTALE), "Stale file handle"},
    {"FfmpegOwn", AVERROR_INVALIDDATA, "Invalid data found when processing input"},
};

INSTANTIATE_TEST_SUITE_P(Codes, CauseInWords, ::testing::ValuesIn(cause_rows),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(CauseInWords, LineWithoutACauseHasNoParentheses) {
  EXPECT_EQ(write_failure_line({"records/record1.mp4", ""}),
            "Error: Could not write video file records/record1.mp4");
}

} // namespace
