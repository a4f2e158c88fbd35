// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/TickObserver.h"

#include <iosfwd>
#include <string>
#include <vector>

// Sample statistics in milliseconds for the --bench line.
struct SampleSummary {
  std::size_t count = 0;
  double median = 0;
  double p95 = 0;
  double max = 0;
};

SampleSummary summarize(std::vector<double> samples);
// {"count": N, "median": M, "p95": P}, with null for an empty set.
std::string summary_json(const SampleSummary &summary);
// The same with "max" added.
std::string summary_with_max_json(const SampleSummary &summary);

// Watches every camera turn of the replay: writes the trace line and keeps
// the stage times for the benchmark summary.
class ReplayObserver final : public TickObserver {
public:
  enum class Timing { ignore, collect };

  // trace and start_times may be null (not wanted). Times are kept only
  // when asked for, so a long run without --bench does not grow.
  // open_ms is the writers' open() time in the current tick or press, for
  // the start times.
  ReplayObserver(std::ostream *trace, Timing timing, std::ostream *start_times = nullptr,
                 const double *open_ms = nullptr)
      : trace_(trace), start_times_(start_times), open_ms_(open_ms), timing_(timing) {}
  // A start by a press, which no camera turn shows.
  void press_started_recording(long long tick, double ms, double open_ms);

  void camera_turn(const CameraTurn &turn) override;

  std::size_t frames() const { return display_ms_.size(); }
  const std::vector<double> &display_ms() const { return display_ms_; }
  const std::vector<double> &record_ms() const { return record_ms_; }
  const std::vector<double> &motion_ms() const { return motion_ms_; }
  const std::vector<double> &stages_ms() const { return stages_ms_; }
  const std::vector<double> &frame_age_ms() const { return frame_age_ms_; }
  // The most frames a camera had delivered after the one its view showed.
  long long most_frames_behind() const { return most_frames_behind_; }

private:
  std::ostream *trace_;
  std::ostream *start_times_;
  const double *open_ms_;
  Timing timing_;
  bool recording_ = false; // after the last turn
  std::vector<double> display_ms_;
  std::vector<double> record_ms_; // only turns in which the stage ran
  std::vector<double> motion_ms_; // only turns in which the stage ran
  std::vector<double> stages_ms_;
  std::vector<double> frame_age_ms_;
  long long most_frames_behind_ = 0;
};
