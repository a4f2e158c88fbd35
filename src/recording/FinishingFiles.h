// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FileFailure.h"
#include "recording/RecordingFile.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The files of recordings that have ended, while they finish (the queued
// frames, the last fragment, the regular copy, the syncs), each on its own
// thread: the caller never waits for a finish, a new recording may start
// meanwhile, and the files of two cameras finish side by side. Used from
// one thread, the event loop's; each file announces the end of its finish
// through `finish_notice`, called on the file's thread (or in add(), for a
// file that finishes there), so the caller need not ask.
class FinishingFiles {
public:
  // `finish_notice` may be empty: the caller then asks take_finished().
  explicit FinishingFiles(std::function<void()> finish_notice = {})
      : finish_notice_(std::move(finish_notice)) {}
  FinishingFiles(const FinishingFiles &) = delete;
  FinishingFiles &operator=(const FinishingFiles &) = delete;
  // Waits for every file: no file's thread outlives this.
  ~FinishingFiles();

  // What the caller knows of a file it hands over.
  struct Handover {
    // Its failure has had its line already, so its end brings none.
    bool failure_reported = false;
    // No frame ever reached the file: its finish only removes it.
    bool without_frames = false;
  };

  // Starts finishing the file.
  void add(std::unique_ptr<RecordingFile> file, Handover handover);
  // Forgets the files whose finish is over; returns the failures of those
  // that failed unreported. Never waits.
  std::vector<WriteFailure> take_finished();
  // Waits until every file is finished, then as take_finished().
  std::vector<WriteFailure> wait_for_all();
  // Where the files handed over without frames are now: their finish
  // removes them.
  std::vector<std::string> paths_without_frames() const;
  std::size_t count() const { return files_.size(); }

private:
  struct File {
    std::unique_ptr<RecordingFile> file;
    Handover handover;
  };
  enum class Which { finished, all };

  // Forgets the files `which` names, waiting for those still finishing.
  std::vector<WriteFailure> collect(Which which);

  std::function<void()> finish_notice_;
  std::vector<File> files_;
};
