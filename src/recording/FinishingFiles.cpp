// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/FinishingFiles.h"

#include <utility>

FinishingFiles::~FinishingFiles() { collect(Which::all); }

void FinishingFiles::add(std::unique_ptr<FrameWriter> writer, Handover handover) {
  if (!writer)
    return;
  File file{std::move(writer), handover};
  try {
    if (finish_notice_)
      file.writer->begin_release_then(finish_notice_);
    else
      file.writer->begin_release();
  } catch (...) {
    file.finish_threw = true; // a writer that finishes on the caller's thread
    if (finish_notice_)
      finish_notice_();
  }
  files_.push_back(std::move(file));
}

std::vector<FinishingFiles::Failure> FinishingFiles::take_finished() {
  return collect(Which::finished);
}

std::vector<FinishingFiles::Failure> FinishingFiles::wait_for_all() { return collect(Which::all); }

std::vector<std::string> FinishingFiles::paths_without_frames() const {
  std::vector<std::string> paths;
  for (const File &file : files_) {
    if (file.handover.without_frames)
      paths.push_back(file.writer->path());
  }
  return paths;
}

std::vector<FinishingFiles::Failure> FinishingFiles::collect(Which which) {
  std::vector<Failure> failures;
  for (auto file = files_.begin(); file != files_.end();) {
    const bool wanted = which == Which::all || !file->writer->finishing();
    if (!wanted) {
      ++file;
      continue;
    }
    // Over (or waited for here): release() only joins the writer's thread.
    try {
      file->writer->release();
    } catch (...) {
      file->finish_threw = true;
    }
    if ((file->finish_threw || file->writer->failed()) && !file->handover.failure_reported)
      failures.push_back({std::move(file->writer)});
    file = files_.erase(file);
  }
  return failures;
}
