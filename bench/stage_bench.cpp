// SPDX-License-Identifier: GPL-3.0-or-later
// Times the three per-frame stages of a camera at common capture sizes:
// display (scale + convert for the live view, at a screen scale of 1 and of
// 2), record (one frame into an mp4v
// file, on the caller's thread, with the synchronous and the worker-thread
// writer) and motion (the detector, and the same OpenCV operations run alone
// as its baseline). Heap allocations are counted per call in steady state.
// Then our writer against OpenCV's on the same 1080p frames (time per frame,
// quality, size, the per-fragment flush and fdatasync), and what finishing a
// long recording costs.

#include "AllocationCounter.h"
#include "BenchFrames.h"
#include "CameraFormatBench.h"
#include "StageReporter.h"
#include "app/OpencvThreads.h"

#include "devsupport/CvFrameWriter.h"
#include "motion/MotionDetector.h"
#include "recording/Mp4FragmentWriter.h"
#include "recording/RecordingFile.h"
#include "ui/FrameDisplay.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::array<cv::Size, 3> frame_sizes = {cv::Size(640, 480), cv::Size(1280, 720),
                                             cv::Size(1920, 1080)};
constexpr std::array<FrameSource, 2> frame_sources = {FrameSource::walkers, FrameSource::noisy};
constexpr double record_frames_per_s = 20;
const int mp4v = cv::VideoWriter::fourcc('m', 'p', '4', 'v');
// Length of the recording whose finish is timed; --finish-seconds=N.
int finish_seconds = 60;

std::string size_name(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Heap allocations made between construction and report(), as per-iteration
// counters: everything (malloc family, any thread) and the C++ `new` part.
class AllocationProbe {
public:
  AllocationProbe()
      : heap_start_(allocation_counter::heap_allocations()),
        new_start_(allocation_counter::new_calls()) {}

  void report(benchmark::State &state) const {
    const auto heap = allocation_counter::heap_allocations() - heap_start_;
    const auto news = allocation_counter::new_calls() - new_start_;
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(heap), benchmark::Counter::kAvgIterations);
    state.counters["new/call"] =
        benchmark::Counter(static_cast<double>(news), benchmark::Counter::kAvgIterations);
  }

private:
  std::uint64_t heap_start_;
  std::uint64_t new_start_;
};

void label_source(benchmark::State &state, FrameSource source) {
  if (source == FrameSource::walkers && walkers_fell_back())
    state.SetLabel("synthetic stand-in: clip not readable");
}

// A folder of its own under the system temp folder, removed with everything
// in it when the benchmark is done.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "orvanta-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()))
      path_ = pattern;
  }
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;
  ~TempFolder() {
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  bool ok() const { return !path_.empty(); }
  fs::path file(const std::string &name) const { return path_ / name; }

private:
  fs::path path_;
};

// `ratio`: the window's device pixel ratio (2 on a screen of scale 2, where
// the view's picture has 640 x 480 pixels).
void display_stage(benchmark::State &state, FrameSource source, cv::Size size, double ratio) {
  const std::vector<cv::Mat> &frames = bench_frames(source, size);
  FrameDisplay display;
  for (std::size_t i = 0; i < 3; ++i)
    display.convert(frames[i], ratio);

  std::size_t next = 0;
  const AllocationProbe probe;
  for (auto _ : state) {
    const QImage &image = display.convert(frames[next], ratio);
    benchmark::DoNotOptimize(image.constBits());
    next = (next + 1) % frames.size();
  }
  probe.report(state);
  label_source(state, source);
}

// Counts and times the frames the encoder has finished, from whichever thread
// it runs on, so the benchmark can wait for the worker to catch up.
struct EncodeLog {
  std::atomic<int> frames{0};
  std::atomic<std::int64_t> total_ns{0};

  void add(double ms) {
    total_ns.fetch_add(static_cast<std::int64_t>(ms * 1e6), std::memory_order_relaxed);
    frames.fetch_add(1);
    frames.notify_all();
  }
  void wait_for(int count) {
    for (int seen = frames.load(); seen < count; seen = frames.load())
      frames.wait(seen);
  }
};

