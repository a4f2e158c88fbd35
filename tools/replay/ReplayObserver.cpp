// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplayObserver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

// Turns the replay's camera turns into trace lines, recording start times and stage samples, and
// condenses samples into median, 95th percentile and maximum for JSON output. Each turn passes
// through camera_turn(), while starts by a press arrive separately; both update the same recording
// flag, which decides whether a later turn counts as a start.
SampleSummary summarize(std::vector<double> samples) {
  SampleSummary summary;
  summary.count = samples.size();
  if (samples.empty())
    return summary;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  // An even count averages the two middle samples: 1, 2, 3, 4 gives 2.5.
  summary.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  // Nearest rank: the smallest sample with at least 95 % of them at or below.
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
  // Ranks count from one, indexes from zero: 30 samples give 28.5, rounded up to rank 29, so index
  // 28 is read.
  summary.p95 = samples[std::max<std::size_t>(rank, 1) - 1];
  summary.max = samples.back();
  return summary;
}

std::string summary_json(const SampleSummary &summary) {
  char text[128];
  if (summary.count == 0) {
    std::snprintf(text, sizeof text, R"({"count": 0, "median": null, "p95": null})");
  } else {
    std::snprintf(text, sizeof text, R"({"count": %zu, "median": %.4f, "p95": %.4f})",
                  summary.count, summary.median, summary.p95);
  }
  return text;
}

std::string summary_with_max_json(const SampleSummary &summary) {
  std::string json = summary_json(summary);
  char text[64];
  if (summary.count == 0)
    std::snprintf(text, sizeof text, ", \"max\": null}");
  else
    std::snprintf(text, sizeof text, ", \"max\": %.4f}", summary.max);
  json.pop_back(); // the closing brace
  return json + text;
}

void ReplayObserver::camera_turn(const CameraTurn &turn) {
  if (trace_ != nullptr) {
    const char motion = turn.motion == MotionOutcome::not_run  ? '-'
                        : turn.motion == MotionOutcome::motion ? '1'
                                                               : '0';
    *trace_ << turn.tick << ' ' << turn.camera << ' ' << motion << ' ' << (turn.recording ? 1 : 0)
            << '\n';
  }
  // A start is a turn that records when the flag was still false, so this test must come before
  // the flag is updated below. Turns without a motion time write no line.
  if (start_times_ != nullptr && turn.recording && !recording_ && turn.motion_ms)
    *start_times_ << turn.tick << ' ' << *turn.motion_ms << ' '
                  << (open_ms_ != nullptr ? *open_ms_ : 0.0) << '\n';
  recording_ = turn.recording;
  // The trace and start times are already written by now, so they work without timing collection.
  if (timing_ == Timing::ignore)
    return;
  display_ms_.push_back(turn.display_ms);
  frame_age_ms_.push_back(turn.frame_age_ms);
  most_frames_behind_ = std::max(most_frames_behind_, turn.frames_behind);
  if (turn.record_ms)
    record_ms_.push_back(*turn.record_ms);
  if (turn.motion_ms)
    motion_ms_.push_back(*turn.motion_ms);
  // A stage that did not run counts as zero, so this list gets an entry every collected turn:
  // display 2 and motion 5 without recording give 7.
  stages_ms_.push_back(turn.display_ms + turn.record_ms.value_or(0) + turn.motion_ms.value_or(0));
}

void ReplayObserver::press_started_recording(long long tick, double ms, double open_ms) {
  // Setting the flag here keeps the next recording turn from being logged as a second start.
  recording_ = true;
  if (start_times_ != nullptr)
    *start_times_ << tick << ' ' << ms << ' ' << open_ms << '\n';
}
