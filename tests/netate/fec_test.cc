#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "netate/fec/error_correct.h"
#include "netate/pool/packet_pool.h"
#include "rtp_common/byte_reader.h"
#include "support/simulated_clock.h"
#include "system_wrappers/cpu_info.h"

namespace ovx_v_netate {
namespace {

struct Packet {
  std::vector<uint8_t> bytes;
  bool fec;
};

// Collects what recovery hands back.
class Sink final : public RecoveredPacketSink {
 public:
  int32_t InsertRecovered(const uint8_t* p, uint32_t n, bool fec) override {
    out.push_back({std::vector<uint8_t>(p, p + n), fec});
    return 0;
  }
  std::vector<Packet> out;
};

class FecGroup {
 public:
  FecGroup(int32_t protect, int32_t codec) {
    env_.clock = &clock_;
    block_.resize(kSlotBytes * 200);
    OVX_NetATE_PacketPool_Create(&pool_, 200, &pool_control_, block_.data());
    rx_block_.resize(kSlotBytes * 200);
    OVX_NetATE_PacketPool_Create(&rx_pool_, 200, &rx_control_, rx_block_.data());
    EXPECT_TRUE(tx_.Init(&env_, true, false));
    EXPECT_TRUE(rx_.Init(&env_, true, true));
    OVX_V_NetATE_EC_PARAMS_STRU p{protect, 0, 0, 0, 1000, 0, 0, 96, 0, codec};
    EXPECT_EQ(tx_.SetParams(p), 0);
    EXPECT_EQ(rx_.SetParams(p), 0);
  }
  ~FecGroup() {
    OVX_NetATE_PacketPool_Destroy(pool_);
    OVX_NetATE_PacketPool_Destroy(rx_pool_);
  }

  // Queues k media packets of varied length (with a 4-byte extension on some) and protects them.
  void Send(int k, int repair, uint32_t ts_step_every = 0) {
    std::mt19937 rng(k * 31 + repair);
    NetATEPack* last = nullptr;
    for (int i = 0; i < k; ++i) {
      NetATEPack* p = nullptr;
      ASSERT_EQ(OVX_NetATE_PacketPool_GetEmptyPack(pool_, &p), 0);
      const uint32_t payload = 200 + rng() % 1100;
      uint8_t* d = p->data;
      d[0] = 0x80;
      d[1] = static_cast<uint8_t>(96 | (i == k - 1 ? 0x80 : 0));
      ovx_rtp::PutU16(d + 2, static_cast<uint16_t>(65530 + i));  // the group wraps
      const uint32_t ts = 9000 + (ts_step_every ? 3000 * (i / ts_step_every) : 0);
      ovx_rtp::PutU32(d + 4, ts);
      if (ts_step_every && (i + 1) % ts_step_every == 0) d[1] |= 0x80;
      ovx_rtp::PutU32(d + 8, 0x1234);
      for (uint32_t j = 0; j < payload; ++j) d[12 + j] = static_cast<uint8_t>(rng());
      d[12] = 0x41;
      p->length = 12 + payload;
      p->headerLength = 12;
      OVX_NetATE_PacketPool_PutSendPack(pool_, p);
      sent_.push_back({std::vector<uint8_t>(d, d + p->length), false});
      last = p;
    }
    ASSERT_EQ(protect() == 32 ? tx_.SEC5Pack(pool_, last, k, repair) : tx_.SEC3Pack(pool_, last, k, repair), 0);
    // The packetiser writes the repair packets' RTP headers; do the same here.
    uint16_t seq = static_cast<uint16_t>(65530 + k);
    for (NetATEPack* f = last->next; f != nullptr; f = f->next) {
      f->data[0] = 0x80;
      f->data[1] = 96;
      ovx_rtp::PutU16(f->data + 2, seq++);
      ovx_rtp::PutU32(f->data + 4, last->rtpTimestamp());
      ovx_rtp::PutU32(f->data + 8, 0x1234);
      sent_.push_back({std::vector<uint8_t>(f->data, f->data + f->length), true});
    }
    // The sender marks the group's end in the queued H.265 packet; compare with what went out.
    sent_[k - 1].bytes.assign(last->data, last->data + last->length);
  }

