// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AppWindow.h"

#include "ui/AccessibleFactory.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTimer>

namespace {
// A window manager that insists on another size wins after this many tries,
// so the two never trade resizes forever.
constexpr int max_size_restores = 3;
} // namespace

AppWindow::AppWindow(QWidget *parent) : QWidget(parent) {
  AccessibleFactory::install();
  // The window keeps the keyboard itself until a Tab moves it on; otherwise
  // Qt would hand it to the first button when the window opens, unseen.
  setFocus();
}

void AppWindow::set_close_hook(std::function<void()> hook) { close_hook_ = std::move(hook); }

void AppWindow::destroy_window() {
  destroyed_ = true;
  close();
  QCoreApplication::quit();
}

void AppWindow::request_close() {
  if (destroyed_)
    return;
  if (close_hook_)
    close_hook_();
  else
    destroy_window();
}

void AppWindow::closeEvent(QCloseEvent *event) {
  if (!destroyed_ && close_hook_) {
    // The hook ends in destroy_window(). Its close() comes while this close
    // is still running, and Qt drops such a nested close, so this event has
    // to be the one that hides the window.
    request_close();
  } else {
    destroyed_ = true;
  }
  if (destroyed_)
    event->accept();
  else
    event->ignore();
}

void AppWindow::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // A window manager keeps a fixed-size window at its size from the size
  // hints; without one (a bare X server, some kiosks) any client may resize
  // us and the X server obeys. Put the size back ourselves.
  const QSize fixed = minimumSize();
  if (!isWindow() || fixed != maximumSize() || fixed.isEmpty())
    return;
  if (event->size() == fixed) {
    size_restores_ = 0;
    return;
  }
  if (size_restores_ >= max_size_restores)
    return;
  ++size_restores_;
  // Not from inside the platform's resize handling: queue it.
  QTimer::singleShot(0, this, [this, fixed] {
    if (!destroyed_ && size() != fixed)
      resize(fixed);
  });
}

void AppWindow::mousePressEvent(QMouseEvent *event) {
  // A click on the pictures, the views or the background ends the focus a
  // Tab gave, ring and all, as a click on a button does.
  setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}
