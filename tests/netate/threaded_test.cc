#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "netate/netate.h"
#include "support/fixed_random_source.h"
#include "support/simulated_clock.h"
#include "support/wait.h"

namespace ovx_v_netate {
namespace {

int32_t GetSettings(void*, NetATEEncoderSettings*) { return 0; }
int32_t SetSettings(void*, NetATEEncoderSettings, uint32_t) { return 0; }
int32_t KeyFrame(void*) { return 0; }
std::atomic<int> g_key_requests{0};
int32_t CountKeyFrame(void*) { return ++g_key_requests, 0; }
int32_t Reserved() { return -1; }

// The senders' SSRCs and first sequence numbers the same on every run.
const ovx_test::FixedRandomSource kFixedRandom;

// A packet queue between the sending thread of one side and the network thread of the other.
struct Wire {
  std::mutex lock;
  std::deque<std::vector<uint8_t>> packets;
  void Push(const uint8_t* p, uint32_t n) {
    std::lock_guard g(lock);
    if (packets.size() < 4000) packets.emplace_back(p, p + n);
  }
  bool Pop(std::vector<uint8_t>* out) {
    std::lock_guard g(lock);
    if (packets.empty()) return false;
    *out = std::move(packets.front());
    packets.pop_front();
    return true;
  }
};

// Every entry point on the thread the engine calls it from, while the pairing is made and dropped and
// the receive side is torn down and rebuilt under traffic.
TEST(NetATEThreads, PairingAndUnpairingUnderTraffic) {
  ovx_test::SimulatedClock clock;
  _OVX_V_NetATE_RECV_CALLBACK_STRU cb{GetSettings, SetSettings, KeyFrame, &clock, nullptr, Reserved};
  void* send_object = nullptr;
  NetATELock* send_lock = nullptr;
  ASSERT_EQ(OVX_V_NetATE_Adapt_Create(nullptr, &send_object, &send_lock, 0, &cb, 0), 0);
  auto* send = static_cast<OVXVideoSendNetATE*>(send_object);
  OVX_V_NetATE_SEND_PARAMS_STRU p{};
  send->GetSendParams(&p);
  p.eCodecType = 1;
  p.eProtectType = 30;
  p.eH264RtpType = 1;
  p.uiMaxPktLen = 1200;
  p.ucKeyFrameFecRate = p.ucNonKeyFrameFecRate = 30;
  p.ucPayloadType = 96;
  p.uiCurBandWidth = 2000;
  p.bDateTrafficShaping = 1;
  ASSERT_EQ(send->SetSendParams(&p), 0);
  send->SetSending(1);

  std::mutex recv_guard;  // the engine's channel manager: creation and deletion against use
  void* recv_object = nullptr;
  NetATELock* recv_lock = nullptr;
  auto make_recv = [&] {
    ASSERT_EQ(OVX_V_NetATE_Adapt_Create(nullptr, &recv_object, &recv_lock, 1, &cb, 0), 0);
    auto* r = static_cast<OVXVideoRecvNetATE*>(recv_object);
    OVX_V_NetATE_RECV_PARAMS_STRU rp{};
    rp.eCodecType = 1;
    rp.uiPayloadType = 96;
    rp.eProtectType = 30;
    r->SetRecvParams(&rp);
  };
  make_recv();

  Wire rtp, rtcp;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // encoder
    std::vector<uint8_t> frame(8000, 0x5A);
    frame[0] = frame[1] = frame[2] = 0;
    frame[3] = 1;
    frame[4] = 0x65;
    for (uint32_t i = 0; i < 600 && !stop; ++i) {
      NetATEFrameInfo info{i % 30 == 0 ? 3u : 4u, 9000 + 3000 * i, 640, 360, 0, 0, 0};
      uint32_t drop = 0;
      send->WhetherDropNextFrame();
      send->Send_PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), info, 0, &drop);
      clock.AdvanceMs(33);
      std::this_thread::yield();
    }
    stop = true;
  });
  threads.emplace_back([&] {  // the channel's sending thread
    uint8_t buffer[1500];
    while (!stop) {
      uint32_t n = 0;
      send->Send_GetRTCP(buffer, &n);
      if (n) rtcp.Push(buffer, n);
      send->SetUnsentPktCount(0);
      send->Send_GetRTP(buffer, &n);
      if (n) rtp.Push(buffer, n);
    }
  });
  threads.emplace_back([&] {  // network receive thread, and the decoding thread's pulls
    std::vector<uint8_t> packet;
    std::vector<uint8_t> frame(1 << 20);
    while (!stop) {
      std::lock_guard g(recv_guard);
      auto* r = static_cast<OVXVideoRecvNetATE*>(recv_object);
      for (int i = 0; i < 16 && rtp.Pop(&packet); ++i)
        r->Recv_PutRTP(packet.data(), static_cast<uint32_t>(packet.size()), static_cast<uint32_t>(clock.NowMs()), 0);
      while (rtcp.Pop(&packet)) {
        uint32_t n = static_cast<uint32_t>(packet.size());
        r->Recv_PutRTCP(packet.data(), &n);
      }
      uint32_t size = 0, second = 0;
      r->Recv_GetFrameSize(&size, -1, &second);
      if (size) {
        uint32_t capacity = static_cast<uint32_t>(frame.size());
        NetATEFrameOut out{};
        r->Recv_GetFrame(frame.data(), &capacity, &out, 0);
      }
    }
  });
  threads.emplace_back([&] {  // API thread: connect, disconnect, statistics, and a new decoder channel
    for (int i = 0; !stop; ++i) {
      {
        std::lock_guard g(recv_guard);
        auto* r = static_cast<OVXVideoRecvNetATE*>(recv_object);
        std::lock_guard pair(r->RecvLock());
        if (i % 2 == 0) {
          send->ConnectRecvNetATE(r);
        } else {
          r->DisconnectSendNetATE();
        }
      }
      NetATESendNetStatus status{};
      send->GetSendNetStatus(0, &status);
      send->SetBitrateRange(3000, 100);
      send->SetOverAdjRate(i % 2 ? 1.1f : 1.0f);
      if (i % 50 == 49) {
        std::lock_guard g(recv_guard);
        OVX_V_NetATE_Adapt_Delete(recv_object, recv_lock, 1);  // unpairs both sides first
        make_recv();
      }
      std::this_thread::yield();
    }
  });
  for (auto& t : threads) t.join();
  OVX_V_NetATE_Adapt_Delete(recv_object, recv_lock, 1);
  OVX_V_NetATE_Adapt_Delete(send_object, send_lock, 0);
}

