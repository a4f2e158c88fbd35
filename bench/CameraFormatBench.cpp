#include "CameraFormatBench.h"

#include "BenchFrames.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace {

// Webcams send MJPG at about this quality (40-60 kB per 640 x 480 frame of
// an ordinary room).
constexpr int camera_jpeg_quality = 80;

// YUYV 4:2:2 as a camera sends it: Y0 U Y1 V for each pair of pixels.
cv::Mat to_yuyv(const cv::Mat &bgr) {
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  cv::Mat yuyv(bgr.rows, bgr.cols, CV_8UC2);
  for (int y = 0; y < bgr.rows; ++y) {
    const auto *in = yuv.ptr<cv::Vec3b>(y);
    auto *out = yuyv.ptr<unsigned char>(y);
    for (int x = 0; x < bgr.cols; x += 2) {
      out[2 * x] = in[x][0];
      out[2 * x + 1] = static_cast<unsigned char>((in[x][1] + in[x + 1][1]) / 2);
      out[2 * x + 2] = in[x + 1][0];
      out[2 * x + 3] = static_cast<unsigned char>((in[x][2] + in[x + 1][2]) / 2);
    }
  }
  return yuyv;
}

void mjpg_to_bgr(benchmark::State &state, FrameSource source, cv::Size size) {
  std::vector<std::vector<unsigned char>> jpegs;
  double bytes = 0;
  for (const cv::Mat &frame : bench_frames(source, size)) {
    jpegs.emplace_back();
    cv::imencode(".jpg", frame, jpegs.back(), {cv::IMWRITE_JPEG_QUALITY, camera_jpeg_quality});
    bytes += static_cast<double>(jpegs.back().size());
  }
  cv::Mat bgr;
  std::size_t next = 0;
  for (auto _ : state) {
    // As OpenCV's V4L2 back end does it, into a frame kept between calls.
    cv::imdecode(jpegs[next], cv::IMREAD_COLOR, &bgr);
    benchmark::DoNotOptimize(bgr.data);
    next = (next + 1) % jpegs.size();
  }
  state.counters["kB/frame"] = bytes / 1000.0 / static_cast<double>(jpegs.size());
  if (source == FrameSource::walkers && walkers_fell_back())
    state.SetLabel("synthetic stand-in: clip not readable");
}

void yuyv_to_bgr(benchmark::State &state, FrameSource source, cv::Size size) {
  std::vector<cv::Mat> frames;
  for (const cv::Mat &frame : bench_frames(source, size))
    frames.push_back(to_yuyv(frame));
  cv::Mat bgr;
  std::size_t next = 0;
  for (auto _ : state) {
    cv::cvtColor(frames[next], bgr, cv::COLOR_YUV2BGR_YUYV);
    benchmark::DoNotOptimize(bgr.data);
    next = (next + 1) % frames.size();
  }
  state.counters["kB/frame"] = size.area() * 2 / 1000.0;
  if (source == FrameSource::walkers && walkers_fell_back())
    state.SetLabel("synthetic stand-in: clip not readable");
}

} // namespace

void register_camera_format_benchmarks() {
  for (cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
    for (FrameSource source : {FrameSource::walkers, FrameSource::noisy}) {
      const std::string key = std::string(source_name(source)) + "/" + std::to_string(size.width) +
                              "x" + std::to_string(size.height);
      benchmark::RegisterBenchmark(("camera_mjpg/" + key).c_str(), mjpg_to_bgr, source, size)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("camera_yuyv/" + key).c_str(), yuyv_to_bgr, source, size)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
}
