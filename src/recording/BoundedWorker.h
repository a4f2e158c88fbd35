// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/ThreadPriority.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// A thread of its own fed through a ring of jobs with a fixed bound: the
// one shape of every per-file thread. One producer fills the ring, the
// worker's body takes jobs from it; when `bound` jobs are queued or at work,
// the producer waits for one to be given back, so what is owed stays
// bounded. The slots are made once and keep what their jobs held (a frame's
// buffer), so queueing never allocates. close() lets the body drain what
// is queued and end; the owner's destructor joins the thread.
template <typename Job> class BoundedWorker {
public:
  // `spare` slots beyond the bound take jobs that never wait (push_spare).
  explicit BoundedWorker(std::size_t bound, std::size_t spare = 0)
      : bound_(bound == 0 ? 1 : bound), ring_(bound_ + spare) {}
  ~BoundedWorker() { join(); }
  BoundedWorker(const BoundedWorker &) = delete;
  BoundedWorker &operator=(const BoundedWorker &) = delete;

  // Starts the thread, at `niceness` (0 keeps the starting thread's
  // priority), to run `body`; once the body returns the worker is done and
  // the producer waits no more. Throws std::system_error when no thread can
  // be had.
  void start(int niceness, std::function<void()> body) {
    join();
    {
      std::lock_guard lock(mutex_);
      head_ = queued_ = taken_ = 0;
      closed_ = done_ = false;
      when_done_ = nullptr;
    }
    thread_ = std::thread([this, niceness, body = std::move(body)] {
      if (niceness != 0)
        lower_this_thread_priority(niceness);
      body();
      std::function<void()> when_done;
      {
        std::lock_guard lock(mutex_);
        done_ = true;
        when_done.swap(when_done_);
      }
      room_.notify_all();
      if (when_done)
        when_done();
    });
  }
  bool started() const { return thread_.joinable(); }

  // ---- The producer's side (one thread) ----

  // Waits for room; returns the slot to fill (it still holds what its last
  // job held), or nullptr once the worker is done. commit() queues it.
  Job *reserve() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queued_ + taken_ < bound_ || done_; });
    if (done_)
      return nullptr;
    return &ring_[(head_ + taken_ + queued_) % ring_.size()];
  }
  void commit() {
    {
      std::lock_guard lock(mutex_);
      ++queued_;
    }
    ready_.notify_one();
  }
  // Queues a job into a spare slot without waiting; the caller sees to it
  // that one is free. `fill` gets the slot. Nothing is queued once the
  // worker is done.
  template <typename Fill> void push_spare(Fill &&fill) {
    {
      std::lock_guard lock(mutex_);
      if (done_)
        return;
      fill(ring_[(head_ + taken_ + queued_) % ring_.size()]);
      ++queued_;
    }
    ready_.notify_one();
  }
  // Applies `change` to the newest job still queued, if there is one.
  template <typename Change> bool amend_newest(Change &&change) {
    std::lock_guard lock(mutex_);
    if (queued_ == 0)
      return false;
    change(ring_[(head_ + taken_ + queued_ - 1) % ring_.size()]);
    return true;
  }
  std::size_t owed() const {
    std::lock_guard lock(mutex_);
    return queued_ + taken_;
  }
  // No more jobs: the body takes what is queued, then take() returns 0.
  // `when_done`, if given, is called once the worker is done: on the worker,
  // as its last act, or here when it is done already.
  void close(std::function<void()> when_done = {}) {
    bool done_already = false;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      done_already = done_;
      // A later close (the join's) keeps the notice asked for first.
      if (!done_already && when_done)
        when_done_ = std::move(when_done);
    }
    ready_.notify_one();
    if (done_already && when_done)
      when_done();
  }
  bool done() const {
    std::lock_guard lock(mutex_);
    return done_;
  }
  void join() {
    if (!thread_.joinable())
      return;
    close();
    thread_.join();
  }

  // ---- The worker's side (inside the body) ----

  // Waits for a queued job; makes up to `most` of them the worker's own, as
  // taken(0) on, and says how many: 0 once closed and drained.
  std::size_t take(std::size_t most) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return queued_ > 0 || closed_; });
    taken_ = queued_ < most ? queued_ : most;
    queued_ -= taken_;
    return taken_;
  }
  Job &taken(std::size_t i) { return ring_[(head_ + i) % ring_.size()]; }
  // The taken jobs are done with: their slots are free again.
  void give_back() {
    {
      std::lock_guard lock(mutex_);
      head_ = (head_ + taken_) % ring_.size();
      taken_ = 0;
    }
    room_.notify_all();
  }

private:
  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::condition_variable ready_; // a job queued, or closed
  std::condition_variable room_;  // a slot given back, or the worker done
  std::vector<Job> ring_;
  std::size_t head_ = 0;   // the oldest slot taken or queued
  std::size_t taken_ = 0;  // the worker's, from head_ on
  std::size_t queued_ = 0; // waiting, after the taken ones
  bool closed_ = false;
  bool done_ = false;
  std::function<void()> when_done_;
  std::thread thread_;
};