// A sender paired with the receive object that takes the peer's RTCP, on a 100 kbit/s link: more than 7500
// bytes waiting to be sent again are more than the link can carry.
struct RetransmissionPair {
  ovx_test::SimulatedClock clock;
  _OVX_V_NetATE_RECV_CALLBACK_STRU cb{GetSettings, SetSettings, CountKeyFrame, &clock, nullptr, Reserved};
  void* send_object = nullptr;
  void* recv_object = nullptr;
  NetATELock* send_lock = nullptr;
  NetATELock* recv_lock = nullptr;
  OVXVideoSendNetATE* send = nullptr;
  OVXVideoRecvNetATE* recv = nullptr;
  OVX_V_NetATE_SEND_PARAMS_STRU params{};
  std::vector<uint8_t> frame = std::vector<uint8_t>(12000, 0x5A);
  uint32_t frames = 0;
  std::atomic<uint32_t> ssrc{0};  // of the stream sent, from its packets

  RetransmissionPair() {
    frame[0] = frame[1] = frame[2] = 0;
    frame[3] = 1;
    frame[4] = 0x65;
  }
  void Open() {
    ASSERT_EQ(OVX_V_NetATE_Adapt_Create(nullptr, &send_object, &send_lock, 0, &cb, 0), 0);
    ASSERT_EQ(OVX_V_NetATE_Adapt_Create(nullptr, &recv_object, &recv_lock, 1, &cb, 0), 0);
    send = static_cast<OVXVideoSendNetATE*>(send_object);
    recv = static_cast<OVXVideoRecvNetATE*>(recv_object);
    send->GetSendParams(&params);
    params.eCodecType = 1;
    params.eProtectType = 30;
    params.eH264RtpType = 1;
    params.uiMaxPktLen = 1200;
    params.ucPayloadType = 96;
    params.uiCurBandWidth = 100;
    params.bDateTrafficShaping = 0;
    ASSERT_EQ(send->SetSendParams(&params), 0);
    send->SetSending(1);
    OVX_V_NetATE_RECV_PARAMS_STRU rp{};
    rp.eCodecType = 1;
    rp.uiPayloadType = 96;
    rp.eProtectType = 30;
    recv->SetRecvParams(&rp);
    std::lock_guard pair(recv->RecvLock());
    ASSERT_EQ(send->ConnectRecvNetATE(recv), 0);
  }
  ~RetransmissionPair() {
    if (recv != nullptr) {
      std::lock_guard pair(recv->RecvLock());
      recv->DisconnectSendNetATE();
    }
    if (recv_object != nullptr) OVX_V_NetATE_Adapt_Delete(recv_object, recv_lock, 1);
    if (send_object != nullptr) OVX_V_NetATE_Adapt_Delete(send_object, send_lock, 0);
  }
  // One 12000-byte frame (ten or more packets), then 33 ms on.
  void PutFrame() {
    NetATEFrameInfo info{frames % 30 == 0 ? 3u : 4u, 9000 + 3000 * frames, 640, 360, 0, 0, 0};
    ++frames;
    uint32_t drop = 0;
    {
      std::lock_guard g(send_lock->native());
      send->Send_PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), info, 0, &drop);
    }
    clock.AdvanceMs(33);
  }
  // The sequence number of the packet the sending thread takes, or -1 when there is none.
  int32_t Pull(uint32_t* length = nullptr) {
    uint8_t buffer[1500];
    uint32_t n = 0;
    {
      std::lock_guard g(send_lock->native());
      send->Send_GetRTP(buffer, &n);
    }
    if (length != nullptr) *length = n;
    if (n >= 12) ssrc = uint32_t{buffer[8]} << 24 | uint32_t{buffer[9]} << 16 | uint32_t{buffer[10]} << 8 | buffer[11];
    return n >= 12 ? (buffer[2] << 8 | buffer[3]) : -1;
  }
  // The peer's receiver report about our stream (nothing lost) with a generic NACK for `first` and the
  // packets that `mask` names after it.
  int32_t Nack(uint16_t first, uint16_t mask) {
    uint8_t compound[48] = {0x81, 201, 0, 7, 0, 0, 0, 1};
    const uint32_t media = ssrc;
    const auto put32 = [&](int at, uint32_t v) {
      for (int k = 0; k < 4; ++k) compound[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
    };
    put32(8, media);
    put32(16, first);  // extended highest sequence number
    uint8_t* nack = compound + 32;
    const uint8_t head[12] = {0x81, 205, 0, 3, 0, 0, 0, 1};
    std::copy(head, head + 12, nack);
    put32(40, media);
    nack[12] = static_cast<uint8_t>(first >> 8);
    nack[13] = static_cast<uint8_t>(first);
    nack[14] = static_cast<uint8_t>(mask >> 8);
    nack[15] = static_cast<uint8_t>(mask);
    uint32_t n = sizeof(compound);
    std::lock_guard g(recv_lock->native());
    return recv->Recv_PutRTCP(compound, &n);
  }
};

