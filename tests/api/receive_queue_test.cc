#include "api/receive_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "api_fixture.h"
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

void Put(ViENetworkInputImpl& queue, int32_t id, bool rtcp) {
  uint8_t packet[64] = {};
  std::memcpy(packet, &id, sizeof(id));
  ASSERT_EQ(queue.InputPkt(packet, sizeof(packet), rtcp), 0) << id;
}

// While the engine holds the queue's thread, the application overfills the first ring: the ring grows and
// loses nothing, RTCP goes out before the RTP queued ahead of it, RTP keeps its order, and none of it takes a
// block of memory per item or per packet.
TEST(ViENetworkInputImpl, GrowsWithoutLossOrReorderAndAllocatesInBlocks) {
  ::testing::NiceMock<ovx_test::MockViENetwork> network;
  Drain drain(network);
  const long before_create = ThreadNewCount();
  auto queue = std::make_unique<ViENetworkInputImpl>(nullptr, 3, false, &network);
  EXPECT_LE(ThreadNewCount() - before_create, 6) << "allocations to create the rings";
  ASSERT_EQ(queue->Start(), 0);
  EXPECT_EQ(queue->rtp_items(), ViENetworkInputImpl::kInitialRtpItems);
  EXPECT_EQ(queue->rtp_committed(), ViENetworkInputImpl::kFirstRtpBlockItems);

  Put(*queue, 1, false);
  ASSERT_EQ(drain.WaitFor(1).size(), 1u);  // the thread is now inside packet 1
  constexpr int32_t kRtp = ViENetworkInputImpl::kInitialRtpItems + ViENetworkInputImpl::kGrowthItems + 20;
  const long before_input = ThreadNewCount();
  for (int32_t id = 2; id <= kRtp; ++id) Put(*queue, id, false);
  Put(*queue, 100001, true);
  Put(*queue, 100002, true);
  // Four steps that commit the counted 256 and two growth steps, each one array of items (and one entry in
  // the list of steps).
  EXPECT_LE(ThreadNewCount() - before_input, 12) << "allocations for " << kRtp << " packets";
  EXPECT_EQ(queue->rtp_items(), ViENetworkInputImpl::kInitialRtpItems + 2 * ViENetworkInputImpl::kGrowthItems);
  EXPECT_EQ(queue->rtp_committed(), queue->rtp_items());
  drain.Open();

  std::vector<int32_t> expected = {1, -100001, -100002};
  for (int32_t id = 2; id <= kRtp; ++id) expected.push_back(id);
  EXPECT_EQ(drain.WaitFor(expected.size()), expected);
  EXPECT_EQ(queue->Stop(), 0);
}

// A queue that its thread keeps empty commits no buffers beyond its first block, however many packets pass.
TEST(ViENetworkInputImpl, CommitsOnlyWhatWaitingPacketsNeed) {
  ::testing::NiceMock<ovx_test::MockViENetwork> network;
  Drain drain(network);
  drain.Open();
  ViENetworkInputImpl queue(nullptr, 3, false, &network);
  ASSERT_EQ(queue.Start(), 0);
  constexpr int32_t kPackets = ViENetworkInputImpl::kInitialRtpItems + 44;
  std::vector<int32_t> expected;
  for (int32_t id = 1; id <= kPackets; ++id) {
    Put(queue, id, false);
    expected.push_back(id);
    ASSERT_EQ(drain.WaitFor(expected.size()).size(), expected.size());
  }
  EXPECT_EQ(drain.WaitFor(expected.size()), expected);
  EXPECT_EQ(queue.rtp_committed(), ViENetworkInputImpl::kFirstRtpBlockItems);
  EXPECT_EQ(queue.rtp_items(), ViENetworkInputImpl::kInitialRtpItems);
  EXPECT_EQ(queue.Stop(), 0);
}

