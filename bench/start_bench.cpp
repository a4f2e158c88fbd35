// SPDX-License-Identifier: GPL-3.0-or-later
// What starting a recording costs the event loop, however many recordings
// `records` already holds: the record button's press and the tick in which
// motion starts a recording, through the real application (its writers,
// its tick, its buttons) on two bench cameras, with 0, 5,000 and 50,000
// one-second recordings in the folder, its pages warm.
//
// `session/paced` runs a recording and a motion recording tick by tick at
// 20 frames per second of real time, as the program does, and reports the
// longest the event loop was held at once (a tick or a press), and of that
// the part the writers' open() took. `no_open_*` is a start without its
// writers' open(): the naming and all else the start does. Run it with
// the slow-disk library preloaded to see what syncs that take 400 ms cost:
//
//   ORVANTA_SLOW_SYNC_S=0.4 LD_PRELOAD=build/tests/liborvanta-slow-sync.so
//   build/bench/orvanta-start-bench

#include "BenchWorkdir.h"
#include "app/OpencvThreads.h"

#include "app/CameraApp.h"
#include "devsupport/TimedOpenWriter.h"
#include "recording/Mp4FragmentWriter.h"
#include "ui/AppWindow.h"

#include <QAbstractButton>
#include <QApplication>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr double frames_per_s = 20;
constexpr double tick_s = 1 / frames_per_s;
const cv::Size camera_size(320, 240);

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// A grey scene, with a bright box that walks across it while `moving`.
class BenchCamera : public cv::VideoCapture {
public:
  explicit BenchCamera(const std::atomic<bool> &moving) : moving_(moving) {}
  bool isOpened() const override { return opened_; }
  void release() override { opened_ = false; }
  bool read(cv::OutputArray image) override {
    picture_.create(camera_size, CV_8UC3);
    picture_.setTo(cv::Scalar(100, 100, 100));
    if (moving_) {
      const int x = (step_++ * 23) % (camera_size.width - 70);
      cv::rectangle(picture_, cv::Rect(x, 80, 70, 70), cv::Scalar(250, 250, 250), cv::FILLED);
    }
    picture_.copyTo(image);
    return opened_;
  }
  double get(int property) const override {
    if (property == cv::CAP_PROP_FRAME_WIDTH)
      return camera_size.width;
    if (property == cv::CAP_PROP_FRAME_HEIGHT)
      return camera_size.height;
    return 0;
  }

private:
  const std::atomic<bool> &moving_;
  cv::Mat picture_;
  int step_ = 0;
  bool opened_ = true;
};

// `count` one-second recordings, record1.mp4 upwards: one real file made by
// our writer, and the others links to it (every name is opened and read
// alike; the folder needs no gigabytes).
bool fill_records(int count) {
  const fs::path records = "records";
  fs::create_directory(records);
  if (count == 0)
    return true;
  const fs::path first = records / "record1.mp4";
  {
    Mp4FragmentWriter writer;
    if (writer.open(first.string(), cv::VideoWriter::fourcc('m', 'p', '4', 'v'), frames_per_s,
                    camera_size) != FileEncoder::OpenResult::opened)
      return false;
    cv::Mat picture(camera_size, CV_8UC3, cv::Scalar(100, 100, 100));
    writer.write(picture, static_cast<int>(frames_per_s));
    writer.finish();
  }
  std::error_code error;
  for (int n = 2; n <= count && !error; ++n)
    fs::create_hard_link(first, records / ("record" + std::to_string(n) + ".mp4"), error);
  return !error;
}

