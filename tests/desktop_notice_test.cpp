// SPDX-License-Identifier: GPL-3.0-or-later
// What the program asks of the desktop while nobody is at it: when the
// computer is kept awake and why, and which lines reach the notifications,
// a burst of one line counted rather than repeated.
#include "app/AwakeRule.h"
#include "app/NotificationBurst.h"
#include "support/AppHarness.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// ---- The rule: which reason, if any -----------------------------------------

struct AwakeRow {
  const char *name;
  awake_rule::AwakeState state;
  AwakeReason expected;
};

void PrintTo(const AwakeRow &row, std::ostream *out) { *out << row.name; }

const AwakeRow awake_rows[] = {
    {"nothing_open", {}, AwakeReason::none},
    {"cameras_watched_without_detection", {.cameras = 2}, AwakeReason::none},
    {"detection_on_without_a_camera", {.motion_detection_active = true}, AwakeReason::none},
    {"detection_on_with_a_camera",
     {.motion_detection_active = true, .cameras = 1},
     AwakeReason::watching},
    {"recording_by_hand", {.cameras = 1, .recording = true}, AwakeReason::recording},
    {"recording_on_motion",
     {.motion_detection_active = true, .cameras = 2, .recording = true},
     AwakeReason::recording},
    {"a_file_still_finishing_after_stop",
     {.cameras = 1, .files_finishing = 1},
     AwakeReason::recording},
    {"finishing_with_every_camera_gone_while_closing",
     {.files_finishing = 2},
     AwakeReason::recording},
};

class Awake : public ::testing::TestWithParam<AwakeRow> {};

