// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplaySession.h"

#include "ReplayCamera.h"
#include "ReplayWorkdir.h"
#include "VideoFileCapture.h"
#include "app/CameraApp.h"
#include "app/DisplayLoss.h"
#include "app/SignalBridge.h"
#include "devsupport/TimedOpenWriter.h"
#include "recording/Mp4FragmentWriter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <iostream>
#include <sstream>

namespace {

void note(const std::string &line) { std::cerr << "orvanta-replay: " << line << std::endl; }

QString absolute(const std::string &path) {
  return QFileInfo(QString::fromStdString(path)).absoluteFilePath();
}

} // namespace

ReplaySession::ReplaySession(ReplayOptions options) : options_(std::move(options)) {
  // Paths on the command line mean the folder the tool was started in, not
  // the working folder it moves into.
  for (const std::string &video : options_.videos)
    videos_.push_back(absolute(video).toStdString());
  const auto pace =
      simulated() ? VideoFileCapture::Pace::on_demand : VideoFileCapture::Pace::video_rate;
  for (const std::string &video : videos_)
    cameras_.push_back(std::make_unique<ReplayCamera>(video, pace, options_.ticks_per_s));
  if (!options_.trace_path.empty())
    trace_path_ = absolute(options_.trace_path);
}

ReplaySession::~ReplaySession() = default;

int ReplaySession::run() {
  const double fallback_rate = options_.ticks_per_s;
  for (const std::string &video : videos_) {
    const VideoFileCapture probe(video, VideoFileCapture::Pace::on_demand, fallback_rate);
    if (probe.finished()) {
      note("can't read a frame from " + video);
      return 1;
    }
  }

  if (!trace_path_.isEmpty()) {
    trace_.open(trace_path_.toStdString(), std::ios::out | std::ios::trunc);
    if (!trace_) {
      note("can't write the trace " + trace_path_.toStdString());
      return 1;
    }
  }
  if (!options_.start_times_path.empty()) {
    const QString path = absolute(options_.start_times_path);
    start_times_.open(path.toStdString(), std::ios::out | std::ios::trunc);
    if (!start_times_) {
      note("can't write the start times " + path.toStdString());
      return 1;
    }
  }
  observer_ = std::make_unique<ReplayObserver>(
      trace_path_.isEmpty() ? nullptr : &trace_,
      options_.bench ? ReplayObserver::Timing::collect : ReplayObserver::Timing::ignore,
      start_times_.is_open() ? &start_times_ : nullptr, &open_ms_);

  ReplayWorkdir workdir(QString::fromStdString(options_.workdir));
  if (!workdir.ok() || !workdir.enter()) {
    note(workdir.error().toStdString());
    return 1;
  }
  if (workdir.is_temporary())
    note("working folder " + workdir.path().toStdString());

  try {
    app_ = std::make_unique<CameraApp>(window_, "Orvanta", make_platform());
  } catch (const AssetError &error) {
    note(error.what());
    return 1;
  }
  for (const char *name :
       {"btn_add_camera", "btn_record", "btn_stop", "btn_motion_detection", "btn_open_folder"}) {
    if (window_.findChild<QAbstractButton *>(name) == nullptr) {
      note(std::string("the window has no button ") + name);
      return 1;
    }
  }

  // A signal closes the window like its close button, so files are finished.
  // The bridge stays until the files are, or a second signal would kill us
  // halfway through.
  const SignalBridge signal_bridge([this] { window_.request_close(); });
  // A lost display ends the process from inside Qt; the files finish first.
  const DisplayLoss display_loss([this] {
    if (app_)
      app_->finish_every_file();
  });
  window_.show();
  // Without a camera the application rests; the replay's first tick, which
  // adds them, is its own.
  arm_tick(10);
  QApplication::exec();
  const auto ended_at = ticking_ ? last_tick_at_ : std::chrono::steady_clock::now();

  std::vector<CameraCounts> camera_counts;
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    CameraCounts counts;
    if (cameras_[i]->opened_once()) {
      counts.delivered = cameras_[i]->frames_delivered();
      counts.dropped = cameras_[i]->frames_dropped();
    }
    // Devices are opened in order, so camera i of the application is video i.
    if (i < app_->camera_count())
      counts.taken = app_->feed(i).counts().taken;
    camera_counts.push_back(counts);
  }
  const long long ticks = app_->ticks_run();
  // Destroying the application finishes the files of a running recording.
  app_.reset();
  trace_.close();
  start_times_.close();

  if (options_.bench) {
    const double seconds =
        ticking_ ? std::chrono::duration<double>(ended_at - first_tick_at_).count() : 0.0;
    std::cout << bench_json(camera_counts, ticks, seconds) << std::endl;
  }
  return 0;
}

