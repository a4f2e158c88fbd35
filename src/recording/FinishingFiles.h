// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FrameWriter.h"

#include <functional>
#include <memory>
#include <vector>

// The files of recordings that have ended, while their writers finish them
// (the queued frames, the last fragment, the regular copy, the syncs), each
// on the writer's own thread: the caller never waits for a finish, a new
// recording may start meanwhile, and the files of two cameras finish side
// by side. Used from one thread, the event loop's; each writer announces
// the end of its finish through `finish_notice`, called on the writer's
// thread (or in add(), for a writer that finishes there), so the caller
// need not ask.
class FinishingFiles {
public:
  // A file whose finish is over and that failed without a line yet; its
  // writer says where the file is now.
  struct Failure {
    std::unique_ptr<FrameWriter> writer;
  };

  // `finish_notice` may be empty: the caller then asks take_finished().
  explicit FinishingFiles(std::function<void()> finish_notice = {})
      : finish_notice_(std::move(finish_notice)) {}
  FinishingFiles(const FinishingFiles &) = delete;
  FinishingFiles &operator=(const FinishingFiles &) = delete;
  // Waits for every file: no writer's thread outlives this.
  ~FinishingFiles();

  // What the caller knows of a file it hands over.
  struct Handover {
    // Its failure has had its line already, so its end brings none.
    bool failure_reported = false;
    // No frame ever reached the writer: its finish only removes the file.
    bool without_frames = false;
  };

  // Starts finishing the file.
  void add(std::unique_ptr<FrameWriter> writer, Handover handover);
  // Forgets the files whose finish is over; returns those that failed
  // unreported. Never waits.
  std::vector<Failure> take_finished();
  // Waits until every file is finished, then as take_finished().
  std::vector<Failure> wait_for_all();
  // Where the files handed over without frames are now: their finish
  // removes them.
  std::vector<std::string> paths_without_frames() const;
  std::size_t count() const { return files_.size(); }

private:
  struct File {
    std::unique_ptr<FrameWriter> writer;
    Handover handover;
    bool finish_threw = false;
  };
  enum class Which { finished, all };

  // Forgets the files `which` names, waiting for those still finishing.
  std::vector<Failure> collect(Which which);

  std::function<void()> finish_notice_;
  std::vector<File> files_;
};
