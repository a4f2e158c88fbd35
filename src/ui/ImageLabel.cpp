// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ImageLabel.h"

#include <QPainter>

ImageLabel::ImageLabel(const Picture &picture, QWidget *parent)
    : QLabel(parent), picture_(picture) {
  setPixmap(picture_.base());
  setFixedSize(picture_.size());
}

void ImageLabel::paintEvent(QPaintEvent *) {
  // The label is the picture's size, so it lies at the top-left corner, where
  // QLabel itself would put it.
  QPainter painter(this);
  painter.drawPixmap(QPoint(0, 0), picture_.for_ratio(devicePixelRatioF()));
}
