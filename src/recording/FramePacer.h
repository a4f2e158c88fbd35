#pragma once

// Keeps a file's frames in step with the clock: frame k of a file at the
// nominal rate stands for the moment start + k / rate. Each call says how many
// of those moments have come due since the previous call, so a tick that runs
// ahead writes nothing and a tick that lags writes the current frame for every
// moment it missed. A recording of T seconds therefore plays T seconds.
class FramePacer {
public:
  // A wall clock may jump (time sync, a suspended machine). Beyond this many
  // missed moments the gap is not filled with copies of one frame.
  static constexpr int max_catch_up = 200;

  FramePacer(double start_s, double frames_per_s) : start_s_(start_s), rate_(frames_per_s) {}

  int frames_due(double now_s);
  long long frames_counted() const { return counted_; }

private:
  double start_s_;
  double rate_;
  long long counted_ = 0;
};
