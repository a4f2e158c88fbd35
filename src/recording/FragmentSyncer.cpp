// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/FragmentSyncer.h"

#include "recording/DurableFile.h"
#include "recording/RecordingTrace.h"
#include "recording/WriteFailure.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <filesystem>
#include <system_error>

bool FragmentSyncer::start(std::int64_t shown_end, Where where) {
  stop();
  {
    std::lock_guard lock(mutex_);
    shown_end_ = shown_end;
    shown_fragments_ = 0;
  }
  error_ = 0;
  folder_synced_ = false;
  batch_.clear();
  where_ = where;
  if (where_ == Where::on_caller)
    return true;
  try {
    // Started from the encoder's thread: it runs at the encoder's priority.
    worker_.start(0, [this] { run(); });
  } catch (const std::system_error &) {
    return false;
  }
  return true;
}

void FragmentSyncer::hand_over(const Fragment &fragment) {
  if (error_ != 0)
    return;
  if (where_ == Where::on_caller) {
    batch_.assign(1, fragment);
    show(batch_);
    return;
  }
  Fragment *slot = worker_.reserve();
  if (slot == nullptr)
    return;
  *slot = fragment;
  worker_.commit();
}

void FragmentSyncer::stop() { worker_.join(); }

std::int64_t FragmentSyncer::shown_end() const {
  std::lock_guard lock(mutex_);
  return shown_end_;
}

long long FragmentSyncer::shown_fragments() const {
  std::lock_guard lock(mutex_);
  return shown_fragments_;
}

void FragmentSyncer::run() {
  // One round shows every fragment handed over meanwhile: one sync covers
  // them all. Stopping, and everything handed over is shown, once nothing
  // is taken.
  while (const std::size_t taken = worker_.take(max_unshown_fragments)) {
    batch_.clear();
    for (std::size_t i = 0; i < taken; ++i)
      batch_.push_back(worker_.taken(i));
    if (error_ == 0)
      show(batch_);
    worker_.give_back();
  }
}

void FragmentSyncer::show(const std::vector<Fragment> &batch) {
  // The new name itself must survive a power cut, or every fragment shown
  // would be lost with it; so must the folder's own name, when the folder
  // is new (a FAT stick keeps no journal). The folder's parent is synced
  // here, off the event loop, rather than where the folder was made: a
  // parent with nothing new costs the sync next to nothing, and one that
  // can't be read (a working folder without read access) is no fault of
  // the recording's.
  if (!folder_synced_) {
    const std::string folder = DurableFile::folder_of(file_.path());
    if (!DurableFile::sync_folder(folder)) {
      error_ = AVERROR(errno != 0 ? errno : EIO);
      return;
    }
    DurableFile::sync_folder(DurableFile::folder_of(folder));
    folder_synced_ = true;
  }
  if (!file_.sync_data()) {
    error_ = file_error();
    return;
  }
  for (const Fragment &fragment : batch) {
    if (!file_.write_at(fragment.box_at + 4, fragment.type.data(), fragment.type.size())) {
      error_ = file_error();
      return;
    }
  }
  // From here on readers see these fragments: they are never cut again,
  // whatever fails next.
  {
    std::lock_guard lock(mutex_);
    shown_end_ = batch.back().end;
    shown_fragments_ += static_cast<long long>(batch.size());
  }
  qCDebug(recording_trace, "%s: %zu fragment(s) shown, up to byte %lld", file_.path().c_str(),
          batch.size(), static_cast<long long>(batch.back().end));
  // Durable itself before the next showing. A name that no longer leads to
  // the file (removed, alone or with its folder) is a failure too: nothing
  // written would be found. A file moved elsewhere is followed.
  if (!file_.sync_data()) {
    error_ = file_error();
    return;
  }
  if (!file_.locate()) {
    const bool folder_gone = !std::filesystem::is_directory(DurableFile::folder_of(file_.path()));
    error_ = folder_gone ? folder_removed_error : file_error();
    return;
  }
}

int FragmentSyncer::file_error() const {
  const int code = file_.last_error();
  return AVERROR(code != 0 ? code : EIO);
}
