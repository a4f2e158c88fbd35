// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/BrokenPipe.h"
#include "app/CameraApp.h"
#include "app/DisplayLoss.h"
#include "app/OpencvThreads.h"
#include "app/SignalBridge.h"
#include "recording/FileFailure.h"
#include "ui/AppWindow.h"

#include <QApplication>

#include <iostream>

int main(int argc, char *argv[]) {
  run_opencv_on_calling_threads();
  ignore_file_size_signal();
  ignore_broken_pipe_signal();
  QApplication application(argc, argv);
  // Wayland desktops find the window's menu entry and icon by this id.
  QGuiApplication::setDesktopFileName(QStringLiteral(ORVANTA_APP_ID));
  AppWindow window;
  std::unique_ptr<CameraApp> app;
  try {
    Platform platform;
    platform.hold_sleep = Platform::desktop_sleep_hold();
    platform.notice_failure = Platform::desktop_failure_notice();
    Platform::use_desktop_cameras(platform);
    app = std::make_unique<CameraApp>(window, "Orvanta", std::move(platform));
  } catch (const AssetError &error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
  // Ctrl+C, kill and logout close the window like its close button, so a
  // running recording is finished, not cut off.
  SignalBridge signal_bridge([&window] { window.request_close(); });
  // A lost display ends the process from inside Qt; the files finish first.
  DisplayLoss display_loss([&app] {
    if (app)
      app->finish_every_file();
  });
  window.show();
  const int status = application.exec();
  app.reset();
  return status;
}
