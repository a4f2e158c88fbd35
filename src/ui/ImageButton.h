// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/Picture.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QPixmap>

class QShortcut;

// A flat button that shows only its picture on the window's background: no
// frame, no hover or pressed shading. Tab reaches it and Space or Enter
// presses it; a ring shows the focus only while it came from the keyboard, so
// a mouse user never sees one. The picture is drawn at the resolution of
// the screen the button is on (see Picture).
class ImageButton : public QAbstractButton {
  Q_OBJECT

public:
  ImageButton(const Picture &picture, QSize size, const QColor &background,
              const QColor &focus_ring, QWidget *parent);

  void set_picture(const Picture &picture);
  // The picture at its own size.
  const QPixmap &pixmap() const { return picture_.base(); }
  QSize sizeHint() const override { return size(); }

  // The key that presses this button anywhere in its window, once however
  // long it is held; assistive technology reports it as the key binding.
  void set_key(const QKeySequence &key);
  const QKeySequence &key() const { return key_; }

  bool shows_focus_ring() const { return ring_shown_ && hasFocus(); }

protected:
  void paintEvent(QPaintEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

private:
  Picture picture_;
  QColor background_;
  QColor focus_ring_;
  QKeySequence key_;
  QShortcut *shortcut_ = nullptr; // a child: the button owns it
  bool ring_shown_ = false;
};
