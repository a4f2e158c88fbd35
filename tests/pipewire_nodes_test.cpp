// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/CaptureFactory.h"
#include "cameras/PipewireNodes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Nodes as WirePlumber's monitors make them: the V4L2 node of a UVC webcam
// and its libcamera node share the device's bus path.
PipewireNode v4l2(const char *serial, const char *bus, const char *name, int video) {
  const std::string dev = "/dev/video" + std::to_string(video);
  return {serial,        "Video/Source",
          "Camera",      std::string("v4l2_input.") + bus,
          "v4l2:" + dev, std::string(name) + " (V4L2)",
          bus,           "v4l2"};
}
PipewireNode libcamera(const char *serial, const char *bus, const char *name) {
  return {serial,        "Video/Source", "Camera", std::string("libcamera_input.") + bus,
          "libcamera:x", name,           bus,      "libcamera"};
}
// A camera node that a program makes (no device, no bus path).
PipewireNode program(const char *serial, const char *node_name) {
  return {
      serial, "Video/Source", "Camera", node_name, std::string("fake:") + node_name, node_name, "",
      ""};
}
// A screen cast: a video source, but no camera.
PipewireNode screen(const char *serial) {
  return {serial, "Video/Source", "Screen", "screen", "", "Screen", "", ""};
}

const char *const laptop_bus = "pci-0000:00:14.0-usb-0:5:1.0";
const char *const webcam_bus = "pci-0000:00:14.0-usb-0:2:1.0";
const char *const other_bus = "pci-0000:00:14.0-usb-0:3:1.0";

CameraIdentity who(const PipewireNode &node) { return node.identity(); }

struct Asked {
  CaptureRequest request;
  std::vector<CameraIdentity> held;
};
Asked number(int device, std::vector<CameraIdentity> held = {}) {
  return {{device, std::nullopt, nullptr}, std::move(held)};
}
Asked again(int device, const CameraIdentity &camera, std::vector<CameraIdentity> held = {}) {
  return {{device, camera, nullptr}, std::move(held)};
}

struct PipewireRow {
  const char *name;
  std::vector<PipewireNode> nodes;
  Asked asked;
  const char *expected; // the chosen node's serial; "" for none
};

void PrintTo(const PipewireRow &row, std::ostream *out) { *out << row.name; }

const PipewireNode laptop = v4l2("40", laptop_bus, "Integrated Camera", 0);
const PipewireNode webcam = v4l2("41", webcam_bus, "USB Webcam", 2);
const PipewireNode webcam_libcamera = libcamera("42", webcam_bus, "USB Webcam");
const PipewireNode ipu6 = libcamera("43", "pci-0000:00:05.0", "Built-in Front Camera");
const PipewireNode fake1 = program("50", "orvanta-fake-1");
const PipewireNode fake2 = program("51", "orvanta-fake-2");

