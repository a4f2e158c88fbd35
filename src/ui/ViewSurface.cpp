// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ViewSurface.h"

#include <QPainter>

ViewSurface::ViewSurface(QSize size, QWidget *parent) : QWidget(parent) {
  setFixedSize(size);
  setFocusPolicy(Qt::NoFocus);
  // Every pixel is painted by us (black until the first frame), so Qt need
  // not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ViewSurface::show_image(const QImage &image) {
  image_ = image;
  update();
}

void ViewSurface::clear() {
  image_ = QImage();
  update();
}

void ViewSurface::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (!image_.isNull())
    painter.drawImage(QPoint(0, 0), image_);
}
