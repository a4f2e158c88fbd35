// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/RecordingFile.h"

#include <condition_variable>
#include <memory>
#include <mutex>

// Holds the finish of files shut until the test opens it: the files it
// makes are the program's own (a worker thread, our MP4 encoder), but the
// encoder's finish waits at the gate first. So a test can look at the
// program while files are being finished, with no timing involved. The gate
// opens by itself when destroyed, or after a minute, so that a program that
// waits for a finish where it must not makes the test fail rather than hang
// (opened_by_itself() says so).
class FinishGate {
public:
  // What happens to a file once it passes the gate.
  enum class Finish {
    normal,
    fails,  // the finish finds a write error
    throws, // the finish throws
  };

  FinishGate();
  ~FinishGate();
  FinishGate(const FinishGate &) = delete;
  FinishGate &operator=(const FinishGate &) = delete;

  WriterFactory writer_factory(Finish finish = Finish::normal);
  void open();
  // Waits (a minute at most) until `count` finishes wait at the gate.
  bool wait_for_waiting(int count);
  bool opened_by_itself() const;

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool opened_by_itself = false;
    int waiting = 0;
  };

private:
  std::shared_ptr<State> state_;
};
