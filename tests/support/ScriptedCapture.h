// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/videoio.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// A capture that plays back a script of frames: each read takes the next
// entry; an empty entry (std::nullopt) is a read that yields no frame. When
// the script runs out it keeps repeating its last entry, or yields nothing if
// `repeat_last` is false. Reports the width and height it was given.
//
// Faults for the capture threads: reads that take a while or hang, reads
// that fail, a device that can't be opened again. A capture thread may read
// while the test scripts it, so every member is guarded.
class ScriptedCapture : public cv::VideoCapture {
public:
  ScriptedCapture(cv::Size size, std::deque<std::optional<cv::Mat>> script = {},
                  bool repeat_last = true);
  ~ScriptedCapture() override;

  bool isOpened() const override;
  void release() override;
  bool read(cv::OutputArray image) override;
  double get(int property) const override;

  void push(std::optional<cv::Mat> frame);
  // Called at the start of every read (tests use it to watch the tick).
  std::function<void()> on_read;

  // Every read waits this long first, as a camera waits for its next frame;
  // a long one is a read that hangs. unblock() ends the waits at once and
  // sets the delay back to none.
  void delay_reads(double seconds);
  void unblock();
  // While set, reads yield no frame, as from an unplugged device.
  void fail_reads(bool fail);
  // Opens the released device again, as a capture factory does, unless
  // refused; false then.
  bool reopen();
  void refuse_reopen(bool refuse);

  int reads() const;
  int releases() const;
  int reopens() const;
  // A read is waiting out its delay; with `at_least_s`, a delay that long
  // (a hang, not a camera's pace).
  bool in_read(double at_least_s = 0) const;

private:
  mutable std::mutex mutex_;
  std::condition_variable unblocked_;
  cv::Size size_;
  std::deque<std::optional<cv::Mat>> script_;
  std::optional<cv::Mat> last_;
  bool repeat_last_;
  bool opened_ = true;
  double read_delay_s_ = 0;
  long long unblocks_ = 0;
  bool failing_ = false;
  bool refusing_reopen_ = false;
  bool in_read_ = false;
  double waiting_s_ = 0; // the delay of the read waiting
  int reads_ = 0;
  int releases_ = 0;
  int reopens_ = 0;
};

// Hands a capture that the test keeps to whoever wants to own one (an app,
// a feed); shared, so a capture thread left behind can still use it.
class SharedCapture : public cv::VideoCapture {
public:
  explicit SharedCapture(std::shared_ptr<ScriptedCapture> target) : target_(std::move(target)) {}
  bool isOpened() const override { return target_->isOpened(); }
  void release() override { target_->release(); }
  bool read(cv::OutputArray image) override { return target_->read(image); }
  double get(int property) const override { return target_->get(property); }

private:
  std::shared_ptr<ScriptedCapture> target_;
};

// A solid BGR frame, with an optional filled rectangle of another colour.
cv::Mat solid_frame(cv::Size size, cv::Scalar colour);
cv::Mat frame_with_box(cv::Size size, cv::Scalar background, cv::Rect box, cv::Scalar colour);
