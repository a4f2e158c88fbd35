// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/FileFailure.h"

#include "recording/RecordingTrace.h"

#include <utility>

bool FileFailure::record(WriteFailure failure) {
  {
    std::lock_guard lock(mutex_);
    if (failed_.load(std::memory_order_relaxed))
      return false;
    failure_ = std::move(failure);
    failed_.store(true, std::memory_order_release);
    if (failure_.cause.empty())
      qCInfo(recording_trace, "%s: failed", failure_.path.c_str());
    else
      qCInfo(recording_trace, "%s: failed (%s)", failure_.path.c_str(), failure_.cause.c_str());
  }
  return true;
}

WriteFailure FileFailure::get() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void FileFailure::clear() {
  std::lock_guard lock(mutex_);
  failure_ = {};
  failed_.store(false, std::memory_order_release);
}
