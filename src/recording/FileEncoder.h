// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/FileFailure.h"

#include <opencv2/core.hpp>

#include <functional>
#include <string>

// The seam of encoding: what turns one camera's frames into one video file.
// A file is made in two steps, create() (quick: it decides the name) and
// start() (the encoder, the header, the syncs; it may run on another
// thread), then fed with write() and repeat(), and ended by finish(). A
// fault is kept in failure(), the file's one record of it; nothing more
// reaches a failed file. The verbs are called from one thread at a time;
// failure() and path() from any.
class FileEncoder {
public:
  enum class OpenResult { opened, name_taken, failed };

  FileEncoder() = default;
  FileEncoder(const FileEncoder &) = delete;
  FileEncoder &operator=(const FileEncoder &) = delete;
  virtual ~FileEncoder();

  // Creates the file. name_taken when something (a file, a folder, a link)
  // already stands at the name, so the caller can try the next one; failed
  // for any other reason.
  virtual OpenResult create(const std::string &path, int fourcc, double frames_per_s,
                            cv::Size size) = 0;
  // Does the rest of the opening. A start that fails removes the file and
  // leaves failure() set.
  virtual bool start() { return true; }
  // Appends the frame `copies` times. The caller may reuse the frame's pixels
  // as soon as this returns.
  virtual void write(const cv::Mat &frame, int copies) = 0;
  // Appends the last frame given to write() again `copies` times; nothing
  // before the first write.
  virtual void repeat(int copies) = 0;
  // Finishes the file; returns once everything written is in it. Nothing
  // after it but a new create().
  virtual void finish() = 0;
  // No more frames will come (the recording stopped; its finish may not have
  // begun yet). An encoder that keeps room on the disk for a running
  // recording gives it up here, so another file finishing now does not take
  // it for one. Called from the caller's thread while the encoder's works.
  virtual void frames_ended() {}
  // Where the file is now (it follows a file the user moved); empty for an
  // encoder that can't tell.
  virtual std::string path() const { return {}; }

  // create() and start() in one, for a caller that may wait for the disk.
  OpenResult open(const std::string &path, int fourcc, double frames_per_s, cv::Size size);
  // The file's one record of its failure; an encoder that wraps another
  // hands out the inner one's.
  virtual FileFailure &failure() { return failure_; }
  bool failed() { return failure().failed(); }

private:
  FileFailure failure_;
};

// Called with the milliseconds one frame took to encode (benchmarks).
using EncodeTimer = std::function<void(double ms)>;
