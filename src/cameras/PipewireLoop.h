// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>

struct pw_context;
struct pw_core;
struct pw_thread_loop;

// One connection to a PipeWire graph on a thread of its own: a
// pw_thread_loop, its context and its core, started by the constructor and
// stopped, joined and destroyed by the destructor. PipeWire's callbacks
// (the core's, a stream's, a registry's) run on that thread with the loop's
// lock held; other threads make PipeWire calls only while they hold it
// (Lock). Nothing of it runs on the caller's thread.
//
// PipeWire's own log would print to standard error; it is silenced before
// the first loop is made, unless PIPEWIRE_DEBUG asks for it.
class PipewireLoop {
public:
  // The loop's lock, for PipeWire calls from another thread.
  class Lock {
  public:
    explicit Lock(PipewireLoop &loop);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

  private:
    PipewireLoop &loop_;
  };

  explicit PipewireLoop(const char *name);
  ~PipewireLoop();
  PipewireLoop(const PipewireLoop &) = delete;
  PipewireLoop &operator=(const PipewireLoop &) = delete;

  // Whether the loop's thread runs (creating it can fail).
  bool running() const { return running_; }
  // Connects to the user's PipeWire daemon, or, with a descriptor (which it
  // takes), to the remote it leads to. False when nobody answers (no
  // daemon, the socket refused). With the lock held.
  bool connect(int remote_fd = -1);
  pw_core *core() const { return core_; }

  // With the lock held: waits, the lock released meanwhile, until `done`
  // holds or `deadline` passes; callbacks call wake() after a change.
  bool wait_until(std::chrono::steady_clock::time_point deadline,
                  const std::function<bool()> &done);
  // From a callback: whoever waits looks again.
  void wake();

private:
  pw_thread_loop *loop_ = nullptr;
  pw_context *context_ = nullptr;
  pw_core *core_ = nullptr;
  bool running_ = false;
};