// The application with two bench cameras on simulated time (or on the real
// clock, when `paced`), every frame encoded on the writers' threads.
class BenchApp {
public:
  explicit BenchApp(bool paced) : paced_(paced) {
    platform_.open_capture =
        numbered_capture_factory([this](int) -> std::unique_ptr<cv::VideoCapture> {
          return std::make_unique<BenchCamera>(moving_);
        });
    platform_.make_feed = Platform::same_thread_feed_factory();
    if (!paced) {
      platform_.clock = [this] { return 1.7e9 + now_s_; };
      platform_.steady_clock = [this] { return now_s_; };
    }
    platform_.arm_tick = [](int) {};
    platform_.out = &lines_;
    platform_.make_writer = [this] {
      return std::make_unique<RecordingFile>(std::make_unique<TimedOpenWriter>(
          std::make_unique<Mp4FragmentWriter>(Mp4FragmentWriter::Syncing::beside_encoding),
          open_ms_));
    };
    app_ = std::make_unique<CameraApp>(window_, "Orvanta", platform_);
    press("btn_add_camera");
    press("btn_add_camera");
    next_tick_ = Steady::now();
  }

  // The time the press held the event loop.
  double press(const char *button) {
    auto *widget = window_.findChild<QAbstractButton *>(button);
    open_ms_ = 0;
    const auto start = Steady::now();
    if (widget != nullptr)
      widget->click();
    return note(ms_since(start));
  }
  // One tick, `tick_s` after the previous one (waited for when paced); the
  // time it held the event loop.
  double tick() {
    if (paced_) {
      next_tick_ +=
          std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(tick_s));
      std::this_thread::sleep_until(next_tick_);
    }
    now_s_ += tick_s;
    open_ms_ = 0;
    const auto start = Steady::now();
    app_->update();
    return note(ms_since(start));
  }
  void ticks(int count) {
    for (int i = 0; i < count; ++i)
      tick();
  }
  void set_moving(bool moving) { moving_ = moving; }
  CameraApp &app() { return *app_; }
  std::string lines() const { return lines_.str(); }
  double longest_ms() const { return longest_ms_; }
  // Of the last press or tick, the time the writers' open() took.
  double open_ms() const { return open_ms_; }
  // The longest press or tick that opened no file.
  double longest_without_open_ms() const { return longest_without_open_ms_; }

private:
  double note(double ms) {
    longest_ms_ = std::max(longest_ms_, ms);
    if (open_ms_ == 0)
      longest_without_open_ms_ = std::max(longest_without_open_ms_, ms);
    return ms;
  }

  bool paced_;
  std::atomic<bool> moving_{false};
  Platform platform_;
  double now_s_ = 5000.0;
  Steady::time_point next_tick_;
  double longest_ms_ = 0;
  double longest_without_open_ms_ = 0;
  double open_ms_ = 0;
  std::ostringstream lines_;
  AppWindow window_;
  std::unique_ptr<CameraApp> app_;
};

double median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

enum class Start { record_press, motion_tick };

struct StartTimes {
  double start_ms = 0; // the press, or the tick in which motion started it
  double open_ms = 0;  // of that, the writers' open()
};

// One recording started the way `start` says, a few frames recorded, and
// ended; returns the event loop's time for the start.
StartTimes one_start(BenchApp &bench, Start start) {
  StartTimes times;
  if (start == Start::record_press) {
    times.start_ms = bench.press("btn_record");
    times.open_ms = bench.open_ms();
    bench.ticks(3);
    bench.press("btn_stop");
  } else {
    // Motion is on: the history holds the still scene, the box walks in,
    // and the recording stops a second after the scene settles again.
    bench.set_moving(true);
    for (int i = 0; i < 10 && !bench.app().is_recording(); ++i) {
      times.start_ms = bench.tick();
      times.open_ms = bench.open_ms();
    }
    bench.set_moving(false);
    for (int i = 0; i < 200 && bench.app().is_recording(); ++i)
      bench.tick();
    bench.ticks(12); // the history settles on the still scene
  }
  bench.app().wait_for_files();
  return times;
}

