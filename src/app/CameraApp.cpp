// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CameraApp.h"

#include "app/AppTrace.h"
#include "app/LineWriter.h"
#include "app/OneLine.h"
#include "cameras/DeviceKeeper.h"
#include "ui/AppWindow.h"
#include "ui/ImageButton.h"

#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <ostream>

CameraApp::CameraApp(AppWindow &app_window, const QString &window_title, Platform seams)
    : platform(std::move(seams)), window(&app_window) {
  window->setWindowTitle(window_title);
  window->setFixedSize(660, 360);
  window->setWindowIcon(AssetLoader::load_icon("logo.ico"));

  imgs = AssetLoader::load_picture("Orvantalogo1.png");
  photos = AssetLoader::load_picture("stop.png");
  photor = AssetLoader::load_picture("record.png");
  photoon = AssetLoader::load_picture("onmotion.png");
  photooff = AssetLoader::load_picture("offmotion.png");
  photoadd = AssetLoader::load_picture("addcam.png");
  photoop = AssetLoader::load_picture("openrecords.png");
  photo = AssetLoader::load_picture("indi.png");
  build_control_panel();

  tick_timer = new QTimer(window);
  tick_timer->setSingleShot(true);
  QObject::connect(tick_timer, &QTimer::timeout, window, [this] { update(); });

  delay = 10;
  records.start_scan(RecordsFolder::absolute_path());
  update();
  window->set_close_hook([this] { on_closing(); });
}

CameraApp::~CameraApp() {
  finish_every_file();
  follow_awake_rule();
}

void CameraApp::finish_every_file() {
  // Every way out waits for every file. A recording still running here (the
  // event loop ended without a close request) is finished like the others,
  // its cameras' files side by side.
  for (auto &camera : cameras) {
    if (camera->writer())
      hand_over_file(*camera);
  }
  recording = false;
  records.stop_cleaning(); // the rest of what a crash left waits for the next run
  wait_for_files();
}

void CameraApp::build_control_panel() {
  panel = ControlPanel::build(*window, {.logo = imgs,
                                        .stop = photos,
                                        .record = photor,
                                        .motion_off = photoon,
                                        .add_camera = photoadd,
                                        .open_records = photoop,
                                        .indicator_backdrop = photo});
  wire(panel.btn_record, Qt::Key_R, &CameraApp::start_recording);
  wire(panel.btn_stop, Qt::Key_S, &CameraApp::stop_recording);
  wire(panel.btn_open_folder, Qt::Key_O, &CameraApp::open_folder);
  wire(panel.btn_motion_detection, Qt::Key_M, &CameraApp::toggle_motion_detection);
  wire(panel.btn_add_camera, Qt::Key_C, &CameraApp::add_camera);
  // The same path as the window's close button.
  auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
  quit->setAutoRepeat(false);
  QObject::connect(quit, &QShortcut::activated, window, [this] { window->request_close(); });
}

void CameraApp::wire(ImageButton *button, Qt::Key key, void (CameraApp::*action)()) {
  // A click, Space or Enter on the focused button and the button's key all
  // come through clicked().
  QObject::connect(button, &ImageButton::clicked, window, [this, action] { run_guarded(action); });
  button->set_key(QKeySequence(key));
}

void CameraApp::on_closing() {
  if (closing) {
    // Asked again (Ctrl+C twice, say) while files are finishing. Ending now
    // would leave a file short of its finish, so the request is not obeyed;
    // the user is told why the program is still there, once.
    if (!told_still_finishing)
      say("Finishing video files, closing when done");
    told_still_finishing = true;
    return;
  }
  closing = true;
  qCInfo(app_trace, "closing");
  // Gone from the screen at once; the process ends when every file is
  // finished, however long that takes.
  window->hide();
  // The files start finishing before the cameras are waited for.
  stop_recording();
  // Every camera stops at once, so this waits about a second at most
  // however many of them hang in a read.
  for (auto &camera : cameras)
    camera->feed().request_stop();
  const auto deadline = std::chrono::steady_clock::now() + camera_stop_wait;
  for (auto &camera : cameras)
    camera->feed().finish(deadline);
  // Files whose finish is over already (their notices still queued) are
  // told and let go here; otherwise the files' finish notices close the
  // window.
  report_finished_files();
  closing_tick();
}

