// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Picture.h"

#include <utility>

// Pairs a pixmap with an optional double-size variant and serves one by screen ratio, keeping only
// the latest scaled copy.
Picture::Picture(QPixmap base, QPixmap fine) : base_(std::move(base)) {
  if (!fine.isNull() && fine.size() == 2 * base_.size()) {
    fine_ = std::move(fine);
    fine_.setDevicePixelRatio(2);
  }
}

const QPixmap &Picture::for_ratio(qreal ratio) const {
  if (fine_.isNull() || ratio <= 1)
    return base_;
  if (ratio == 2)
    return fine_;
  if (scaled_ratio_ != ratio) {
    // Scaled from the variant for detail: at ratio 1.5, a 100 x 30 base gives 150 x 45 pixels.
    scaled_ = fine_.scaled(QSize(qRound(base_.width() * ratio), qRound(base_.height() * ratio)),
                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled_.setDevicePixelRatio(ratio);
    scaled_ratio_ = ratio;
  }
  return scaled_;
}