// Every started queue is served by the one receive thread, which ends with the last queue stopped. A queue
// stopped and freed while another keeps receiving is never touched again (ASan sees it when it is).
TEST(ViENetworkInputImpl, OneThreadServesEveryStartedQueue) {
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

  ASSERT_FALSE(ViENetworkInputImpl::thread_running());
  auto first = std::make_unique<ViENetworkInputImpl>(nullptr, 3, false, &network);
  ViENetworkInputImpl second(nullptr, 4, false, &network);
  ASSERT_EQ(first->Start(), 0);
  ASSERT_EQ(second.Start(), 0);
  for (int32_t id = 1; id <= 20; ++id) Put(id % 2 ? *first : second, id, false);
  ASSERT_EQ(wait_for(20).size(), 20u);

  EXPECT_EQ(first->Stop(), 0);
  EXPECT_TRUE(ViENetworkInputImpl::thread_running());
  uint8_t packet[64] = {};
  EXPECT_EQ(first->InputPkt(packet, sizeof(packet), false), kQueueNotStarted);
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
  EXPECT_FALSE(ViENetworkInputImpl::thread_running());
}

// What the engine was handed, per channel; one channel's delivery can be held inside until released.
class Deliveries {
 public:
  int32_t Deliver(int32_t channel, const uint8_t* data) {
    std::unique_lock lock(mutex_);
    ids_[channel].push_back(Drain::Id(data));
    changed_.notify_all();
    if (channel == held_) {
      inside_ = true;
      changed_.wait(lock, [&] { return channel != held_; });
      inside_ = false;
      changed_.notify_all();
    }
    return 0;
  }
  void Hold(int32_t channel) {
    std::lock_guard lock(mutex_);
    held_ = channel;
    changed_.notify_all();
  }
  // Waits for `done` over the ids handed over so far; the default limit is only a hang guard.
  template <typename Done>
  bool WaitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(); });
  }
  std::vector<int32_t> ids(int32_t channel) {
    std::lock_guard lock(mutex_);
    return ids_[channel];
  }
  bool inside() {
    std::lock_guard lock(mutex_);
    return inside_;
  }
  size_t count(int32_t channel) { return ids_[channel].size(); }  // under the lock, from a WaitUntil

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t held_ = -1;
  bool inside_ = false;
  std::map<int32_t, std::vector<int32_t>> ids_;
};

// One queue's delivery held inside the engine (a hook, a lock of its channel) holds that queue alone: the
// other queue's packets go on, and it stops at once; the held queue's Stop waits for its own delivery.
TEST(ViENetworkInputImpl, AHeldDeliveryHoldsOnlyItsOwnQueue) {
  Deliveries deliveries;
  ::testing::NiceMock<ovx_test::MockViENetwork> network;
  ON_CALL(network, ReceivedRTPPacket(_, _, _)).WillByDefault(Invoke([&](int32_t channel, const uint8_t* data, int32_t) {
    return deliveries.Deliver(channel, data);
  }));
  ViENetworkInputImpl held(nullptr, 3, false, &network);
  ViENetworkInputImpl other(nullptr, 4, false, &network);
  ASSERT_EQ(held.Start(), 0);
  ASSERT_EQ(other.Start(), 0);
  deliveries.Hold(3);
  Put(held, 1, false);
  ASSERT_TRUE(deliveries.WaitUntil([&] { return deliveries.count(3) == 1; }));

  // The other queue's packets keep coming, as a stream's do; they are handed on while the delivery is held.
  int32_t next = 100;
  bool handed_on = false;
  for (int i = 0; i < 30000 && !handed_on; ++i) {  // a minute's hang guard
    Put(other, next++, false);
    handed_on = deliveries.WaitUntil([&] { return deliveries.count(4) > 0; }, std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(handed_on);
  EXPECT_GE(ViENetworkInputImpl::threads(), 2u);
  const int32_t last = next - 1;
  EXPECT_TRUE(deliveries.WaitUntil([&] { return deliveries.count(4) == static_cast<size_t>(last - 99); }));
  const std::vector<int32_t> other_ids = deliveries.ids(4);
  EXPECT_TRUE(std::is_sorted(other_ids.begin(), other_ids.end()));
  EXPECT_EQ(other.Stop(), 0);
  EXPECT_TRUE(deliveries.inside());

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    EXPECT_EQ(held.Stop(), 0);
    EXPECT_FALSE(deliveries.inside());
    stopped = true;
  });
  EXPECT_TRUE(deliveries.inside());
  EXPECT_FALSE(stopped.load());
  deliveries.Hold(-1);
  stopper.join();
  EXPECT_EQ(deliveries.ids(3), std::vector<int32_t>{1});
  EXPECT_FALSE(ViENetworkInputImpl::thread_running());
}

