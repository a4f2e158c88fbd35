// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/CameraNodes.h"

#include <algorithm>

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
