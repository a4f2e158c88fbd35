// SPDX-License-Identifier: GPL-3.0-or-later
#include "devsupport/CvFrameWriter.h"

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <filesystem>

// Encodes frames synchronously through cv::VideoWriter, keeping the last one so that it can be
// encoded again. create() fixes the size and path, write() fits a frame to that size and stores
// it, and repeat() does the encoding for both fresh and repeated frames. finish() closes the file,
// also from the destructor.
CvFrameWriter::CvFrameWriter(EncodeTimer encode_timer) : encode_timer_(std::move(encode_timer)) {}

CvFrameWriter::~CvFrameWriter() { finish(); }

FileEncoder::OpenResult CvFrameWriter::create(const std::string &path, int fourcc,
                                              double frames_per_s, cv::Size size) {
  size_ = size;
  path_ = path;
  // Without this, repeat() after a second create() could put the previous file's last picture into
  // the new one.
  last_.release();
  if (size.width <= 0 || size.height <= 0)
    return OpenResult::failed;
  std::error_code error;
  // symlink_status does not follow links, so even a dangling link counts as a taken name.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
    return OpenResult::name_taken;
  return writer_.open(path, fourcc, frames_per_s, size, true) ? OpenResult::opened
                                                              : OpenResult::failed;
}

bool CvFrameWriter::is_opened() const { return writer_.isOpened(); }

void CvFrameWriter::write(const cv::Mat &frame, int copies) {
  if (!writer_.isOpened() || copies <= 0)
    return;
  // The encoder silently drops frames of any other size; a camera that
  // changes mode mid-recording is scaled to the file's size instead.
  if (frame.size() != size_)
    cv::resize(frame, last_, size_);
  else
    frame.copyTo(last_);
  repeat(copies);
}

void CvFrameWriter::repeat(int copies) {
  if (!writer_.isOpened() || last_.empty())
    return;
  for (int i = 0; i < copies; ++i) {
    if (encode_timer_) {
      // Only the encoder call is timed, once per copy: three copies give three samples, and
      // scaling is left out.
      const auto start = std::chrono::steady_clock::now();
      writer_.write(last_);
      encode_timer_(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    } else {
      writer_.write(last_);
    }
  }
}

void CvFrameWriter::finish() { writer_.release(); }