  // Delivers all but `lost` to the receive list and runs recovery.
  std::vector<Packet> Receive(const std::vector<int>& lost, int32_t* result) {
    OVX_NetATE_PacketPool_ReleaseList(&rx_pool_->filled);
    FecInfo info{};
    int64_t useq = 65530;
    for (size_t i = 0; i < sent_.size(); ++i, ++useq) {
      if (std::find(lost.begin(), lost.end(), static_cast<int>(i)) != lost.end()) continue;
      std::vector<uint8_t> b = sent_[i].bytes;
      uint32_t len = static_cast<uint32_t>(b.size());
      FecInfo fi;
      bool sec2 = false;
      const int32_t is_fec = rx_.IsFecPacket(b.data(), &len, 12, &fi, &sec2, rx_.h265());
      EXPECT_EQ(is_fec == 1, sent_[i].fec);
      if (is_fec == 1) info = fi;
      NetATEPack* p = nullptr;
      OVX_NetATE_PacketPool_GetEmptyPack(rx_pool_, &p);
      std::memcpy(p->data, b.data(), len);
      p->length = len;
      p->headerLength = 12;
      p->isFec = is_fec == 1;
      p->unwrappedSeq = useq;
      PackListAppend(rx_pool_->filled, p);
    }
    Sink sink;
    uint32_t extra = 0;
    *result = protect() == 32 ? rx_.SEC5Parse(rx_pool_->filled, info.usFirstSN, info.usLastSN, info.uiMediaNum, sink,
                                              &extra, rx_.h265())
                              : rx_.SEC3Parse(rx_pool_->filled, info.usFirstSN, info.usLastSN, info.uiMediaNum,
                                              info.uiParityNum, sink, &extra, rx_.h265());
    return sink.out;
  }

  const std::vector<Packet>& sent() const { return sent_; }
  int32_t protect() const { return tx_.params().eProtectType; }

