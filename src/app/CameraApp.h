// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/AssetLoader.h"
#include "app/CameraSlot.h"
#include "app/FinishNotices.h"
#include "app/FullDiskEpisode.h"
#include "app/Platform.h"
#include "app/TickObserver.h"
#include "motion/DetectorThread.h"
#include "recording/FinishingFiles.h"
#include "recording/RecordsFolder.h"
#include "ui/ControlPanel.h"

#include <QObject>
#include <QPixmap>
#include <QString>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <array>
#include <chrono>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

class AppWindow;
class ImageButton;
class QTimer;
class ViewSurface;

// The application: the window's control panel, the cameras, the recording
// and the motion trigger, driven by the frame tick. Everything runs on the
// event-loop thread.
class CameraApp {
public:
  static constexpr std::size_t max_cameras = 2;
  static constexpr double record_frames_per_s = 20.0;
  // Closing waits at most this long for the cameras together.
  static constexpr std::chrono::milliseconds camera_stop_wait{1000};
  // Adding a camera waits at most this long from the press for its first
  // read: long enough for a camera that can't stream to say so, short
  // enough for the window to stay responsive. A camera still silent then is
  // added.
  static constexpr std::chrono::milliseconds first_read_wait{400};
  static constexpr std::chrono::milliseconds first_read_least{100};

  // Throws AssetError when one of the nine pictures can't be read.
  CameraApp(AppWindow &window, const QString &window_title, Platform platform = {});
  ~CameraApp();
  CameraApp(const CameraApp &) = delete;
  CameraApp &operator=(const CameraApp &) = delete;

  // Frame tick: every camera's frame through display, record and motion.
  void update();
  // Close request: hides the window at once, releases the cameras, hands
  // the files of a running recording over to be finished, and destroys the
  // window once every file is finished.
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
  const CameraFeed &feed(std::size_t i) const { return cameras.at(i)->feed(); }
  const ViewSurface &view(std::size_t i) const { return cameras.at(i)->view(); }
  const MotionDetector &motion_history(std::size_t i) const {
    return cameras.at(i)->motion_history();
  }
  double last_motion() const { return last_motion_time; }
  // A file found the disk full, and no room has been seen since: motion
  // starts no recording.
  bool is_disk_full() const { return full_disk.disk_full(); }
  long long ticks_run() const { return tick_count; }
  // Files of ended recordings whose writers are still finishing them.
  std::size_t files_finishing() const { return finishing_files.count(); }
  // The window was asked to close and waits, hidden, for the files.
  bool is_closing() const { return closing; }
  // Waits until every file of the ended recordings is finished (and the
  // reading and cleaning of records at start-up are over), and says the
  // lines of those that failed. For tests and tools that look at the
  // files; the program itself never waits for a file on the event loop.
  void wait_for_files();
  // The process is ending with no close request (the display went away):
  // hands a running recording's files over and waits until every file is
  // finished, touching no widget. The destructor does the same.
  void finish_every_file();

private:
  void build_control_panel();
  void wire(ImageButton *button, Qt::Key key, void (CameraApp::*action)());
  // Add camera's opening of the next camera, once the press may go on.
  void open_next_camera();

