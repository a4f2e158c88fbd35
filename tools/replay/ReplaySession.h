// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EncodeLog.h"
#include "ReplayObserver.h"
#include "ReplayOptions.h"
#include "app/Platform.h"
#include "ui/AppWindow.h"

#include <QString>

#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

class CameraApp;
class ReplayCamera;

// One replay: the application and its window on the video files, ticked by
// this session instead of the application's own timer, with the scheduled
// presses between ticks. Needs a QApplication.
class ReplaySession {
public:
  explicit ReplaySession(ReplayOptions options);
  ~ReplaySession();
  ReplaySession(const ReplaySession &) = delete;
  ReplaySession &operator=(const ReplaySession &) = delete;

  // Runs to the end; returns the exit status.
  int run();

private:
  static constexpr double simulated_start_s = 1000.0;

  Platform make_platform();
  std::unique_ptr<cv::VideoCapture> open_camera(int device);
  void arm_tick(int delay_ms);
  void run_tick();
  void press(const std::string &button);
  bool all_videos_finished() const;
  // Frames per video: delivered and dropped by the video, taken by the tick.
  struct CameraCounts {
    long long delivered = 0;
    long long dropped = 0;
    long long taken = 0;
  };
  std::string bench_json(const std::vector<CameraCounts> &cameras, long long ticks,
                         double seconds) const;
  bool simulated() const { return options_.time_mode == TimeMode::simulated; }

  ReplayOptions options_;
  std::vector<std::string> videos_; // absolute paths
  QString trace_path_;              // absolute, empty for none
  std::ofstream trace_;
  std::ofstream start_times_;
  long long tick_ = 0; // the tick being run
  // The writers' open() time since the tick or press began.
  double open_ms_ = 0;
  double now_s_ = simulated_start_s; // simulated clock
  // One tick waits at most: the application may ask again (adding a camera
  // wakes its tick) before the one it asked for has run.
  bool tick_pending_ = false;

  // The videos served as camera devices 0 and 1; captures on them are owned
  // by the application (or its capture threads), which may outlive this.
  std::vector<std::unique_ptr<ReplayCamera>> cameras_;
  // Real time: ticks that began with every video finished.
  int finished_ticks_ = 0;

  // Declared before the application: writers report into the log until the
  // application has finished its files.
  EncodeLog encode_log_;
  std::unique_ptr<ReplayObserver> observer_;
  AppWindow window_;
  std::unique_ptr<CameraApp> app_;

  std::chrono::steady_clock::time_point first_tick_at_;
  std::chrono::steady_clock::time_point last_tick_at_;
  bool ticking_ = false;
  // With --bench: how long each tick took, and the pauses between ticks.
  std::vector<double> tick_ms_;
  std::vector<double> pause_ms_;
};
