// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WindowAccessible.h"

#include <QVariant>
#include <QWidget>

namespace {
// Filters a window's direct child widgets by a dynamic property set on the widgets themselves;
// count, lookup and index all use that one filtered list, so their numbering agrees.
const char *const decorative_property = "orvanta_decorative";
} // namespace

WindowAccessible::WindowAccessible(QWidget *window)
    : QAccessibleWidget(window, QAccessible::Window) {}

void WindowAccessible::mark_decorative(QWidget &widget) {
  widget.setProperty(decorative_property, true);
}

// Rebuilt on every call, so a widget marked or added later shows at once.
QList<QWidget *> WindowAccessible::spoken_children() const {
  QList<QWidget *> children;
  for (QObject *object : widget()->children()) {
    auto *child = qobject_cast<QWidget *>(object);
    // Dialogs can be children yet are windows of their own. An unset property reads as false,
    // keeping unmarked widgets.
    if (child != nullptr && !child->isWindow() && !child->property(decorative_property).toBool())
      children.append(child);
  }
  return children;
}

int WindowAccessible::childCount() const { return static_cast<int>(spoken_children().size()); }

QAccessibleInterface *WindowAccessible::child(int index) const {
  const QList<QWidget *> children = spoken_children();
  if (index < 0 || index >= children.size())
    return nullptr;
  return QAccessible::queryAccessibleInterface(children.at(index));
}

int WindowAccessible::indexOfChild(const QAccessibleInterface *child) const {
  if (child == nullptr || !child->object()->isWidgetType())
    return -1;
  // A decorative or foreign widget is not in the list, which gives -1.
  return static_cast<int>(spoken_children().indexOf(static_cast<QWidget *>(child->object())));
}