enum class WriterKind { synchronous, worker_thread };

// The record stage as the tick runs it: a paced RecordingFile on a 20 fps clock that
// advances one frame slot per call, so every call writes exactly one frame.
// With the worker-thread writer the timing stops after each call until the
// frame is encoded: that is the cost a tick pays when the encoder keeps up.
void record_stage(benchmark::State &state, FrameSource source, cv::Size size, WriterKind kind) {
  const std::vector<cv::Mat> &frames = bench_frames(source, size);
  TempFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("could not create a temporary folder");
    return;
  }
  EncodeLog log;
  EncodeTimer timer = [&log](double ms) { log.add(ms); };
  RecordingFile paced(
      kind == WriterKind::synchronous
          ? std::make_unique<Mp4FragmentWriter>(timer)
          : std::make_unique<Mp4FragmentWriter>(Mp4FragmentWriter::Syncing::beside_encoding, timer),
      kind == WriterKind::synchronous ? RecordingFile::Encoding::same_thread
                                      : RecordingFile::Encoding::own_thread);
  if (paced.open(folder.file("record1.mp4").string(), mp4v, record_frames_per_s, size) !=
      FileEncoder::OpenResult::opened) {
    state.SkipWithError("could not open an mp4v writer");
    return;
  }
  paced.pace_from(0.0);

  int written = 0;
  std::size_t next = 0;
  auto write_next = [&] {
    const double now_s = written / record_frames_per_s;
    paced.write(frames[next], now_s, now_s);
    ++written;
    next = (next + 1) % frames.size();
  };
  // Enough frames for the worker's buffer pool and the encoder to reach their
  // steady state.
  for (std::size_t i = 0; i < RecordingFile::default_queue_bound + 4; ++i)
    write_next();
  log.wait_for(written);
  const std::int64_t warm_ns = log.total_ns.load();
  const int warm_frames = log.frames.load();

  const AllocationProbe probe;
  for (auto _ : state) {
    write_next();
    if (kind == WriterKind::worker_thread) {
      state.PauseTiming();
      log.wait_for(written);
      state.ResumeTiming();
    }
  }
  log.wait_for(written);
  probe.report(state);
  const double encoded = log.frames.load() - warm_frames;
  if (encoded > 0)
    state.counters["encode_ms"] =
        static_cast<double>(log.total_ns.load() - warm_ns) / 1e6 / encoded;
  // Outside the timed loop: finishing the file is not part of a frame's cost.
  paced.finish();
  label_source(state, source);
}

// CPU time of the whole process (every thread), in milliseconds: the work
// done, whatever else the machine is busy with.
double process_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Mean PSNR of a file's decoded frames against the frames written into it.
double mean_psnr(const std::string &path, const std::vector<cv::Mat> &frames) {
  cv::VideoCapture capture(path, cv::CAP_FFMPEG);
  cv::Mat decoded;
  double total = 0;
  int count = 0;
  while (capture.read(decoded)) {
    total += cv::PSNR(decoded, frames[static_cast<std::size_t>(count) % frames.size()]);
    ++count;
  }
  return count > 0 ? total / count : 0;
}

// One writer of the comparison: its file, and what its calls cost.
struct ComparedWriter {
  std::unique_ptr<FileEncoder> writer;
  std::string path;
  double wall_ms = 0;
  double cpu_ms = 0;

  void write(const cv::Mat &frame) {
    const double cpu_start = process_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    writer->write(frame, 1);
    wall_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpu_ms += process_cpu_ms() - cpu_start;
  }
};

