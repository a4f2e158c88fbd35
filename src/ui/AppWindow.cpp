#include "ui/AppWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>

AppWindow::AppWindow(QWidget *parent) : QWidget(parent) {}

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
  if (destroyed_ || !close_hook_) {
    destroyed_ = true;
    event->accept();
    return;
  }
  // The hook calls destroy_window(), which closes us again with destroyed_ set.
  event->ignore();
  request_close();
}
