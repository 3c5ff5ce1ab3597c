// The jitter buffer on its own: packets in, decisions and Annex-B frames out, in simulated time.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "netate/jitter/jitter_buffer.h"
#include "netate/packet/packet_info.h"
#include "support/simulated_clock.h"

namespace ovx_test {
namespace {

using namespace ovx_v_netate;

constexpr int kSlots = 1000;

class Full : public NetATEJBIsFull {
 public:
  void JBIsFull(uint32_t count) override { calls = count; }
  uint32_t calls = 0;
};

class Jb : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.clock = &clock_;
    block_.resize(kSlotBytes * kSlots);
    ASSERT_EQ(OVX_NetATE_PacketPool_Create(&pool_, kSlots, &control_, block_.data()), 0);
    jb_ = std::make_unique<OVXVNetATEJitterBuffer>();
    jb_->Init(&env_, pool_);
    jb_->SetParams(0, 12, codec_, 0, 0);
    jb_->RegisterJBIsFull(&full_);
  }
  void TearDown() override {
    jb_->DeInit();
    jb_.reset();
    OVX_NetATE_PacketPool_Destroy(pool_);
  }

  // An RTP packet with a 12-byte header.
  int32_t Put(uint16_t seq, uint32_t ts, std::vector<uint8_t> payload, bool marker = false) {
    std::vector<uint8_t> p = {0x80,
                              static_cast<uint8_t>(96 | (marker ? 0x80 : 0)),
                              static_cast<uint8_t>(seq >> 8),
                              static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24),
                              static_cast<uint8_t>(ts >> 16),
                              static_cast<uint8_t>(ts >> 8),
                              static_cast<uint8_t>(ts),
                              0,
                              0,
                              0,
                              1};
    p.insert(p.end(), payload.begin(), payload.end());
    FecInfo fec;
    bool key = false, fresh = false;
    return jb_->Recv_PutPacket(p.data(), static_cast<uint32_t>(p.size()), static_cast<uint32_t>(clock_.NowMs()), &fec,
                               12, 0, &key, &fresh, 0);
  }
  // A single-packet frame of one NAL unit.
  void Frame(uint16_t seq, uint32_t ts, std::vector<uint8_t> nal) { Put(seq, ts, std::move(nal), true); }
  // The SPS and PPS of a 640x480 baseline stream with 4-bit frame_num, as one STAP-A.
  static std::vector<uint8_t> ParamSetStap() {
    std::vector<uint8_t> s = {0x78, 0,    9,    0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05,
                              0x01, 0xEC, 0x80, 0,    4,    0x68, 0xCE, 0x3C, 0x80};
    return s;
  }
  // Slice headers: first_mb 0, I (IDR) or P, pps 0, frame_num.
  static std::vector<uint8_t> Idr() { return {0x65, 0x88, 0x87, 0x11, 0x22}; }
  static std::vector<uint8_t> P(uint32_t frame_num) {
    const uint16_t bits = static_cast<uint16_t>(0b1'00110'1'0000'00'11'1 | (frame_num & 15) << 5);
    return {0x41, static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits), 0x33};
  }

  struct Out {
    uint32_t size = 0;
    bool fir = false;
    NetATEFrameOut frame{};
    std::vector<uint8_t> bytes;
  };
  Out Take(int32_t log2 = 4) {
    Out o;
    uint32_t speed = 0;
    o.size = jb_->GetFrameSize(log2, &o.fir, &speed);
    if (o.size == 0) return o;
    o.bytes.resize(o.size);
    uint32_t n = o.size;
    jb_->GetFrame(o.bytes.data(), &n, &o.frame, 0);
    o.bytes.resize(n);
    return o;
  }
  int PacketsInList() {
    std::lock_guard lock(pool_->lock);
    return pool_->filled.count;
  }

  uint32_t codec_ = 1;
  SimulatedClock clock_;
  NetATEEnv env_;
  std::vector<uint8_t> block_;
  NetATEPacketPool control_;
  NetATEPacketPool* pool_ = nullptr;
  std::unique_ptr<OVXVNetATEJitterBuffer> jb_;
  Full full_;
};

