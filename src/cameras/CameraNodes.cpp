// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/CameraNodes.h"

#include <algorithm>

#ifdef __linux__
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#endif

namespace {

bool taken_by_other(const VideoNode &node, const std::vector<CameraIdentity> &taken) {
  return std::ranges::find(taken, node.identity()) != taken.end();
}

} // namespace

CameraNodes::CameraNodes(std::vector<VideoNode> probed) {
  for (VideoNode &node : probed) {
    if (captures_video(node))
      capture_nodes_.push_back(std::move(node));
  }
  std::ranges::sort(capture_nodes_, {}, &VideoNode::index);
}

bool CameraNodes::captures_video(const VideoNode &node) {
  // `capabilities` speaks for the whole device, metadata node included;
  // device_caps, when given, for this node alone.
  const std::uint32_t caps =
      (node.capabilities & cap_device_caps) != 0 ? node.device_caps : node.capabilities;
  return (caps & cap_video_capture) != 0;
}

std::optional<VideoNode> CameraNodes::choose(const CaptureRequest &request,
                                             const std::vector<CameraIdentity> &taken) const {
  if (request.same_camera)
    return same_camera(*request.same_camera, taken);
  return by_number(request.device, taken);
}

std::optional<VideoNode> CameraNodes::by_number(int device,
                                                const std::vector<CameraIdentity> &taken) const {
  if (device < 0)
    return std::nullopt;
  if (static_cast<std::size_t>(device) < capture_nodes_.size() &&
      !taken_by_other(capture_nodes_[static_cast<std::size_t>(device)], taken))
    return capture_nodes_[static_cast<std::size_t>(device)];
  // Device n is another slot's camera come back under a new number, or
  // there is no n-th (the held ones unplugged): the first free one, lower
  // numbers included.
  for (const VideoNode &node : capture_nodes_) {
    if (!taken_by_other(node, taken))
      return node;
  }
  return std::nullopt;
}

std::optional<VideoNode> CameraNodes::same_camera(const CameraIdentity &camera,
                                                  const std::vector<CameraIdentity> &taken) const {
  // Its port and its name: the same camera, under whatever number it came
  // back. Another camera plugged into its port is not it.
  for (const VideoNode &node : capture_nodes_) {
    if (!camera.bus_info.empty() && node.identity() == camera && !taken_by_other(node, taken))
      return node;
  }
  // Plugged into another port: a camera of the same name, unless another
  // slot holds it (two cameras of one model).
  for (const VideoNode &node : capture_nodes_) {
    if (node.card == camera.card && !taken_by_other(node, taken))
      return node;
  }
  return std::nullopt;
}

#ifdef __linux__

namespace {

constexpr int highest_node = 63;

int ask(int fd, unsigned long request, void *arg) {
  int result = 0;
  do {
    result = ::ioctl(fd, request, arg);
  } while (result < 0 && errno == EINTR);
  return result;
}

std::string text_of(const __u8 *field, std::size_t size) {
  const auto *chars = reinterpret_cast<const char *>(field);
  return std::string(chars, strnlen(chars, size));
}

// A descriptor on /dev/video<index> for asking it, or -1. Opening a node
// another program streams from is harmless: asking takes nothing from the
// stream.
int open_to_ask(int index) {
  const std::string path = "/dev/video" + std::to_string(index);
  return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

std::optional<VideoNode> query(int index) {
  const int fd = open_to_ask(index);
  if (fd < 0)
    return std::nullopt;
  v4l2_capability caps{};
  const int result = ask(fd, VIDIOC_QUERYCAP, &caps);
  ::close(fd);
  if (result < 0)
    return std::nullopt;
  return VideoNode{.index = index,
                   .capabilities = caps.capabilities,
                   .device_caps = caps.device_caps,
                   .card = text_of(caps.card, sizeof caps.card),
                   .bus_info = text_of(caps.bus_info, sizeof caps.bus_info)};
}

double rate_of(const v4l2_fract &interval) {
  return interval.numerator == 0 ? 0.0
                                 : static_cast<double>(interval.denominator) / interval.numerator;
}

} // namespace

static_assert(CameraNodes::cap_video_capture == V4L2_CAP_VIDEO_CAPTURE);
static_assert(CameraNodes::cap_device_caps == V4L2_CAP_DEVICE_CAPS);

std::optional<std::vector<VideoNode>> CameraNodes::probe() {
  std::vector<VideoNode> nodes;
  // Numbers have gaps (a camera unplugged from the middle), so every one
  // is tried.
  for (int index = 0; index <= highest_node; ++index) {
    if (std::optional<VideoNode> node = query(index))
      nodes.push_back(std::move(*node));
  }
  return nodes;
}

std::vector<double> CameraNodes::offered_rates(int node_index, int fourcc, cv::Size size,
                                               double wanted_fps) {
  std::vector<double> rates;
  if (node_index < 0 || size.width <= 0 || size.height <= 0)
    return rates;
  // A second descriptor on the node, as any V4L2 tool opens one beside a
  // streaming program.
  const int fd = open_to_ask(node_index);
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

std::optional<std::vector<VideoNode>> CameraNodes::probe() { return std::nullopt; }

std::vector<double> CameraNodes::offered_rates(int, int, cv::Size, double) { return {}; }

#endif
