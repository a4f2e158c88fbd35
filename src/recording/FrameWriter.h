// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/WriteFailure.h"

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>

// Where a camera's frames go during a recording: one video file.
class FrameWriter {
public:
  enum class OpenResult { opened, name_taken, failed };

  FrameWriter() = default;
  FrameWriter(const FrameWriter &) = delete;
  FrameWriter &operator=(const FrameWriter &) = delete;
  virtual ~FrameWriter();

  // Creates the file. name_taken when something (a file, a folder, a link)
  // already stands at the name, so the caller can try the next one; failed
  // for any other reason.
  virtual OpenResult open(const std::string &path, int fourcc, double frames_per_s,
                          cv::Size size) = 0;
  // open() in two steps, for a caller that must not wait for a disk:
  // create_file() only creates the file (the step that decides the name, as
  // open() reports it), start() does the rest (the encoder, the header, the
  // syncs that make the name durable) and may run on another thread. A
  // start() that fails removes the file and leaves failed() true. A writer
  // without such steps opens in create_file().
  virtual OpenResult create_file(const std::string &path, int fourcc, double frames_per_s,
                                 cv::Size size) {
    return open(path, fourcc, frames_per_s, size);
  }
  virtual bool start() { return true; }
  // Asked by a writer with a thread of its own for encoding: make the file
  // durable on yet another thread, so a slow disk holds up no frame. A
  // writer that can't simply syncs where it writes.
  virtual void sync_beside_encoding() {}
  virtual bool is_opened() const = 0;
  // Where the file is now (it follows a file the user moved); empty for a
  // writer that can't tell. Safe to ask from any thread.
  virtual std::string path() const { return {}; }
  // Appends the frame `copies` times. The caller may reuse the frame's pixels
  // as soon as this returns.
  virtual void write(const cv::Mat &frame, int copies) = 0;
  // Appends the last frame given to write() again `copies` times; nothing before the first write.
  virtual void repeat_last(int copies) = 0;
  // True once writing the file has failed (disk full, file-size limit, I/O
  // error, the file removed); nothing more reaches the file then. Safe to ask
  // from any thread.
  virtual bool failed() const = 0;
  // Where the failed file is now and why it failed; safe to ask from any
  // thread once failed() is true. Empty for a writer that cannot tell.
  virtual WriteFailure failure() const { return {}; }
  // Finishes the file; returns once everything written is in it.
  virtual void release() = 0;
  // Starts finishing the file and returns without waiting, where the writer
  // has a thread of its own to finish it on; finishing() is then true until
  // the file is finished, and release() waits for that. A writer without
  // such a thread finishes here and now, as release() does.
  virtual void begin_release() { release(); }
  // No more frames will come (the recording stopped; its finish may not
  // have begun yet). A writer that keeps room on the disk for a running
  // recording gives it up here, so that another file finishing now does
  // not take it for one. Safe from the caller's thread while the writer's
  // own thread works.
  virtual void frames_ended() {}
  virtual bool finishing() const { return false; }
  // begin_release(), and `finished` called once the finish is over: on the
  // writer's own thread as its last act, or before this returns for a
  // writer that finishes here. Called exactly once.
  virtual void begin_release_then(std::function<void()> finished) {
    begin_release();
    finished();
  }
};

using WriterFactory = std::function<std::unique_ptr<FrameWriter>()>;

// Called with the milliseconds one frame took to encode (benchmarks).
using EncodeTimer = std::function<void(double ms)>;
