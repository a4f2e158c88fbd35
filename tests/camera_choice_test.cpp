// SPDX-License-Identifier: GPL-3.0-or-later
// Two slots choosing a camera at once: a lost camera reopened while Add
// camera opens another slot's, or two lost cameras reopened together. The
// program's own node choice over nodes the test lays out; the first opening
// waits in the middle until the other request is done, so the two interleave
// exactly where a choice made by one is still unknown to the other.

#include "cameras/CameraNodes.h"
#include "cameras/DeviceKeeper.h"
#include "cameras/HeldCameras.h"
#include "support/ScriptedCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

void PrintTo(const CameraIdentity &camera, std::ostream *out) {
  *out << camera.card << " at " << camera.bus_info;
}

namespace {

using namespace std::chrono_literals;

const cv::Size size{32, 24};
constexpr std::uint32_t whole_uvc = 0x84a00001;
constexpr std::uint32_t video_node = 0x04200001;

const CameraIdentity laptop{"usb-0000:00:14.0-5", "Integrated Camera"};
const CameraIdentity usb_cam{"usb-0000:00:14.0-1", "USB Camera"};
const CameraIdentity twin_a{"usb-0000:00:14.0-2", "HD Webcam"};
const CameraIdentity twin_b{"usb-0000:00:14.0-3", "HD Webcam"};
const char *const other_port = "usb-0000:00:14.0-4";

CameraIdentity moved(const CameraIdentity &camera, const char *port) { return {port, camera.card}; }
VideoNode node(int index, const CameraIdentity &camera) {
  return {index, whole_uvc, video_node, camera.card, camera.bus_info};
}

// The nodes as a probe finds them. Every opening is recorded; the first
// waits until let through.
class GatedNodes {
public:
  explicit GatedNodes(std::vector<VideoNode> nodes) : nodes_(std::move(nodes)) {}

  CaptureFactory factory() {
    return [this](const CaptureRequest &request) {
      return open_chosen_node(nodes_, request, [this](int index) { return open(index); });
    };
  }
  bool wait_for_first_opening() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [this] { return !opened_.empty(); });
  }
  void let_through() {
    std::lock_guard lock(mutex_);
    let_through_ = true;
    changed_.notify_all();
  }
  std::vector<int> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

private:
  std::unique_ptr<cv::VideoCapture> open(int index) {
    std::unique_lock lock(mutex_);
    opened_.push_back(index);
    changed_.notify_all();
    if (opened_.size() == 1)
      changed_.wait(lock, [this] { return let_through_; });
    return std::make_unique<ScriptedCapture>(size);
  }

  const std::vector<VideoNode> nodes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> opened_;
  bool let_through_ = false;
};

// One slot's side of the race: reopening its lost camera, or (none lost)
// being added.
struct Side {
  int device = 0;
  std::optional<CameraIdentity> lost;
};

struct RaceRow {
  const char *name;
  std::vector<VideoNode> nodes;
  Side first;                       // its opening is in progress while...
  Side second;                      // ...this one chooses and opens
  std::vector<int> opened;          // node indices, in order
  std::vector<CameraIdentity> held; // what slot 0, slot 1 hold afterwards
};

void PrintTo(const RaceRow &row, std::ostream *out) { *out << row.name; }

const RaceRow race_rows[] = {
    // Slot 0's camera is back at another port, as device 1's node.
    {"add_camera_while_a_lost_camera_reopens",
     {node(0, usb_cam), node(2, moved(laptop, other_port))},
     {0, laptop},
     {1, std::nullopt},
     {2, 0},
     {moved(laptop, other_port), usb_cam}},
    {"lost_camera_reopens_while_add_camera_opens_it",
     {node(0, usb_cam), node(2, moved(laptop, other_port))},
     {1, std::nullopt},
     {0, laptop},
     {2},
     {laptop, moved(laptop, other_port)}},
    // One of two lost cameras of one model is back, at a third port.
    {"two_lost_twins_reopen_at_once",
     {node(0, moved(twin_a, other_port))},
     {0, twin_a},
     {1, twin_b},
     {0},
     {moved(twin_a, other_port), twin_b}},
};

// A slot of the race: a lost camera's keeper holding it, or a slot to add.
struct Slot {
  Slot(const Side &side, const CaptureFactory &factory, const std::shared_ptr<HeldCameras> &held)
      : source{side.device, factory, held} {
    if (side.lost) {
      keeper.emplace(OpenedCapture{std::make_unique<ScriptedCapture>(size), side.lost}, source,
                     0.0);
      keeper->let_go();
    }
  }
  OpenedCapture open() const {
    return keeper ? keeper->open_again() : DeviceKeeper::open_first(source);
  }
  void settle(OpenedCapture opened) {
    if (keeper)
      keeper->reopened(std::move(opened), 1.0, 1.0);
    else if (opened.is_open())
      keeper.emplace(std::move(opened), source, 1.0);
  }

  CameraSource source;
  std::optional<DeviceKeeper> keeper;
};

class CameraChoiceRace : public ::testing::TestWithParam<RaceRow> {};

TEST_P(CameraChoiceRace, NoTwoSlotsOpenOneCamera) {
  const RaceRow &row = GetParam();
  GatedNodes nodes(row.nodes);
  auto held = std::make_shared<HeldCameras>();
  Slot first(row.first, nodes.factory(), held);
  Slot second(row.second, nodes.factory(), held);

  OpenedCapture first_opened;
  std::thread opening([&] { first_opened = first.open(); });
  const bool reached = nodes.wait_for_first_opening();
  OpenedCapture second_opened;
  if (reached)
    second_opened = second.open();
  nodes.let_through();
  opening.join();
  ASSERT_TRUE(reached) << "the first request opened nothing";
  first.settle(std::move(first_opened));
  second.settle(std::move(second_opened));

  EXPECT_EQ(nodes.opened(), row.opened);
  // Every choice ended in a hold or let go: nothing else is kept from a slot.
  EXPECT_EQ(held->held_except(-1), row.held);
}

INSTANTIATE_TEST_SUITE_P(Rows, CameraChoiceRace, ::testing::ValuesIn(race_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// An opening that fails, or throws, lets its choice go: the next one can
// take that camera.
TEST(CameraChoice, FailedOpeningLetsItsChoiceGo) {
  const std::vector<VideoNode> nodes{node(0, usb_cam), node(2, moved(laptop, other_port))};
  int attempt = 0;
  const CaptureFactory factory = [&](const CaptureRequest &request) {
    return open_chosen_node(nodes, request, [&](int) -> std::unique_ptr<cv::VideoCapture> {
      ++attempt;
      if (attempt == 1)
        throw std::runtime_error("the device vanished while opening");
      if (attempt == 2)
        return std::make_unique<cv::VideoCapture>(); // never opens
      return std::make_unique<ScriptedCapture>(size);
    });
  };
  auto held = std::make_shared<HeldCameras>();
  Slot lost(Side{0, laptop}, factory, held);
  for (int failure = 1; failure <= 2; ++failure) {
    lost.settle(lost.open());
    EXPECT_EQ(held->held_except(-1), std::vector<CameraIdentity>{laptop}) << "failure " << failure;
    EXPECT_FALSE(lost.keeper->holds_device());
  }
  // Add camera takes the camera the failed openings had chosen: device 1.
  Slot added(Side{1, std::nullopt}, factory, held);
  added.settle(added.open());
  ASSERT_TRUE(added.keeper);
  EXPECT_EQ(held->held_except(0), std::vector<CameraIdentity>{moved(laptop, other_port)});
}

} // namespace