// Our writer and OpenCV's VideoWriter on the same frames, side by side: each
// frame goes to one and then the other, both on the calling thread, so
// whatever else the machine does weighs on both alike. A writer's time is
// all its thread spends on a frame (colour conversion, encoding, muxing;
// with ours also a fragment's flush and fdatasync every 20th frame); its
// CPU time counts every thread of the process during its calls. After the
// frames both files are finished and decoded for quality and size.
void writers_side_by_side(benchmark::State &state, FrameSource source, cv::Size size) {
  const std::vector<cv::Mat> &frames = bench_frames(source, size);
  TempFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("could not create a temporary folder");
    return;
  }
  double sync_ms = 0;
  int fragments = 0;
  ComparedWriter opencv{std::make_unique<CvFrameWriter>(), folder.file("opencv.mp4").string()};
  ComparedWriter ours{std::make_unique<Mp4FragmentWriter>(EncodeTimer{},
                                                          [&](double ms) {
                                                            sync_ms += ms;
                                                            ++fragments;
                                                          }),
                      folder.file("ours.mp4").string()};
  for (ComparedWriter *compared : {&opencv, &ours}) {
    if (compared->writer->open(compared->path, mp4v, record_frames_per_s, size) !=
        FileEncoder::OpenResult::opened) {
      state.SkipWithError("could not open a writer");
      return;
    }
  }
  std::size_t written = 0;
  for (auto _ : state) {
    const cv::Mat &frame = frames[written++ % frames.size()];
    // Who goes first alternates, so neither always follows the other's
    // leftovers (caches, threads winding down).
    if (written % 2 == 0) {
      opencv.write(frame);
      ours.write(frame);
    } else {
      ours.write(frame);
      opencv.write(frame);
    }
  }
  const auto finish_start = std::chrono::steady_clock::now();
  ours.writer->finish();
  const double finish_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - finish_start)
          .count();
  opencv.writer->finish();

  const double frames_written = static_cast<double>(written);
  auto per_frame = [&](double total) { return total / frames_written; };
  auto file_kb = [&](const ComparedWriter &compared) {
    return static_cast<double>(fs::file_size(compared.path)) / 1000.0;
  };
  state.counters["ours_ms"] = per_frame(ours.wall_ms);
  state.counters["opencv_ms"] = per_frame(opencv.wall_ms);
  state.counters["ours_cpu_ms"] = per_frame(ours.cpu_ms);
  state.counters["opencv_cpu_ms"] = per_frame(opencv.cpu_ms);
  state.counters["ours_psnr_db"] = mean_psnr(ours.path, frames);
  state.counters["opencv_psnr_db"] = mean_psnr(opencv.path, frames);
  state.counters["ours_kB/frame"] = per_frame(file_kb(ours));
  state.counters["opencv_kB/frame"] = per_frame(file_kb(opencv));
  state.counters["finish_ms"] = finish_ms;
  if (fragments > 0) {
    // The flush and fdatasync of each complete fragment, and their share of
    // a frame's time.
    state.counters["sync_ms"] = sync_ms / fragments;
    state.counters["sync/frame_ms"] = sync_ms / frames_written;
  }
  label_source(state, source);
}

// Our writer with a keyframe every `frames_per_keyframe` frames: the picture
// quality (mean PSNR against the source frames) and the size a file gets,
// at the same bit rate. Fragments stay ten frames either way.
void keyframe_spacing(benchmark::State &state, FrameSource source, cv::Size size,
                      int frames_per_keyframe) {
  const std::vector<cv::Mat> &frames = bench_frames(source, size);
  TempFolder folder;
  const std::string path = folder.file("record1.mp4").string();
  Mp4FragmentWriter writer(EncodeTimer{}, EncodeTimer{}, frames_per_keyframe);
  if (!folder.ok() ||
      writer.open(path, mp4v, record_frames_per_s, size) != FileEncoder::OpenResult::opened) {
    state.SkipWithError("could not open the writer");
    return;
  }
  std::size_t written = 0;
  for (auto _ : state)
    writer.write(frames[written++ % frames.size()], 1);
  writer.finish();
  state.counters["psnr_db"] = mean_psnr(path, frames);
  state.counters["kB/frame"] =
      static_cast<double>(fs::file_size(path)) / 1000.0 / static_cast<double>(written);
  label_source(state, source);
}

