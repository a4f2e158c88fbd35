// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/PipewireNodes.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <tuple>

namespace {

bool taken_by_other(const PipewireNode &node, const std::vector<CameraIdentity> &taken) {
  return std::ranges::find(taken, node.identity()) != taken.end();
}

// "video10" after "video9": runs of digits compare by their value.
bool natural_less(const std::string &a, const std::string &b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    if (digit(a[i]) && digit(b[j])) {
      std::size_t i_end = i, j_end = j;
      while (i_end < a.size() && digit(a[i_end]))
        ++i_end;
      while (j_end < b.size() && digit(b[j_end]))
        ++j_end;
      std::string x = a.substr(i, i_end - i), y = b.substr(j, j_end - j);
      x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
      y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
      if (x.size() != y.size())
        return x.size() < y.size();
      if (x != y)
        return x < y;
      i = i_end;
      j = j_end;
      continue;
    }
    if (a[i] != b[j])
      return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

// Which node of one physical camera is taken: V4L2 first, then libcamera,
// then anything else.
int api_rank(const std::string &api) {
  if (api == "v4l2")
    return 0;
  if (api == "libcamera")
    return 1;
  return 2;
}

// What tells one physical camera's nodes from another's.
std::string camera_key(const PipewireNode &node) {
  if (!node.bus_path.empty())
    return "bus:" + node.bus_path;
  if (!node.object_path.empty())
    return "path:" + node.object_path;
  return "name:" + node.node_name;
}

bool camera_order(const PipewireNode &a, const PipewireNode &b) {
  for (const auto &[x, y] :
       {std::pair{&a.bus_path, &b.bus_path}, std::pair{&a.object_path, &b.object_path},
        std::pair{&a.node_name, &b.node_name}}) {
    if (natural_less(*x, *y))
      return true;
    if (natural_less(*y, *x))
      return false;
  }
  return natural_less(a.serial, b.serial);
}

} // namespace

CameraIdentity PipewireNode::identity() const {
  if (!bus_path.empty())
    return {bus_path, description};
  return {"", object_path.empty() ? node_name : object_path};
}

bool PipewireNodes::is_camera(const PipewireNode &node) {
  return node.media_class == "Video/Source" && node.media_role == "Camera";
}

PipewireNodes::PipewireNodes(std::vector<PipewireNode> listed) {
  std::map<std::string, PipewireNode> by_camera;
  for (PipewireNode &node : listed) {
    if (!is_camera(node))
      continue;
    const std::string key = camera_key(node);
    const auto found = by_camera.find(key);
    if (found == by_camera.end()) {
      by_camera.emplace(key, std::move(node));
      continue;
    }
    // The same camera again: keep the preferred node, and of two alike the
    // one first in order, so the choice never depends on listing order.
    PipewireNode &kept = found->second;
    const auto rank = [](const PipewireNode &n) { return api_rank(n.api); };
    if (rank(node) < rank(kept) || (rank(node) == rank(kept) && camera_order(node, kept)))
      kept = std::move(node);
  }
  for (auto &[key, node] : by_camera)
    cameras_.push_back(std::move(node));
  std::ranges::sort(cameras_, camera_order);
}

std::optional<PipewireNode> PipewireNodes::choose(const CaptureRequest &request,
                                                  const std::vector<CameraIdentity> &taken) const {
  if (request.same_camera) {
    // Its port and its name, or, for a node no device monitor made, its
    // path or node name. Another camera at its old port is not it.
    const CameraIdentity &camera = *request.same_camera;
    for (const PipewireNode &node : cameras_)
      if (node.identity() == camera && !taken_by_other(node, taken))
        return node;
    // Plugged into another port: a camera of the same name, unless another
    // slot holds it (two cameras of one model).
    if (camera.bus_info.empty())
      return std::nullopt;
    for (const PipewireNode &node : cameras_)
      if (!node.bus_path.empty() && node.description == camera.card && !taken_by_other(node, taken))
        return node;
    return std::nullopt;
  }
  if (request.device < 0)
    return std::nullopt;
  const auto device = static_cast<std::size_t>(request.device);
  if (device < cameras_.size() && !taken_by_other(cameras_[device], taken))
    return cameras_[device];
  for (const PipewireNode &node : cameras_)
    if (!taken_by_other(node, taken))
      return node;
  return std::nullopt;
}