// Requests that fit the link are sent again; one that takes the bytes waiting to be resent past what the link
// carries is answered with a key frame instead, and nothing queued is sent again. Packets still waiting to be
// sent do not push sent ones out of the history, so a sender behind a long backlog still answers requests.
TEST(NetATERetransmission, RequestsBeyondTheLinkAreAnsweredWithAKeyFrame) {
  RetransmissionPair pair;
  ASSERT_NO_FATAL_FAILURE(pair.Open());
  g_key_requests = 0;
  for (int i = 0; i < 6; ++i) pair.PutFrame();
  std::vector<uint16_t> sent;
  uint32_t length = 0;
  for (int32_t seq; (seq = pair.Pull(&length)) >= 0;) {
    ASSERT_LE(length, 1250u);  // six of them are within 7500 bytes
    sent.push_back(static_cast<uint16_t>(seq));
  }
  ASSERT_GE(sent.size(), 60u);
  const uint16_t a = sent[10], b = sent[30];
  ASSERT_EQ(sent[16], static_cast<uint16_t>(a + 6)) << "consecutive numbers";
  ASSERT_EQ(sent[46], static_cast<uint16_t>(b + 16));

  // Six packets (the list's last number only marks its end): at most 7500 bytes.
  ASSERT_EQ(pair.Nack(a, 0x003F), 0);
  std::vector<int32_t> resent;
  resent.reserve(6);
  for (int i = 0; i < 6; ++i) resent.push_back(pair.Pull());
  EXPECT_EQ(resent, (std::vector<int32_t>{a, a + 1, a + 2, a + 3, a + 4, a + 5}));
  EXPECT_EQ(pair.Pull(), -1);
  EXPECT_EQ(g_key_requests.load(), 0);

  // Sixteen packets, about 18 kB: a key frame, and the requests are dropped.
  ASSERT_EQ(pair.Nack(b, 0xFFFF), 0);
  EXPECT_EQ(g_key_requests.load(), 1);
  EXPECT_EQ(pair.Pull(), -1);

  // A sender that fell behind after five packets: the backlog is longer than the 1000 packets the history
  // keeps. What it sends after that is still there to be asked for.
  RetransmissionPair late;
  ASSERT_NO_FATAL_FAILURE(late.Open());
  late.PutFrame();
  for (int i = 0; i < 5; ++i) ASSERT_GE(late.Pull(), 0);
  for (int i = 0; i < 100; ++i) late.PutFrame();
  sent.clear();
  for (int i = 0; i < 40; ++i) sent.push_back(static_cast<uint16_t>(late.Pull()));
  ASSERT_EQ(late.Nack(sent[19], 0x003F), 0);
  resent.clear();
  for (int i = 0; i < 6; ++i) resent.push_back(late.Pull());
  EXPECT_EQ(resent, (std::vector<int32_t>(sent.begin() + 19, sent.begin() + 25)));
  EXPECT_EQ(late.Pull(), static_cast<uint16_t>(sent[39] + 1)) << "then the backlog goes on";
  EXPECT_EQ(g_key_requests.load(), 1);
  // The history stays as long as its limit while the backlog drains: the packet sent 1000 packets ago can
  // still be asked for, the one before it is gone.
  std::vector<uint16_t> drained;
  drained.reserve(1100);
  for (int i = 0; i < 1100; ++i) drained.push_back(static_cast<uint16_t>(late.Pull()));
  late.clock.AdvanceMs(1000);  // the requests below are not repeats of the first
  ASSERT_EQ(late.Nack(drained[100], 0x0001), 0);
  EXPECT_EQ(late.Pull(), drained[100]);
  EXPECT_EQ(late.Pull(), static_cast<uint16_t>(drained.back() + 1));
  ASSERT_EQ(late.Nack(drained[98], 0x0001), 0);
  EXPECT_EQ(late.Pull(), static_cast<uint16_t>(drained.back() + 2)) << "trimmed";
  EXPECT_EQ(g_key_requests.load(), 1);
}

