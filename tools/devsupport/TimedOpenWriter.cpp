// SPDX-License-Identifier: GPL-3.0-or-later
#include "devsupport/TimedOpenWriter.h"

#include <chrono>

namespace {

// Measures how long opening a file holds up the thread that calls create(), adding to a total
// owned by the caller. create() notes its thread and start() compares against it, so create() has
// to come first.
template <typename Step> double ms_of(Step &&step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

} // namespace

TimedOpenWriter::TimedOpenWriter(std::unique_ptr<FileEncoder> encoder, double &open_ms)
    : ForwardingEncoder(std::move(encoder)), open_ms_(open_ms) {}

FileEncoder::OpenResult TimedOpenWriter::create(const std::string &path, int fourcc,
                                                double frames_per_s, cv::Size size) {
  creator_ = std::this_thread::get_id();
  OpenResult result = OpenResult::failed;
  // The time is added for failed openings too: 3 ms here and 2 ms in start() raise the total by 5.
  open_ms_ += ms_of([&] { result = inner().create(path, fourcc, frames_per_s, size); });
  return result;
}

bool TimedOpenWriter::start() {
  if (std::this_thread::get_id() != creator_)
    return inner().start(); // the caller does not wait for it
  bool started = false;
  open_ms_ += ms_of([&] { started = inner().start(); });
  return started;
}
