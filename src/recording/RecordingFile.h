// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/BoundedWorker.h"
#include "recording/FileEncoder.h"
#include "recording/FramePacer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// One camera's file in a running recording: it owns the file's encoder, the
// thread that encoder runs on, and the pacing that keeps the file on the
// clock, and it says when the file is finished and whether it failed.
//
// The encoder is created on the caller's thread (the name depends on it),
// then started, fed and finished on a worker of its own at lower priority,
// so a slow encoder or disk does not hold up the live view. Frames are
// copied into a bounded ring of reused buffers; when all of them wait, the
// caller waits for one rather than drop a frame. Nothing the encoder throws
// leaves the worker: a failed start or finish is a failed file, a refused
// frame is lost alone. With Encoding::same_thread (replays, tests) the same
// steps run on the caller's thread as they are asked for.
//
// Paced, a slot of the file shows the newest frame that had arrived at the
// slot's moment, so a gap in a camera's frames is filled with the frame
// before it, however long, and the file lasts as long as the recording.
// Times are seconds of a monotonic clock.
class RecordingFile {
public:
  enum class Encoding { own_thread, same_thread };
  using OpenResult = FileEncoder::OpenResult;
  static constexpr std::size_t default_queue_bound = 6;
  static constexpr int encoder_niceness = 10;

  explicit RecordingFile(std::unique_ptr<FileEncoder> encoder,
                         Encoding encoding = Encoding::own_thread,
                         std::size_t queue_bound = default_queue_bound);
  RecordingFile(const RecordingFile &) = delete;
  RecordingFile &operator=(const RecordingFile &) = delete;
  // Finishes the file and waits for it.
  ~RecordingFile();

  // Creates the file on the caller's thread and starts the encoder: on the
  // worker, without waiting for it, or here for Encoding::same_thread.
  OpenResult open(const std::string &path, int fourcc, double frames_per_s, cv::Size size);
  bool is_opened() const { return opened_; }
  // Where the file is now. Safe from any thread.
  std::string path() const { return encoder_->path(); }
  // True once writing the file has failed; nothing more reaches it then.
  bool failed() const { return encoder_->failed(); }
  // Where the failed file is now and why it failed, for its one line.
  WriteFailure failure() const;
  std::size_t queue_bound() const { return queue_bound_; }

  // ---- Frames as they are: `copies` slots each ----
  void write(const cv::Mat &frame, int copies);
  // The last frame written, `copies` slots more.
  void repeat(int copies);

  // ---- Frames on the clock (after open) ----
  // The moment the file's first slot stands for.
  void pace_from(double start_s);
  // True once a frame has been given to the encoder.
  bool wrote_a_frame() const { return written_; }
  // A frame that arrived at arrival_s, given at now_s.
  void write(const cv::Mat &frame, double arrival_s, double now_s);
  // Fills the slots that have come due with the newest frame given. Called
  // every tick, also while no frame comes, so a gap is filled as it grows
  // rather than all at once.
  void keep_on_clock(double now_s);

  // ---- The finish ----
  // No more frames: the finish (what is queued, the encoder's own finish)
  // runs on the worker, and `finished` is called once it is over, on the
  // worker as its last act, or before this returns where the file finishes
  // here. Called once; a later call only hears the notice at once.
  void begin_finish(std::function<void()> finished = {});
  // True from begin_finish() until the finish is over.
  bool finishing() const;
  // Finishes the file (if not begun yet) and waits until it is finished.
  void finish();

private:
  // A frame to encode `copies` times, or a repeat of the last one. A slot's
  // frame is the buffer the next frame queued there is copied into.
  struct Job {
    cv::Mat frame;
    int copies = 0;
    bool repeat = false;
  };

  void run_worker();
  void encode(const Job &job);
  void finish_encoder();
  // Keeps the failure of a step that broke down without the encoder
  // saying why.
  void note_broken_step();
  // Fills `due` slots with the newest frame given before the current one.
  void fill_with_previous(long long due);

  std::unique_ptr<FileEncoder> encoder_;
  const Encoding encoding_;
  const std::size_t queue_bound_;
  bool opened_ = false;
  bool finish_begun_ = false; // the caller's own, not shared with the worker

  double frames_per_s_ = 0;
  std::optional<FramePacer> pacer_;
  bool written_ = false;
  // The newest frame given while no slot was due for it yet: the next slots
  // are its. A copy, since the caller's buffer moves on.
  cv::Mat pending_;
  bool has_pending_ = false;

  // Declared last: joined before the rest goes.
  BoundedWorker<Job> worker_;
};

// Makes the file of one camera for a new recording.
using WriterFactory = std::function<std::unique_ptr<RecordingFile>()>;
