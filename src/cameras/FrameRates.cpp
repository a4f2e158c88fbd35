// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/FrameRates.h"

#include <algorithm>

#ifdef __linux__

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

double rate_of(const v4l2_fract &interval) {
  return interval.numerator == 0 ? 0.0
                                 : static_cast<double>(interval.denominator) / interval.numerator;
}

int ask(int fd, unsigned long request, void *arg) {
  int result = 0;
  do {
    result = ::ioctl(fd, request, arg);
  } while (result < 0 && errno == EINTR);
  return result;
}

} // namespace

std::vector<double> offered_frame_rates(int node_index, int fourcc, cv::Size size,
                                        double wanted_fps) {
  std::vector<double> rates;
  if (node_index < 0 || size.width <= 0 || size.height <= 0)
    return rates;
  // A second descriptor on the node, as any V4L2 tool opens one beside a
  // streaming program: listing asks nothing of the stream.
  const std::string path = "/dev/video" + std::to_string(node_index);
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return rates;
  v4l2_frmivalenum entry{};
  entry.pixel_format = static_cast<__u32>(fourcc);
  entry.width = static_cast<__u32>(size.width);
  entry.height = static_cast<__u32>(size.height);
  // Drivers list at most a few dozen; the bound only guards a broken one.
  for (entry.index = 0; entry.index < 64 && ask(fd, VIDIOC_ENUM_FRAMEINTERVALS, &entry) == 0;
       ++entry.index) {
    if (entry.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      rates.push_back(rate_of(entry.discrete));
      continue;
    }
    // Stepwise or continuous: one entry for the whole range.
    const double slowest = rate_of(entry.stepwise.max), fastest = rate_of(entry.stepwise.min);
    rates.push_back(slowest);
    rates.push_back(fastest);
    if (slowest <= wanted_fps && wanted_fps <= fastest)
      rates.push_back(wanted_fps);
    break;
  }
  ::close(fd);
  return rates;
}

#else

std::vector<double> offered_frame_rates(int, int, cv::Size, double) { return {}; }

#endif

std::optional<double> fastest_rate_up_to(const std::vector<double> &offered, double limit_fps) {
  // UVC counts intervals in units of 100 ns: its 30 fps is 10000000/333333,
  // a hair above 30.
  constexpr double tolerance_fps = 0.05;
  std::optional<double> best;
  for (const double rate : offered)
    if (rate > 0 && rate <= limit_fps + tolerance_fps && (!best || rate > *best))
      best = rate;
  return best;
}