  // Takes camera i's newest frame and runs the display stage; nullptr when
  // no frame came.
  const cv::Mat *show_newest_frame(std::size_t i, CameraTurn &turn);
  // The record and motion stages of camera i's turn.
  void run_stages(std::size_t i, const cv::Mat &frame, CameraTurn &turn);
  // Reports the failure being handled as one line for camera i.
  void report_camera_failure(std::size_t i);
  // The second camera's detection, on the side detector's thread.
  void start_side_detection(const std::array<const cv::Mat *, max_cameras> &frames,
                            const std::array<bool, max_cameras> &shown);
  void finish_side_detection();
  // Prints the lost and reconnected lines of camera i.
  void report_feed_events(std::size_t i);
  // A recording camera without a new frame still fills its file's slots.
  void keep_file_on_clock(CameraSlot &camera);
  void display_stage(CameraSlot &camera, const cv::Mat &frame);
  void record_stage(CameraSlot &camera, const cv::Mat &frame);
  MotionOutcome motion_stage(CameraSlot &camera, const cv::Mat &frame);
  // Hands camera's file over to be finished in the background.
  void hand_over_file(CameraSlot &camera);
  void hand_over_failed_files();
  // Says the line of every file whose finish has failed since the last look.
  void report_finished_files();
  // A file's notice that its finish is over, run on the event loop: its
  // line if it failed, the awake hold, and the close that waited for it.
  // The only way a finished file is heard of; no tick asks.
  void file_finished();
  // The one line for a file that could not be written, whenever that was
  // found: while recording or while finishing.
  void report_write_failure(const WriteFailure &failure);
  // While closing, the window goes once the files are finished; their
  // finish notices bring the close, no tick waits for them.
  void closing_tick();
  // The tick has work while a camera is open or the window is about to
  // close; otherwise it rests, and the program with it (a file being
  // finished wakes it with its notice).
  bool tick_needed() const;
  // Arms the tick when it has work and is not armed yet.
  void wake_tick();
  void arm_next_tick();
  // Opens a file for every camera, named from `listing`; how many opened.
  std::size_t open_writers(RecordsFolder::Listing &listing);

  // Where state becomes pictures: the red dot follows `recording`, the
  // motion button's picture `motion_detection_active`.
  void show_recording_state();
  void show_motion_state();

  // Tells the platform when the reason to keep the computer awake changed.
  void follow_awake_rule();

  // Says `line` on standard output; a failure line (one that starts with
  // "Error" or says a folder was not found) also goes to the platform's
  // failure notice, and so does a line that answers one (Notice::always).
  enum class Notice { failures, always };
  void say(const std::string &line, Notice notice = Notice::failures) const;
  // While the disk is full, once a second: is there room again?
  void look_for_room();
  // Says `line` unless the same fault (`fault` names it) was reported since
  // the last recording that started: a fault that keeps coming back, as
  // motion keeps asking for a recording, is one line, not a flood.
  void report_once(const std::string &fault, const std::string &line);
  // Runs a button action; a failure is reported, never thrown into Qt.
  void run_guarded(void (CameraApp::*action)());

  Platform platform;

  AppWindow *window;
  // The open cameras in the order they were added. Each holds its capture,
  // its view (the live pictures), its motion history (one per camera, so
  // cameras are never compared with each other) and its writer in the
  // running recording.
  std::vector<std::unique_ptr<CameraSlot>> cameras;
  // Which physical camera each slot holds, so that a lost one is never
  // reopened as the other's; shared with the capture threads, which may
  // outlive the application.
  std::shared_ptr<HeldCameras> held_cameras = std::make_shared<HeldCameras>();
  bool recording = false;
  bool motion_detection_active = false;
  // Wall-clock time of the last motion, 0 meaning long ago; the quiet time
  // is measured from the same moment on the steady clock, so setting the
  // system clock moves neither end of it.
  double last_motion_time = 0;
  double last_motion_steady_s = -std::numeric_limits<double>::infinity();
  int delay = 10;

  // The widgets, under their own names (panel.btn_record, ...); the window
  // owns them.
  ControlPanel panel;
  QTimer *tick_timer = nullptr;

  // Displayable images, alive as long as the widgets that show them.
  Picture imgs, photos, photor, photoon, photooff, photoadd, photoop, photo;

  // The folder's names as the name choice needs them, kept up to date, and
  // what a crash left there, cleaned once per run: one scanner thread.
  RecordsFolder records;
  // The receiver of the files' finish notices, queued from their threads
  // onto the event loop. Declared before the files: a notice posted while
  // they are waited for at the end goes with it, unrun.
  FinishNotices finish_notices{[this] { file_finished(); }};
  FinishingFiles finishing_files{[this] { finish_notices.post(); }};
  bool closing = false;
  bool told_still_finishing = false;
  std::set<std::string> reported_faults;
  FullDiskEpisode full_disk;
  // Declared after the cameras, so it has stopped before their histories
  // and frames go.
  DetectorThread side_detector;
  long long tick_count = 0;
  bool tick_armed = false;
  AwakeReason awake_told = AwakeReason::none;
  // Lets an answer that comes after the application has gone (a folder
  // opener still running at closing) find nobody to tell.
  std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);
};
