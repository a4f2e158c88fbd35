// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QWidget>

// A fixed-size drawing surface that shows one image anchored at its top-left
// corner. The image is not copied: its owner keeps the pixels alive and
// unchanged until the next show_image() or clear(). An image marked with a
// device pixel ratio covers its size divided by that ratio, so a picture
// made at the window's ratio fills the surface pixel for pixel.
class ViewSurface : public QWidget {
  Q_OBJECT

public:
  ViewSurface(QSize size, QWidget *parent);

  void show_image(const QImage &image);
  void clear();
  const QImage &image() const { return image_; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QImage image_;
};
