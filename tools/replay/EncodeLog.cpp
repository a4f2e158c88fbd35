// SPDX-License-Identifier: GPL-3.0-or-later
#include "EncodeLog.h"

// Appends encode times through a locking callback and hands readers a copy, not a reference.
EncodeTimer EncodeLog::timer() {
  return [this](double ms) {
    std::lock_guard lock(mutex_);
    samples_ms_.push_back(ms);
  };
}

std::vector<double> EncodeLog::samples_ms() const {
  std::lock_guard lock(mutex_);
  return samples_ms_;
}
