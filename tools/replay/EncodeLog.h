// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FileEncoder.h"

#include <mutex>
#include <vector>

// Collects per-frame encode times. Writers on worker threads report into
// it, so every access is locked.
class EncodeLog {
public:
  EncodeLog() = default;
  EncodeLog(const EncodeLog &) = delete;
  EncodeLog &operator=(const EncodeLog &) = delete;

  // A timer for CvFrameWriter that records into this log; the log must
  // outlive every writer that holds it.
  EncodeTimer timer();
  std::vector<double> samples_ms() const;

private:
  mutable std::mutex mutex_;
  std::vector<double> samples_ms_;
};