// A delivery that throws (memory out inside the engine) drops its packet, counted, instead of retrying it
// forever: the queue's later packets and the other queue's go on.
TEST(ViENetworkInputImpl, AThrowingDeliveryDropsItsPacketAndThePassGoesOn) {
  Deliveries deliveries;
  ::testing::NiceMock<ovx_test::MockViENetwork> network;
  ON_CALL(network, ReceivedRTPPacket(_, _, _)).WillByDefault(Invoke([&](int32_t channel, const uint8_t* data, int32_t) {
    if (Drain::Id(data) == 1) throw std::bad_alloc();
    return deliveries.Deliver(channel, data);
  }));
  ON_CALL(network, ReceivedRTCPPacket(_, _, _)).WillByDefault(Invoke([&](int32_t, const uint8_t*, int32_t) -> int32_t {
    throw std::bad_alloc();
  }));
  ViENetworkInputImpl failing(nullptr, 3, false, &network);
  ViENetworkInputImpl other(nullptr, 4, false, &network);
  ASSERT_EQ(failing.Start(), 0);
  ASSERT_EQ(other.Start(), 0);
  Put(failing, 7, true);
  Put(failing, 1, false);
  Put(failing, 2, false);
  for (int32_t id = 100; id < 105; ++id) Put(other, id, false);
  EXPECT_TRUE(deliveries.WaitUntil([&] { return deliveries.count(3) == 1 && deliveries.count(4) == 5; }));
  EXPECT_EQ(deliveries.ids(3), std::vector<int32_t>{2});
  EXPECT_EQ(deliveries.ids(4), (std::vector<int32_t>{100, 101, 102, 103, 104}));
  EXPECT_EQ(failing.dropped(), 2u);
  EXPECT_EQ(other.dropped(), 0u);
  EXPECT_EQ(failing.Stop(), 0);
  EXPECT_EQ(other.Stop(), 0);
}

// A decoder for external receive whose making fails after the engine's channel was made (memory out in the
// receive queue or the receive type) leaves no channel behind.
class ExternalReceiveDecoder : public ovx_test::ApiTest {};

TEST_F(ExternalReceiveDecoder, AFailedCreateDeletesItsChannel) {
  int32_t channel = -1;
  EXPECT_CALL(engine_.base, CreateDecChannel(_, _)).WillOnce(Invoke([&](int32_t& id, ovx_engine::ChannelDataType) {
    id = channel = 7;
    return 0;
  }));
  EXPECT_CALL(engine_.network, SetReceiveType(7, 1, 0)).WillOnce(Invoke([](int32_t, int32_t, int32_t) -> int32_t {
    throw std::bad_alloc();
  }));
  EXPECT_CALL(engine_.base, DeleteDecChannel(7)).Times(1);
  OVX_V_HANDLE handle = nullptr;
  EXPECT_EQ(OVX_V_Decoder_Create_MCU(&handle, 1, OVX_V_DATATYPE_RTP_RTCP_MCU), OVX_V_ERR_NO_MEMORY_MCU);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(channel, 7);
}

}  // namespace
}  // namespace ovx_api