void start_cost(benchmark::State &state, Start start, int recordings) {
  BenchWorkdir workdir;
  if (!workdir.ok() || !fill_records(recordings)) {
    state.SkipWithError("could not fill a records folder");
    return;
  }
  BenchApp bench(false);
  bench.tick();
  if (start == Start::motion_tick) {
    bench.press("btn_motion_detection");
    bench.ticks(12);
  }
  // Once untimed: the folder's pages and names are warm from here on.
  one_start(bench, start);
  std::vector<double> starts_ms;
  std::vector<double> without_open_ms;
  for (auto _ : state) {
    const StartTimes times = one_start(bench, start);
    starts_ms.push_back(times.start_ms);
    without_open_ms.push_back(times.start_ms - times.open_ms);
    state.SetIterationTime(times.start_ms / 1000.0);
  }
  if (!bench.lines().empty() || bench.app().is_recording()) {
    state.SkipWithError(("the recordings did not run cleanly: " + bench.lines()).c_str());
    return;
  }
  state.counters["median_ms"] = median(starts_ms);
  state.counters["max_ms"] = *std::max_element(starts_ms.begin(), starts_ms.end());
  // The start without the writers' open(): the naming and everything else.
  state.counters["no_open_median_ms"] = median(without_open_ms);
  state.counters["no_open_max_ms"] =
      *std::max_element(without_open_ms.begin(), without_open_ms.end());
}

// A hand recording of 3 s, then motion recordings, on the real clock at 20
// ticks a second: the longest the event loop was held at once, and the
// starts' own share.
void paced_session(benchmark::State &state) {
  for (auto _ : state) {
    BenchWorkdir workdir;
    if (!workdir.ok() || !fill_records(0)) {
      state.SkipWithError("could not make a records folder");
      return;
    }
    BenchApp bench(true);
    bench.ticks(5);
    double longest_start_ms = bench.press("btn_record");
    double longest_start_open_ms = bench.open_ms();
    bench.ticks(60);
    bench.press("btn_stop");
    bench.press("btn_motion_detection");
    bench.ticks(12);
    for (int i = 0; i < 3; ++i) {
      bench.set_moving(true);
      for (int t = 0; t < 10 && !bench.app().is_recording(); ++t) {
        const double ms = bench.tick();
        if (ms > longest_start_ms) {
          longest_start_ms = ms;
          longest_start_open_ms = bench.open_ms();
        }
      }
      bench.ticks(20);
      bench.set_moving(false);
      for (int t = 0; t < 200 && bench.app().is_recording(); ++t)
        bench.tick();
      bench.ticks(12);
    }
    const double longest_ms = bench.longest_ms();
    bench.app().wait_for_files();
    state.SetIterationTime(longest_ms / 1000.0);
    if (!bench.lines().empty()) {
      state.SkipWithError(("the recordings did not run cleanly: " + bench.lines()).c_str());
      return;
    }
    state.counters["longest_event_ms"] = longest_ms;
    state.counters["longest_start_ms"] = longest_start_ms;
    state.counters["its_open_ms"] = longest_start_open_ms;
    state.counters["longest_without_open_ms"] = bench.longest_without_open_ms();
    const char *delay_s = std::getenv("ORVANTA_SLOW_SYNC_S");
    const bool slowed = std::getenv("LD_PRELOAD") != nullptr && delay_s != nullptr;
    state.counters["sync_delay_ms"] = slowed ? 1000 * std::atof(delay_s) : 0;
  }
}

void register_all() {
  for (int recordings : {0, 5000, 50000}) {
    const std::string tail = "/" + std::to_string(recordings) + "_recordings";
    benchmark::RegisterBenchmark(("start/record_press" + tail).c_str(), start_cost,
                                 Start::record_press, recordings)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(20);
    benchmark::RegisterBenchmark(("start/motion_tick" + tail).c_str(), start_cost,
                                 Start::motion_tick, recordings)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(20);
  }
  benchmark::RegisterBenchmark("session/paced", paced_session)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1);
}

} // namespace

int main(int argc, char **argv) {
  run_opencv_on_calling_threads();
  // The window is never shown; no display is needed.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
