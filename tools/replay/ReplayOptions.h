// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

// One scheduled button press: the button's object name and the tick it
// comes before.
struct ScheduledPress {
  std::string button;
  long long tick = 0;
};

// A camera unplugged for a while: from tick `tick` on, for `ticks` ticks,
// video `video`'s reads fail and it can't be opened.
struct ScheduledUnplug {
  std::size_t video = 0;
  long long tick = 0;
  long long ticks = 0;
};

enum class TimeMode { simulated, realtime };
enum class WriterMode { background, same_thread };

struct ReplayOptions {
  std::string workdir;       // empty: a new temporary folder
  double ticks_per_s = 20.0; // simulated clock step is 1 / ticks_per_s
  TimeMode time_mode = TimeMode::simulated;
  bool show = false;
  std::vector<ScheduledPress> presses; // in command-line order
  std::vector<ScheduledUnplug> unplugs;
  std::string trace_path;       // empty: no trace
  std::string start_times_path; // empty: none written
  bool bench = false;
  WriterMode writer_mode = WriterMode::background;
  std::vector<std::string> videos; // one per camera device, 1 or 2
};

// What the command line asked for: a run, the help text, or a mistake.
struct ParsedCommandLine {
  std::optional<ReplayOptions> options; // set for a run
  bool help = false;
  std::string error; // set for a mistake
};

ParsedCommandLine parse_command_line(const std::vector<std::string> &args);

// The button a press action names (`record` -> `btn_record`), or nullopt.
std::optional<std::string> button_for_action(const std::string &action);

std::string usage_text();
std::string help_text();
