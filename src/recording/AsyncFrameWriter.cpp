// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/AsyncFrameWriter.h"

#include "recording/RecordingTrace.h"
#include "recording/ThreadPriority.h"

#include <system_error>

AsyncFrameWriter::AsyncFrameWriter(std::unique_ptr<FrameWriter> encoder, std::size_t queue_bound)
    : encoder_(std::move(encoder)), queue_bound_(queue_bound == 0 ? 1 : queue_bound),
      queue_(queue_bound_ + 1) {
  free_buffers_.reserve(queue_bound_);
  encoder_->sync_beside_encoding();
}

AsyncFrameWriter::~AsyncFrameWriter() { release(); }

FrameWriter::OpenResult AsyncFrameWriter::open(const std::string &path, int fourcc,
                                               double frames_per_s, cv::Size size) {
  if (opened_)
    return OpenResult::failed;
  closing_ = false;
  release_begun_ = false;
  worker_done_ = false;
  finish_failed_ = false;
  // The caller waits only for the file's creation: it decides the name,
  // and the next camera's name depends on it. The rest of the opening (the
  // encoder, the header, the syncs) runs on the worker, already at its
  // lower priority; frames queue meanwhile, and a failure there is a
  // failed file, reported as such.
  OpenResult created = OpenResult::failed;
  try {
    created = encoder_->create_file(path, fourcc, frames_per_s, size);
  } catch (...) {
    // An encoder that throws has simply not opened.
    qCInfo(recording_trace, "%s: the encoder threw creating the file", path.c_str());
  }
  if (created != OpenResult::opened)
    return created;
  try {
    worker_ = std::thread([this] {
      // The live view comes first: on a machine with few cores the encoder
      // yields to the event loop, and the bounded queue keeps it from falling
      // behind for good. Threads the encoder starts from here inherit the
      // priority.
      lower_this_thread_priority(encoder_niceness);
      bool started = false;
      try {
        started = encoder_->start();
      } catch (...) {
        // An exception would end the process here, and every other file
        // with it: an encoder that throws has simply not started.
        qCInfo(recording_trace, "%s: the encoder threw starting", this->path().c_str());
      }
      if (started)
        run();
      else
        stop_taking_frames(!encoder_->failed());
    });
  } catch (const std::system_error &) {
    qCInfo(recording_trace, "%s: no thread for the encoder, the file goes again", path.c_str());
    encoder_->release(); // no thread to be had: the file goes again
    return OpenResult::failed;
  }
  opened_ = true;
  return OpenResult::opened;
}

bool AsyncFrameWriter::is_opened() const { return opened_; }

bool AsyncFrameWriter::failed() const { return finish_failed_ || encoder_->failed(); }

bool AsyncFrameWriter::finishing() const { return release_begun_ && !worker_done_; }

void AsyncFrameWriter::write(const cv::Mat &frame, int copies) {
  // After a failure nothing reaches the file: spare the copy.
  if (!opened_ || copies <= 0 || failed())
    return;
  cv::Mat buffer;
  {
    std::unique_lock lock(mutex_);
    buffer_free_.wait(lock, [this] {
      return !free_buffers_.empty() || buffers_made_ < queue_bound_ || worker_done_;
    });
    if (worker_done_)
      return; // the worker takes no more frames
    if (!free_buffers_.empty()) {
      buffer = std::move(free_buffers_.back());
      free_buffers_.pop_back();
    } else {
      ++buffers_made_;
    }
  }
  // Copy outside the lock; a buffer of the same size is reused in place.
  frame.copyTo(buffer);
  push({std::move(buffer), copies});
}

void AsyncFrameWriter::repeat_last(int copies) {
  if (!opened_ || copies <= 0 || failed())
    return;
  {
    std::lock_guard lock(mutex_);
    if (queued_ > 0) {
      // Repeating the newest waiting job's frame is the same as a job of its
      // own, and takes no room.
      queue_[(queue_head_ + queued_ - 1) % queue_.size()].copies += copies;
      return;
    }
  }
  push({cv::Mat(), copies});
}

void AsyncFrameWriter::push(Job job) {
  {
    std::lock_guard lock(mutex_);
    // At most queue_bound_ frame jobs exist (one per buffer), and a repeat
    // job is queued only into an empty ring: there is always room.
    queue_[(queue_head_ + queued_) % queue_.size()] = std::move(job);
    ++queued_;
  }
  job_ready_.notify_one();
}

void AsyncFrameWriter::begin_release() {
  if (!opened_ || release_begun_)
    return;
  release_begun_ = true;
  qCDebug(recording_trace, "%s: finish handed to the encoder's thread", path().c_str());
  encoder_->frames_ended();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  job_ready_.notify_one();
}

void AsyncFrameWriter::release() {
  if (!opened_)
    return;
  begin_release();
  worker_.join();
  opened_ = false;
}

void AsyncFrameWriter::run() {
  // Nothing thrown may leave the worker: std::terminate would take every
  // open file down with it.
  try {
    encode_queued();
  } catch (...) {
    finish_failed_ = true; // the queue itself broke: the file takes no more
    qCInfo(recording_trace, "%s: the queue threw, the file takes no more", path().c_str());
  }
  bool threw = false;
  try {
    encoder_->release();
  } catch (...) {
    // A finish that did not run to its end: whatever the file holds was
    // not seen through, so it is reported as not written.
    threw = true;
    qCInfo(recording_trace, "%s: the encoder threw finishing", path().c_str());
  }
  stop_taking_frames(threw);
}

void AsyncFrameWriter::stop_taking_frames(bool failed_here) {
  if (failed_here)
    finish_failed_ = true;
  qCDebug(recording_trace, "%s: the encoder's thread is done%s", path().c_str(),
          failed() ? ", the file failed" : "");
  {
    std::lock_guard lock(mutex_);
    worker_done_ = true;
  }
  buffer_free_.notify_all();
}

void AsyncFrameWriter::encode_queued() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      job_ready_.wait(lock, [this] { return queued_ > 0 || closing_; });
      if (queued_ == 0)
        break; // closing, and everything queued has been written
      job = std::move(queue_[queue_head_]);
      queue_head_ = (queue_head_ + 1) % queue_.size();
      --queued_;
    }
    try {
      if (job.frame.empty())
        encoder_->repeat_last(job.copies);
      else
        encoder_->write(job.frame, job.copies);
    } catch (...) {
      // A frame the encoder refuses is lost alone; the file goes on.
      qCDebug(recording_trace, "%s: the encoder threw on a frame", path().c_str());
    }
    if (!job.frame.empty()) {
      {
        std::lock_guard lock(mutex_);
        free_buffers_.push_back(std::move(job.frame));
      }
      buffer_free_.notify_one();
    }
  }
}
