// SPDX-License-Identifier: GPL-3.0-or-later
// What reading one camera costs the process, by the route its frames come
// through: V4L2 (OpenCV's back end, MJPG bytes handed over) or PipeWire (a
// pw_stream). One camera is opened through the program's own factory and
// read by its capture thread, the frames decoded by our MJPG decoder, and
// taken about every 10 ms as the frame tick takes them; after a second of
// warm-up the process's CPU time (every thread, user and system) is
// measured over the run and divided by the frames the camera delivered.
//
//   orvanta-camera-route-bench v4l2|pipewire [SECONDS]
//
// Prints one line: ROUTE FRAMES FPS CPU_MS_PER_FRAME CPU_PERCENT. The
// camera comes from outside (scripts/measure_camera_routes.sh sets up a
// fake one of each kind sending the same JPEG).
#include "cameras/CaptureFactory.h"
#include "cameras/CaptureThread.h"
#include "cameras/DeviceKeeper.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <sys/resource.h>

namespace {

double process_cpu_s() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char **argv) {
  const std::string route = argc > 1 ? argv[1] : "";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 20;
  CaptureFactory factory;
  if (route == "v4l2")
    factory = device_capture_factory();
  else if (route == "pipewire")
    factory = pipewire_capture_factory();
  else {
    std::fprintf(stderr, "usage: %s v4l2|pipewire [SECONDS]\n", argv[0]);
    return 2;
  }
  const CameraSource source{0, factory, std::make_shared<HeldCameras>()};
  OpenedCapture opened = DeviceKeeper::open_first(source);
  if (!opened.is_open()) {
    std::fprintf(stderr, "%s: no camera 0\n", route.c_str());
    return 1;
  }
  const bool mjpg = opened.encoding == FrameEncoding::mjpg;
  CaptureThread feed(std::move(opened), source, now_s);
  cv::Mat frame;
  const auto run_for = [&](double span_s) {
    const double end_s = now_s() + span_s;
    while (now_s() < end_s) {
      feed.take(frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  run_for(1.0);
  const long long delivered_before = feed.counts().delivered;
  const double cpu_before = process_cpu_s(), start_s = now_s();
  run_for(seconds);
  const double cpu_s = process_cpu_s() - cpu_before, wall_s = now_s() - start_s;
  const long long frames = feed.counts().delivered - delivered_before;
  if (frames <= 0) {
    std::fprintf(stderr, "%s: no frames\n", route.c_str());
    return 1;
  }
  std::printf("%s%s %lld %.1f %.3f %.1f\n", route.c_str(), mjpg ? "" : "(not MJPG)", frames,
              static_cast<double>(frames) / wall_s, 1000 * cpu_s / static_cast<double>(frames),
              100 * cpu_s / wall_s);
  return 0;
}
