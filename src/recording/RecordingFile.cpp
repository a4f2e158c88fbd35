// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingFile.h"

#include "recording/RecordingTrace.h"

#include <algorithm>
#include <climits>
#include <system_error>

namespace {

int as_copies(long long due) { return static_cast<int>(std::min<long long>(due, INT_MAX)); }

// Runs one step of the encoder and says whether it got through. An
// exception must not leave the encoder's thread: std::terminate would take
// every open file down with it. What a thrown step means for the file is
// the caller's to say.
template <typename Step> bool survived(const FileEncoder &encoder, const char *step, Step &&run) {
  try {
    run();
    return true;
  } catch (...) {
    qCInfo(recording_trace, "%s: the encoder threw %s", encoder.path().c_str(), step);
    return false;
  }
}

} // namespace

RecordingFile::RecordingFile(std::unique_ptr<FileEncoder> encoder, Encoding encoding,
                             std::size_t queue_bound)
    : encoder_(std::move(encoder)), encoding_(encoding),
      queue_bound_(queue_bound == 0 ? 1 : queue_bound),
      // A repeat is queued only into an empty queue, with at most one job
      // at work: from two slots on there is always room for it. A bound of
      // one needs a spare slot.
      worker_(queue_bound_, queue_bound_ < 2 ? 1 : 0) {}

RecordingFile::~RecordingFile() { finish(); }

RecordingFile::OpenResult RecordingFile::open(const std::string &path, int fourcc,
                                              double frames_per_s, cv::Size size) {
  if (opened_)
    return OpenResult::failed;
  finish_begun_ = false;
  written_ = has_pending_ = false;
  pacer_.reset();
  // The caller waits only for the file's creation: it decides the name,
  // and the next camera's name depends on it. The rest of the opening (the
  // encoder, the header, the syncs) runs on the worker, already at its
  // lower priority; frames queue meanwhile, and a failure there is a
  // failed file, reported as such.
  OpenResult created = OpenResult::failed;
  if (!survived(*encoder_, "creating the file",
                [&] { created = encoder_->create(path, fourcc, frames_per_s, size); }))
    return OpenResult::failed; // an encoder that throws has simply not opened
  if (created != OpenResult::opened)
    return created;
  frames_per_s_ = frames_per_s;
  if (encoding_ == Encoding::same_thread) {
    bool started = false;
    survived(*encoder_, "starting", [&] { started = encoder_->start(); });
    if (!started)
      return OpenResult::failed;
  } else {
    try {
      // The live view comes first: on a machine with few cores the encoder
      // yields to the event loop, and the bounded queue keeps it from
      // falling behind for good. Threads the encoder starts from here
      // inherit the priority.
      worker_.start(encoder_niceness, [this] { run_worker(); });
    } catch (const std::system_error &) {
      qCInfo(recording_trace, "%s: no thread for the encoder, the file goes again", path.c_str());
      survived(*encoder_, "giving up the file", [this] { encoder_->finish(); });
      return OpenResult::failed;
    }
  }
  opened_ = true;
  return OpenResult::opened;
}

WriteFailure RecordingFile::failure() const {
  WriteFailure failure = encoder_->failure().get();
  // Where the file is now, for an encoder that can't say where it failed.
  if (failure.path.empty())
    failure.path = path();
  return failure;
}

void RecordingFile::write(const cv::Mat &frame, int copies) {
  // After a failure nothing reaches the file: spare the copy.
  if (!opened_ || copies <= 0 || failed())
    return;
  if (encoding_ == Encoding::same_thread) {
    encode({frame, copies, false});
    return;
  }
  Job *job = worker_.reserve();
  if (job == nullptr)
    return; // the worker takes no more frames
  // Copied outside the lock; a buffer of the same size is reused in place.
  frame.copyTo(job->frame);
  job->copies = copies;
  job->repeat = false;
  worker_.commit();
}

