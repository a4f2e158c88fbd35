// SPDX-License-Identifier: GPL-3.0-or-later
// What ending a long recording costs the event loop, and how long the files
// take to be finished behind it: the stop button's press and the tick in
// which motion stops a two-camera 1080p recording, through the real
// application (its writers, its tick, its buttons) on two bench cameras;
// then the finish of two such files side by side against one after the
// other, as the event loop used to do it.
//
// A recording of many minutes is made quickly and faithfully: simulated time
// jumps from the recording's first frames to its last, so the files' clock
// fills the gap with the frame before it repeated, every frame encoded by
// the real encoder (a keyframe every second, as always) before the ending
// is timed. The repeated picture is a frame of the noisy stream, whose
// keyframes carry about as many bytes per second as a real 1080p walkers
// recording; file_MB says what each file holds.

#include "BenchFrames.h"
#include "BenchWorkdir.h"
#include "app/OpencvThreads.h"

#include "app/CameraApp.h"
#include "recording/Mp4FragmentWriter.h"
#include "recording/RecordingFile.h"
#include "ui/AppWindow.h"

#include <QAbstractButton>
#include <QApplication>

#include <benchmark/benchmark.h>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr double frames_per_s = 20;
const int mp4v = cv::VideoWriter::fourcc('m', 'p', '4', 'v');
const cv::Size full_hd(1920, 1080);
// Recording lengths measured; --minutes=N replaces the longer one.
std::vector<int> lengths_min = {1, 10};

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// The noisy stream: a moving box under fresh noise in every frame.
const std::vector<cv::Mat> &moving_pictures() { return bench_frames(FrameSource::noisy, full_hd); }

// The picture of a scene that has settled: one frame of the noisy stream.
const cv::Mat &still_picture() { return moving_pictures().front(); }

// A camera that always has a frame ready: the noisy stream while
// `moving`, its first frame over and over otherwise.
class BenchCamera : public cv::VideoCapture {
public:
  explicit BenchCamera(const std::atomic<bool> &moving) : moving_(moving) {}
  bool isOpened() const override { return opened_; }
  void release() override { opened_ = false; }
  bool read(cv::OutputArray image) override {
    const std::vector<cv::Mat> &pictures = moving_pictures();
    if (moving_)
      pictures[next_++ % pictures.size()].copyTo(image);
    else
      still_picture().copyTo(image);
    return opened_;
  }
  double get(int property) const override {
    if (property == cv::CAP_PROP_FRAME_WIDTH)
      return full_hd.width;
    if (property == cv::CAP_PROP_FRAME_HEIGHT)
      return full_hd.height;
    return 0;
  }

private:
  const std::atomic<bool> &moving_;
  std::size_t next_ = 0;
  bool opened_ = true;
};

// Frames the encoders have finished, from their own threads.
struct EncodedFrames {
  std::atomic<long long> count{0};
  EncodeTimer timer() {
    return [this](double) {
      count.fetch_add(1);
      count.notify_all();
    };
  }
  void wait_for(long long frames) {
    for (long long seen = count.load(); seen < frames; seen = count.load())
      count.wait(seen);
  }
};

double file_mb(const fs::path &path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0.0 : static_cast<double>(size) / 1e6;
}

long long frames_in(const fs::path &path) {
  cv::VideoCapture capture(path.string(), cv::CAP_FFMPEG);
  return static_cast<long long>(capture.get(cv::CAP_PROP_FRAME_COUNT));
}

enum class Ending { stop_press, motion_stop_tick };

// The application with two bench cameras, recording `minutes` of simulated
// time, every frame of it encoded. For a motion stop, motion detection is on
// and the cameras' pictures move: motion starts the recording and keeps it
// going until the pictures settle.
class RecordingApp {
public:
  RecordingApp(int minutes, Ending ending) {
    platform_.open_capture =
        numbered_capture_factory([this](int) -> std::unique_ptr<cv::VideoCapture> {
          return std::make_unique<BenchCamera>(moving_);
        });
    platform_.make_feed = Platform::same_thread_feed_factory();
    platform_.clock = [this] { return 1.7e9 + now_s_.load(); };
    platform_.steady_clock = [this] { return now_s_.load(); };
    platform_.arm_tick = [](int) {};
    platform_.out = &lines_;
    platform_.make_writer = Platform::background_writer_factory(encoded_.timer());
    app_ = std::make_unique<CameraApp>(window_, "Orvanta", platform_);
    press("btn_add_camera");
    press("btn_add_camera");
    tick(0.05);
    if (ending == Ending::stop_press) {
      moving_ = false;
      press("btn_record");
    } else {
      press("btn_motion_detection");
      // The history fills with the first frames; the box moves on after.
      for (int i = 0; i < 40 && !app_->is_recording(); ++i)
        tick(0.05);
    }
    tick(0.05);
    // The last frame comes `minutes` later; the slots between are filled
    // with the frame before it.
    tick(minutes * 60.0);
    // Every slot but the first of each file, at least, before the ending.
    encoded_.wait_for(2 * static_cast<long long>(minutes * 60.0 * frames_per_s));
  }
  ~RecordingApp() { app_.reset(); }

  void press(const char *button) {
    if (auto *widget = window_.findChild<QAbstractButton *>(button))
      widget->click();
  }
  void tick(double seconds) {
    now_s_ = now_s_.load() + seconds;
    app_->update();
  }
  CameraApp &app() { return *app_; }
  std::string lines() const { return lines_.str(); }
  void settle() { moving_ = false; }

private:
  std::atomic<bool> moving_{true};
  Platform platform_;
  std::atomic<double> now_s_{5000.0};
  std::ostringstream lines_;
  EncodedFrames encoded_;
  AppWindow window_;
  std::unique_ptr<CameraApp> app_;
};

