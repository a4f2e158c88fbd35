// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "motion/MotionDetector.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

// Runs one camera's motion detection on a thread of its own, so that two
// cameras' detectors can work at the same time. Only the detection moves:
// what to do about its answer is still decided on the event loop, in camera
// order, once result() has it. A detector only reads its frame and touches
// its own history, so running it early changes no answer.
class DetectorThread {
public:
  DetectorThread() = default;
  ~DetectorThread();
  DetectorThread(const DetectorThread &) = delete;
  DetectorThread &operator=(const DetectorThread &) = delete;

  // Starts detector.detect(frame). Neither may be touched by anyone else
  // until result() has returned. Throws std::system_error, having started
  // nothing, when no thread can be made.
  void start(MotionDetector &detector, const cv::Mat &frame);
  bool started() const { return started_; }
  // Waits for the detection started last and returns its answer, or throws
  // what it threw.
  bool result();

private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  MotionDetector *detector_ = nullptr;
  const cv::Mat *frame_ = nullptr;
  bool job_ = false;  // a detection waits to be run or runs
  bool done_ = false; // its answer (or error) is in
  bool motion_ = false;
  std::exception_ptr error_;
  bool stopping_ = false;
  bool started_ = false; // on the caller's side: a result is owed
  std::thread thread_;   // started with the first detection
};
