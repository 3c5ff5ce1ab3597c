#include "api/receive_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_engine.h"

// Allocations of the calling thread through the global operator new (global_new_count.cc).
long ThreadNewCount();

namespace ovx_api {
namespace {

using ::testing::_;
using ::testing::Invoke;

using Line = RepeatedFailureLog::Line;

TEST(RepeatedFailureLog, WritesNewResultsAtOnceAndCountsRepeatsAtMostEvery3Ms) {
  struct Step {
    int32_t result;
    int64_t now_ms;
    Line line;
    uint32_t count;
  };
  const Step steps[] = {
      {-5, 100, Line::kFirst, 1},  // a new result is always written
      {-5, 100, Line::kCount, 2},  // the first repetition has no earlier count line to wait for
      {-5, 101, Line::kNone, 3},   // within 3 ms of the last count line
      {-5, 102, Line::kNone, 4},  {-5, 103, Line::kCount, 5},  // exactly 3 ms later
      {-7, 103, Line::kFirst, 1},                              // another result restarts the count at once
      {-7, 104, Line::kNone, 2},                               // and still waits for the last count line of the old one
      {-7, 106, Line::kCount, 3}, {-5, 106, Line::kFirst, 1},
  };
  RepeatedFailureLog log;
  for (const Step& step : steps) {
    uint32_t count = 0;
    EXPECT_EQ(log.Note(step.result, step.now_ms, count), step.line) << step.result << " at " << step.now_ms;
    EXPECT_EQ(count, step.count) << step.result << " at " << step.now_ms;
  }
}

// Stands for the engine: records what the queue's thread hands it, and can hold that thread inside its first
// RTP packet so that the application fills the queue meanwhile.
class Drain {
 public:
  explicit Drain(ovx_test::MockViENetwork& network) {
    ON_CALL(network, ReceivedRTPPacket(_, _, _)).WillByDefault(Invoke([this](int32_t, const uint8_t* data, int32_t) {
      std::unique_lock lock(mutex_);
      order_.push_back(Id(data));
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      return 0;
    }));
    ON_CALL(network, ReceivedRTCPPacket(_, _, _)).WillByDefault(Invoke([this](int32_t, const uint8_t* data, int32_t) {
      std::lock_guard lock(mutex_);
      order_.push_back(-Id(data));
      changed_.notify_all();
      return 0;
    }));
  }
  static int32_t Id(const uint8_t* data) {
    int32_t id = 0;
    std::memcpy(&id, data, sizeof(id));
    return id;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // What was handed over once `count` packets have come (a hang guard only bounds the wait).
  std::vector<int32_t> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return order_.size() >= count; });
    return order_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<int32_t> order_;  // RTP ids, RTCP ids negated
};

void Put(ExternalReceiveQueue& queue, int32_t id, bool rtcp) {
  uint8_t packet[64] = {};
  std::memcpy(packet, &id, sizeof(id));
  ASSERT_EQ(queue.Input(packet, sizeof(packet), rtcp), 0) << id;
}

// While the engine holds the queue's thread, the application overfills the first ring: the ring grows and
// loses nothing, RTCP goes out before the RTP queued ahead of it, RTP keeps its order, and none of it takes a
// block of memory per item or per packet.
TEST(ExternalReceiveQueue, GrowsWithoutLossOrReorderAndAllocatesInBlocks) {
  ::testing::NiceMock<ovx_test::MockViENetwork> network;
  Drain drain(network);
  const long before_create = ThreadNewCount();
  auto queue = std::make_unique<ExternalReceiveQueue>(nullptr, 3, false, &network);
  EXPECT_LE(ThreadNewCount() - before_create, 6) << "allocations to create the rings";
  ASSERT_EQ(queue->Start(), 0);
  EXPECT_EQ(queue->rtp_items(), ExternalReceiveQueue::kInitialRtpItems);
  EXPECT_EQ(queue->rtp_committed(), ExternalReceiveQueue::kFirstRtpBlockItems);

  Put(*queue, 1, false);
  ASSERT_EQ(drain.WaitFor(1).size(), 1u);  // the thread is now inside packet 1
  constexpr int32_t kRtp = ExternalReceiveQueue::kInitialRtpItems + ExternalReceiveQueue::kGrowthItems + 20;
  const long before_input = ThreadNewCount();
  for (int32_t id = 2; id <= kRtp; ++id) Put(*queue, id, false);
  Put(*queue, 100001, true);
  Put(*queue, 100002, true);
  // Four steps that commit the counted 256 and two growth steps, each one array of items (and one entry in
  // the list of steps).
  EXPECT_LE(ThreadNewCount() - before_input, 12) << "allocations for " << kRtp << " packets";
  EXPECT_EQ(queue->rtp_items(), ExternalReceiveQueue::kInitialRtpItems + 2 * ExternalReceiveQueue::kGrowthItems);
  EXPECT_EQ(queue->rtp_committed(), queue->rtp_items());
  drain.Open();

  std::vector<int32_t> expected = {1, -100001, -100002};
  for (int32_t id = 2; id <= kRtp; ++id) expected.push_back(id);
  EXPECT_EQ(drain.WaitFor(expected.size()), expected);
  EXPECT_EQ(queue->Stop(), 0);
}

// A queue that its thread keeps empty commits no buffers beyond its first block, however many packets pass.
TEST(ExternalReceiveQueue, CommitsOnlyWhatWaitingPacketsNeed) {
  ::testing::NiceMock<ovx_test::MockViENetwork> network;
  Drain drain(network);
  drain.Open();
  ExternalReceiveQueue queue(nullptr, 3, false, &network);
  ASSERT_EQ(queue.Start(), 0);
  constexpr int32_t kPackets = ExternalReceiveQueue::kInitialRtpItems + 44;
  std::vector<int32_t> expected;
  for (int32_t id = 1; id <= kPackets; ++id) {
    Put(queue, id, false);
    expected.push_back(id);
    ASSERT_EQ(drain.WaitFor(expected.size()).size(), expected.size());
  }
  EXPECT_EQ(drain.WaitFor(expected.size()), expected);
  EXPECT_EQ(queue.rtp_committed(), ExternalReceiveQueue::kFirstRtpBlockItems);
  EXPECT_EQ(queue.rtp_items(), ExternalReceiveQueue::kInitialRtpItems);
  EXPECT_EQ(queue.Stop(), 0);
}

// Every started queue is served by the one receive thread, which ends with the last queue stopped. A queue
// stopped and freed while another keeps receiving is never touched again (ASan sees it when it is).
TEST(ExternalReceiveQueue, OneThreadServesEveryStartedQueue) {
  struct Delivery {
    int32_t channel;
    int32_t id;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Delivery> deliveries;
  ::testing::NiceMock<ovx_test::MockViENetwork> network;
  ON_CALL(network, ReceivedRTPPacket(_, _, _)).WillByDefault(Invoke([&](int32_t channel, const uint8_t* data, int32_t) {
    std::lock_guard lock(mutex);
    deliveries.push_back({channel, Drain::Id(data), std::this_thread::get_id()});
    changed.notify_all();
    return 0;
  }));
  const auto wait_for = [&](size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return deliveries.size() >= count; });
    return deliveries;
  };

