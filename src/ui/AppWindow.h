// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <functional>

// The top-level window. A close request (window manager, Alt+F4, a signal
// routed through SignalBridge) is handed to the close hook instead of closing
// directly, so the application decides how to shut down; destroy() then ends it.
class AppWindow : public QWidget {
  Q_OBJECT

public:
  explicit AppWindow(QWidget *parent = nullptr);

  void set_close_hook(std::function<void()> hook);
  // The same path as the window manager's close request.
  void request_close();
  // Hides the window for good and ends the event loop.
  void destroy_window();
  bool is_destroyed() const { return destroyed_; }

protected:
  void closeEvent(QCloseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

private:
  std::function<void()> close_hook_;
  bool destroyed_ = false;
  // Resizes from outside answered by restoring the fixed size since the
  // window last had it.
  int size_restores_ = 0;
};
