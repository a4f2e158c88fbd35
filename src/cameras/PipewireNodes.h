// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CaptureFactory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A video node of a PipeWire graph, as its properties describe it.
struct PipewireNode {
  std::string serial;      // object.serial: what a stream names as its target
  std::string media_class; // media.class
  std::string media_role;  // media.role
  std::string node_name;   // node.name
  std::string object_path; // object.path
  std::string description; // node.description: the camera's name
  std::string bus_path;    // device.bus-path, the node's own or its device's
  std::string api;         // device.api of its device: v4l2, libcamera, or none

  // Where it is plugged in and what it is; without a bus path (a node no
  // device monitor made), its object path or, failing that, its node name.
  CameraIdentity identity() const;
};

// The cameras a PipeWire graph offers, and which one serves a camera
// request, by the same rules as the V4L2 nodes: camera n is the n-th of
// them unless another slot holds it, then the first free one; a lost camera
// is found again as itself: at its port under its name, or by its name in
// another port; never as another camera at its old place.
//
// A camera is a node of media.class "Video/Source" and media.role "Camera"
// (so not a screen cast). One physical camera is one camera however many
// nodes it has: the session manager offers a UVC webcam both through V4L2
// and through libcamera, both nodes on one bus path; its V4L2 node is the
// one taken, as its MJPG passes through to our decoder. The order is that
// of bus path, then object path, then node name, numbers inside them
// compared as numbers, so it is the same at every start whatever order the
// graph made its nodes in.
class PipewireNodes {
public:
  explicit PipewireNodes(std::vector<PipewireNode> listed);

  // Never one of `taken` (what the other slots hold or are opening).
  std::optional<PipewireNode> choose(const CaptureRequest &request,
                                     const std::vector<CameraIdentity> &taken) const;

  // In camera order.
  const std::vector<PipewireNode> &cameras() const { return cameras_; }

  static bool is_camera(const PipewireNode &node);

private:
  std::vector<PipewireNode> cameras_;
};
