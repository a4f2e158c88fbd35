#include "cameras/CameraNodes.h"

#include <algorithm>

namespace {

bool held(const VideoNode &node, const CaptureRequest &request) {
  return std::ranges::find(request.held_elsewhere, node.identity()) != request.held_elsewhere.end();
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

std::optional<VideoNode> CameraNodes::choose(const CaptureRequest &request) const {
  if (request.same_camera)
    return same_camera(*request.same_camera, request);
  return by_number(request);
}

std::optional<VideoNode> CameraNodes::by_number(const CaptureRequest &request) const {
  if (request.device < 0 || static_cast<std::size_t>(request.device) >= capture_nodes_.size())
    return std::nullopt;
  // A camera another slot holds may have come back under a higher number
  // than the one asked for; the asking slot takes the next free one rather
  // than share it.
  for (std::size_t i = static_cast<std::size_t>(request.device); i < capture_nodes_.size(); ++i) {
    if (!held(capture_nodes_[i], request))
      return capture_nodes_[i];
  }
  return std::nullopt;
}

std::optional<VideoNode> CameraNodes::same_camera(const CameraIdentity &camera,
                                                  const CaptureRequest &request) const {
  // The same port is the same camera, under whatever number it came back.
  for (const VideoNode &node : capture_nodes_) {
    if (!camera.bus_info.empty() && node.bus_info == camera.bus_info && !held(node, request))
      return node;
  }
  // Plugged into another port: a camera of the same name, unless another
  // slot holds it (two cameras of one model).
  for (const VideoNode &node : capture_nodes_) {
    if (node.card == camera.card && !held(node, request))
      return node;
  }
  return std::nullopt;
}
