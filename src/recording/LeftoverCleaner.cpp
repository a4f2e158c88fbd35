// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/LeftoverCleaner.h"

#include "recording/RecordsFolder.h"
#include "recording/ThreadPriority.h"

#include <system_error>
#include <utility>

LeftoverCleaner::~LeftoverCleaner() { stop(); }

void LeftoverCleaner::start(std::filesystem::path folder) {
  if (started_)
    return;
  started_ = true;
  try {
    thread_ = std::thread([this, folder = std::move(folder)] {
      lower_this_thread_priority(niceness);
      try {
        removed_ = RecordsFolder::remove_leftovers(folder, &stop_);
      } catch (...) {
        // Nothing to report: what stays is cleaned at the next run.
      }
    });
  } catch (const std::system_error &) {
    // No thread to be had: the leftovers wait for the next run.
  }
}

void LeftoverCleaner::wait() {
  if (thread_.joinable())
    thread_.join();
}

void LeftoverCleaner::stop() {
  stop_ = true;
  wait();
}