  ASSERT_FALSE(ExternalReceiveQueue::thread_running());
  auto first = std::make_unique<ExternalReceiveQueue>(nullptr, 3, false, &network);
  ExternalReceiveQueue second(nullptr, 4, false, &network);
  ASSERT_EQ(first->Start(), 0);
  ASSERT_EQ(second.Start(), 0);
  for (int32_t id = 1; id <= 20; ++id) Put(id % 2 ? *first : second, id, false);
  ASSERT_EQ(wait_for(20).size(), 20u);

  EXPECT_EQ(first->Stop(), 0);
  EXPECT_TRUE(ExternalReceiveQueue::thread_running());
  uint8_t packet[64] = {};
  EXPECT_EQ(first->Input(packet, sizeof(packet), false), kQueueNotStarted);
  first.reset();
  for (int32_t id = 21; id <= 60; ++id) Put(second, id, false);
  const std::vector<Delivery> all = wait_for(60);
  ASSERT_EQ(all.size(), 60u);
  std::vector<int32_t> second_ids;
  for (const Delivery& delivery : all) {
    EXPECT_EQ(delivery.thread, all.front().thread) << "packet " << delivery.id;
    EXPECT_EQ(delivery.channel, delivery.id <= 20 && delivery.id % 2 ? 3 : 4) << "packet " << delivery.id;
    if (delivery.channel == 4) second_ids.push_back(delivery.id);
  }
  EXPECT_TRUE(std::is_sorted(second_ids.begin(), second_ids.end()));
  EXPECT_EQ(second.Stop(), 0);
  EXPECT_FALSE(ExternalReceiveQueue::thread_running());
}

}  // namespace
}  // namespace ovx_api
