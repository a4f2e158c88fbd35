// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPixmap>
#include <QSize>

// One of the window's pictures: at its own size, and where the asset comes
// with one, a variant of twice as many pixels drawn for screens of scale 2.
// Widgets ask for the pixmap that fits the screen they are on at each paint,
// so a window moved between screens of other scales draws sharp on both.
class Picture {
public:
  Picture() = default;
  // `fine` is used only when it is exactly twice the size of `base`: a
  // picture replaced by another of its own size never shows a stale variant.
  explicit Picture(QPixmap base, QPixmap fine = {});

  // The picture at its own size, as it is shown at ratio 1.
  const QPixmap &base() const { return base_; }
  bool has_fine() const { return !fine_.isNull(); }
  // In the window's units, whatever the screen.
  QSize size() const { return base_.size(); }
  int width() const { return base_.width(); }
  int height() const { return base_.height(); }

  // What to draw on a screen of device pixel ratio `ratio`, marked with its
  // ratio so that it covers size() in the window's units: the picture itself
  // at 1 (or without a variant), the variant at 2, and between or beyond, the
  // variant smoothly scaled to the screen's pixels (made once per ratio).
  const QPixmap &for_ratio(qreal ratio) const;

private:
  QPixmap base_;
  QPixmap fine_;
  mutable QPixmap scaled_;
  mutable qreal scaled_ratio_ = 0;
};
