#include "recording/FinishingFiles.h"

#include <utility>

FinishingFiles::~FinishingFiles() { collect(true); }

void FinishingFiles::add(std::unique_ptr<FrameWriter> writer, std::string path,
                         bool failure_reported) {
  if (!writer)
    return;
  File file{std::move(writer), std::move(path), failure_reported};
  try {
    file.writer->begin_release();
  } catch (...) {
    file.finish_threw = true; // a writer that finishes on the caller's thread
  }
  files_.push_back(std::move(file));
}

std::vector<FinishingFiles::Failure> FinishingFiles::take_finished() { return collect(false); }

std::vector<FinishingFiles::Failure> FinishingFiles::wait_for_all() { return collect(true); }

std::vector<FinishingFiles::Failure> FinishingFiles::collect(bool wait) {
  std::vector<Failure> failures;
  for (auto file = files_.begin(); file != files_.end();) {
    if (!wait && file->writer->finishing()) {
      ++file;
      continue;
    }
    // Over (or waited for here): release() only joins the writer's thread.
    try {
      file->writer->release();
    } catch (...) {
      file->finish_threw = true;
    }
    if ((file->finish_threw || file->writer->failed()) && !file->failure_reported)
      failures.push_back({std::move(file->writer), std::move(file->path)});
    file = files_.erase(file);
  }
  return failures;
}
