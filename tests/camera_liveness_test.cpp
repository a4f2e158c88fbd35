// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/CameraLiveness.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Action = CameraLiveness::Action;

// One input to the rules at a time, and what they must answer. For `ask`,
// the answer is whether an opening is due.
enum class Input { frame, broken, fail, quiet, ask, reopen_ok, reopen_fails };

struct Step {
  Input input;
  double at_s;
  Action expected = Action::none;
  bool reopen_due = false; // for Input::ask
};

struct LivenessRow {
  const char *label;
  std::vector<Step> steps;
};

void PrintTo(const LivenessRow &row, std::ostream *out) { *out << row.label; }

const char *name(Action action) {
  switch (action) {
  case Action::none:
    return "none";
  case Action::report_lost:
    return "report_lost";
  case Action::let_go:
    return "let_go";
  case Action::report_back:
    return "report_back";
  }
  return "?";
}

class LivenessTable : public ::testing::TestWithParam<LivenessRow> {};

TEST_P(LivenessTable, ActionsFollowTheRules) {
  CameraLiveness rules(0.0); // opened at 0
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step &step = GetParam().steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(step.at_s) + " s");
    switch (step.input) {
    case Input::frame:
      EXPECT_STREQ(name(rules.frame_read(step.at_s)), name(step.expected));
      break;
    case Input::broken:
      EXPECT_STREQ(name(rules.broken_frame(step.at_s)), name(step.expected));
      break;
    case Input::fail:
      EXPECT_STREQ(name(rules.read_failed(step.at_s)), name(step.expected));
      break;
    case Input::quiet:
      EXPECT_STREQ(name(rules.time_passed(step.at_s)), name(step.expected));
      break;
    case Input::ask:
      EXPECT_EQ(rules.wants_reopen(step.at_s), step.reopen_due);
      break;
    case Input::reopen_ok:
      rules.reopen_tried(true, step.at_s);
      break;
    case Input::reopen_fails:
      rules.reopen_tried(false, step.at_s);
      break;
    }
  }
}

// Steps of `count` failed reads from `from_s`, 20 ms apart, all answered
// `expected`.
std::vector<Step> fails(int count, double from_s, Action expected = Action::none) {
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i)
    steps.push_back({Input::fail, from_s + 0.02 * i, expected});
  return steps;
}

// `count` frames from `from_s` at 30 fps, all broken (cut short, empty),
// all answered `expected`.
std::vector<Step> broken(int count, double from_s, Action expected = Action::none) {
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i)
    steps.push_back({Input::broken, from_s + i / 30.0, expected});
  return steps;
}

