// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/CameraApp.h"
#include "support/ScriptedCapture.h"
#include "support/SimClock.h"
#include "support/TestWorkdir.h"
#include "ui/AppWindow.h"

#include <QString>

#include <functional>

#include <map>
#include <memory>
#include <sstream>
#include <vector>

class QAbstractButton;

// A CameraApp in a temporary working folder with every seam replaced:
// scripted captures per device number, simulated time, ticks driven by the
// test (tick() runs one), output collected, folder opening recorded.
//
//   AppHarness h;
//   auto *cam = h.offer_camera(0, {640, 480});
//   h.click("btn_add_camera");
//   h.tick();
class AppHarness {
public:
  // With `construct` false the test builds the app later with make_app(), to
  // set up the working folder first.
  explicit AppHarness(bool construct = true);
  ~AppHarness();

  void make_app();

  // The capture that the next open of `device` returns (nullptr: the device
  // does not open). The harness keeps it alive; tests may script it later.
  ScriptedCapture *offer_camera(int device, cv::Size size, bool opens = true);
  // Offers the next device and presses add-camera for it. A capture thread
  // reads at once, and a camera whose first read fails is not added: give
  // it its first frame here.
  ScriptedCapture *add_camera(cv::Size size, std::optional<cv::Mat> first_frame = std::nullopt);

  // A real mouse click on the button with this object name.
  void click(const char *object_name);
  QAbstractButton *button(const char *object_name) const;
  // Runs one tick, as the timer would, and advances the clock by `seconds`
  // first; what was posted to the event loop meanwhile (a file's finish
  // notice) runs before it.
  void tick(double seconds = 0.05);
  // Lines the program printed, and forgets them.
  std::vector<std::string> take_lines();

  CameraApp &app() { return *app_; }
  AppWindow &window() { return window_; }
  SimClock &clock() { return clock_; }
  TestWorkdir &workdir() { return workdir_; }
  Platform &platform() { return platform_; }
  int ticks_armed() const { return ticks_armed_; }
  int last_delay_ms() const { return last_delay_ms_; }
  // The folders handed to the desktop's opener, in order.
  const std::vector<QString> &opened_folders() const { return opened_folders_; }
  // The opener answers only when the test says, as a real one answers only
  // once it has ended: whether it opened every folder asked for since.
  void answer_folder_opens(bool opened);
  // Ends the app like the window's close button, then destroys it.
  void close();

private:
  TestWorkdir workdir_;
  SimClock clock_;
  std::ostringstream out_;
  Platform platform_;
  // Every capture ever offered stays alive as long as the harness: the app
  // may still hold one after the test has offered its device again.
  std::vector<std::shared_ptr<ScriptedCapture>> offered_;
  std::map<int, std::shared_ptr<ScriptedCapture>> current_offer_;
  int ticks_armed_ = 0;
  int last_delay_ms_ = -1;
  std::vector<QString> opened_folders_;
  std::vector<std::function<void(bool)>> folder_answers_;
  AppWindow window_;
  std::unique_ptr<CameraApp> app_;
};
