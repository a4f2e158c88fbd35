// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <thread>

// When the display goes away under the program (a logout, an X server or a
// Wayland compositor that dies), Qt's X11 back end prints "The X11
// connection broke" and calls exit(1) on the event-loop thread, with no
// close request, so files still being written or finished would be cut off;
// its Wayland back end prints "The Wayland connection broke" and calls
// _exit(1), which no exit handler sees, so on that warning the event-loop
// thread calls exit(1) itself. While a DisplayLoss lives, an exit() on the
// thread that made it first runs `finish_files` (which waits for every
// file), and Qt's warning, not one of the program's lines, stays off
// standard error. One at a time; made and destroyed on the event-loop
// thread.
class DisplayLoss {
public:
  explicit DisplayLoss(std::function<void()> finish_files);
  ~DisplayLoss();
  DisplayLoss(const DisplayLoss &) = delete;
  DisplayLoss &operator=(const DisplayLoss &) = delete;

private:
  static void before_exit();

  std::function<void()> finish_files_;
  std::thread::id event_loop_thread_;
};