// The backlog is bounded by the sender's packet slots: a sender that sends nothing refuses frames once they
// are full, keeps its history, and takes frames again once the backlog has gone out. A refused frame leaves
// nothing on the wire: no half frame, no sequence numbers of packets that never existed, and a key frame is
// asked of the encoder, since the frames after it may refer to it.
TEST(NetATERetransmission, BacklogIsBoundedAndTheHistoryKeepsItsPlace) {
  g_key_requests = 0;
  RetransmissionPair stuck;
  ASSERT_NO_FATAL_FAILURE(stuck.Open());
  std::vector<int32_t> sent;
  for (int i = 0; i < 1000; ++i) stuck.PutFrame();  // about 11000 packets
  EXPECT_GT(g_key_requests.load(), 0) << "refused frames ask for a key frame";
  g_key_requests = 0;
  for (int32_t seq; (seq = stuck.Pull()) >= 0;) sent.push_back(seq);
  EXPECT_GE(sent.size(), 3900u);
  EXPECT_LE(sent.size(), 5000u);
  size_t gaps = 0;
  for (size_t i = 1; i < sent.size(); ++i) gaps += static_cast<uint16_t>(sent[i] - sent[i - 1]) != 1;
  EXPECT_EQ(gaps, 0u) << "the numbers on the wire run without a gap";
  stuck.clock.AdvanceMs(1);
  const uint16_t asked = static_cast<uint16_t>(sent[sent.size() - 900]);
  ASSERT_EQ(stuck.Nack(asked, 0), 0);
  EXPECT_EQ(stuck.Pull(), asked);
  stuck.PutFrame();
  const int32_t next = stuck.Pull();
  EXPECT_EQ(next, static_cast<uint16_t>(sent.back() + 1)) << "frames are taken again, right after the last";
  EXPECT_EQ(g_key_requests.load(), 0);
}

