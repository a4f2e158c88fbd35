// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/AsyncFrameWriter.h"

#include "recording/RecordingTrace.h"

#include <system_error>

AsyncFrameWriter::AsyncFrameWriter(std::unique_ptr<FrameWriter> encoder, std::size_t queue_bound)
    : encoder_(std::move(encoder)), queue_bound_(queue_bound == 0 ? 1 : queue_bound),
      // A repeat is queued only into an empty queue, with at most one job
      // at work: from two slots on there is always room for it. A bound of
      // one needs a spare slot.
      worker_(queue_bound_, queue_bound_ < 2 ? 1 : 0) {
  encoder_->sync_beside_encoding();
}

AsyncFrameWriter::~AsyncFrameWriter() { release(); }

FrameWriter::OpenResult AsyncFrameWriter::open(const std::string &path, int fourcc,
                                               double frames_per_s, cv::Size size) {
  if (opened_)
    return OpenResult::failed;
  release_begun_ = false;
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
    // The live view comes first: on a machine with few cores the encoder
    // yields to the event loop, and the bounded queue keeps it from falling
    // behind for good. Threads the encoder starts from here inherit the
    // priority.
    worker_.start(encoder_niceness, [this] {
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

bool AsyncFrameWriter::finishing() const { return release_begun_ && !worker_.done(); }

void AsyncFrameWriter::write(const cv::Mat &frame, int copies) {
  // After a failure nothing reaches the file: spare the copy.
  if (!opened_ || copies <= 0 || failed())
    return;
  Job *job = worker_.reserve();
  if (job == nullptr)
    return; // the worker takes no more frames
  // Copied outside the lock; a buffer of the same size is reused in place.
  frame.copyTo(job->frame);
  job->copies = copies;
  job->repeat = false;
  worker_.commit();
}

void AsyncFrameWriter::repeat_last(int copies) {
  if (!opened_ || copies <= 0 || failed())
    return;
  // Repeating the newest waiting job's frame is the same as a job of its
  // own, and takes no room.
  if (worker_.amend_newest([copies](Job &job) { job.copies += copies; }))
    return;
  worker_.push_spare([copies](Job &job) {
    job.copies = copies;
    job.repeat = true;
  });
}

void AsyncFrameWriter::begin_release() { begin_release_then({}); }

void AsyncFrameWriter::begin_release_then(std::function<void()> finished) {
  if (!opened_ || release_begun_) {
    if (finished)
      finished(); // nothing left to finish here
    return;
  }
  release_begun_ = true;
  qCDebug(recording_trace, "%s: finish handed to the encoder's thread", path().c_str());
  encoder_->frames_ended();
  worker_.close(std::move(finished));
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
  // Returning ends the worker: the caller waits for room no more.
}

void AsyncFrameWriter::encode_queued() {
  // Closing, and everything queued has been written, once nothing is taken.
  while (worker_.take(1) > 0) {
    const Job &job = worker_.taken(0);
    try {
      if (job.repeat)
        encoder_->repeat_last(job.copies);
      else
        encoder_->write(job.frame, job.copies);
    } catch (...) {
      // A frame the encoder refuses is lost alone; the file goes on.
      qCDebug(recording_trace, "%s: the encoder threw on a frame", path().c_str());
    }
    worker_.give_back();
  }
}
