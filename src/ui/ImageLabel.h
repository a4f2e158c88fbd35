// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/Picture.h"

#include <QLabel>

// A label that shows one picture at its own size in the window's units, drawn
// at the resolution of the screen it is on (see Picture). pixmap() is the
// picture at its own size.
class ImageLabel : public QLabel {
  Q_OBJECT

public:
  ImageLabel(const Picture &picture, QWidget *parent);

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  Picture picture_;
};
