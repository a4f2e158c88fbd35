// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CaptureFactory.h"

#include <opencv2/core.hpp>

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

// The V4L2 video nodes: what they answer, and which one serves a camera
// request. Linux gives a webcam more than one node (a metadata node beside
// the video one, since 4.16), so device numbers count only the nodes that
// capture video, in ascending order.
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

  // The video nodes /dev/video0 to /dev/video63 that answer QUERYCAP, found
  // by opening each in turn: nothing but open(), ioctl() and close(), so a
  // test can stand in for the devices. Opening a node another program
  // streams from is harmless; only the answer is read. nullopt where the
  // platform numbers its cameras itself (anything but Linux).
  static std::optional<std::vector<VideoNode>> probe();

  // The frame rates a camera offers for one format and size, in frames per
  // second, as V4L2 lists them (VIDIOC_ENUM_FRAMEINTERVALS on
  // /dev/video<node_index>). A range of intervals is given by its two ends,
  // and `wanted_fps` too when the range holds it. Empty when the node can't
  // be asked (or off Linux).
  static std::vector<double> offered_rates(int node_index, int fourcc, cv::Size size,
                                           double wanted_fps);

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