std::vector<uint8_t> Annex(std::initializer_list<std::vector<uint8_t>> units) {
  std::vector<uint8_t> out;
  for (const auto& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

TEST_F(Jb, KeyFrameThenContinuingFramesComeOutOkInOrder) {
  Put(100, 3000, ParamSetStap());
  Put(101, 3000, Idr(), true);
  Frame(102, 6000, P(1));
  Out key = Take();
  ASSERT_GT(key.size, 0u);
  EXPECT_EQ(key.frame.uiOk, 1u);
  EXPECT_EQ(key.frame.uiFrameType, 3u);
  EXPECT_EQ(key.bytes,
            Annex({{0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x01, 0xEC, 0x80}, {0x68, 0xCE, 0x3C, 0x80}, Idr()}));
  clock_.AdvanceMs(40);
  Frame(103, 9000, P(2));
  Out p = Take();
  EXPECT_EQ(p.frame.uiOk, 1u);
  EXPECT_EQ(p.frame.uiTimeStamp, 6000u);
  EXPECT_EQ(p.bytes, Annex({P(1)}));
}

// Delta frames continue only once the decoder has told the H.264 frame-number width (4 to 16 bits); before
// that, and with 0 (the decoder has seen no SPS), only key frames are known to continue.
TEST_F(Jb, DeltaFramesContinueOnlyWithTheWidthTheDecoderGives) {
  const struct {
    int32_t given;
    bool delta_ok;
  } cases[] = {{4, true}, {0, false}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    TearDown();
    SetUp();
    Put(100, 3000, ParamSetStap());
    Put(101, 3000, Idr(), true);
    Frame(102, 6000, P(1));
    EXPECT_EQ(Take(c.given).frame.uiOk, 1u);
    clock_.AdvanceMs(40);
    Frame(103, 9000, P(2));
    const Out p = Take(c.given);
    EXPECT_EQ(p.size > 0 && p.frame.uiOk == 1 && p.frame.uiTimeStamp == 6000u, c.delta_ok);
  }
}

// A frame that does not fit the caller's buffer is reported as not copied, with size 0; with nothing
// complete the size is 0 too.
TEST_F(Jb, AFrameTooLargeForTheBufferOrNoFrameGivesSizeZeroNotOk) {
  uint8_t small[8];
  uint32_t n = sizeof(small);
  NetATEFrameOut out{};
  jb_->GetFrame(small, &n, &out, 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(out.uiOk, 0u);
  Put(100, 3000, ParamSetStap());
  Put(101, 3000, Idr(), true);
  Frame(102, 6000, P(1));
  bool fir = false;
  uint32_t speed = 0;
  ASSERT_GT(jb_->GetFrameSize(4, &fir, &speed), sizeof(small));
  n = sizeof(small);
  jb_->GetFrame(small, &n, &out, 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(out.uiOk, 0u);
  EXPECT_EQ(out.uiTimeStamp, 3000u);  // the frame is gone all the same
}

TEST_F(Jb, DuplicatesAndReorderingAcrossTheWrapKeepOneSortedCopy) {
  const uint16_t seqs[] = {65534, 1, 65535, 0, 1, 65534};
  for (uint16_t s : seqs) Put(s, 3000, {0x41, 0x9A, 0x01});
  std::lock_guard lock(pool_->lock);
  std::vector<uint16_t> order;
  for (NetATEPack* p = pool_->filled.head; p != nullptr; p = p->next) order.push_back(p->seq());
  EXPECT_EQ(order, (std::vector<uint16_t>{65534, 65535, 0, 1}));
}

TEST_F(Jb, AFramePrecededOnlyByAPFrameIsForcedOutNotOkAndAsksForAKeyFrame) {
  Frame(10, 3000, P(3));
  EXPECT_EQ(Take().size, 0u);  // one frame announced: wait
  Frame(11, 6000, P(4));
  Out first = Take();
  ASSERT_GT(first.size, 0u);
  EXPECT_EQ(first.frame.uiOk, 0u);
  EXPECT_EQ(first.frame.uiFirNeeded, 1u);
}

TEST_F(Jb, ACompleteKeyFrameFurtherOnFlushesWhatIsInFrontOfIt) {
  Put(100, 3000, ParamSetStap());
  Put(101, 3000, Idr(), true);
  Frame(102, 6000, P(1));
  ASSERT_EQ(Take().frame.uiOk, 1u);
  clock_.AdvanceMs(40);
  Frame(104, 9000, P(3));  // 103 lost: 9000 cannot continue
  Put(105, 12000, ParamSetStap());
  Put(106, 12000, Idr(), true);
  std::vector<std::pair<uint32_t, uint32_t>> got;  // time stamp, OK
  for (int i = 0; i < 10; ++i) {
    clock_.AdvanceMs(40);
    Out o = Take();
    if (o.size) got.emplace_back(o.frame.uiTimeStamp, o.frame.uiOk);
  }
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{6000, 1}, {9000, 0}, {12000, 1}}));
}

TEST_F(Jb, LatePacketsOfAssembledFramesAreDroppedAndAfterFiveQuietSecondsRestartTheBuffer) {
  Put(100, 3000, ParamSetStap());
  Put(101, 3000, Idr(), true);
  Frame(103, 6000, P(1));
  Take();
  const int before = PacketsInList();
  EXPECT_EQ(Put(101, 3000, Idr(), true), 0);
  EXPECT_EQ(PacketsInList(), before);
  clock_.AdvanceMs(5001);
  EXPECT_EQ(Put(101, 3000, Idr(), true), -1);
  EXPECT_EQ(PacketsInList(), 0);
}

TEST_F(Jb, AFullBufferStartsAgainWithAOneBytePlaceholder) {
  // Frames that never complete: no marker, each missing its successor.
  for (uint32_t i = 0; i < 57; ++i) Put(static_cast<uint16_t>(2 * i), 3000 * (i + 1), P(i));
  Out placeholder = Take();
  EXPECT_EQ(full_.calls, 1u);
  EXPECT_EQ(placeholder.size, 1u);
  EXPECT_EQ(placeholder.frame.uiOk, 0u);
  EXPECT_EQ(placeholder.frame.uiPliNeeded, 1u);
  EXPECT_EQ(PacketsInList(), 0);
}

TEST_F(Jb, AnIncompleteFrameIsForcedOutAfterTheBuildDelayOnlyBehindFiveUnbuiltOnes) {
  Put(100, 3000, ParamSetStap());
  Put(101, 3000, Idr(), true);
  Frame(102, 6000, P(1));
  ASSERT_EQ(Take().frame.uiOk, 1u);
  Put(104, 9000, P(2));  // the rest of this frame is lost
  for (uint16_t i = 0; i < 5; ++i) Put(static_cast<uint16_t>(110 + 2 * i), 12000 + 3000 * i, P(5 + i));
  clock_.AdvanceMs(499);
  Out o = Take();
  EXPECT_TRUE(o.size == 0 || o.frame.uiTimeStamp == 6000u);
  clock_.AdvanceMs(2);
  bool forced = false;
  for (int i = 0; i < 4 && !forced; ++i) {
    Out f = Take();
    forced = f.size != 0 && f.frame.uiTimeStamp == 9000u && f.frame.uiOk == 0;
  }
  EXPECT_TRUE(forced);
}

TEST_F(Jb, FragmentsAggregatesAndPacsiAreUndone) {
  // FU-A: start, middle, end; the frame begins with the rebuilt NAL header.
  Put(100, 3000, ParamSetStap());
  Put(101, 3000, {0x7C, 0x85, 0x88, 0x87, 0x11});
  Put(102, 3000, {0x7C, 0x05, 0x22});
  Put(103, 3000, {0x7C, 0x45, 0x33}, true);
  Out key = Take();
  EXPECT_EQ(key.frame.uiOk, 1u);
  EXPECT_EQ(key.bytes, Annex({{0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x01, 0xEC, 0x80},
                              {0x68, 0xCE, 0x3C, 0x80},
                              {0x65, 0x88, 0x87, 0x11, 0x22, 0x33}}));
  // A PACSI unit contributes nothing.
  clock_.AdvanceMs(40);
  Put(104, 6000, {0x7E, 0x00, 0x11});
  Put(105, 6000, P(1), true);
  Frame(106, 9000, P(2));
  Out p = Take();
  EXPECT_EQ(p.bytes, Annex({P(1)}));
}

TEST_F(Jb, AggregatedUnitsAreBoundedByTheirPacket) {
  // The second unit claims more bytes than the packet holds: it and what follows are left out.
  Put(100, 3000, {0x78, 0, 9, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x01, 0xEC, 0x80, 0x05, 0xDC, 0x68});
  Put(101, 3000, Idr(), true);
  Frame(102, 6000, P(1));
  Out key = Take();
  EXPECT_EQ(key.bytes, Annex({{0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x01, 0xEC, 0x80}, Idr()}));
}

class Jb265 : public Jb {
 protected:
  Jb265() { codec_ = 2; }
};

TEST_F(Jb265, IdrFragmentsGetAShortStartCodeAndLayer63BecomesLayer0) {
  Put(200, 3000, {0x40, 0x01, 0x0C}, false);                   // VPS
  Put(201, 3000, {0x62, 0x01, 0x80 | 19, 0xAF, 0x01}, false);  // FU start of an IDR_W_RADL
  Put(202, 3000, {0x63, 0xF9, 0x40 | 19, 0x02}, true);         // its end, layer id 63
  Put(203, 6000, {0x03, 0xF9, 0x11}, true);                    // a TRAIL_R with layer id 63
  Out key = Take(-1);
  ASSERT_GT(key.size, 0u);
  const std::vector<uint8_t> expected = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x26, 0x01, 0xAF, 0x01, 0x02};
  EXPECT_EQ(key.bytes, expected);
  clock_.AdvanceMs(40);
  Put(204, 9000, {0x02, 0x01, 0x22}, true);
  Out p = Take(-1);
  EXPECT_EQ(p.bytes, (std::vector<uint8_t>{0, 0, 0, 1, 0x02, 0x01, 0x11}));
}

