// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FinishGate.h"

#include "recording/AsyncFrameWriter.h"
#include "recording/Mp4FragmentWriter.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace {

constexpr auto longest_wait = std::chrono::minutes(1);

class GatedEncoder final : public FrameWriter {
public:
  GatedEncoder(std::shared_ptr<FinishGate::State> state, FinishGate::Finish finish)
      : state_(std::move(state)), finish_(finish) {}

  OpenResult open(const std::string &path, int fourcc, double frames_per_s,
                  cv::Size size) override {
    return encoder_.open(path, fourcc, frames_per_s, size);
  }
  OpenResult create_file(const std::string &path, int fourcc, double frames_per_s,
                         cv::Size size) override {
    return encoder_.create_file(path, fourcc, frames_per_s, size);
  }
  bool start() override { return encoder_.start(); }
  void sync_beside_encoding() override { encoder_.sync_beside_encoding(); }
  bool is_opened() const override { return encoder_.is_opened(); }
  std::string path() const override { return encoder_.path(); }
  WriteFailure failure() const override { return encoder_.failure(); }
  void write(const cv::Mat &frame, int copies) override { encoder_.write(frame, copies); }
  void repeat_last(int copies) override { encoder_.repeat_last(copies); }
  bool failed() const override { return finish_failed_ || encoder_.failed(); }
  void release() override {
    if (!encoder_.is_opened())
      return;
    {
      std::unique_lock lock(state_->mutex);
      ++state_->waiting;
      state_->changed.notify_all();
      if (!state_->changed.wait_for(lock, longest_wait, [this] { return state_->open; })) {
        state_->open = true;
        state_->opened_by_itself = true;
      }
      --state_->waiting;
    }
    encoder_.release();
    if (finish_ == FinishGate::Finish::fails)
      finish_failed_ = true;
    else if (finish_ == FinishGate::Finish::throws)
      throw std::runtime_error("the finish broke down");
  }

private:
  std::shared_ptr<FinishGate::State> state_;
  FinishGate::Finish finish_;
  Mp4FragmentWriter encoder_;
  std::atomic<bool> finish_failed_ = false;
};

} // namespace

FinishGate::FinishGate() : state_(std::make_shared<State>()) {}

FinishGate::~FinishGate() { open(); }

WriterFactory FinishGate::writer_factory(Finish finish) {
  return [state = state_, finish] {
    return std::make_unique<AsyncFrameWriter>(std::make_unique<GatedEncoder>(state, finish));
  };
}

void FinishGate::open() {
  std::lock_guard lock(state_->mutex);
  state_->open = true;
  state_->changed.notify_all();
}

bool FinishGate::wait_for_waiting(int count) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, longest_wait,
                                  [this, count] { return state_->waiting >= count; });
}

bool FinishGate::opened_by_itself() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened_by_itself;
}
