#include "ui/ImageButton.h"

#include <QPainter>

ImageButton::ImageButton(const QPixmap &pixmap, QSize size, const QColor &background,
                         QWidget *parent)
    : QAbstractButton(parent), pixmap_(pixmap), background_(background) {
  setFixedSize(size);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

void ImageButton::set_pixmap(const QPixmap &pixmap) {
  pixmap_ = pixmap;
  update();
}

void ImageButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), background_);
  // Centred like a classic image button; a picture taller than the button is
  // clipped evenly at top and bottom.
  const QPoint origin((width() - pixmap_.width()) / 2, (height() - pixmap_.height()) / 2);
  painter.drawPixmap(origin, pixmap_);
}