TEST_F(Jb, NackListNamesWhatIsMissingAndWaitsOutTheJitterForNotedLosses) {
  Put(100, 3000, ParamSetStap());
  Put(101, 3000, Idr(), true);
  Take();
  Put(102, 6000, P(1), true);
  Put(105, 9000, P(2), true);
  uint16_t list[kNackHistoryLength];
  // 103 is unknown to the loss records: asked for at once; 104 was noted now: only after the jitter.
  int noted_calls = 0;
  auto lost_map = [&](uint16_t seq, uint32_t, uint32_t) -> int {
    if (seq != 104) return -1;
    return ++noted_calls > 1 ? 1 : 0;
  };
  ASSERT_EQ(jb_->CreateNackList(list, lost_map, 50), 1);
  EXPECT_EQ(list[0], 103);
  ASSERT_EQ(jb_->CreateNackList(list, lost_map, 50), 2);
  EXPECT_EQ(list[1], 104);
  // Too many missing for one list: none.
  Put(101 + 449, 12000, P(3), true);
  EXPECT_EQ(jb_->CreateNackList(list, lost_map, 50), -1);
}

TEST(PacketInfo, KindsAndParameterSetCache) {
  struct KindCase {
    std::vector<uint8_t> payload;
    uint32_t kind;
  };
  const KindCase cases[] = {
      {{0x67, 0x42}, kKindSps},
      {{0x68, 0xCE}, kKindPps},
      {{0x65, 0x88}, kKindIdr},
      {{0x41, 0x9A}, kKindRefSlice},
      {{0x01, 0x9A}, kKindNonRefSlice},
      {{0x7C, 0x85, 0x88}, kKindIdr},
      {{0x5C, 0x81, 0x88}, kKindRefSlice},
      {{0x18, 0x00, 0x02, 0x09, 0x10, 0x00, 0x02, 0x67, 0x42}, kKindStapSps},  // delimiter, then an SPS
      {{0x18, 0x00, 0x09, 0x09, 0x10, 0x00, 0x02, 0x67}, kKindOther},          // the next unit lies beyond
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> packet(12, 0);
    packet.insert(packet.end(), c.payload.begin(), c.payload.end());
    EXPECT_EQ(GetH264PacketKind(packet.data(), 12, static_cast<uint32_t>(packet.size())), c.kind) << int{c.payload[0]};
  }
  ParamSetCache<H264Pps> cache;
  for (uint32_t ts : {3000u, 9000u, 6000u, 9000u, 12000u}) {
    H264Pps pps;
    pps.pps_id = ts / 3000;
    cache.Insert(pps, ts);
  }
  EXPECT_EQ(cache.places[0].timestamp, 12000u);
  EXPECT_EQ(cache.places[1].timestamp, 9000u);
  EXPECT_EQ(cache.places[2].timestamp, 6000u);
  EXPECT_EQ(cache.Choose(10000)->pps_id, 3u);
  EXPECT_EQ(cache.Choose(1000), nullptr);
}

}  // namespace
}  // namespace ovx_test