// Finishing a long recording: the drain, the last fragment and the rewrite
// into a regular MP4 (read, copy, fdatasync, rename), timed alone after
// --finish-seconds of frames at 20 fps have been encoded untimed.
void finish_recording(benchmark::State &state, FrameSource source, cv::Size size) {
  const std::vector<cv::Mat> &frames = bench_frames(source, size);
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder;
    Mp4FragmentWriter writer;
    const std::string path = folder.file("record1.mp4").string();
    if (!folder.ok() ||
        writer.open(path, mp4v, record_frames_per_s, size) != FileEncoder::OpenResult::opened) {
      state.SkipWithError("could not open the writer");
      return;
    }
    const int total = finish_seconds * static_cast<int>(record_frames_per_s);
    for (int i = 0; i < total; ++i)
      writer.write(frames[static_cast<std::size_t>(i) % frames.size()], 1);
    state.ResumeTiming();
    writer.finish();
    state.PauseTiming();
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
    state.counters["seconds"] = finish_seconds;
    state.ResumeTiming();
  }
  label_source(state, source);
}

void motion_detector(benchmark::State &state, FrameSource source, cv::Size size) {
  const std::vector<cv::Mat> &frames = bench_frames(source, size);
  MotionDetector detector;
  std::size_t next = 0;
  // Fill the history and let every buffer take its size.
  for (int i = 0; i < 2 * MotionDetector::history_length; ++i) {
    detector.detect(frames[next]);
    next = (next + 1) % frames.size();
  }

  double motion_calls = 0;
  const AllocationProbe probe;
  for (auto _ : state) {
    if (detector.detect(frames[next]))
      ++motion_calls;
    next = (next + 1) % frames.size();
  }
  probe.report(state);
  // Shows the stream really moves: the contour stage runs on these calls.
  state.counters["motion"] = benchmark::Counter(motion_calls, benchmark::Counter::kAvgIterations);
  label_source(state, source);
}

// The detector's OpenCV calls alone, on the same frames and against the same
// frame ten back (blurred ahead of time), with every buffer reused: the floor
// the detector is measured against. Each operation is also timed on its own.
void plain_ops(benchmark::State &state, FrameSource source, cv::Size size) {
  const std::vector<cv::Mat> &frames = bench_frames(source, size);
  constexpr int look_back = MotionDetector::history_length;
  const cv::Size kernel(MotionDetector::blur_kernel, MotionDetector::blur_kernel);

  std::vector<cv::Mat> blurred_frames(frames.size());
  cv::Mat grey, blurred, difference, mask, dilated;
  std::vector<std::vector<cv::Point>> contours;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    cv::cvtColor(frames[i], grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, blurred_frames[i], kernel, 0);
  }

  enum Op { convert, blur, difference_op, threshold_op, dilate_op, contours_op, area, op_count };
  static constexpr const char *op_names[op_count] = {"cvt",    "blur",     "absdiff", "thresh",
                                                     "dilate", "contours", "area"};
  std::array<double, op_count> op_ms{};
  std::array<double, op_count> op_allocs{};
  using clock = std::chrono::steady_clock;
  std::array<clock::time_point, op_count + 1> marks;
  std::array<std::uint64_t, op_count + 1> alloc_marks;
  auto mark = [&](int at) {
    marks[at] = clock::now();
    alloc_marks[at] = allocation_counter::heap_allocations();
  };

  std::size_t next = look_back;
  double motion_calls = 0;
  auto run_once = [&](bool timed) {
    const cv::Mat &frame = frames[next];
    const cv::Mat &old = blurred_frames[(next + frames.size() - look_back) % frames.size()];
    mark(0);
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    mark(1);
    cv::GaussianBlur(grey, blurred, kernel, 0);
    mark(2);
    cv::absdiff(old, blurred, difference);
    mark(3);
    cv::threshold(difference, mask, MotionDetector::change_threshold, 255, cv::THRESH_BINARY);
    mark(4);
    cv::dilate(mask, dilated, cv::Mat(), cv::Point(-1, -1), MotionDetector::dilate_iterations);
    mark(5);
    cv::findContours(dilated, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    mark(6);
    bool motion = false;
    for (const auto &contour : contours) {
      if (cv::contourArea(contour) > MotionDetector::area_limit) {
        motion = true;
        break;
      }
    }
    mark(7);
    if (timed) {
      for (int op = 0; op < op_count; ++op) {
        op_ms[op] += std::chrono::duration<double, std::milli>(marks[op + 1] - marks[op]).count();
        op_allocs[op] += static_cast<double>(alloc_marks[op + 1] - alloc_marks[op]);
      }
      if (motion)
        ++motion_calls;
    }
    next = (next + 1) % frames.size();
  };
  for (int i = 0; i < look_back; ++i)
    run_once(false);

  const AllocationProbe probe;
  for (auto _ : state)
    run_once(true);
  probe.report(state);
  // Per call: "<op>_ms" its time, "<op>_allocs" the heap allocations made
  // inside it (the whole process, as for allocs/call).
  for (int op = 0; op < op_count; ++op) {
    const std::string name = op_names[op];
    state.counters[name + "_ms"] =
        benchmark::Counter(op_ms[op], benchmark::Counter::kAvgIterations);
    state.counters[name + "_allocs"] =
        benchmark::Counter(op_allocs[op], benchmark::Counter::kAvgIterations);
  }
  state.counters["motion"] = benchmark::Counter(motion_calls, benchmark::Counter::kAvgIterations);
  label_source(state, source);
}