// A retransmission only ever sends a packet that went out before: requests that name packets still waiting,
// before anything was sent or behind a backlog longer than the history, are ignored (they neither jump the
// queue nor count as old packets that call for a key frame), and each packet goes out once, in its turn.
TEST(NetATERetransmission, RequestsNeverSendAPacketAheadOfItsTurn) {
  g_key_requests = 0;
  RetransmissionPair fresh;
  ASSERT_NO_FATAL_FAILURE(fresh.Open());
  fresh.send->SetNetATESendRtpSeq(1000);
  fresh.PutFrame();
  ASSERT_EQ(fresh.Nack(1005, 0), 0);
  std::vector<int32_t> order;
  for (int32_t seq; (seq = fresh.Pull()) >= 0;) order.push_back(seq);
  ASSERT_GE(order.size(), 10u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int32_t>(1000 + i)) << i;
  EXPECT_EQ(g_key_requests.load(), 0) << "a packet never sent is not an old one";

  // A backlog longer than the history, all of it queued before the first packet left.
  g_key_requests = 0;
  RetransmissionPair behind;
  ASSERT_NO_FATAL_FAILURE(behind.Open());
  behind.send->SetNetATESendRtpSeq(2000);
  for (int i = 0; i < 110; ++i) behind.PutFrame();
  order.clear();
  for (int i = 0; i < 40; ++i) order.push_back(behind.Pull());
  ASSERT_EQ(order.back(), 2039);
  ASSERT_EQ(behind.Nack(2050, 0), 0);  // waiting
  for (int i = 40; i < 60; ++i) EXPECT_EQ(behind.Pull(), 2000 + i) << i;
  EXPECT_EQ(g_key_requests.load(), 0);
}

// Retransmission requests arrive on the network thread while the sending thread measures its actual rate
// from what it sent and what waits to be resent, and the application sets the parameters again. The first
// request that names sixteen packets the peer never asked for is more than the link can carry, and it is
// answered with a key frame, which drops every queued retransmission at once.
TEST(NetATEThreads, RetransmissionRequestsAndParametersWhileSending) {
  RetransmissionPair pair;
  ASSERT_NO_FATAL_FAILURE(pair.Open());
  auto* send = pair.send;
  auto* send_lock = pair.send_lock;
  g_key_requests = 0;

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> newest_seq{0x10000};  // none sent yet
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // encoder
    const auto give_up = std::chrono::steady_clock::now() + ovx_test::kHangGuard;
    auto waits = [&] {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      // Nothing sent yet: nothing counts as waiting.
      if (pair.frames > 0 && newest_seq.load() > 0xFFFF) return true;
      // With traffic shaping on, the channel's encoder skips frames while eight or more wait; this one waits
      // instead, so that the requests name packets sent not long before.
      std::lock_guard g(send_lock->native());
      return send->GetUnsentFrameCount() >= 8;
    };
    // At least 400 frames, and on until a request has been answered: the network thread may be the last to
    // be scheduled, so only the hang guard limits it.
    for (uint32_t i = 0; i < 400 || (g_key_requests.load() == 0 && std::chrono::steady_clock::now() < give_up); ++i) {
      while (waits()) std::this_thread::yield();
      pair.PutFrame();
      std::this_thread::yield();
    }
    stop = true;
  });
  threads.emplace_back([&] {  // the channel's sending thread
    while (!stop) {
      const int32_t seq = pair.Pull();
      if (seq >= 0) newest_seq = static_cast<uint32_t>(seq);
    }
  });
  threads.emplace_back([&] {  // network receive thread
    // The peer asks for the 17 packets before the newest it has seen, and only for packets no earlier request
    // named: asking again soon for the same packets would be ignored. Packets sent again carry their old
    // numbers and are not newer.
    uint32_t unnamed = 0x10000;  // the first number no request named; none seen yet
    while (!stop) {
      const uint32_t newest = newest_seq;
      if (newest <= 0xFFFF && unnamed > 0xFFFF) unnamed = newest;
      if (newest > 0xFFFF || static_cast<int16_t>(static_cast<uint16_t>(newest - unnamed)) < 17) {
        std::this_thread::yield();
        continue;
      }
      EXPECT_EQ(pair.Nack(static_cast<uint16_t>(newest - 17), 0xFFFF), 0);
      unnamed = newest;
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&, params = pair.params]() mutable {  // API thread
    while (!stop) {
      {
        std::lock_guard g(send_lock->native());
        send->SetSendParams(&params);
      }
      std::this_thread::yield();
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_GT(g_key_requests.load(), 0);
}

}  // namespace
}  // namespace ovx_v_netate
