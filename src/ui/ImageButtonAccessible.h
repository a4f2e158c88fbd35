// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAccessibleWidget>

class ImageButton;

// An image button as assistive technology sees it: a push button that can
// be pressed and focused, whose key binding is the button's key.
class ImageButtonAccessible : public QAccessibleWidget {
public:
  explicit ImageButtonAccessible(ImageButton *button);

  QAccessible::State state() const override;
  QStringList actionNames() const override;
  void doAction(const QString &action) override;
  QStringList keyBindingsForAction(const QString &action) const override;

private:
  ImageButton *button() const;
};