Platform ReplaySession::make_platform() {
  Platform platform;
  platform.open_capture =
      numbered_capture_factory([this](int device) { return open_camera(device); });

  const EncodeTimer timer = options_.bench ? encode_log_.timer() : EncodeTimer{};
  // The files' opening time, told apart in the start times.
  platform.make_writer = [this, timer, mode = options_.writer_mode] {
    if (mode == WriterMode::same_thread)
      return std::make_unique<RecordingFile>(
          std::make_unique<TimedOpenWriter>(std::make_unique<Mp4FragmentWriter>(timer), open_ms_),
          RecordingFile::Encoding::same_thread);
    return std::make_unique<RecordingFile>(std::make_unique<TimedOpenWriter>(
        std::make_unique<Mp4FragmentWriter>(Mp4FragmentWriter::Syncing::beside_encoding, timer),
        open_ms_));
  };

  if (simulated()) {
    // One simulated clock for both: it never goes back. Cameras are read in
    // the tick, so a run repeats exactly.
    platform.clock = [this] { return now_s_; };
    platform.steady_clock = [this] { return now_s_; };
    platform.make_feed = Platform::same_thread_feed_factory();
  } else {
    platform.clock = Platform::wall_clock();
    platform.steady_clock = Platform::monotonic_clock();
    platform.make_feed = Platform::threaded_feed_factory();
  }

  if (!options_.show) {
    // No desktop to open a file manager on; say what would have happened.
    platform.open_in_file_manager = [](const QString &folder, std::function<void(bool)> done) {
      note("would open folder " + folder.toStdString());
      done(true);
    };
  }
  platform.arm_tick = [this](int delay_ms) { arm_tick(delay_ms); };
  platform.observer = observer_.get();
  return platform;
}

std::unique_ptr<cv::VideoCapture> ReplaySession::open_camera(int device) {
  if (device < 0 || static_cast<std::size_t>(device) >= cameras_.size())
    return std::make_unique<cv::VideoCapture>(); // no such camera: never opens
  return cameras_[static_cast<std::size_t>(device)]->open();
}

void ReplaySession::arm_tick(int delay_ms) {
  // Simulated ticks run back to back, but through the event loop, so the
  // window's own events (paints, signals) are handled between them.
  // While closing the application only waits for its files: no spinning then.
  if (tick_pending_)
    return;
  tick_pending_ = true;
  const bool back_to_back = simulated() && !(app_ && app_->is_closing());
  QTimer::singleShot(back_to_back ? 0 : delay_ms, Qt::PreciseTimer, &window_,
                     [this] { run_tick(); });
}

