// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cameras/CameraNodes.h"

#include <functional>
#include <memory>
#include <vector>

// Opens /dev/video<index> as a capture.
using NodeOpener = std::function<std::unique_ptr<cv::VideoCapture>(int index)>;

// The device factory's work on Linux once the nodes are probed: chooses the
// node that serves `request` among `nodes`, reserving its camera for the
// asking slot in the same step (so no other slot's opening can choose it
// meanwhile), and opens it with `open_node`. The reservation goes with the
// capture; a failed or throwing opening lets it go. Tests stand nodes and
// openings of their own in for the devices.
OpenedCapture open_chosen_node(const std::vector<VideoNode> &nodes, const CaptureRequest &request,
                               const NodeOpener &open_node);
