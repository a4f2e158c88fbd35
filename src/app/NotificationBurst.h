// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// Turns a stream of failure lines into notifications a person can read in
// the morning. The rule, line by line:
// - A line not seen for forget_after_s goes out at once, and opens a quiet
//   window of first_window_s.
// - The same line again within its window is only counted. So is a line
//   whose window has ended while its count waits to go out: a timer that
//   runs late (Qt runs timers of 20 s and more coarsely, to about 0.5 s)
//   loses nothing.
// - When a window with a count ends, the count goes out as one notification
//   ("… (3 more times)") and the next window is twice as long, up to
//   max_window_s.
// - A line back after a window that passed without a repeat, but within
//   forget_after_s of its last showing, goes out at once and its next window
//   is twice as long too: a camera lost every 35 s, or every 20 min, is
//   grouped as well as one lost every 2 s, and leaves about two
//   notifications an hour once its window has grown.
// A line is forgotten forget_after_s after it was last seen, once nothing of
// it waits: what is kept stays bounded by the lines of the last half hour.
// Pure: times are seconds on a monotonic clock, given by the caller.
class NotificationBurst {
public:
  static constexpr double first_window_s = 30.0;
  static constexpr double max_window_s = 1800.0;
  static constexpr double forget_after_s = 1800.0;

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
    double last_seen_s = 0;
  };
  // Nothing of it waits, and it was last seen long enough ago.
  static bool forgotten(const Burst &burst, double now_s);
  std::map<std::string, Burst> bursts_;
};