const PipewireRow pipewire_rows[] = {
    // Order: by bus path, whatever order the graph listed its nodes in.
    {"first_camera_by_bus_path", {laptop, webcam}, number(0), "41"},
    {"second_camera_by_bus_path", {laptop, webcam}, number(1), "40"},
    {"listed_in_another_order", {webcam, laptop}, number(1), "40"},
    {"no_third_camera", {laptop, webcam}, number(2, {who(laptop), who(webcam)}), ""},
    {"no_nodes_at_all", {}, number(0), ""},
    {"screen_cast_is_no_camera", {screen("60")}, number(0), ""},
    {"screen_cast_does_not_count", {screen("60"), fake1}, number(0), "50"},
    {"audio_or_sink_nodes_do_not_count",
     {{"61", "Video/Sink", "Camera", "sink", "", "Sink", "", ""}, fake1},
     number(0),
     "50"},
    // One physical camera counts once: its V4L2 node, never its libcamera one.
    {"webcam_counted_once", {webcam, webcam_libcamera, laptop}, number(1), "40"},
    {"webcam_through_v4l2_not_libcamera", {webcam_libcamera, webcam}, number(0), "41"},
    {"no_second_camera_from_the_libcamera_twin",
     {webcam_libcamera, webcam},
     number(1, {who(webcam)}),
     ""},
    {"laptop_camera_only_libcamera_serves", {webcam, ipu6}, number(0), "43"},
    {"webcam_beside_a_libcamera_laptop_camera", {webcam, ipu6}, number(1), "41"},
    // Nodes no device monitor made, told apart by their object paths.
    {"program_nodes_by_name", {fake2, fake1}, number(0), "50"},
    {"video10_after_video9",
     {v4l2("70", "", "Cam A", 10), v4l2("71", "", "Cam B", 9)},
     number(0),
     "71"},
    // Device n held by another slot: the first free one.
    {"held_camera_passed_over", {laptop, webcam}, number(0, {who(webcam)}), "40"},
    {"only_the_held_camera_left", {webcam}, number(1, {who(webcam)}), ""},

    // A lost camera comes back as itself, at whatever serial.
    {"back_under_a_new_serial",
     {laptop, v4l2("90", webcam_bus, "USB Webcam", 4)},
     again(0, who(webcam), {who(laptop)}),
     "90"},
    {"gone_camera_never_becomes_the_other", {laptop}, again(0, who(webcam), {who(laptop)}), ""},
    {"another_camera_at_its_old_port_is_not_it",
     {v4l2("91", webcam_bus, "Other Camera", 2)},
     again(0, who(webcam)),
     ""},
    {"plugged_into_another_port_found_by_name",
     {laptop, v4l2("92", other_bus, "USB Webcam", 6)},
     again(0, who(webcam), {who(laptop)}),
     "92"},
    {"held_twin_at_another_port_is_not_it",
     {v4l2("93", other_bus, "USB Webcam", 6)},
     again(0, who(webcam), {who(v4l2("93", other_bus, "USB Webcam", 6))}),
     ""},
    {"program_node_back_by_its_path",
     {fake1, program("52", "orvanta-fake-2")},
     again(1, who(fake2), {who(fake1)}),
     "52"},
    {"program_node_never_the_other_program", {fake1}, again(1, who(fake2)), ""},
};

class PipewireChoice : public ::testing::TestWithParam<PipewireRow> {};

TEST_P(PipewireChoice, PicksTheNodeOfTheRequestedCamera) {
  const PipewireRow &row = GetParam();
  const std::optional<PipewireNode> chosen =
      PipewireNodes(row.nodes).choose(row.asked.request, row.asked.held);
  EXPECT_EQ(chosen ? chosen->serial : std::string(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, PipewireChoice, ::testing::ValuesIn(pipewire_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// The slot's choice is reserved: a second slot opening at the same moment
// can't take the same camera, and a failed opening lets it go.
TEST(PipewireOpening, ReservesTheChosenCameraAndLetsAFailedOneGo) {
  auto held = std::make_shared<HeldCameras>();
  const std::vector<PipewireNode> nodes{fake1, fake2};
  std::vector<std::string> opened;
  const PipewireOpener never_opens = [&](const PipewireNode &node) {
    opened.push_back(node.serial);
    return std::make_unique<cv::VideoCapture>();
  };
  const OpenedCapture failed =
      open_chosen_pipewire_node(nodes, {.device = 0, .same_camera = {}, .held = held}, never_opens);
  EXPECT_FALSE(failed.is_open());
  EXPECT_FALSE(failed.reservation.reserves());
  EXPECT_TRUE(held->held_except(1).empty());

  // While slot 0's choice is reserved, slot 1 asked for device 0 gets the other.
  HeldCameras::Reservation slot0 =
      held->reserve(0, [](const std::vector<CameraIdentity> &) { return who(fake1); });
  open_chosen_pipewire_node(nodes, {.device = 0, .same_camera = {}, .held = held}, never_opens);
  open_chosen_pipewire_node(nodes, {.device = 1, .same_camera = {}, .held = held}, never_opens);
  EXPECT_EQ(opened, (std::vector<std::string>{"50", "50", "51"}));
}

} // namespace