std::vector<Step> join(std::vector<std::vector<Step>> parts) {
  std::vector<Step> steps;
  for (auto &part : parts)
    steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

const int limit = CameraLiveness::failed_reads_limit;

const std::vector<LivenessRow> liveness_rows = {
    {"SteadyFramesNothingToSay",
     {{Input::frame, 0.03}, {Input::frame, 1.0}, {Input::quiet, 3.9}, {Input::frame, 3.95}}},
    {"OddFailedReadsAreNotALoss",
     join({fails(limit - 1, 0.1), {{Input::frame, 0.5}}, fails(limit - 1, 0.6)})},
    {"FailuresInARowLoseItOnce", join({fails(limit - 1, 0.1),
                                       {{Input::fail, 0.5, Action::report_lost},
                                        // A read already under way when the camera was given up.
                                        {Input::fail, 0.52, Action::let_go},
                                        {Input::frame, 0.53, Action::let_go},
                                        {Input::quiet, 10.0, Action::none}}})},
    {"SilenceOfThreeSecondsWhileAReadHangs",
     {{Input::frame, 1.0},
      {Input::quiet, 3.99, Action::none},
      {Input::quiet, 4.0, Action::report_lost},
      {Input::quiet, 4.5, Action::none},
      // The hung read returns at last: its frame is not passed on.
      {Input::frame, 30.0, Action::let_go}}},
    {"NeverDeliveringAfterOpeningIsSilence",
     {{Input::quiet, 2.9}, {Input::quiet, 3.0, Action::report_lost}}},
    {"FailuresSpreadOverThreeSecondsAreSilence",
     {{Input::frame, 0.0}, {Input::fail, 1.5}, {Input::fail, 3.0, Action::report_lost}}},
    {"ReopenedEveryTwoSecondsUntilItOpens", join({fails(limit - 1, 0.0),
                                                  {{Input::fail, 1.0, Action::report_lost},
                                                   {Input::ask, 1.0, {}, false},
                                                   {Input::ask, 2.99, {}, false},
                                                   {Input::ask, 3.0, {}, true},
                                                   {Input::reopen_fails, 3.0},
                                                   {Input::ask, 4.9, {}, false},
                                                   {Input::ask, 5.0, {}, true},
                                                   {Input::reopen_ok, 5.0},
                                                   {Input::ask, 7.0, {}, false},
                                                   {Input::frame, 5.1, Action::report_back},
                                                   {Input::frame, 5.2, Action::none}}})},
    {"ReopenedButSilentIsLetGoQuietly",
     {{Input::quiet, 3.0, Action::report_lost},
      {Input::reopen_ok, 5.0},
      {Input::quiet, 7.99, Action::none},
      {Input::quiet, 8.0, Action::let_go},
      {Input::ask, 9.99, {}, false},
      {Input::ask, 10.0, {}, true},
      {Input::reopen_ok, 10.0},
      {Input::frame, 10.5, Action::report_back}}},
    {"ReopenedButFailingIsLetGoQuietly",
     join({{{Input::quiet, 3.0, Action::report_lost}, {Input::reopen_ok, 5.0}},
           fails(limit - 1, 5.1),
           {{Input::fail, 5.5, Action::let_go}, {Input::ask, 7.5, {}, true}}})},
    // The failures that lost the camera don't count against the reopened
    // device: its first reads may fail too without its being let go again.
    {"FailedReadsCountAfreshAfterReopening", join({fails(limit - 1, 0.1),
                                                   {{Input::fail, 0.5, Action::report_lost},
                                                    {Input::ask, 2.5, {}, true},
                                                    {Input::reopen_ok, 2.5}},
                                                   fails(limit - 1, 2.6),
                                                   {{Input::frame, 3.0, Action::report_back}}})},
    // Many more broken frames in a row than failed reads lose a camera: the
    // device answers, only the silence limit counts.
    {"BrokenFramesAloneAreNotALossBeforeTheSilenceLimit",
     join({{{Input::frame, 0.0}}, broken(89, 0.03), {{Input::frame, 2.99}}, broken(80, 3.0)})},
    // A broken frame shows the device answers: the failures before it don't
    // add up with those after it.
    {"ABrokenFrameBetweenFailedReadsResetsTheirCount",
     join({fails(limit - 1, 0.1), {{Input::broken, 0.4}}, fails(limit - 1, 0.5)})},
    {"NothingButBrokenFramesForThreeSecondsIsALoss",
     join({{{Input::frame, 0.5}},
           broken(74, 0.6),
           {{Input::broken, 3.5, Action::report_lost}, {Input::broken, 3.53, Action::let_go}}})},
    {"BrokenFramesAfterReopeningAreNotBack",
     {{Input::quiet, 3.0, Action::report_lost},
      {Input::reopen_ok, 5.0},
      {Input::broken, 5.1, Action::none},
      {Input::broken, 7.99, Action::none},
      {Input::broken, 8.0, Action::let_go}}},
    {"LostAgainAfterComingBackIsReportedAgain",
     {{Input::quiet, 3.0, Action::report_lost},
      {Input::reopen_ok, 5.0},
      {Input::frame, 5.5, Action::report_back},
      {Input::quiet, 8.49, Action::none},
      {Input::quiet, 8.5, Action::report_lost}}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, LivenessTable, ::testing::ValuesIn(liveness_rows),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
