// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QAccessibleInterface;
class QObject;

// Tells Qt how assistive technology sees this program's own widgets: the
// main window, the image buttons and the recording indicator (a status whose
// name is what it shows).
class AccessibleFactory {
public:
  // Once, before the first widget is shown; later calls do nothing.
  static void install();

private:
  static QAccessibleInterface *create(const QString &class_name, QObject *object);
};
