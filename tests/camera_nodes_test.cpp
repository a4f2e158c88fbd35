// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/CameraNodes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// QUERYCAP answers as Linux gives them. A UVC webcam has a video node and
// a metadata node; `capabilities` speaks for both, device_caps for one.
constexpr std::uint32_t whole_uvc = 0x84a00001; // capture, metadata, streaming, device caps
constexpr std::uint32_t video_node = 0x04200001;
constexpr std::uint32_t meta_node = 0x04a00000;
constexpr std::uint32_t old_capture = 0x04000001; // no device caps: capabilities count
constexpr std::uint32_t old_output = 0x04000002;  // a video output, not a camera

VideoNode capture(int index, const char *card, const char *bus) {
  return {index, whole_uvc, video_node, card, bus};
}
VideoNode metadata(int index, const char *card, const char *bus) {
  return {index, whole_uvc, meta_node, card, bus};
}
// A webcam's two nodes from `index` on.
std::vector<VideoNode> webcam(int index, const char *card, const char *bus) {
  return {capture(index, card, bus), metadata(index + 1, card, bus)};
}
std::vector<VideoNode> operator+(std::vector<VideoNode> a, const std::vector<VideoNode> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const CameraIdentity laptop{"usb-0000:00:14.0-5", "Integrated Camera"};
const CameraIdentity usb_cam{"usb-0000:00:14.0-1", "USB Camera"};
// Two cameras of one model, told apart by their ports.
const CameraIdentity twin_a{"usb-0000:00:14.0-2", "HD Webcam"};
const CameraIdentity twin_b{"usb-0000:00:14.0-3", "HD Webcam"};
const char *const other_port = "usb-0000:00:14.0-4";

std::vector<VideoNode> cam(int index, const CameraIdentity &who, const char *bus = nullptr) {
  return webcam(index, who.card.c_str(), bus != nullptr ? bus : who.bus_info.c_str());
}

// A request, and the cameras the other slots hold.
struct Asked {
  CaptureRequest request;
  std::vector<CameraIdentity> held;
};
// Device n, never a camera in `held`.
Asked number(int device, std::vector<CameraIdentity> held = {}) {
  return {{device, std::nullopt, nullptr}, std::move(held)};
}
// Device n's lost camera, `camera`, again.
Asked again(int device, const CameraIdentity &camera, std::vector<CameraIdentity> held = {}) {
  return {{device, camera, nullptr}, std::move(held)};
}

struct NodeRow {
  const char *name;
  std::vector<VideoNode> nodes;
  Asked asked;
  int expected; // the node's index; -1 for none
};

void PrintTo(const NodeRow &row, std::ostream *out) { *out << row.name; }

const NodeRow node_rows[] = {
    // Device numbers count capture nodes only.
    {"first_camera_of_a_laptop", cam(0, laptop) + cam(2, usb_cam), number(0), 0},
    {"second_camera_skips_the_metadata_node", cam(0, laptop) + cam(2, usb_cam), number(1), 2},
    {"no_third_camera", cam(0, laptop) + cam(2, usb_cam), number(2, {laptop, usb_cam}), -1},
    {"no_nodes_at_all", {}, number(0), -1},
    {"numbers_with_gaps", cam(4, laptop) + cam(7, usb_cam), number(1), 7},
    {"probed_out_of_order", cam(2, usb_cam) + cam(0, laptop), number(0), 0},
    {"driver_without_device_caps",
     {{0, old_output, 0, "Output", "platform:out"}, {1, old_capture, 0, "TV Card", "pci:1"}},
     number(0),
     1},
    {"metadata_nodes_only", {metadata(0, "X", "usb-1"), metadata(1, "Y", "usb-2")}, number(0), -1},
    // Device n is another slot's camera, back under a new number: the first
    // free capture node instead, lower numbers included.
    {"held_camera_is_passed_over_for_a_free_one_below", cam(0, usb_cam) + cam(2, laptop),
     number(1, {laptop}), 0},
    {"only_the_held_camera_left", cam(2, laptop), number(1, {laptop}), -1},
    {"new_camera_while_the_held_ones_are_unplugged", cam(0, twin_a), number(2, {laptop, usb_cam}),
     0},

    // A lost camera is opened again as itself, under whatever number.
    {"replugged_at_its_port_under_new_numbers", cam(0, laptop) + cam(6, usb_cam),
     again(1, usb_cam, {laptop}), 6},
    {"first_camera_back_after_the_second", cam(0, usb_cam) + cam(2, laptop),
     again(0, laptop, {usb_cam}), 2},
    {"gone_camera_never_becomes_the_other", cam(0, usb_cam), again(0, laptop, {usb_cam}), -1},
    {"another_camera_at_its_old_port_is_not_it", cam(0, usb_cam, laptop.bus_info.c_str()),
     again(0, laptop), -1},
    // Two cameras plugged back into each other's ports: each slot finds its
    // own by name.
    {"swapped_ports_first_slot",
     cam(0, usb_cam, laptop.bus_info.c_str()) + cam(2, laptop, usb_cam.bus_info.c_str()),
     again(0, laptop, {usb_cam}), 2},
    {"swapped_ports_second_slot",
     cam(0, usb_cam, laptop.bus_info.c_str()) + cam(2, laptop, usb_cam.bus_info.c_str()),
     again(1, usb_cam, {laptop}), 0},
    {"swapped_port_of_a_camera_still_unplugged", cam(0, usb_cam, laptop.bus_info.c_str()),
     again(0, laptop, {usb_cam}), -1},
    // Two of one model on swapped ports look the same as before the swap:
    // each slot takes the one at its port (the one limit of the rule).
    {"same_model_swapped_cannot_be_told_apart",
     cam(0, twin_b, twin_a.bus_info.c_str()) + cam(2, twin_a, twin_b.bus_info.c_str()),
     again(0, twin_a, {twin_b}), 0},
    {"other_port_found_by_name", cam(0, laptop) + cam(4, usb_cam, other_port),
     again(1, usb_cam, {laptop}), 4},
    {"twin_at_another_port_not_the_held_twin", cam(0, twin_b) + cam(2, twin_a, other_port),
     again(0, twin_a, {twin_b}), 2},
    {"only_the_held_twin_left", cam(0, twin_b), again(0, twin_a, {twin_b}), -1},
    {"port_match_wins_over_an_earlier_name_match", cam(0, twin_b, other_port) + cam(2, twin_a),
     again(0, twin_a), 2},
    {"name_only_on_a_metadata_node",
     {metadata(0, "USB Camera", other_port)},
     again(1, usb_cam),
     -1},
};

class NodeChoice : public ::testing::TestWithParam<NodeRow> {};

TEST_P(NodeChoice, PicksTheNodeOfTheRequestedCamera) {
  const NodeRow &row = GetParam();
  const std::optional<VideoNode> chosen =
      CameraNodes(row.nodes).choose(row.asked.request, row.asked.held);
  EXPECT_EQ(chosen ? chosen->index : -1, row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, NodeChoice, ::testing::ValuesIn(node_rows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