// The event loop's time for the ending (the press, or the whole tick in
// which motion stops the recording), then the time from the ending until
// both files are finished.
void app_ending(benchmark::State &state, Ending ending, int minutes) {
  for (auto _ : state) {
    BenchWorkdir workdir;
    if (!workdir.ok()) {
      state.SkipWithError("could not make a working folder");
      return;
    }
    RecordingApp recording(minutes, ending);
    if (!recording.app().is_recording()) {
      state.SkipWithError("no recording started");
      return;
    }
    double event_loop_ms = 0;
    std::vector<double> other_ticks_ms;
    auto ended_at = Steady::now();
    if (ending == Ending::stop_press) {
      recording.press("btn_stop");
      event_loop_ms = ms_since(ended_at);
    } else {
      // The scene settles: motion goes on for ten frames (each is compared
      // with the one ten back), and the recording stops at the first frame
      // without motion more than a second after the last one.
      recording.settle();
      for (int i = 0; i < 100 && recording.app().is_recording(); ++i) {
        ended_at = Steady::now();
        recording.tick(0.05);
        const double tick_ms = ms_since(ended_at);
        if (recording.app().is_recording())
          other_ticks_ms.push_back(tick_ms);
        else
          event_loop_ms = tick_ms;
      }
      // The ticks before it, which ran the same stages without the stop.
      std::sort(other_ticks_ms.begin(), other_ticks_ms.end());
      if (!other_ticks_ms.empty())
        state.counters["other_ticks_median_ms"] = other_ticks_ms[other_ticks_ms.size() / 2];
    }
    const bool stopped = !recording.app().is_recording();
    const std::size_t finishing = recording.app().files_finishing();
    recording.app().wait_for_files();
    const double finished_ms = ms_since(ended_at);
    state.SetIterationTime(event_loop_ms / 1000.0);

    const fs::path records = workdir.path() / "records";
    const fs::path first = records / "cam1record1.mp4";
    const fs::path second = records / "cam2record2.mp4";
    if (!stopped || !recording.lines().empty() || !fs::exists(first) || !fs::exists(second)) {
      state.SkipWithError(("the recording did not end cleanly: " + recording.lines()).c_str());
      return;
    }
    state.counters["event_loop_ms"] = event_loop_ms;
    state.counters["finished_ms"] = finished_ms;
    state.counters["finishing_after"] = static_cast<double>(finishing);
    state.counters["file_MB"] = file_mb(first);
    state.counters["frames"] = static_cast<double>(frames_in(first));
  }
}

enum class Order { side_by_side, one_after_other };

// Two files of `minutes` each, encoded untimed; then timed, their finish:
// both handed to their own threads at once (as the application now does),
// or the first finished before the second is begun (as the event loop did).
void two_finishes(benchmark::State &state, Order order, int minutes) {
  for (auto _ : state) {
    BenchWorkdir workdir;
    EncodedFrames encoded;
    std::vector<std::unique_ptr<RecordingFile>> writers;
    for (const char *name : {"cam1record1.mp4", "cam2record2.mp4"}) {
      auto writer = std::make_unique<RecordingFile>(std::make_unique<Mp4FragmentWriter>(
          Mp4FragmentWriter::Syncing::beside_encoding, encoded.timer()));
      if (!workdir.ok() || writer->open((workdir.path() / name).string(), mp4v, frames_per_s,
                                        full_hd) != FileEncoder::OpenResult::opened) {
        state.SkipWithError("could not open a writer");
        return;
      }
      const long long frames = static_cast<long long>(minutes * 60.0 * frames_per_s);
      writer->write(still_picture(), 1);
      writer->repeat(static_cast<int>(frames - 1));
      writers.push_back(std::move(writer));
    }
    encoded.wait_for(2 * static_cast<long long>(minutes * 60.0 * frames_per_s));

    const auto start = Steady::now();
    if (order == Order::side_by_side) {
      for (auto &writer : writers)
        writer->begin_finish();
    }
    for (auto &writer : writers)
      writer->finish();
    const double finish_ms = ms_since(start);
    state.SetIterationTime(finish_ms / 1000.0);
    state.counters["finish_ms"] = finish_ms;
    state.counters["file_MB"] = file_mb(workdir.path() / "cam1record1.mp4");
  }
}

void register_all() {
  for (int minutes : lengths_min) {
    const std::string tail = "/still_noisy/1920x1080/" + std::to_string(minutes) + "min";
    benchmark::RegisterBenchmark(("stop_press" + tail).c_str(), app_ending, Ending::stop_press,
                                 minutes)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(("motion_stop_tick" + tail).c_str(), app_ending,
                                 Ending::motion_stop_tick, minutes)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(("finish_two/side_by_side" + tail).c_str(), two_finishes,
                                 Order::side_by_side, minutes)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(("finish_two/one_after_other" + tail).c_str(), two_finishes,
                                 Order::one_after_other, minutes)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  }
}

} // namespace

int main(int argc, char **argv) {
  run_opencv_on_calling_threads();
  // The window is never shown; no display is needed.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Our own option: --minutes=N, the length of the long recording.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--minutes=", 0) == 0)
      lengths_min.back() = std::max(1, std::atoi(arg.c_str() + 10));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
