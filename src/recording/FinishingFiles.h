#pragma once

#include "recording/FrameWriter.h"

#include <memory>
#include <string>
#include <vector>

// The files of recordings that have ended, while their writers finish them
// (the queued frames, the last fragment, the regular copy, the syncs), each
// on the writer's own thread: the caller never waits for a finish, a new
// recording may start meanwhile, and the files of two cameras finish side
// by side. Used from one thread, the event loop's.
class FinishingFiles {
public:
  // A file whose finish is over and that failed without a line yet.
  struct Failure {
    std::unique_ptr<FrameWriter> writer;
    std::string path;
  };

  FinishingFiles() = default;
  FinishingFiles(const FinishingFiles &) = delete;
  FinishingFiles &operator=(const FinishingFiles &) = delete;
  // Waits for every file: no writer's thread outlives this.
  ~FinishingFiles();

  // Starts finishing the file. `failure_reported`: its failure has had its
  // line already, so its end brings none.
  void add(std::unique_ptr<FrameWriter> writer, std::string path, bool failure_reported);
  // Forgets the files whose finish is over; returns those that failed
  // unreported. Never waits.
  std::vector<Failure> take_finished();
  // Waits until every file is finished, then as take_finished().
  std::vector<Failure> wait_for_all();
  std::size_t count() const { return files_.size(); }

private:
  struct File {
    std::unique_ptr<FrameWriter> writer;
    std::string path;
    bool failure_reported = false;
    bool finish_threw = false;
  };

  // Collects the files whose finish is over (all of them when `wait`).
  std::vector<Failure> collect(bool wait);

  std::vector<File> files_;
};
