// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CaptureFactory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A video node's answer to QUERYCAP.
struct VideoNode {
  int index = 0; // /dev/video<index>
  std::uint32_t capabilities = 0;
  std::uint32_t device_caps = 0;
  std::string card;
  std::string bus_info;

  CameraIdentity identity() const { return {bus_info, card}; }
};

// Which node serves a camera request. Linux gives a webcam more than one
// node (a metadata node beside the video one, since 4.16), so device
// numbers count only the nodes that capture video, in ascending order.
// Device n is the n-th of them unless another slot holds it; then the first
// free one. A lost camera is found again at its port under its name, or,
// plugged into another port, by its name among the cameras no other slot
// holds; another camera at its old port is never it. Two cameras of one
// model plugged into each other's ports look as they did before.
class CameraNodes {
public:
  // The V4L2 capability bits the choice reads.
  static constexpr std::uint32_t cap_video_capture = 0x00000001;
  static constexpr std::uint32_t cap_device_caps = 0x80000000;

  // Every node that answered, in any order.
  explicit CameraNodes(std::vector<VideoNode> probed);

  // Never one of `taken` (what the other slots hold or are opening).
  std::optional<VideoNode> choose(const CaptureRequest &request,
                                  const std::vector<CameraIdentity> &taken) const;

  static bool captures_video(const VideoNode &node);

private:
  std::optional<VideoNode> by_number(int device, const std::vector<CameraIdentity> &taken) const;
  std::optional<VideoNode> same_camera(const CameraIdentity &camera,
                                       const std::vector<CameraIdentity> &taken) const;

  std::vector<VideoNode> capture_nodes_; // ascending index
};
