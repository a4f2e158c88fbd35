#pragma once

#include <QAbstractButton>
#include <QPixmap>

// A flat button that shows only its picture on the window's background:
// no frame, no focus ring, no hover or pressed shading.
class ImageButton : public QAbstractButton {
  Q_OBJECT

public:
  ImageButton(const QPixmap &pixmap, QSize size, const QColor &background, QWidget *parent);

  void set_pixmap(const QPixmap &pixmap);
  const QPixmap &pixmap() const { return pixmap_; }
  QSize sizeHint() const override { return size(); }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QPixmap pixmap_;
  QColor background_;
};