TEST_P(Awake, ReasonFollowsTheState) {
  EXPECT_EQ(awake_rule::reason(GetParam().state), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, Awake, ::testing::ValuesIn(awake_rows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AwakeWords, EachHoldIsNamedForAPerson) {
  EXPECT_STREQ(awake_rule::reason_words(AwakeReason::watching), "Watching for motion");
  EXPECT_STREQ(awake_rule::reason_words(AwakeReason::recording), "Recording");
  EXPECT_STREQ(awake_rule::reason_words(AwakeReason::none), "");
}

// ---- Bursts: one line offered again and again --------------------------------

struct BurstRow {
  const char *name;
  std::vector<double> offers_s; // times the one line is said
  double until_s;               // the notifier's clock runs to here
  std::vector<std::string> expected;
  // How late the timer runs after each due time: Qt's coarse timers run up
  // to about 0.5 s late.
  double timer_late_s = 0;
  // For long rows: no list, only this many notifications at most.
  std::size_t at_most = 0;
};

void PrintTo(const BurstRow &row, std::ostream *out) { *out << row.name; }

const std::string lost = "Error: Camera 1 lost";

// Every few seconds from `from_s` to `to_s`.
std::vector<double> every(double interval_s, double from_s, double to_s) {
  std::vector<double> times;
  for (double at = from_s; at <= to_s; at += interval_s)
    times.push_back(at);
  return times;
}

const BurstRow burst_rows[] = {
    {"once_is_sent_at_once", {0}, 100, {lost}},
    {"twice_within_the_window_is_one_and_a_count", {0, 5}, 100, {lost, lost + " (1 more time)"}},
    {"every_few_seconds_for_a_minute",
     {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56},
     100,
     // 7 more within the first 30 s; the next window is 60 s, holding 7.
     {lost, lost + " (7 more times)", lost + " (7 more times)"}},
    {"a_count_waits_for_its_window", {0, 5}, 29.9, {lost}},
    {"after_a_quiet_window_the_line_is_sent_again", {0, 31}, 100, {lost, lost}},
    // Without the doubling, the offer at 85 s would be sent at once.
    {"after_a_count_the_window_doubles",
     {0, 1, 85, 200},
     250,
     {lost, lost + " (1 more time)", lost + " (1 more time)", lost + " (1 more time)"}},
    // The window ends at 30 s, its timer runs at 30.5 s: the line between
    // the two joins the count.
    {"a_repeat_between_the_window_and_a_late_timer_is_counted",
     {0, 5, 30.2},
     100,
     {lost, lost + " (2 more times)"},
     0.5},
    {"a_timer_on_time_then_the_repeat_opens_the_next_window",
     {0, 5, 30.2},
     200,
     {lost, lost + " (1 more time)", lost + " (1 more time)"}},
    // A quiet window is no reset: the windows still grow (60 s from 35 s
    // on), and from the third time on, repeats 35 s apart are counted.
    {"every_35_s_is_grouped_too",
     {0, 35, 70, 105, 140, 175, 210},
     400,
     {lost, lost, lost + " (1 more time)", lost + " (4 more times)"}},
    // All night: 823 losses, at most three notifications an hour.
    {"every_35_s_for_8_hours_a_few_an_hour", every(35, 0, 8 * 3600), 8 * 3600 + 3600, {}, 0.5, 24},
    {"every_20_min_for_8_hours_a_few_an_hour",
     every(1200, 0, 8 * 3600),
     8 * 3600 + 3600,
     {},
     0.5,
     24},
    // Quiet for the forgetting time: the line is new again, its window short.
    {"after_half_an_hour_quiet_the_window_starts_short",
     {0, 1, 2000, 2001},
     2100,
     {lost, lost + " (1 more time)", lost, lost + " (1 more time)"}},
};

// How many times the line was said, by a notification's words.
long long occurrences(const std::string &sent) {
  if (sent == lost)
    return 1;
  const std::string counted = sent.substr(lost.size() + 2); // past " ("
  return std::stoll(counted);
}

class Burst : public ::testing::TestWithParam<BurstRow> {};

TEST_P(Burst, SentAsExpected) {
  const BurstRow &row = GetParam();
  NotificationBurst burst;
  std::vector<std::string> sent;
  // The notifier's own steps: its timer is armed for the next due count
  // after every offer and every run, and runs timer_late_s late; at one
  // instant the timer runs first.
  constexpr double never = 1e300;
  double timer_at = never;
  const auto arm = [&] {
    const std::optional<double> due_s = burst.next_due_s();
    timer_at = due_s ? *due_s + row.timer_late_s : never;
  };
  std::size_t next = 0;
  for (;;) {
    const double offer_at = next < row.offers_s.size() ? row.offers_s[next] : never;
    if (std::min(offer_at, timer_at) > row.until_s)
      break;
    if (timer_at <= offer_at) {
      for (const std::string &line : burst.take_due(timer_at))
        sent.push_back(line);
    } else {
      if (auto line = burst.offer(lost, offer_at))
        sent.push_back(*line);
      ++next;
    }
    arm();
  }
  if (row.at_most == 0)
    EXPECT_EQ(sent, row.expected);
  else
    EXPECT_LE(sent.size(), row.at_most) << "notifications: " << sent.size();
  // No repeat is ever lost: what was sent and what still waits add up to
  // every time the line was said.
  std::vector<std::string> all = sent;
  for (const std::string &line : burst.take_due(never))
    all.push_back(line);
  long long said = 0;
  for (const std::string &line : all)
    said += occurrences(line);
  EXPECT_EQ(said, static_cast<long long>(row.offers_s.size()));
}

INSTANTIATE_TEST_SUITE_P(Rows, Burst, ::testing::ValuesIn(burst_rows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BurstLines, DifferentLinesAreCountedApart) {
  NotificationBurst burst;
  EXPECT_EQ(burst.offer("Error: Camera 1 lost", 0), "Error: Camera 1 lost");
  EXPECT_EQ(burst.offer("Error: Camera 2 lost", 1), "Error: Camera 2 lost");
  EXPECT_EQ(burst.offer("Error: Camera 1 lost", 2), std::nullopt);
  EXPECT_EQ(burst.next_due_s(), 30.0);
  EXPECT_EQ(burst.take_due(31), std::vector<std::string>{"Error: Camera 1 lost (1 more time)"});
}

// ---- The application tells the platform ---------------------------------------

class DesktopSeams : public ::testing::Test {
protected:
  DesktopSeams() : h(false) {
    h.platform().hold_sleep = [this](AwakeReason reason) { holds.push_back(reason); };
    h.platform().notice_failure = [this](const std::string &line) { notices.push_back(line); };
    h.make_app();
  }

  AppHarness h;
  std::vector<AwakeReason> holds;
  std::vector<std::string> notices;
};

TEST_F(DesktopSeams, WatchingAloneTakesNoHoldMotionAndRecordingDo) {
  const cv::Size size{160, 120};
  ScriptedCapture *camera = h.add_camera(size, solid_frame(size, {0, 0, 255}));
  for (int i = 0; i < 5; ++i)
    h.tick();
  EXPECT_TRUE(holds.empty()) << "a camera watched without detection keeps nothing awake";

  h.click("btn_motion_detection");
  EXPECT_EQ(holds, std::vector<AwakeReason>{AwakeReason::watching});
  h.click("btn_motion_detection");
  EXPECT_EQ(holds.back(), AwakeReason::none);

  holds.clear();
  h.click("btn_record");
  for (int i = 0; i < 10; ++i) {
    camera->push(solid_frame(size, {0, 0, 255}));
    h.tick();
  }
  h.click("btn_stop");
  EXPECT_EQ(holds, std::vector<AwakeReason>{AwakeReason::recording})
      << "held while the file is being finished";
  h.app().wait_for_files();
  h.tick();
  EXPECT_EQ(holds, (std::vector<AwakeReason>{AwakeReason::recording, AwakeReason::none}));
  EXPECT_TRUE(notices.empty());
}

TEST_F(DesktopSeams, FailureLinesAreNoticedOtherLinesAreNot) {
  h.click("btn_open_folder"); // before the first recording: not found
  h.click("btn_add_camera");  // no camera offered
  const cv::Size size{160, 120};
  h.add_camera(size, solid_frame(size, {0, 0, 255}));
  h.add_camera(size, solid_frame(size, {0, 255, 0}));
  h.click("btn_add_camera"); // a third: refused, not a failure
  EXPECT_EQ(h.take_lines(),
            (std::vector<std::string>{"Folder not found: records", "Error: Could not open camera",
                                      "Maximum number of cameras reached"}));
  EXPECT_EQ(notices, (std::vector<std::string>{"Folder not found: records",
                                               "Error: Could not open camera"}));
}

} // namespace
