// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// Turns a stream of failure lines into notifications a person can read in
// the morning: a line goes out at once the first time, and the same line
// again within its quiet window is only counted. When the window ends, the
// count goes out as one notification ("… (3 more times)") and the next window
// is twice as long, up to max_window_s, so a camera that drops out every few
// seconds all night leaves a few dozen notifications, not thousands. A line
// whose window passes without a repeat is forgotten, so what is kept stays
// bounded by the lines of the last half hour. Times are seconds on a
// monotonic clock.
class NotificationBurst {
public:
  static constexpr double first_window_s = 30.0;
  static constexpr double max_window_s = 1800.0;

  // The notification to send now for `line`, or nothing when it is counted
  // into a burst.
  std::optional<std::string> offer(const std::string &line, double now_s);
  // The counts of the bursts whose windows have ended by now_s.
  std::vector<std::string> take_due(double now_s);
  // When take_due will next have a count to send; nothing while no line is
  // counted.
  std::optional<double> next_due_s() const;

private:
  struct Burst {
    double window_end_s = 0;
    double window_s = first_window_s;
    long long repeats = 0;
  };
  std::map<std::string, Burst> bursts_;
};
