// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/PipewireLoop.h"

#include <pipewire/pipewire.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include <unistd.h>

namespace {

void prepare_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    pw_init(nullptr, nullptr);
    // Every failure a user needs to know of is told in the program's own
    // words; the library's messages for the same events (no daemon, a node
    // gone) would go to standard error.
    if (std::getenv("PIPEWIRE_DEBUG") == nullptr)
      pw_log_set_level(SPA_LOG_LEVEL_NONE);
  });
}

} // namespace

PipewireLoop::Lock::Lock(PipewireLoop &loop) : loop_(loop) { pw_thread_loop_lock(loop_.loop_); }

PipewireLoop::Lock::~Lock() { pw_thread_loop_unlock(loop_.loop_); }

PipewireLoop::PipewireLoop(const char *name) {
  prepare_library();
  loop_ = pw_thread_loop_new(name, nullptr);
  if (loop_ == nullptr)
    return;
  // PipeWire's own client configuration (client.conf), as every client
  // program of the desktop reads it.
  context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                            pw_properties_new(PW_KEY_CONFIG_NAME, "client.conf", nullptr), 0);
  running_ = context_ != nullptr && pw_thread_loop_start(loop_) == 0;
}

PipewireLoop::~PipewireLoop() {
  if (loop_ == nullptr)
    return;
  if (running_) {
    {
      Lock lock(*this);
      if (core_ != nullptr)
        pw_core_disconnect(core_);
      core_ = nullptr;
    }
    pw_thread_loop_stop(loop_);
  } else if (core_ != nullptr) {
    pw_core_disconnect(core_);
  }
  if (context_ != nullptr)
    pw_context_destroy(context_);
  pw_thread_loop_destroy(loop_);
}

bool PipewireLoop::connect(int remote_fd) {
  if (!running_) {
    if (remote_fd >= 0)
      ::close(remote_fd);
    return false;
  }
  core_ = remote_fd >= 0 ? pw_context_connect_fd(context_, remote_fd, nullptr, 0)
                         : pw_context_connect(context_, nullptr, 0);
  return core_ != nullptr;
}

bool PipewireLoop::wait_until(std::chrono::steady_clock::time_point deadline,
                              const std::function<bool()> &done) {
  while (!done()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
      return false;
    timespec until{};
    pw_thread_loop_get_time(loop_, &until,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    pw_thread_loop_timed_wait_full(loop_, &until);
  }
  return true;
}

void PipewireLoop::wake() { pw_thread_loop_signal(loop_, false); }