 private:
  ovx_test::SimulatedClock clock_;
  NetATEEnv env_;
  std::vector<uint8_t> block_, rx_block_;
  NetATEPacketPool pool_control_, rx_control_;
  NetATEPacketPool* pool_ = nullptr;
  NetATEPacketPool* rx_pool_ = nullptr;
  OVXVideoNATEErrCorrect tx_, rx_;
  std::vector<Packet> sent_;
};

// Every media packet handed back must be the one that was lost; SEC3 rebuilds the payload, marker and
// sequence number under a plain header, SEC5 the whole packet.
void ExpectRebuilt(const FecGroup& g, const std::vector<int>& lost, const std::vector<Packet>& out, bool whole) {
  int media_lost = 0;
  for (int i : lost) media_lost += g.sent()[i].fec ? 0 : 1;
  int media_out = 0;
  for (const Packet& p : out) {
    if (p.fec) continue;
    ++media_out;
    const uint16_t seq = ovx_rtp::GetU16(p.bytes.data() + 2);
    const int index = static_cast<uint16_t>(seq - 65530);
    ASSERT_LT(index, static_cast<int>(g.sent().size()));
    const auto& want = g.sent()[index].bytes;
    if (whole) {
      EXPECT_EQ(p.bytes, want);
    } else {
      EXPECT_EQ(std::vector<uint8_t>(p.bytes.begin() + 12, p.bytes.end()),
                std::vector<uint8_t>(want.begin() + 12, want.end()));
      EXPECT_EQ(p.bytes[1] & 0x80, want[1] & 0x80);
      EXPECT_EQ(ovx_rtp::GetU32(p.bytes.data() + 4), ovx_rtp::GetU32(want.data() + 4));
    }
  }
  EXPECT_EQ(media_out, media_lost);
}

TEST(Sec3, TenPlusThreeRebuildsAnyThreeLossesAndNothingFromFour) {
  FecGroup g(12, 1);
  g.Send(10, 3);
  ASSERT_EQ(g.sent().size(), 13u);  // an odd count sends one parity symbol fewer than the code has
  EXPECT_EQ(g.sent()[10].bytes.back(), 0x80);
  for (int a = 0; a < 13; ++a) {
    for (int b = a + 1; b < 13; ++b) {
      for (int c = b + 1; c < 13; ++c) {
        if (a >= 10) continue;  // only repair packets lost: nothing to rebuild, no group to read
        int32_t result = -1;
        auto out = g.Receive({a, b, c}, &result);
        ASSERT_EQ(result, 0) << a << " " << b << " " << c;
        ExpectRebuilt(g, {a, b, c}, out, false);
      }
    }
  }
  int32_t result = -1;
  auto out = g.Receive({0, 3, 5, 9}, &result);
  EXPECT_TRUE(out.empty());
}

TEST(Sec3, GroupsAcrossFramesKeepTheirTimeStamps) {
  FecGroup g(12, 2);  // H.265: the group's last packet carries layer id 63
  g.Send(12, 4, 4);
  int32_t result = -1;
  auto out = g.Receive({1, 5, 10, 13}, &result);
  EXPECT_EQ(result, 0);
  ExpectRebuilt(g, {1, 5, 10, 13}, out, false);
}

TEST(Sec5, TwentyPlusFourRebuildsAnyFourLossesByteForByte) {
  // The erasure code is built for SSSE3: a processor without it refuses SEC5 rather than running it.
  {
    ovx_test::SimulatedClock clock;
    NetATEEnv env;
    env.clock = &clock;
    OVXVideoNATEErrCorrect no_ssse3;
    ASSERT_TRUE(no_ssse3.Init(&env, false, false));
    OVX_V_NetATE_EC_PARAMS_STRU p{32, 0, 0, 0, 1000, 0, 0, 96, 0, 1};
    EXPECT_EQ(no_ssse3.SetParams(p), kNetATEBadParameter);
  }
  if (!ovx_engine::DetectCpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3";
  FecGroup g(32, 1);
  g.Send(20, 4);
  ASSERT_EQ(g.sent().size(), 24u);
  // Every pattern of four losses that takes a media packet.
  for (int a = 0; a < 20; ++a) {
    for (int b = a + 1; b < 24; ++b) {
      for (int c = b + 1; c < 24; ++c) {
        for (int d = c + 1; d < 24; ++d) {
          int32_t result = -1;
          auto out = g.Receive({a, b, c, d}, &result);
          ExpectRebuilt(g, {a, b, c, d}, out, true);
        }
      }
    }
  }
  int32_t result = -1;
  auto out = g.Receive({0, 1, 2, 3, 4}, &result);
  EXPECT_TRUE(out.empty());
}

TEST(Fec, ForgedTrailersAreRefused) {
  FecGroup g(12, 1);
  g.Send(10, 3);
  // Offsets from the end of the body: 0 stop bit, 1 k, 5 index, 6 parity and sent counts.
  struct Forgery {
    int from_end;
    uint8_t value;
  } forgeries[] = {{6, 0xF3}, {6, 0x03}, {6, 0x41}, {5, 200}, {1, 0}, {1, 45}};
  ovx_test::SimulatedClock clock;
  NetATEEnv env;
  env.clock = &clock;
  OVXVideoNATEErrCorrect rx;
  ASSERT_TRUE(rx.Init(&env, true, true));
  for (const auto& f : forgeries) {
    std::vector<uint8_t> b = g.sent()[10].bytes;
    b[b.size() - 1 - f.from_end] = f.value;
    uint32_t len = static_cast<uint32_t>(b.size());
    FecInfo info;
    bool sec2 = false;
    EXPECT_EQ(rx.IsFecPacket(b.data(), &len, 12, &info, &sec2, rx.h265()), -1) << f.from_end;
  }
  // A body one byte short of its coded size.
  std::vector<uint8_t> b = g.sent()[10].bytes;
  b.erase(b.begin() + 20);
  uint32_t len = static_cast<uint32_t>(b.size());
  FecInfo info;
  bool sec2 = false;
  EXPECT_EQ(rx.IsFecPacket(b.data(), &len, 12, &info, &sec2, rx.h265()), -1);
}

}  // namespace
}  // namespace ovx_v_netate
