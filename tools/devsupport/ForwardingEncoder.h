// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FileEncoder.h"

#include <memory>
#include <utility>

// An encoder that hands every verb on to the one it wraps; a wrapper that
// times, gates or disturbs one step overrides that step alone. `Inner` is
// the wrapped encoder's type, for a wrapper that asks it more than the seam.
template <typename Inner = FileEncoder> class ForwardingEncoder : public FileEncoder {
public:
  explicit ForwardingEncoder(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}

  OpenResult create(const std::string &path, int fourcc, double frames_per_s,
                    cv::Size size) override {
    return inner_->create(path, fourcc, frames_per_s, size);
  }
  bool start() override { return inner_->start(); }
  void write(const cv::Mat &frame, int copies) override { inner_->write(frame, copies); }
  void repeat(int copies) override { inner_->repeat(copies); }
  void finish() override { inner_->finish(); }
  void frames_ended() override { inner_->frames_ended(); }
  std::string path() const override { return inner_->path(); }
  FileFailure &failure() override { return inner_->failure(); }

protected:
  Inner &inner() const { return *inner_; }

private:
  std::unique_ptr<Inner> inner_;
};
