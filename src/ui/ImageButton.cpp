// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ImageButton.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>

namespace {
// Thick enough to see at a glance, inside the button so nothing moves.
constexpr qreal ring_width = 2;
constexpr qreal ring_radius = 4;
} // namespace

ImageButton::ImageButton(const Picture &picture, QSize size, const QColor &background,
                         const QColor &focus_ring, QWidget *parent)
    : QAbstractButton(parent), picture_(picture), background_(background), focus_ring_(focus_ring) {
  setFixedSize(size);
  // Tab only: a click never focuses a button (see mousePressEvent).
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

void ImageButton::set_picture(const Picture &picture) {
  picture_ = picture;
  update();
}

void ImageButton::set_key(const QKeySequence &key) {
  key_ = key;
  if (shortcut_ != nullptr) {
    shortcut_->setKey(key);
    return;
  }
  // A QShortcut rather than QAbstractButton::setShortcut: that one clicks
  // 100 ms later and repeats while the key is held.
  shortcut_ = new QShortcut(key, this);
  shortcut_->setContext(Qt::WindowShortcut);
  shortcut_->setAutoRepeat(false);
  connect(shortcut_, &QShortcut::activated, this, &ImageButton::click);
}

void ImageButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), background_);
  // Centred like a classic image button; a picture taller than the button is
  // clipped evenly at top and bottom.
  const QPoint origin((width() - picture_.width()) / 2, (height() - picture_.height()) / 2);
  painter.drawPixmap(origin, picture_.for_ratio(devicePixelRatioF()));
  if (shows_focus_ring()) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(focus_ring_, ring_width));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = ring_width / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), ring_radius,
                            ring_radius);
  }
}

void ImageButton::focusInEvent(QFocusEvent *event) {
  // Focus given back when the window is activated again keeps the ring it
  // had; from anywhere but Tab it has none.
  if (event->reason() != Qt::ActiveWindowFocusReason)
    ring_shown_ =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QAbstractButton::focusInEvent(event);
  update();
}

void ImageButton::focusOutEvent(QFocusEvent *event) {
  if (event->reason() != Qt::ActiveWindowFocusReason)
    ring_shown_ = false;
  QAbstractButton::focusOutEvent(event);
  update();
}

void ImageButton::keyPressEvent(QKeyEvent *event) {
  // Space is the toolkit's own (pressed on the key, clicked on its release);
  // Enter presses at once, and only the first of a held key.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (!event->isAutoRepeat())
      click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void ImageButton::mousePressEvent(QMouseEvent *event) {
  // A mouse user sees no focus: a click hands the focus a Tab gave, here or
  // on another button, back to the window.
  window()->setFocus(Qt::MouseFocusReason);
  QAbstractButton::mousePressEvent(event);
}