void RecordingFile::repeat(int copies) {
  if (!opened_ || copies <= 0 || failed())
    return;
  if (encoding_ == Encoding::same_thread) {
    encode({cv::Mat(), copies, true});
    return;
  }
  // Repeating the newest waiting job's frame is the same as a job of its
  // own, and takes no room.
  if (worker_.amend_newest([copies](Job &job) { job.copies += copies; }))
    return;
  worker_.push_spare([copies](Job &job) {
    job.copies = copies;
    job.repeat = true;
  });
}

void RecordingFile::pace_from(double start_s) { pacer_.emplace(start_s, frames_per_s_); }

void RecordingFile::write(const cv::Mat &frame, double arrival_s, double now_s) {
  if (!opened_ || !pacer_)
    return;
  FramePacer::Split split = pacer_->frames_due(arrival_s, now_s);
  if (!written_ && !has_pending_) {
    // Nothing came before the first frame: it stands for the time before
    // it too, so the file still starts with the recording.
    split.from += split.before;
    split.before = 0;
  }
  fill_with_previous(split.before);
  if (split.from > 0) {
    write(frame, as_copies(split.from));
    written_ = true;
    has_pending_ = false;
  } else {
    frame.copyTo(pending_);
    has_pending_ = true;
  }
}

void RecordingFile::keep_on_clock(double now_s) {
  // Before the first frame there is nothing to show; its slots wait for it.
  if (!opened_ || !pacer_ || (!written_ && !has_pending_))
    return;
  fill_with_previous(pacer_->frames_due(now_s));
}

void RecordingFile::fill_with_previous(long long due) {
  if (due <= 0)
    return;
  if (has_pending_) {
    write(pending_, as_copies(due));
    written_ = true;
    has_pending_ = false;
  } else {
    repeat(as_copies(due));
  }
}

void RecordingFile::begin_finish(std::function<void()> finished) {
  if (!opened_ || finish_begun_) {
    if (finished)
      finished(); // nothing left to finish here
    return;
  }
  finish_begun_ = true;
  if (encoding_ == Encoding::own_thread) {
    qCDebug(recording_trace, "%s: finish handed to the encoder's thread", path().c_str());
    // Said here, not when the worker gets to it: the room kept for this
    // recording is not another file's to keep meanwhile.
    encoder_->frames_ended();
    worker_.close(std::move(finished));
    return;
  }
  finish_encoder();
  if (finished)
    finished();
}

bool RecordingFile::finishing() const {
  return finish_begun_ && encoding_ == Encoding::own_thread && !worker_.done();
}

void RecordingFile::finish() {
  if (!opened_)
    return;
  begin_finish();
  worker_.join();
  opened_ = false;
}

void RecordingFile::run_worker() {
  bool started = false;
  survived(*encoder_, "starting", [&] { started = encoder_->start(); });
  if (!started) {
    // A start that failed has removed its file; returning ends the worker,
    // and the caller waits for room no more.
    note_broken_step();
    return;
  }
  // Closing, and everything queued has been written, once nothing is taken.
  const bool drained = survived(*encoder_, "in its queue", [this] {
    while (worker_.take(1) > 0) {
      encode(worker_.taken(0));
      worker_.give_back();
    }
  });
  if (!drained)
    note_broken_step(); // the queue itself broke: the file takes no more
  finish_encoder();
  qCDebug(recording_trace, "%s: the encoder's thread is done%s", path().c_str(),
          failed() ? ", the file failed" : "");
}

void RecordingFile::encode(const Job &job) {
  // A frame the encoder refuses is lost alone; the file goes on.
  survived(*encoder_, "on a frame", [&] {
    if (job.repeat)
      encoder_->repeat(job.copies);
    else
      encoder_->write(job.frame, job.copies);
  });
}

void RecordingFile::finish_encoder() {
  // A finish that did not run to its end: whatever the file holds was not
  // seen through, so it is reported as not written.
  if (!survived(*encoder_, "finishing", [this] { encoder_->finish(); }))
    note_broken_step();
}

void RecordingFile::note_broken_step() { encoder_->failure().record({path(), {}}); }
