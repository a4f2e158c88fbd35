// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAccessibleWidget>

#include <QList>

// The main window as assistive technology sees it: a frame whose children
// are its widgets less those marked as decoration, pictures that only frame
// another widget and would be read as a nameless "image".
class WindowAccessible : public QAccessibleWidget {
public:
  explicit WindowAccessible(QWidget *window);

  // Leaves `widget` out of what assistive technology is told of its window.
  static void mark_decorative(QWidget &widget);

  int childCount() const override;
  QAccessibleInterface *child(int index) const override;
  int indexOfChild(const QAccessibleInterface *child) const override;

private:
  QList<QWidget *> spoken_children() const;
};