void register_all() {
  register_camera_format_benchmarks();
  // The writers compared at the size the goals are set for: ten seconds of
  // video, ten fragments, the same frames for both.
  const cv::Size full_hd(1920, 1080);
  for (FrameSource source : frame_sources)
    benchmark::RegisterBenchmark(
        ("writers/" + std::string(source_name(source)) + "/" + size_name(full_hd)).c_str(),
        writers_side_by_side, source, full_hd)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(200);
  // Keyframes every fragment (10) or every second (20): quality and size on
  // the same frames, ten seconds of them.
  for (FrameSource source : frame_sources) {
    for (int frames_per_keyframe : {10, 20})
      benchmark::RegisterBenchmark(("keyframes/" + std::string(source_name(source)) + "/" +
                                    size_name(full_hd) + "/" + std::to_string(frames_per_keyframe))
                                       .c_str(),
                                   keyframe_spacing, source, full_hd, frames_per_keyframe)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(200);
  }
  for (FrameSource source : frame_sources)
    benchmark::RegisterBenchmark(
        ("finish/" + std::string(source_name(source)) + "/" + size_name(full_hd)).c_str(),
        finish_recording, source, full_hd)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);

  for (cv::Size size : frame_sizes) {
    for (FrameSource source : frame_sources) {
      const std::string key = std::string(source_name(source)) + "/" + size_name(size);
      benchmark::RegisterBenchmark(("display/" + key).c_str(), display_stage, source, size, 1.0)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("display_x2/" + key).c_str(), display_stage, source, size, 2.0)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("record_sync/" + key).c_str(), record_stage, source, size,
                                   WriterKind::synchronous)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
      // Each timed microsecond here costs a whole encode in wall time.
      benchmark::RegisterBenchmark(("record_async/" + key).c_str(), record_stage, source, size,
                                   WriterKind::worker_thread)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime()
          ->MinTime(0.05);
      benchmark::RegisterBenchmark(("detector/" + key).c_str(), motion_detector, source, size)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("plain_ops/" + key).c_str(), plain_ops, source, size)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  run_opencv_on_calling_threads();
  benchmark::Initialize(&argc, argv);
  // Our own options: --video=PATH, the clip for the walkers stream;
  // --finish-seconds=N, the length of the recording whose finish is timed.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--video=", 0) == 0)
      set_walkers_video(arg.substr(8));
    else if (arg.rfind("--finish-seconds=", 0) == 0)
      finish_seconds = std::max(1, std::atoi(arg.c_str() + 17));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;

  register_all();
  StageReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                               : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
