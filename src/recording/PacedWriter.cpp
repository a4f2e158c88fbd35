// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/PacedWriter.h"

#include <algorithm>
#include <climits>

namespace {
int as_copies(long long slots) { return static_cast<int>(std::min<long long>(slots, INT_MAX)); }
} // namespace

void PacedWriter::write(const cv::Mat &frame, double arrival_s, double now_s) {
  if (!is_opened())
    return;
  FramePacer::Split split = pacer_.frames_due(arrival_s, now_s);
  if (!written_ && !has_pending_) {
    // Nothing came before the first frame: it stands for the time before
    // it too, so the file still starts with the recording.
    split.from += split.before;
    split.before = 0;
  }
  fill_with_previous(split.before);
  if (split.from > 0) {
    writer_->write(frame, as_copies(split.from));
    written_ = true;
    has_pending_ = false;
  } else {
    frame.copyTo(pending_);
    has_pending_ = true;
  }
}

void PacedWriter::keep_on_clock(double now_s) {
  // Before the first frame there is nothing to show; its slots wait for it.
  if (!is_opened() || (!written_ && !has_pending_))
    return;
  fill_with_previous(pacer_.frames_due(now_s));
}

void PacedWriter::fill_with_previous(long long slots) {
  if (slots <= 0)
    return;
  if (has_pending_) {
    writer_->write(pending_, as_copies(slots));
    written_ = true;
    has_pending_ = false;
  } else {
    writer_->repeat_last(as_copies(slots));
  }
}

void PacedWriter::release() {
  if (writer_)
    writer_->release();
}
