// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/BoundedWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Job {
  int value = 0;
  std::vector<int> buffer; // stands for a frame's pixels
};

// Every job queued reaches the body in order, the producer is held at the
// bound, and a slot's buffer is the one its next job finds.
TEST(BoundedWorker, HoldsTheProducerAtTheBoundAndKeepsEachSlotsBuffer) {
  BoundedWorker<Job> worker(2);
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::vector<int> seen;
  std::vector<const int *> buffers;
  worker.start(0, [&] {
    gate.wait();
    while (worker.take(1) > 0) {
      seen.push_back(worker.taken(0).value);
      buffers.push_back(worker.taken(0).buffer.data());
      worker.give_back();
    }
  });
  for (int i = 0; i < 2; ++i) {
    Job *job = worker.reserve();
    ASSERT_NE(job, nullptr);
    job->value = i;
    job->buffer.resize(16); // made once per slot
    worker.commit();
  }
  EXPECT_EQ(worker.owed(), 2u);
  std::atomic<bool> third_in = false;
  std::thread producer([&] {
    Job *job = worker.reserve();
    job->value = 2;
    job->buffer.resize(16);
    third_in = true;
    worker.commit();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third_in) << "a third job got in past a bound of two";
  go.set_value();
  producer.join();
  worker.close();
  worker.join();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(buffers.size(), 3u);
  EXPECT_EQ(buffers[2], buffers[0]) << "the third job did not reuse the first slot's buffer";
}

struct CloseRow {
  const char *name;
  bool done_before_close;
};

class BoundedWorkerClose : public ::testing::TestWithParam<CloseRow> {};

// The finish notice comes exactly once, after the body: from the worker when
// the close comes first, from close() itself when the body had already
// ended (an encoder that never started).
TEST_P(BoundedWorkerClose, CallsWhenDoneOnceAfterTheBody) {
  BoundedWorker<Job> worker(2);
  std::atomic<bool> body_over = false;
  std::promise<void> ended;
  std::future<void> end = ended.get_future();
  worker.start(0, [&] {
    if (!GetParam().done_before_close) {
      while (worker.take(1) > 0)
        worker.give_back();
    }
    body_over = true;
    ended.set_value();
  });
  if (GetParam().done_before_close) {
    end.wait();
    while (!worker.done())
      std::this_thread::sleep_for(1ms);
  }
  std::atomic<int> calls = 0;
  std::atomic<bool> after_body = false;
  worker.close([&] {
    after_body = body_over.load();
    ++calls;
  });
  worker.join();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(after_body);
  EXPECT_TRUE(worker.done());
  EXPECT_EQ(worker.reserve(), nullptr) << "a done worker still took a job";
}

const CloseRow close_rows[] = {
    {"ClosedWhileWorking", false},
    {"BodyEndedFirst", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, BoundedWorkerClose, ::testing::ValuesIn(close_rows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
