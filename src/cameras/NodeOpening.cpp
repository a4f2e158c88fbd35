// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/NodeOpening.h"

#include "cameras/HeldCameras.h"

// Chooses a node under the registry's lock, then opens it with that lock released, while the
// reservation alone keeps its camera from other slots.
OpenedCapture open_chosen_node(const std::vector<VideoNode> &nodes, const CaptureRequest &request,
                               const NodeOpener &open_node) {
  const CameraNodes choice(nodes);
  // Without a shared registry, a fresh one lists nothing as taken.
  const std::shared_ptr<HeldCameras> held =
      request.held ? request.held : std::make_shared<HeldCameras>();
  std::optional<VideoNode> node;
  OpenedCapture opened;
  opened.reservation = held->reserve(request.device, [&](const std::vector<CameraIdentity> &taken) {
    node = choice.choose(request, taken);
    return node ? std::optional(node->identity()) : std::nullopt;
  });
  if (node)
    opened.capture = open_node(node->index);
  if (!opened.capture)
    opened.capture = std::make_unique<cv::VideoCapture>(); // no such camera: never opens
  if (!opened.is_open()) {
    // Frees the camera now, even if the caller keeps the failed result.
    opened.reservation.release();
    return opened;
  }
  opened.identity = node->identity();
  return opened;
}
