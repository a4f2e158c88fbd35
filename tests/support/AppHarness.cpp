// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/AppHarness.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>

AppHarness::AppHarness(bool construct) {
  platform_.clock = clock_.clock();
  platform_.steady_clock = clock_.steady_clock();
  // Reads during the tick, so a test's pushed frame is processed in the
  // very tick it runs.
  platform_.make_feed = Platform::same_thread_feed_factory();
  platform_.out = &out_;
  platform_.arm_tick = [this](int delay_ms) {
    ++ticks_armed_;
    last_delay_ms_ = delay_ms;
  };
  platform_.open_in_file_manager = [this](const QString &folder, std::function<void(bool)> done) {
    opened_folders_.push_back(folder);
    folder_answers_.push_back(std::move(done));
  };
  platform_.open_capture =
      numbered_capture_factory([this](int device) -> std::unique_ptr<cv::VideoCapture> {
        const auto offer = current_offer_.find(device);
        // No scripted device behaves like a machine without that camera. A
        // device let go (a lost camera) opens again unless it refuses; one
        // offered as not opening refuses for good.
        if (offer == current_offer_.end())
          return std::make_unique<cv::VideoCapture>();
        if (!offer->second->isOpened() && !offer->second->reopen())
          return std::make_unique<cv::VideoCapture>();
        return std::make_unique<SharedCapture>(offer->second);
      });
  if (construct)
    make_app();
}

AppHarness::~AppHarness() { app_.reset(); }

void AppHarness::make_app() {
  app_ = std::make_unique<CameraApp>(window_, "Orvanta", platform_);
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
}

ScriptedCapture *AppHarness::offer_camera(int device, cv::Size size, bool opens) {
  auto capture = std::make_shared<ScriptedCapture>(size);
  if (!opens) {
    capture->release();
    capture->refuse_reopen(true);
  }
  ScriptedCapture *raw = capture.get();
  offered_.push_back(capture);
  current_offer_[device] = std::move(capture);
  return raw;
}

ScriptedCapture *AppHarness::add_camera(cv::Size size, std::optional<cv::Mat> first_frame) {
  ScriptedCapture *capture = offer_camera(static_cast<int>(app_->camera_count()), size);
  if (first_frame)
    capture->push(std::move(*first_frame));
  click("btn_add_camera");
  return capture;
}

QAbstractButton *AppHarness::button(const char *object_name) const {
  return window_.findChild<QAbstractButton *>(object_name);
}

void AppHarness::click(const char *object_name) {
  QAbstractButton *target = button(object_name);
  ASSERT_NE(target, nullptr) << object_name;
  QTest::mouseClick(target, Qt::LeftButton);
}

void AppHarness::tick(double seconds) {
  clock_.advance(seconds);
  // What reached the event loop since the last tick runs first, as under
  // the real loop: a file's finish notice among it.
  QCoreApplication::sendPostedEvents();
  app_->update();
}

void AppHarness::answer_folder_opens(bool opened) {
  for (auto &answer : std::exchange(folder_answers_, {}))
    answer(opened);
}

std::vector<std::string> AppHarness::take_lines() {
  std::vector<std::string> lines;
  std::istringstream in(out_.str());
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  out_.str("");
  out_.clear();
  return lines;
}

void AppHarness::close() {
  window_.request_close();
  app_.reset();
}
