#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "netate/netate.h"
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
        if (i % 2 == 0)
          send->ConnectRecvNetATE(r);
        else
          r->DisconnectSendNetATE();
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

// Retransmission requests arrive on the network thread while the sending thread measures its actual rate
// from what it sent and what waits to be resent, and the application sets the parameters again. Requests
// for more than the link can carry are answered with a key frame, which drops every queued retransmission
// at once.
TEST(NetATEThreads, RetransmissionRequestsAndParametersWhileSending) {
  ovx_test::SimulatedClock clock;
  _OVX_V_NetATE_RECV_CALLBACK_STRU cb{GetSettings, SetSettings, CountKeyFrame, &clock, nullptr, Reserved};
  void* send_object = nullptr;
  void* recv_object = nullptr;
  NetATELock* send_lock = nullptr;
  NetATELock* recv_lock = nullptr;
  ASSERT_EQ(OVX_V_NetATE_Adapt_Create(nullptr, &send_object, &send_lock, 0, &cb, 0), 0);
  ASSERT_EQ(OVX_V_NetATE_Adapt_Create(nullptr, &recv_object, &recv_lock, 1, &cb, 0), 0);
  auto* send = static_cast<OVXVideoSendNetATE*>(send_object);
  auto* recv = static_cast<OVXVideoRecvNetATE*>(recv_object);
  OVX_V_NetATE_SEND_PARAMS_STRU p{};
  send->GetSendParams(&p);
  p.eCodecType = 1;
  p.eProtectType = 30;
  p.eH264RtpType = 1;
  p.uiMaxPktLen = 1200;
  p.ucPayloadType = 96;
  p.uiCurBandWidth = 100;  // 7500 bytes queued for retransmission are too many
  p.bDateTrafficShaping = 0;
  ASSERT_EQ(send->SetSendParams(&p), 0);
  send->SetSending(1);
  OVX_V_NetATE_RECV_PARAMS_STRU rp{};
  rp.eCodecType = 1;
  rp.uiPayloadType = 96;
  rp.eProtectType = 30;
  recv->SetRecvParams(&rp);
  {
    std::lock_guard pair(recv->RecvLock());
    ASSERT_EQ(send->ConnectRecvNetATE(recv), 0);
  }
  g_key_requests = 0;

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> newest_seq{0x10000};  // none sent yet
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // encoder
    std::vector<uint8_t> frame(12000, 0x5A);
    frame[0] = frame[1] = frame[2] = 0;
    frame[3] = 1;
    frame[4] = 0x65;
    // At least 400 frames, and on until a request has been answered with a key frame: how soon the other
    // threads get there depends on the scheduler, so only the hang guard limits it.
    const auto give_up = std::chrono::steady_clock::now() + ovx_test::kHangGuard;
    for (uint32_t i = 0; i < 400 || (g_key_requests.load() == 0 && std::chrono::steady_clock::now() < give_up); ++i) {
      NetATEFrameInfo info{i % 30 == 0 ? 3u : 4u, 9000 + 3000 * i, 640, 360, 0, 0, 0};
      uint32_t drop = 0;
      {
        std::lock_guard g(send_lock->native());
        send->Send_PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), info, 0, &drop);
      }
      clock.AdvanceMs(33);
      std::this_thread::yield();
    }
    stop = true;
  });
  threads.emplace_back([&] {  // the channel's sending thread
    uint8_t buffer[1500];
    while (!stop) {
      uint32_t n = 0;
      {
        std::lock_guard g(send_lock->native());  // as the channel's transport holds it
        send->Send_GetRTP(buffer, &n);
      }
      if (n >= 12) newest_seq = uint32_t{buffer[2]} << 8 | buffer[3];
    }
  });
  threads.emplace_back([&] {  // network receive thread: the peer asks for the 17 packets before the newest
    // Each request names 17 packets no earlier request named, so that it asks for more bytes than the rate
    // allows however the threads are scheduled; asking again for the same packets would be ignored.
    uint32_t last_first = 0x10000;  // none asked yet
    while (!stop) {
      const uint32_t newest = newest_seq;
      if (newest > 0xFFFF || (last_first <= 0xFFFF && static_cast<uint16_t>(newest - last_first) < 34)) {
        std::this_thread::yield();
        continue;
      }
      const uint16_t first = static_cast<uint16_t>(newest - 17);
      last_first = first;
      const uint8_t nack[16] = {
          0x81, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first),
          0xFF, 0xFF};
      uint32_t n = sizeof(nack);
      std::lock_guard g(recv_lock->native());
      recv->Recv_PutRTCP(nack, &n);
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&, params = p]() mutable {  // API thread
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
  {
    std::lock_guard pair(recv->RecvLock());
    recv->DisconnectSendNetATE();
  }
  OVX_V_NetATE_Adapt_Delete(recv_object, recv_lock, 1);
  OVX_V_NetATE_Adapt_Delete(send_object, send_lock, 0);
}

}  // namespace
}  // namespace ovx_v_netate
