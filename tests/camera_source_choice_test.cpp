// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/CameraSourceChoice.h"

#include "support/ScriptedCapture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Source = CameraSourceChoice::Source;
using Graph = std::optional<std::vector<PipewireNode>>;

const PipewireNode camera_node{"50", "Video/Source", "Camera", "cam", "fake:cam", "Cam", "", ""};
const PipewireNode screen_node{"51", "Video/Source", "Screen", "screen", "", "Screen", "", ""};

struct ChoiceRow {
  const char *name;
  Graph graph; // what the PipeWire daemon lists; nullopt: none answers
  bool v4l2_has_camera;
  Source chosen;         // after the first press
  const char *opened_by; // the factory the press opened through
};

void PrintTo(const ChoiceRow &row, std::ostream *out) { *out << row.name; }

const ChoiceRow choice_rows[] = {
    // PipeWire when it offers a camera, even where V4L2 has one too (the
    // same camera, through the desktop's graph).
    {"pipewire_with_a_camera", Graph{{camera_node}}, true, Source::pipewire, "pipewire"},
    {"no_daemon_v4l2", std::nullopt, true, Source::v4l2, "v4l2"},
    {"daemon_without_cameras_v4l2", Graph(std::vector<PipewireNode>{}), true, Source::v4l2, "v4l2"},
    {"screen_cast_only_is_no_camera", Graph{{screen_node}}, true, Source::v4l2, "v4l2"},
    {"no_camera_anywhere_chooses_nothing", std::nullopt, false, Source::none, "v4l2"},
    {"empty_graph_and_no_v4l2_chooses_nothing", Graph(std::vector<PipewireNode>{}), false,
     Source::none, "v4l2"},
};

class SourceChoice : public ::testing::TestWithParam<ChoiceRow> {};

TEST_P(SourceChoice, ChoosesAtTheFirstPressAndKeepsIt) {
  const ChoiceRow &row = GetParam();
  std::vector<std::string> calls;
  Graph graph = row.graph;
  int listings = 0;
  const auto factory = [&calls](const char *name, bool opens) -> CaptureFactory {
    return [&calls, name, opens](const CaptureRequest &) {
      calls.emplace_back(name);
      return opens ? OpenedCapture{std::make_unique<ScriptedCapture>(cv::Size(640, 480)),
                                   std::nullopt}
                   : OpenedCapture{std::make_unique<cv::VideoCapture>(), std::nullopt};
    };
  };
  CameraSourceChoice choice(factory("pipewire", true), factory("v4l2", row.v4l2_has_camera), [&] {
    ++listings;
    return graph;
  });
  choice.open({});
  EXPECT_EQ(choice.source(), row.chosen);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls.back(), row.opened_by);

  // The graph changes before the next press: a chosen source stays, an
  // unchosen one is chosen afresh.
  graph = row.graph ? Graph{} : Graph{{camera_node}};
  choice.open({});
  if (row.chosen != Source::none) {
    EXPECT_EQ(choice.source(), row.chosen);
    EXPECT_EQ(calls.back(), row.opened_by);
    EXPECT_EQ(listings, 1);
  } else {
    EXPECT_EQ(listings, 2);
    EXPECT_EQ(choice.source(), row.graph ? Source::none : Source::pipewire);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SourceChoice, ::testing::ValuesIn(choice_rows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