// ---- Cameras and live view ----------------------------------------------

void CameraApp::add_camera() {
  if (cameras.size() >= max_cameras) {
    say("Maximum number of cameras reached");
    return;
  }
  if (!platform.camera_access) {
    open_next_camera();
    return;
  }
  // Where cameras come through the camera portal the press goes on once
  // it has answered, on the event loop, unless the application has gone.
  platform.camera_access([this, alive = std::weak_ptr<const bool>(alive)](bool go_on) {
    if (alive.expired() || closing)
      return;
    if (go_on)
      run_guarded(&CameraApp::open_next_camera);
    else
      say("Error: Could not open camera");
  });
}

void CameraApp::open_next_camera() {
  if (cameras.size() >= max_cameras) {
    say("Maximum number of cameras reached");
    return;
  }
  // The press as a whole, opening included, waits at most first_read_wait
  // for the first read, but a slow opening leaves the read a moment of its
  // own: a refused stream fails the read at once.
  auto first_read_deadline = std::chrono::steady_clock::now() + first_read_wait;
  const int device = static_cast<int>(cameras.size());
  const CameraSource source{device, platform.open_capture, held_cameras};
  OpenedCapture opened = DeviceKeeper::open_first(source);
  if (!opened.is_open()) {
    say("Error: Could not open camera");
    return;
  }
  first_read_deadline =
      std::max(first_read_deadline, std::chrono::steady_clock::now() + first_read_least);
  std::unique_ptr<CameraFeed> feed =
      platform.make_feed(std::move(opened), source, platform.steady_clock);
  // A camera can open and still refuse to stream (no bandwidth left on its
  // bus, or busy in another program); that is a camera that did not open.
  if (feed->first_read(first_read_deadline) == FirstRead::failed) {
    feed.reset(); // lets the device go, so the next press tries it afresh
    held_cameras->forget(device);
    say("Error: Could not open camera");
    return;
  }
  ViewSurface *view = panel.add_view(cameras.size());
  cameras.push_back(std::make_unique<CameraSlot>(device, std::move(feed), *view));
  qCInfo(app_trace, "camera %d added", device);
  wake_tick();
}

void CameraApp::display_stage(CameraSlot &camera, const cv::Mat &frame) { camera.show(frame); }

// ---- Helpers ----------------------------------------------------------------

void CameraApp::follow_awake_rule() {
  const AwakeReason reason = awake_rule::reason({.motion_detection_active = motion_detection_active,
                                                 .cameras = cameras.size(),
                                                 .recording = recording,
                                                 .files_finishing = finishing_files.count()});
  if (reason == awake_told)
    return;
  awake_told = reason;
  if (platform.hold_sleep)
    platform.hold_sleep(reason);
}

void CameraApp::say(const std::string &line, Notice notice) const {
  if (platform.out != nullptr) {
    std::ostream &out = *platform.out;
    out << line << '\n' << std::flush;
    if (!out)
      out.clear();
  } else {
    // Nobody reads the output any more (a closed pipe, a terminal gone):
    // the line is lost, quietly, and the next one is tried afresh.
    LineWriter::standard_output().write(line);
  }
  const bool failure = line.starts_with("Error") || line.starts_with("Folder not found");
  if ((failure || notice == Notice::always) && platform.notice_failure)
    platform.notice_failure(line);
}

void CameraApp::report_once(const std::string &fault, const std::string &line) {
  if (reported_faults.insert(fault).second)
    say(line);
}

void CameraApp::run_guarded(void (CameraApp::*action)()) {
  try {
    (this->*action)();
  } catch (const std::exception &error) {
    say("Error: " + one_line(error.what()));
  }
  follow_awake_rule();
}
