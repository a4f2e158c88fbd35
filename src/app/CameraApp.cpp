#include "app/CameraApp.h"

#include "motion/MotionTrigger.h"
#include "recording/RecordNaming.h"
#include "ui/AppWindow.h"
#include "ui/ImageButton.h"
#include "ui/IndicatorSurface.h"
#include "ui/ViewSurface.h"

#include <QGridLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <opencv2/videoio.hpp>
#include <unistd.h>

namespace {

const QColor window_colour("#262930");
const QColor indicator_colour("#383e49");
const QColor credits_colour("#e7feff");
const char *const credits_text = "Orvanta \u00b7 built with Qt and OpenCV";

constexpr int cell_margin = 5;
constexpr int button_height = 30;

void set_background(QWidget *widget, const QColor &colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

// Library messages may span lines; the user gets one.
std::string one_line(std::string text) {
  for (char &c : text) {
    if (c == '\n' || c == '\r')
      c = ' ';
  }
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// Image decoders report some failures before returning a null image: as Qt
// warnings, or (libpng) straight onto standard error. While an asset is read
// both are collected here instead, so start-up ends with one line that names
// the file and says why.
class DecoderWarnings {
public:
  DecoderWarnings() : previous_(qInstallMessageHandler(&DecoderWarnings::collect)) {
    collected().clear();
    std::fflush(stderr);
    saved_stderr_ = ::dup(STDERR_FILENO);
    capture_ = std::tmpfile();
    if (saved_stderr_ >= 0 && capture_ != nullptr)
      ::dup2(::fileno(capture_), STDERR_FILENO);
  }
  ~DecoderWarnings() {
    qInstallMessageHandler(previous_);
    restore_stderr();
  }
  DecoderWarnings(const DecoderWarnings &) = delete;
  DecoderWarnings &operator=(const DecoderWarnings &) = delete;

  std::string text() {
    restore_stderr();
    return one_line(collected());
  }

private:
  void restore_stderr() {
    if (saved_stderr_ < 0)
      return;
    std::fflush(stderr);
    ::dup2(saved_stderr_, STDERR_FILENO);
    ::close(saved_stderr_);
    saved_stderr_ = -1;
    if (capture_ != nullptr) {
      std::rewind(capture_);
      char buffer[512];
      while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, capture_))
        add(std::string(buffer, got));
      std::fclose(capture_);
      capture_ = nullptr;
    }
  }
  static std::string &collected() {
    static std::string text;
    return text;
  }
  static void add(const std::string &message) {
    if (!message.empty())
      collected() += (collected().empty() ? "" : "; ") + message;
  }
  static void collect(QtMsgType, const QMessageLogContext &, const QString &message) {
    add(message.toStdString());
  }
  QtMessageHandler previous_;
  int saved_stderr_ = -1;
  std::FILE *capture_ = nullptr;
};

AssetError asset_error(const char *file_name, const QImageReader &reader,
                       DecoderWarnings &warnings) {
  std::string reason = reader.errorString().toStdString();
  if (const std::string text = warnings.text(); !text.empty())
    reason += " (" + text + ")";
  return AssetError(std::string("Could not load asset ") + file_name + ": " + reason);
}

// Runs a stage and returns how long it took, in milliseconds.
template <typename Stage> double timed(Stage &&stage) {
  const auto start = std::chrono::steady_clock::now();
  stage();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

} // namespace

CameraApp::CameraApp(AppWindow &app_window, const QString &window_title, Platform seams)
    : platform(std::move(seams)), window(&app_window) {
  window->setWindowTitle(window_title);
  window->setFixedSize(660, 360);
  set_background(window, window_colour);
  {
    // Every image of the icon file, so the desktop can pick the size it needs.
    DecoderWarnings warnings;
    QImageReader reader("logo.ico");
    QIcon icon;
    do {
      const QImage image = reader.read();
      if (image.isNull())
        break;
      icon.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());
    if (icon.isNull())
      throw asset_error("logo.ico", reader, warnings);
    window->setWindowIcon(icon);
  }

  imgs = load_asset("Orvantalogo1.png");
  photos = load_asset("stop.png");
  photor = load_asset("record.png");
  photoon = load_asset("onmotion.png");
  photooff = load_asset("offmotion.png");
  photoadd = load_asset("addcam.png");
  photoop = load_asset("openrecords.png");
  build_control_panel();

  tick_timer = new QTimer(window);
  tick_timer->setSingleShot(true);
  QObject::connect(tick_timer, &QTimer::timeout, window, [this] { update(); });

  delay = 10;
  update();
  window->set_close_hook([this] { on_closing(); });
}

CameraApp::~CameraApp() {
  // Finishes the files of a recording still running when the window closed.
  for (PacedWriter &writer : video_writers)
    writer.release();
}

QPixmap CameraApp::load_asset(const char *file_name) const {
  DecoderWarnings warnings;
  QImageReader reader(file_name);
  const QImage image = reader.read();
  if (image.isNull())
    throw asset_error(file_name, reader, warnings);
  return QPixmap::fromImage(image);
}

ImageButton *CameraApp::make_button(const char *name, const QPixmap &pixmap, QSize size, int x,
                                    int y, void (CameraApp::*action)()) {
  auto *button = new ImageButton(pixmap, size, window_colour, window);
  button->setObjectName(name);
  button->move(x, y);
  QObject::connect(button, &ImageButton::clicked, window, [this, action] { run_guarded(action); });
  return button;
}

QLabel *CameraApp::make_image_label(const char *name, const QPixmap &pixmap, int x, int y) {
  auto *label = new QLabel(window);
  label->setObjectName(name);
  label->setPixmap(pixmap);
  set_background(label, window_colour);
  label->setFixedSize(pixmap.size());
  label->move(x, y);
  return label;
}

void CameraApp::build_control_panel() {
  canvas_frame = new QWidget(window);
  canvas_frame->setObjectName("canvas_frame");
  set_background(canvas_frame, Qt::black);
  auto *grid = new QGridLayout(canvas_frame);
  // A margin of 5 on every side of each view: 5 at the edges, 10 between.
  grid->setContentsMargins(cell_margin, cell_margin, cell_margin, cell_margin);
  grid->setSpacing(2 * cell_margin);
  grid->setSizeConstraint(QLayout::SetFixedSize);
  canvas_frame->move(0, 0);
  canvas_frame->hide(); // takes no room until it holds a view

  btn_record =
      make_button("btn_record", photor, photor.size(), 145, 260, &CameraApp::start_recording);
  btn_stop = make_button("btn_stop", photos, photos.size(), 145, 300, &CameraApp::stop_recording);
  btn_open_folder = make_button("btn_open_folder", photoop, {photoop.width(), button_height}, 420,
                                300, &CameraApp::open_folder);
  btn_motion_detection =
      make_button("btn_motion_detection", photoon, {photoon.width(), button_height}, 225, 260,
                  &CameraApp::toggle_motion_detection);
  btn_add_camera = make_button("btn_add_camera", photoadd, {photoadd.width(), button_height}, 440,
                               260, &CameraApp::add_camera);
  image_labelg = make_image_label("image_labelg", imgs, 10, 255);

  photo = load_asset("indi.png");
  image_label = make_image_label("image_label", photo, 282, 300);

  recording_canvas = new IndicatorSurface({20, 20}, indicator_colour, window);
  recording_canvas->setObjectName("recording_canvas");
  recording_canvas->move(310, 305);

  text_label3 = new QLabel(QString::fromUtf8(credits_text), window);
  text_label3->setObjectName("text_label3");
  text_label3->setFont(QFont("Arial", 8));
  QPalette palette = text_label3->palette();
  palette.setColor(QPalette::WindowText, credits_colour);
  text_label3->setPalette(palette);
  set_background(text_label3, window_colour);
  text_label3->adjustSize();
  text_label3->move(420, 340);
}

// ---- Frame tick ---------------------------------------------------------

void CameraApp::update() {
  if (window->is_destroyed())
    return;
  for (std::size_t i = 0; i < cameras.size(); ++i)
    process_camera(i);
  arm_next_tick();
  ++tick_count;
}

void CameraApp::process_camera(std::size_t i) {
  cv::Mat &frame = camera_frames[i];
  CameraTurn turn{tick_count, i};
  try {
    cameras[i]->read(frame);
    if (frame.empty())
      return;
    // Each condition is tested when its stage comes up, so a recording
    // started or stopped by an earlier stage takes effect at once.
    turn.display_ms = timed([&] { display_stage(i, frame); });
    if (recording)
      turn.record_ms = timed([&] { record_stage(i, frame); });
    if (motion_detection_active)
      turn.motion_ms = timed([&] { turn.motion = motion_stage(i, frame); });
  } catch (const std::exception &error) {
    // One bad frame must not stop the tick: report it and go on.
    say("Error: camera " + std::to_string(i + 1) + ": " + one_line(error.what()));
  } catch (...) {
    say("Error: camera " + std::to_string(i + 1) + ": unknown failure");
  }
  turn.recording = recording;
  if (platform.observer != nullptr && !frame.empty())
    platform.observer->camera_turn(turn);
}

void CameraApp::arm_next_tick() {
  if (platform.arm_tick)
    platform.arm_tick(delay);
  else
    tick_timer->start(delay);
}

void CameraApp::on_closing() {
  for (auto &capture : cameras) {
    if (capture->isOpened())
      capture->release();
  }
  tick_timer->stop();
  window->destroy_window();
}

// ---- Cameras and live view ----------------------------------------------

void CameraApp::add_camera() {
  if (cameras.size() >= max_cameras) {
    say("Maximum number of cameras reached");
    return;
  }
  const int device = static_cast<int>(cameras.size());
  std::unique_ptr<cv::VideoCapture> capture = platform.open_capture(device);
  if (!capture || !capture->isOpened()) {
    say("Error: Could not open camera");
    return;
  }
  cameras.push_back(std::move(capture));

  auto *view = new ViewSurface({FrameDisplay::view_width, FrameDisplay::view_height}, canvas_frame);
  view->setObjectName(QString("view%1").arg(cameras.size() - 1));
  auto *grid = static_cast<QGridLayout *>(canvas_frame->layout());
  grid->addWidget(view, 0, static_cast<int>(cameras.size()) - 1);
  canvas_frame->show();
  grid->activate();
  frames.push_back(view);
}

void CameraApp::display_stage(std::size_t i, const cv::Mat &frame) {
  frames[i]->show_image(displays[i].convert(frame));
}

// ---- Recording ------------------------------------------------------------

void CameraApp::start_recording() {
  if (recording)
    return;
  // A recording that can't have its folder is not shown as running.
  if (!records.ensure_exists()) {
    say("Error: Could not create folder records");
    return;
  }
  recording = true;
  show_recording_state();
  open_writers();
}

void CameraApp::open_writers() {
  const int fourcc = cv::VideoWriter::fourcc('m', 'p', '4', 'v');
  video_writers.clear();
  video_writers.reserve(cameras.size());
  for (std::size_t idx = 0; idx < cameras.size(); ++idx) {
    const cv::Size size(static_cast<int>(cameras[idx]->get(cv::CAP_PROP_FRAME_WIDTH)),
                        static_cast<int>(cameras[idx]->get(cv::CAP_PROP_FRAME_HEIGHT)));
    std::unique_ptr<FrameWriter> writer = platform.make_writer();
    const std::optional<std::string> path = records.next_path(idx, cameras.size());
    if (!path || !writer->open(*path, fourcc, record_frames_per_s, size))
      say("Error: Could not open video file " + path.value_or("records"));
    video_writers.emplace_back(std::move(writer), platform.clock(), record_frames_per_s);
  }
}

void CameraApp::record_stage(std::size_t i, const cv::Mat &frame) {
  // A camera added during the recording has no file until the next one.
  if (i < video_writers.size())
    video_writers[i].write(frame, platform.clock());
}

void CameraApp::stop_recording() {
  if (!recording)
    return;
  for (PacedWriter &writer : video_writers)
    writer.release();
  recording = false;
  show_recording_state();
}

void CameraApp::show_recording_state() {
  if (!recording)
    recording_canvas->delete_all();
  else if (recording_canvas->item_count() == 0)
    draw_recording_indicator();
}

void CameraApp::draw_recording_indicator() {
  recording_canvas->draw_oval(QRect(0, 0, 20, 20), Qt::red);
}

int CameraApp::get_latest_record_count() { return records.get_latest_record_count(); }

void CameraApp::open_folder() {
  if (!records.exists()) {
    say("Folder not found: records");
    return;
  }
  platform.open_in_file_manager(
      QString::fromUtf8(record_naming::folder_name.data(), record_naming::folder_name.size()));
}

// ---- Motion ---------------------------------------------------------------

void CameraApp::toggle_motion_detection() {
  motion_detection_active = !motion_detection_active;
  if (!motion_detection_active && recording)
    stop_recording();
  show_motion_state();
}

void CameraApp::show_motion_state() {
  btn_motion_detection->set_pixmap(motion_detection_active ? photooff : photoon);
}

bool CameraApp::detect_motion(std::size_t camera, const cv::Mat &frame) {
  return motion_frames.at(camera).detect(frame);
}

MotionOutcome CameraApp::motion_stage(std::size_t i, const cv::Mat &frame) {
  const bool motion = detect_motion(i, frame);
  // The clock is read after any start, so a slow start does not eat into
  // the quiet time.
  switch (motion_trigger::decide(motion, recording, platform.clock(), last_motion_time)) {
  case MotionAction::start_recording:
    start_recording();
    break;
  case MotionAction::stop_recording:
    stop_recording();
    break;
  case MotionAction::none:
    break;
  }
  if (motion)
    last_motion_time = platform.clock();
  return motion ? MotionOutcome::motion : MotionOutcome::no_motion;
}

// ---- Helpers ----------------------------------------------------------------

void CameraApp::say(const std::string &line) const {
  std::ostream &out = platform.out != nullptr ? *platform.out : std::cout;
  out << line << std::endl;
}

void CameraApp::run_guarded(void (CameraApp::*action)()) {
  try {
    (this->*action)();
  } catch (const std::exception &error) {
    say("Error: " + one_line(error.what()));
  }
}
