#pragma once

#include "app/Platform.h"
#include "cameras/FrameDisplay.h"
#include "motion/MotionDetector.h"
#include "recording/PacedWriter.h"
#include "recording/RecordsFolder.h"

#include <QPixmap>
#include <QString>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

class AppWindow;
class ImageButton;
class IndicatorSurface;
class QLabel;
class QTimer;
class QWidget;
class ViewSurface;

// An asset file that could not be read; start-up ends with it.
class AssetError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The application: the window's control panel, the cameras, the recording
// and the motion trigger, driven by the frame tick. Everything runs on the
// event-loop thread.
class CameraApp {
public:
  static constexpr std::size_t max_cameras = 2;
  static constexpr double record_frames_per_s = 20.0;

  // Throws AssetError when one of the nine pictures can't be read.
  CameraApp(AppWindow &window, const QString &window_title, Platform platform = {});
  ~CameraApp();
  CameraApp(const CameraApp &) = delete;
  CameraApp &operator=(const CameraApp &) = delete;

  // Frame tick: every camera's frame through display, record and motion.
  void update();
  // Close request: releases the cameras and destroys the window.
  void on_closing();

  // Button actions.
  void add_camera();
  void start_recording();
  void stop_recording();
  void open_folder();
  void toggle_motion_detection();

  void draw_recording_indicator();
  int get_latest_record_count();
  bool detect_motion(std::size_t camera, const cv::Mat &frame);

  // Read-only views of the state, for tests and tools.
  bool is_recording() const { return recording; }
  bool is_motion_detection_active() const { return motion_detection_active; }
  std::size_t camera_count() const { return cameras.size(); }
  const cv::VideoCapture &camera(std::size_t i) const { return *cameras.at(i); }
  const ViewSurface &view(std::size_t i) const { return *frames.at(i); }
  const MotionDetector &motion_history(std::size_t i) const { return motion_frames.at(i); }
  double last_motion() const { return last_motion_time; }
  long long ticks_run() const { return tick_count; }

private:
  QPixmap load_asset(const char *file_name) const;
  void build_control_panel();
  ImageButton *make_button(const char *name, const QPixmap &pixmap, QSize size, int x, int y,
                           void (CameraApp::*action)());
  QLabel *make_image_label(const char *name, const QPixmap &pixmap, int x, int y);

  void process_camera(std::size_t i);
  void display_stage(std::size_t i, const cv::Mat &frame);
  void record_stage(std::size_t i, const cv::Mat &frame);
  MotionOutcome motion_stage(std::size_t i, const cv::Mat &frame);
  void arm_next_tick();
  void open_writers();

  // Where state becomes pictures: the red dot follows `recording`, the
  // motion button's picture `motion_detection_active`.
  void show_recording_state();
  void show_motion_state();

  void say(const std::string &line) const;
  // Runs a button action; a failure is reported, never thrown into Qt.
  void run_guarded(void (CameraApp::*action)());

  Platform platform;

  AppWindow *window;
  std::vector<std::unique_ptr<cv::VideoCapture>> cameras;
  std::vector<ViewSurface *> frames;
  bool recording = false;
  std::vector<PacedWriter> video_writers;
  bool motion_detection_active = false;
  // One history per camera position, so cameras are never compared with
  // each other.
  std::array<MotionDetector, max_cameras> motion_frames;
  double last_motion_time = 0;
  int delay = 10;

  // Widgets; the window owns them.
  QWidget *canvas_frame = nullptr;
  ImageButton *btn_record = nullptr;
  ImageButton *btn_stop = nullptr;
  ImageButton *btn_open_folder = nullptr;
  ImageButton *btn_motion_detection = nullptr;
  ImageButton *btn_add_camera = nullptr;
  QLabel *image_labelg = nullptr;
  QLabel *image_label = nullptr;
  IndicatorSurface *recording_canvas = nullptr;
  QLabel *text_label3 = nullptr;
  QTimer *tick_timer = nullptr;

  // Displayable images, alive as long as the widgets that show them.
  QPixmap imgs, photos, photor, photoon, photooff, photoadd, photoop, photo;

  RecordsFolder records;
  std::array<FrameDisplay, max_cameras> displays;
  std::array<cv::Mat, max_cameras> camera_frames; // read buffers, reused
  long long tick_count = 0;
};
