// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AccessibleFactory.h"

#include "ui/AppWindow.h"
#include "ui/ImageButton.h"
#include "ui/ImageButtonAccessible.h"
#include "ui/IndicatorSurface.h"
#include "ui/WindowAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>

void AccessibleFactory::install() {
  static const bool installed = [] {
    QAccessible::installFactory(&AccessibleFactory::create);
    return true;
  }();
  (void)installed;
}

QAccessibleInterface *AccessibleFactory::create(const QString &class_name, QObject *object) {
  // Qt asks with each class name from the most derived up; answer only for
  // our own classes and leave the rest to Qt.
  if (class_name == QLatin1String(ImageButton::staticMetaObject.className()))
    if (auto *button = qobject_cast<ImageButton *>(object))
      return new ImageButtonAccessible(button);
  if (class_name == QLatin1String(IndicatorSurface::staticMetaObject.className()))
    if (auto *indicator = qobject_cast<IndicatorSurface *>(object))
      return new QAccessibleWidget(indicator, QAccessible::StatusBar);
  if (class_name == QLatin1String(AppWindow::staticMetaObject.className()))
    if (auto *window = qobject_cast<AppWindow *>(object))
      return new WindowAccessible(window);
  return nullptr;
}