void ReplaySession::run_tick() {
  tick_pending_ = false;
  if (!app_ || window_.is_destroyed())
    return;
  if (app_->is_closing()) {
    // Hidden, waiting for its files to be finished: no presses, no timing.
    app_->update();
    return;
  }
  const long long tick = app_->ticks_run();
  tick_ = tick;
  const auto now = std::chrono::steady_clock::now();
  if (!ticking_) {
    first_tick_at_ = now;
    ticking_ = true;
  } else if (options_.bench) {
    pause_ms_.push_back(std::chrono::duration<double, std::milli>(now - last_tick_at_).count());
  }
  if (simulated())
    now_s_ = simulated_start_s + static_cast<double>(tick) / options_.ticks_per_s;

  if (tick == 1) {
    for (std::size_t i = 0; i < videos_.size(); ++i)
      press("btn_add_camera");
  }
  for (const ScheduledPress &scheduled : options_.presses) {
    if (scheduled.tick == tick)
      press(scheduled.button);
  }
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    bool unplugged = false;
    for (const ScheduledUnplug &unplug : options_.unplugs)
      unplugged |= unplug.video == i && tick >= unplug.tick && tick < unplug.tick + unplug.ticks;
    cameras_[i]->set_unplugged(unplugged);
  }
  // In real time a video's last frame reaches the tick through its capture
  // thread: the run ends once a whole tick has begun with every video
  // finished, so that frame has been taken.
  if (!simulated() && all_videos_finished())
    ++finished_ticks_;

  open_ms_ = 0;
  const auto update_at = std::chrono::steady_clock::now();
  app_->update();
  last_tick_at_ = std::chrono::steady_clock::now();
  if (options_.bench)
    tick_ms_.push_back(
        std::chrono::duration<double, std::milli>(last_tick_at_ - update_at).count());
  // Whole ticks reach the file as they end, so a script watching the trace
  // can act on what the application is doing (e.g. signal it mid-recording).
  if (trace_.is_open())
    trace_.flush();
  if (simulated() ? all_videos_finished() : finished_ticks_ >= 2)
    window_.request_close();
}

void ReplaySession::press(const std::string &button) {
  auto *widget = window_.findChild<QAbstractButton *>(QString::fromStdString(button));
  if (widget == nullptr)
    return;
  const bool was_recording = app_->is_recording();
  open_ms_ = 0;
  const auto pressed_at = std::chrono::steady_clock::now();
  widget->click();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed_at)
          .count();
  if (!was_recording && app_->is_recording())
    observer_->press_started_recording(tick_, ms, open_ms_);
}

bool ReplaySession::all_videos_finished() const {
  for (const auto &camera : cameras_) {
    // A video whose camera never opened delivers nothing; waiting for it
    // would never end.
    if (camera->opened_once() && !camera->finished())
      return false;
  }
  return true;
}

std::string ReplaySession::bench_json(const std::vector<CameraCounts> &cameras, long long ticks,
                                      double seconds) const {
  std::ostringstream json;
  json << "{\"frames\": " << observer_->frames()
       << ", \"display_ms\": " << summary_json(summarize(observer_->display_ms()))
       << ", \"record_ms\": " << summary_json(summarize(observer_->record_ms()))
       << ", \"motion_ms\": " << summary_json(summarize(observer_->motion_ms()))
       << ", \"stages_ms\": " << summary_json(summarize(observer_->stages_ms()))
       << ", \"encode_ms\": " << summary_json(summarize(encode_log_.samples_ms()))
       << ", \"frame_age_ms\": " << summary_with_max_json(summarize(observer_->frame_age_ms()))
       << ", \"most_frames_behind\": " << observer_->most_frames_behind()
       << ", \"tick_ms\": " << summary_with_max_json(summarize(tick_ms_))
       << ", \"pause_ms\": " << summary_with_max_json(summarize(pause_ms_)) << ", \"writer\": \""
       << (options_.writer_mode == WriterMode::same_thread ? "same_thread" : "background")
       << "\", \"time\": \"" << (simulated() ? "simulated" : "realtime") << "\", \"cameras\": [";
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    json << (i == 0 ? "" : ", ") << "{\"frames\": " << cameras[i].delivered
         << ", \"dropped\": " << cameras[i].dropped << ", \"taken\": " << cameras[i].taken << '}';
  }
  json << "], \"ticks\": " << ticks << ", \"seconds\": " << seconds << '}';
  return json.str();
}
