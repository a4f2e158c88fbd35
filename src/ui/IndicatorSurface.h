// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

#include <vector>

// A small drawing surface holding a list of filled ovals, drawn in order on
// its background colour. Assistive technology reads it as a status whose
// name says what it shows.
class IndicatorSurface : public QWidget {
  Q_OBJECT

public:
  IndicatorSurface(QSize size, const QColor &background, QWidget *parent);

  // Bounding box from (x0, y0) to (x1, y1), outline excluded at the far edge.
  void draw_oval(QRect bounds, const QColor &fill);
  void delete_all();
  std::size_t item_count() const { return ovals_.size(); }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  struct Oval {
    QRect bounds;
    QColor fill;
  };
  std::vector<Oval> ovals_;
  QColor background_;
};
