// The jitter buffer on its own: packets in, decisions and Annex-B frames out, in simulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "bitstream/bit_writer.h"
#include "bitstream/emulation_prevention.h"
#include "netate/jitter/jitter_buffer.h"
#include "netate/objects.h"
#include "netate/packet/h264_sps.h"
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
  int32_t Put(uint16_t seq, uint32_t ts, std::vector<uint8_t> payload, bool marker = false, bool fec = false) {
    std::vector<uint8_t> p = {0x80,
                              static_cast<uint8_t>(payload_type_ | (marker ? 0x80 : 0)),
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
    FecInfo info;
    info.bIsFec = fec ? 1 : 0;
    bool key = false, fresh = false;
    return jb_->Recv_PutPacket(p.data(), static_cast<uint32_t>(p.size()), static_cast<uint32_t>(clock_.NowMs()), &info,
                               12, 0, &key, &fresh, jitter_ms_);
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
    o.size = jb_->GetFrameSize(log2, &o.fir);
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
  uint8_t payload_type_ = 96;
  uint32_t jitter_ms_ = 0;  // the receive side's jitter estimate given with each packet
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

// In an SVC stream each slice follows a prefix NAL unit (type 14) of the slice's nal_ref_idc: the slices behind
// the prefix units tell a key frame, a reference picture and a non-reference one apart.
TEST_F(Jb, SvcPrefixUnitsLeaveTheFrameTypeToTheirSlices) {
  const std::vector<uint8_t> idr_prefix = {0x6E, 0xC0, 0x80, 0x07, 0x20};
  const std::vector<uint8_t> ref_prefix = {0x4E, 0x80, 0x80, 0x07, 0x20};
  const std::vector<uint8_t> non_ref_prefix = {0x0E, 0x80, 0x80, 0x47, 0x80};
  std::vector<uint8_t> non_ref = P(3);
  non_ref[0] = 0x01;  // nal_ref_idc 0
  Put(100, 3000, ParamSetStap());
  Put(101, 3000, idr_prefix);
  Put(102, 3000, Idr(), true);
  Put(103, 6000, ref_prefix);
  Put(104, 6000, P(1), true);
  Put(105, 9000, ref_prefix);
  Put(106, 9000, P(2), true);
  Put(107, 12000, non_ref_prefix);
  Put(108, 12000, non_ref, true);
  Put(109, 15000, ref_prefix);
  Put(110, 15000, P(3), true);
  const std::pair<uint32_t, uint32_t> expected[] = {{3000, 3}, {6000, 6}, {9000, 6}, {12000, 4}};
  for (const auto& [time_stamp, type] : expected) {
    const Out out = Take();
    EXPECT_EQ(out.frame.uiTimeStamp, time_stamp);
    EXPECT_EQ(out.frame.uiOk, 1u) << time_stamp;
    EXPECT_EQ(out.frame.uiFrameType, type) << time_stamp;
    clock_.AdvanceMs(40);
  }
}

// A frame behind a broken non-reference one counts as whole only with every packet from its prefix unit on: a
// lost slice packet of it is not made up for by the prefix unit in front of its first slice.
TEST_F(Jb, APrefixUnitDoesNotMakeUpForALostPacketOfTheFrameBehind) {
  const std::vector<uint8_t> idr_prefix = {0x6E, 0xC0, 0x80, 0x07, 0x20};
  const std::vector<uint8_t> ref_prefix = {0x4E, 0x80, 0x80, 0x07, 0x20};
  const std::vector<uint8_t> non_ref_prefix = {0x0E, 0x80, 0x80, 0x47, 0x80};
  const std::vector<uint8_t> p1 = P(1);
  Put(100, 3000, ParamSetStap());
  Put(101, 3000, idr_prefix);
  Put(102, 3000, Idr(), true);
  clock_.AdvanceMs(40);
  ASSERT_EQ(Take().frame.uiTimeStamp, 3000u);
  // A non-reference picture in two fragments, the second lost; a reference picture in three, the second lost.
  Put(103, 6000, non_ref_prefix);
  Put(104, 6000, {0x1C, 0x81, p1[1], p1[2], 0x33});
  Put(106, 9000, ref_prefix);
  Put(107, 9000, {0x5C, 0x81, p1[1], p1[2], 0x33});
  Put(109, 9000, {0x5C, 0x41, 0x44}, true);
  Put(110, 12000, ref_prefix);
  clock_.AdvanceMs(40);
  EXPECT_EQ(Take().size, 0u);  // nothing behind the broken picture is whole
}

// Aggregated, a prefix NAL unit leads the STAP-A that carries it with its slice: the slice behind it tells the
// frame's type and number.
TEST_F(Jb, SvcPrefixUnitsInAnAggregateLeaveTheFrameTypeToTheirSlices) {
  const std::vector<uint8_t> idr_prefix = {0x6E, 0xC0, 0x80, 0x07, 0x20};
  const std::vector<uint8_t> ref_prefix = {0x4E, 0x80, 0x80, 0x07, 0x20};
  auto stap = [](const std::vector<uint8_t>& prefix, const std::vector<uint8_t>& slice) {
    std::vector<uint8_t> s = {static_cast<uint8_t>(0x18 | (slice[0] & 0x60))};
    for (const auto* unit : {&prefix, &slice}) {
      s.push_back(0);
      s.push_back(static_cast<uint8_t>(unit->size()));
      s.insert(s.end(), unit->begin(), unit->end());
    }
    return s;
  };
  Put(100, 3000, ParamSetStap());
  Put(101, 3000, stap(idr_prefix, Idr()), true);
  Put(102, 6000, stap(ref_prefix, P(1)), true);
  Put(103, 9000, stap(ref_prefix, P(2)), true);
  Put(104, 12000, stap(ref_prefix, P(3)), true);
  const std::pair<uint32_t, uint32_t> expected[] = {{3000, 3}, {6000, 6}, {9000, 6}};
  for (const auto& [time_stamp, type] : expected) {
    const Out out = Take();
    EXPECT_EQ(out.frame.uiTimeStamp, time_stamp);
    EXPECT_EQ(out.frame.uiOk, 1u) << time_stamp;
    EXPECT_EQ(out.frame.uiFrameType, type) << time_stamp;
    clock_.AdvanceMs(40);
  }
}

// Where a slice does not fit beside its prefix unit, the prefix unit travels as the only unit of a STAP-A and
// the slice follows in packets of its own: the slice still tells the frame's type.
TEST_F(Jb, APrefixUnitAloneInAnAggregateLeavesTheFrameTypeToTheSliceBehind) {
  const std::vector<uint8_t> idr_prefix = {0x6E, 0xC0, 0x80, 0x07, 0x20};
  const std::vector<uint8_t> ref_prefix = {0x4E, 0x80, 0x80, 0x07, 0x20};
  const std::vector<uint8_t> non_ref_prefix = {0x0E, 0x80, 0x80, 0x47, 0x80};
  auto alone = [](const std::vector<uint8_t>& prefix) {
    std::vector<uint8_t> s(3 + prefix.size());
    s[0] = static_cast<uint8_t>(0x18 | (prefix[0] & 0x60));
    s[2] = static_cast<uint8_t>(prefix.size());
    for (size_t i = 0; i < prefix.size(); ++i) s[3 + i] = prefix[i];
    return s;
  };
  std::vector<uint8_t> non_ref = P(3);
  non_ref[0] = 0x01;  // nal_ref_idc 0
  Put(100, 3000, ParamSetStap());
  Put(101, 3000, alone(idr_prefix));
  Put(102, 3000, Idr(), true);
  Put(103, 6000, alone(ref_prefix));
  Put(104, 6000, P(1), true);
  Put(105, 9000, alone(ref_prefix));
  Put(106, 9000, P(2), true);
  Put(107, 12000, alone(non_ref_prefix));
  Put(108, 12000, non_ref, true);
  Put(109, 15000, alone(ref_prefix));
  Put(110, 15000, P(3), true);
  const std::pair<uint32_t, uint32_t> expected[] = {{3000, 3}, {6000, 6}, {9000, 6}, {12000, 4}};
  for (const auto& [time_stamp, type] : expected) {
    const Out out = Take();
    EXPECT_EQ(out.frame.uiTimeStamp, time_stamp);
    EXPECT_EQ(out.frame.uiOk, 1u) << time_stamp;
    EXPECT_EQ(out.frame.uiFrameType, type) << time_stamp;
    clock_.AdvanceMs(40);
  }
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
  ASSERT_GT(jb_->GetFrameSize(4, &fir), sizeof(small));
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

// With retransmission a broken non-reference frame waits for its repair before the complete frame behind
// it may push it out, on a near link too, where a second resend comes some 40 ms after the loss showed;
// without, it is skipped at once.
TEST_F(Jb, ABrokenNonReferenceFrameWaitsForItsRepairWhereThereIsRetransmission) {
  const struct Case {
    uint32_t protect;
    uint32_t rtt_ms;  // 0: not measured yet
    int64_t resend_after_ms;
  } cases[] = {{20, 0, 150}, {20, 1, 40}, {12, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.protect << " " << c.rtt_ms);
    jb_->ReInit();
    jb_->SetParams(0, c.protect, codec_, 0, 0);
    jb_->SetRoundTrip(c.rtt_ms);
    const uint16_t base = static_cast<uint16_t>(c.protect * 100 + c.rtt_ms * 10);
    Put(base, 3000, ParamSetStap());
    Put(base + 1, 3000, Idr(), true);
    EXPECT_EQ(Take().frame.uiOk, 1u) << c.protect;
    // A non-reference picture in two fragments, the second lost for now, and a complete one behind it.
    const std::vector<uint8_t> p1 = P(1);
    Put(base + 2, 6000, {0x1C, 0x81, p1[1], p1[2], 0x33});
    Frame(base + 4, 9000, P(1));
    const Out early = Take();
    if (c.protect == 12) {
      EXPECT_EQ(early.frame.uiTimeStamp, 6000u);
      EXPECT_EQ(early.frame.uiOk, 0u);
      continue;
    }
    EXPECT_EQ(early.size, 0u);
    for (int64_t t = 0; t < c.resend_after_ms; t += 5) {
      clock_.AdvanceMs(5);
      EXPECT_EQ(Take().size, 0u) << t;
    }
    Put(base + 3, 6000, {0x1C, 0x41, 0x44}, true);  // the resend
    Out repaired;
    for (int i = 0; i < 100 && repaired.size == 0; ++i) {
      clock_.AdvanceMs(10);
      repaired = Take();
    }
    EXPECT_EQ(repaired.frame.uiTimeStamp, 6000u);
    EXPECT_EQ(repaired.bytes, Annex({{0x01, p1[1], p1[2], 0x33, 0x44}}));
  }
}

// A broken non-reference frame whose repair never comes waits for the first resend and for the second,
// and no longer: the pictures behind it would freeze. Each resend waits for the sender's next look at the
// NACK list, which the kinds with FEC take less often while the lists are long; the second is sent no sooner
// than a round trip and a tenth after the first, by a round trip of at least 15 ms, which on a near link is
// most of the wait.
TEST_F(Jb, ABrokenNonReferenceFrameWaitsForASecondResendAndNoLonger) {
  struct Case {
    uint32_t protect;
    bool long_list;
    uint32_t rtt_ms;
    // 1.5 round trips and the sender's look at the list for the first resend; a round trip and a tenth
    // and its next look for the second.
    int64_t wait_ms;
  } cases[] = {
      {20, false, 100, 280}, {20, true, 100, 280}, {30, false, 100, 280}, {30, true, 100, 460}, {20, false, 1, 58}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.protect << " " << c.long_list << " " << c.rtt_ms);
    jb_->ReInit();
    jb_->SetParams(0, c.protect, codec_, 0, 0);
    jb_->SetRoundTrip(c.rtt_ms);
    const uint16_t base = static_cast<uint16_t>(c.protect * 100 + (c.long_list ? 1000 : 0) + c.rtt_ms);
    Put(base, 3000, ParamSetStap());
    Put(base + 1, 3000, Idr(), true);
    EXPECT_EQ(Take().frame.uiOk, 1u);
    const std::vector<uint8_t> p1 = P(1);
    Put(base + 2, 6000, {0x1C, 0x81, p1[1], p1[2], 0x33});
    Frame(base + 4, 9000, P(1));
    if (c.long_list) {
      Frame(base + 150, 12000, P(2));  // 145 packets missing in front of it
      uint16_t list[kNackHistoryLength];
      EXPECT_GE(jb_->CreateNackList(list, nullptr, 0), 100);
    }
    int64_t waited_ms = 0;
    Out out;
    for (; waited_ms < 1000 && out.size == 0; waited_ms += 5) {
      clock_.AdvanceMs(5);
      out = Take();
    }
    EXPECT_EQ(out.frame.uiTimeStamp, 6000u);
    EXPECT_EQ(out.frame.uiOk, 0u);
    EXPECT_GE(waited_ms, c.wait_ms);
    EXPECT_LE(waited_ms, c.wait_ms + 9);
  }
}

// A complete key frame further on flushes what is in front of it; with resending, only once the frames in
// front have had the time of a repair and a second resend (280 ms at a round trip of 100 ms): they are
// pictures to be shown.
TEST_F(Jb, ACompleteKeyFrameFurtherOnFlushesWhatIsInFrontOfIt) {
  using Got = std::vector<std::pair<uint32_t, uint32_t>>;  // time stamp, OK
  struct Case {
    uint32_t protect;
    int64_t resend_after_ms;  // 0: never
    Got expected;
    int64_t key_not_before_ms;
  } cases[] = {
      {12, 0, {{6000, 1}, {9000, 0}, {12000, 1}}, 0},
      {20, 200, {{6000, 1}, {7500, 1}, {9000, 1}, {12000, 1}}, 200},
      {20, 0, {{6000, 1}, {9000, 0}, {12000, 1}}, 280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.protect << " " << c.resend_after_ms);
    jb_->ReInit();
    jb_->SetParams(0, c.protect, codec_, 0, 0);
    jb_->SetRoundTrip(100);
    const uint16_t base = static_cast<uint16_t>(c.protect * 100 + c.resend_after_ms);
    Put(base, 3000, ParamSetStap());
    Put(base + 1, 3000, Idr(), true);
    Frame(base + 2, 6000, P(1));
    ASSERT_EQ(Take().frame.uiOk, 1u);
    clock_.AdvanceMs(40);
    Frame(base + 4, 9000, P(3));  // the frame in front, base + 3, lost: 9000 cannot continue
    Put(base + 5, 12000, ParamSetStap());
    Put(base + 6, 12000, Idr(), true);
    Got got;
    int64_t key_out_ms = -1;
    for (int64_t t = 0; t < 1000; t += 10) {
      clock_.AdvanceMs(10);
      if (c.resend_after_ms != 0 && t + 10 == c.resend_after_ms) Frame(base + 3, 7500, P(2));
      Out o = Take();
      if (o.size == 0) continue;
      got.emplace_back(o.frame.uiTimeStamp, o.frame.uiOk);
      if (o.frame.uiTimeStamp == 12000) key_out_ms = t + 10;
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_GE(key_out_ms, c.key_not_before_ms);
  }
}

// What is lost just in front of a complete key frame may show only when the key frame comes: a lost last
// packet, or a whole frame. Its repair is waited for from then (280 ms at a round trip of 100 ms) and the
// missing packet is asked for meanwhile.
TEST_F(Jb, ALossThatOnlyTheKeyFrameShowsIsWaitedForFromItsArrival) {
  using Got = std::vector<std::pair<uint32_t, uint32_t>>;  // time stamp, OK
  struct Case {
    bool whole_frame_lost;  // else the frame in front lost only its last packet
    int64_t resend_at_ms;   // after the key frame's arrival; 0: never
    Got expected;
    int64_t key_not_before_ms;
  } cases[] = {
      {false, 250, {{6000, 1}, {9000, 1}, {12000, 1}}, 250},
      {true, 200, {{6000, 1}, {9000, 1}, {12000, 1}}, 200},
      {true, 0, {{6000, 1}, {12000, 1}}, 280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.whole_frame_lost << " " << c.resend_at_ms);
    jb_->ReInit();
    jb_->SetParams(0, 20, codec_, 0, 0);
    jb_->SetRoundTrip(100);
    const uint16_t base = static_cast<uint16_t>(1000 + c.resend_at_ms + (c.whole_frame_lost ? 500 : 0));
    Put(base, 3000, ParamSetStap());
    Put(base + 1, 3000, Idr(), true);
    Frame(base + 2, 6000, P(1));
    ASSERT_EQ(Take().frame.uiOk, 1u);
    const std::vector<uint8_t> p2 = P(2);
    std::vector<uint8_t> start = {0x5C, static_cast<uint8_t>(0x80 | (p2[0] & 0x1F))};
    start.insert(start.end(), p2.begin() + 1, p2.end());
    const std::vector<uint8_t> end = {0x5C, 0x41, 0x44};
    clock_.AdvanceMs(40);
    if (!c.whole_frame_lost) Put(base + 3, 9000, start);  // base + 4, its last packet, is lost
    clock_.AdvanceMs(40);
    Put(base + 5, 12000, ParamSetStap());
    Put(base + 6, 12000, Idr(), true);
    Got got;
    int64_t key_out_ms = -1;
    for (int64_t t = 0; t < 1000; t += 10) {
      if (t == 100) {
        uint16_t list[kNackHistoryLength];
        const int n = jb_->CreateNackList(list, nullptr, 0);
        EXPECT_NE(std::find(list, list + std::max(n, 0), static_cast<uint16_t>(base + 4)), list + std::max(n, 0));
      }
      clock_.AdvanceMs(10);
      if (t + 10 == c.resend_at_ms) {
        if (c.whole_frame_lost) Put(base + 3, 9000, start);
        Put(base + 4, 9000, end, true);
      }
      Out o = Take();
      if (o.size == 0) continue;
      got.emplace_back(o.frame.uiTimeStamp, o.frame.uiOk);
      if (o.frame.uiTimeStamp == 12000) key_out_ms = t + 10;
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_GE(key_out_ms, c.key_not_before_ms);
  }
}

// A repair packet behind the marker is part of the frame's run: it cannot stand in for a lost media
// packet, however many packets the frame then counts.
TEST_F(Jb, ARepairPacketBehindTheMarkerDoesNotCompleteAFrameThatLostAPacket) {
  Put(100, 3000, ParamSetStap());
  Put(101, 3000, Idr(), true);
  Frame(102, 6000, P(1));
  ASSERT_EQ(Take().frame.uiOk, 1u);
  const std::vector<uint8_t> p2 = P(2);
  std::vector<uint8_t> start = {0x5C, static_cast<uint8_t>(0x80 | (p2[0] & 0x1F))};
  start.insert(start.end(), p2.begin() + 1, p2.end());
  Put(103, 9000, start);  // 104, the middle of the fragmented unit, is lost
  Put(105, 9000, {0x5C, 0x41, 0x44}, true);
  Put(106, 9000, {0x06, 0xAC, 0x01, 0x02}, false, true);  // the group's repair packet
  Frame(107, 12000, P(3));
  Frame(108, 15000, P(4));
  for (int i = 0; i < 30; ++i) {
    clock_.AdvanceMs(40);
    Out o = Take();
    if (o.size && o.frame.uiTimeStamp == 9000u) {
      EXPECT_EQ(o.frame.uiOk, 0u);
    }
  }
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

// Frame records are made in blocks as the frames wait in them: the default list of 60 frames cycles
// through three blocks however long the stream, and QRL mode still reaches all of its 300.
TEST_F(Jb, FrameRecordsAreMadeAsFramesNeedThem) {
  EXPECT_EQ(jb_->frame_record_blocks(), 0u);
  Put(100, 3000, ParamSetStap());
  Put(101, 3000, Idr(), true);
  uint32_t ok = 0;
  for (uint32_t i = 1; i <= 200; ++i) {
    Frame(static_cast<uint16_t>(101 + i), 3000 * (i + 1), P(i));
    clock_.AdvanceMs(40);
    ok += Take().frame.uiOk;
  }
  EXPECT_EQ(ok, 200u);
  EXPECT_EQ(jb_->frame_record_blocks(), kJbDefaultFrames / JbFrameRecords::kBlockRecords);

  // Frames that never complete, each missing its successor, wait until the list is full.
  jb_->SetQrlMode(true);
  const uint32_t waiting = kJbFrameRecords - 4;
  const int held = PacketsInList();
  for (uint32_t i = 0; i < waiting; ++i) Put(static_cast<uint16_t>(1000 + 2 * i), 900000 + 3000 * i, P(i));
  EXPECT_EQ(full_.calls, 0u);
  EXPECT_EQ(PacketsInList() - held, static_cast<int>(waiting));
  EXPECT_EQ(jb_->frame_record_blocks(), JbFrameRecords::kBlocks);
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

// A broken non-reference picture in front of a broken reference picture cannot be skipped: nothing behind
// it continues the stream. It is forced out after the build delay and a key frame asked for, as a broken
// reference picture alone would be; with resending, once nothing was decoded for a second, and not before
// the skip would have waited for its repair.
TEST_F(Jb, ABrokenNonReferenceFrameInFrontOfABrokenReferenceIsForcedOutAfterTheBuildDelay) {
  const struct Case {
    uint32_t protect;
    uint32_t rtt_ms;
    int64_t not_before_ms;  // after the broken picture's arrival
  } cases[] = {
      {12, 0, 500},
      {33, 100, 1001},
      // The loss seen 33 ms on, 1.5 x 600 + 10 for the resend, 440 and 10 for a second one: the sender
      // paces its resends by a round trip of at most 400 ms.
      {33, 600, 1393},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.protect << " " << c.rtt_ms);
    clock_.AdvanceMs(1000);
    jb_->ReInit();
    jb_->SetParams(0, c.protect, codec_, 0, 0);
    if (c.rtt_ms != 0) jb_->SetRoundTrip(c.rtt_ms);
    uint16_t seq = static_cast<uint16_t>(1000 + c.protect * 100 + c.rtt_ms);
    uint32_t ts = 3000;
    Put(seq++, ts, ParamSetStap());
    Put(seq++, ts, Idr(), true);
    ASSERT_EQ(Take().frame.uiOk, 1u);
    // Both pictures lose their second fragment: a non-reference one, then the reference one after it.
    const std::vector<uint8_t> p1 = P(1);
    ts += 3000;
    Put(seq, ts, {0x1C, 0x81, p1[1], p1[2], 0x33});
    seq = static_cast<uint16_t>(seq + 2);
    const uint32_t broken_ts = ts;
    clock_.AdvanceMs(33);
    ts += 3000;
    Put(seq, ts, {0x5C, 0x81, p1[1], p1[2], 0x33});
    seq = static_cast<uint16_t>(seq + 2);
    // The layers go on, complete: non-reference and reference pictures in turn.
    int64_t out_ms = -1;
    bool asked = false;
    uint32_t out_ts = 0, out_ok = 1;
    for (int64_t t = 35; t < 2500 && out_ms < 0; t += 5) {
      clock_.AdvanceMs(5);
      if (t % 35 == 0) {
        ts += 3000;
        std::vector<uint8_t> nal = P(2 + static_cast<uint32_t>(t / 70));
        if ((t / 35) % 2 == 1) nal[0] = 0x01;
        Frame(seq++, ts, nal);
      }
      const Out o = Take();
      asked = asked || o.fir;
      if (o.size == 0) continue;
      out_ms = t + 5;
      out_ts = o.frame.uiTimeStamp;
      out_ok = o.frame.uiOk;
      asked = asked || o.frame.uiFirNeeded != 0;
    }
    EXPECT_GE(out_ms, c.not_before_ms);
    EXPECT_LE(out_ms, c.not_before_ms + 100);
    EXPECT_EQ(out_ts, broken_ts);
    EXPECT_EQ(out_ok, 0u);
    EXPECT_TRUE(asked);
  }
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

// An H.265 key frame starts with its VPS: one whose first packet held is its SPS, PPS or slice asks for the
// packets in front of it, as an H.264 one does.
TEST_F(Jb265, TheStreamsFirstKeyFrameAsksForWhatIsInFrontOfItsFirstPacket) {
  struct Case {
    const char* what;
    std::vector<uint8_t> head;
    bool asks;
  };
  const Case cases[] = {{"VPS", {0x40, 0x01, 0x0C}, false},
                        {"SPS", {0x42, 0x01, 0x01}, true},
                        {"PPS", {0x44, 0x01, 0xC1}, true},
                        {"IDR slice", {0x26, 0x01, 0xAF}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jb_->ReInit();
    jb_->SetParams(0, 20, codec_, 0, 0);
    Put(500, 3000, c.head);
    Put(502, 3000, {0x26, 0x01, 0xAF}, true);
    uint16_t list[kNackHistoryLength];
    const int n = jb_->CreateNackList(list, nullptr, 0);
    const std::vector<uint16_t> expected =
        c.asks ? std::vector<uint16_t>{497, 498, 499, 501} : std::vector<uint16_t>{501};
    EXPECT_EQ(std::vector<uint16_t>(list, list + std::max(n, 0)), expected);
  }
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

// A non-reference picture lost whole leaves no mark but a gap in the sequence numbers: the reference picture
// behind it continues the frame numbers, goes out good at once and the NACK list, which starts behind it,
// no longer names the gap. Only a list taken before that picture is built asks for it.
TEST_F(Jb, AReferencePictureBehindAWhollyLostNonReferenceOneGoesOutAtOnce) {
  Put(100, 3000, ParamSetStap());
  Put(101, 3000, Idr(), true);
  ASSERT_EQ(Take().frame.uiOk, 1u);
  clock_.AdvanceMs(66);
  Frame(102, 9000, P(1));
  ASSERT_EQ(Take().frame.uiTimeStamp, 9000u);
  // 103, the non-reference picture of time stamp 15000 with frame_num 2, never comes.
  clock_.AdvanceMs(132);
  Frame(104, 21000, P(2));
  uint16_t list[kNackHistoryLength];
  ASSERT_EQ(jb_->CreateNackList(list, nullptr, 0), 1);
  EXPECT_EQ(list[0], 103);
  const Out next = Take();
  EXPECT_EQ(next.frame.uiTimeStamp, 21000u);
  EXPECT_EQ(next.frame.uiOk, 1u);
  EXPECT_EQ(jb_->CreateNackList(list, nullptr, 0), 0);
}

// Nothing in front of the stream's first packets shows that they are missing: with retransmission, a key
// frame whose parameter sets did not come asks for the packets in front of it until it is built. In front of
// a delta frame, where a receiver joined in mid-stream, nothing is asked for.
TEST_F(Jb, TheStreamsFirstKeyFrameAsksForThePacketsInFrontOfIt) {
  struct Case {
    const char* what;
    std::vector<uint8_t> head;
    bool asks;
  };
  const Case cases[] = {{"IDR slice", Idr(), true}, {"delta frame", P(3), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jb_->ReInit();
    jb_->SetParams(0, 20, codec_, 0, 0);
    Put(500, 3000, c.head);
    Put(502, 3000, c.head, true);
    uint16_t list[kNackHistoryLength];
    auto listed = [&] {
      const int n = jb_->CreateNackList(list, nullptr, 0);
      return std::vector<uint16_t>(list, list + std::max(n, 0));
    };
    const std::vector<uint16_t> expected =
        c.asks ? std::vector<uint16_t>{497, 498, 499, 501} : std::vector<uint16_t>{501};
    EXPECT_EQ(listed(), expected);
    clock_.AdvanceMs(10);
    EXPECT_EQ(listed(), expected);
  }
}

// With retransmission the stream's first key frame, its parameter sets lost, is not given up on as soon as a
// second frame is announced: it waits the time a resend takes (one and a half round trips and the sender's
// look at the NACK list), and comes out whole when the resend arrives in that time.
TEST_F(Jb, TheStreamsFirstKeyFrameWaitsARepairForItsParameterSets) {
  for (bool resent : {true, false}) {
    SCOPED_TRACE(resent ? "resent" : "never resent");
    jb_->ReInit();
    jb_->SetParams(0, 20, codec_, 0, 0);
    jb_->SetRoundTrip(100);       // a repair takes 160 ms
    Put(501, 3000, Idr(), true);  // 500, the parameter sets, is lost
    Frame(502, 6000, P(1));
    Frame(503, 9000, P(2));
    EXPECT_EQ(Take().size, 0u);
    clock_.AdvanceMs(120);
    EXPECT_EQ(Take().size, 0u);
    if (resent) {
      Put(500, 3000, ParamSetStap());
      Out first = Take();
      ASSERT_GT(first.size, 0u);
      EXPECT_EQ(first.frame.uiTimeStamp, 3000u);
      EXPECT_EQ(first.frame.uiOk, 1u);
      continue;
    }
    clock_.AdvanceMs(50);
    Out first = Take();
    ASSERT_GT(first.size, 0u);
    EXPECT_EQ(first.frame.uiTimeStamp, 3000u);
    EXPECT_EQ(first.frame.uiOk, 0u);
    EXPECT_EQ(first.frame.uiFirNeeded, 1u);
  }
}

// Across a codec switch the packets of the old codec still come in among the first of the new (resends, late
// ones), and the receive side's codec follows the payload type of each packet that arrives. Every frame is
// still read and assembled by its own codec: the new codec's first key frame, complete and waiting for the
// repair of the old codec's last frame, comes out whole after that repair.
TEST_F(Jb, ACodecSwitchAssemblesEachFrameByItsOwnCodec) {
  constexpr uint8_t kH264 = 96, kH265 = 97;
  jb_->SetPayloadCodec(kH264, 1);
  jb_->SetPayloadCodec(kH265, 2);
  uint8_t last_pt = 0;
  // As the channel's transport does: a change of payload type sets the stream's codec.
  auto put_on = [&](uint8_t pt, uint16_t seq, uint32_t ts, std::vector<uint8_t> payload, bool marker) {
    if (pt != last_pt) jb_->SetParams(0, 20, pt == kH265 ? 2 : 1, 0, 0);
    last_pt = pt;
    payload_type_ = pt;
    Put(seq, ts, std::move(payload), marker);
  };
  jb_->SetRoundTrip(100);
  put_on(kH265, 200, 3000, {0x40, 0x01, 0x0C}, false);                   // VPS
  put_on(kH265, 201, 3000, {0x62, 0x01, 0x80 | 19, 0xAF, 0x01}, false);  // an IDR_W_RADL in two fragments
  put_on(kH265, 202, 3000, {0x62, 0x01, 0x40 | 19, 0x02}, true);
  put_on(kH265, 203, 6000, {0x02, 0x01, 0x11}, true);  // TRAIL_R
  std::map<uint32_t, Out> got;
  auto take = [&] {
    Out o = Take();
    if (o.size != 0) got[o.frame.uiTimeStamp] = o;
  };
  take();
  // 204, the last H.265 frame, is lost; the H.264 key frame behind it is whole.
  clock_.AdvanceMs(40);
  put_on(kH264, 205, 9000, ParamSetStap(), false);
  put_on(kH264, 206, 9000, Idr(), true);
  clock_.AdvanceMs(40);
  put_on(kH264, 207, 12000, P(1), true);
  for (int64_t t = 0; t < 600; t += 10) {
    if (t == 60) put_on(kH265, 204, 7500, {0x02, 0x01, 0x22}, true);
    if (t == 200) put_on(kH264, 208, 15000, P(2), true);
    take();
    clock_.AdvanceMs(10);
  }
  for (uint32_t ts : {3000u, 6000u, 7500u, 9000u, 12000u, 15000u}) {
    SCOPED_TRACE(ts);
    ASSERT_EQ(got.count(ts), 1u);
    EXPECT_EQ(got[ts].frame.uiOk, 1u);
  }
  EXPECT_EQ(got[7500].bytes, (std::vector<uint8_t>{0, 0, 0, 1, 0x02, 0x01, 0x22}));
  EXPECT_EQ(got[9000].frame.uiFrameType, 3u);
  EXPECT_EQ(got[9000].bytes,
            Annex({{0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x01, 0xEC, 0x80}, {0x68, 0xCE, 0x3C, 0x80}, Idr()}));
}

// Frames that waited for a resend leave together once it came. What the buffer then holds is no backlog
// while it is within the jitter and the time a repair takes: those frames keep their paced spacing (the
// catch-up spacing only follows a longer backlog).
TEST_F(Jb, FramesHeldForARepairAreNotCaughtUpOnWithinTheRepairTime) {
  jb_->SetParams(0, 20, codec_, 0, 0);
  jb_->SetRoundTrip(200);  // a repair takes about 310 ms
  jitter_ms_ = 300;
  uint16_t seq = 100;
  uint32_t ts = 3000;
  uint32_t frame_num = 0;
  Put(seq++, ts, ParamSetStap());
  Put(seq++, ts, Idr(), true);
  auto next = [&] {
    ts += 9000;  // 10 frames a second
    frame_num = (frame_num + 1) & 15;
  };
  // The decoder asks every few milliseconds; true when a frame came out in the last step.
  auto step = [&](uint32_t ms = 5) {
    clock_.AdvanceMs(ms);
    return Take().size > 0;
  };
  for (int i = 0; i < 20; ++i) {  // two seconds of a clean stream: the frame rate is measured
    for (int t = 0; t < 20; ++t) step();
    next();
    Frame(seq++, ts, P(frame_num));
  }
  const uint32_t fr = jb_->statistics().recv_frame_rate;
  ASSERT_GE(fr, 8u);
  ASSERT_LE(fr, 12u);
  // One frame's packet is lost; frames come complete behind it, then the resend.
  next();
  const uint16_t lost = seq++;
  const uint32_t lost_ts = ts, lost_num = frame_num;
  for (int i = 0; i < 6; ++i) {
    for (int t = 0; t < 20; ++t) step();
    next();
    Frame(seq++, ts, P(frame_num));
  }
  for (int t = 0; t < 20; ++t) step();
  Frame(lost, lost_ts, P(lost_num));
  bool fir = false;
  for (int i = 0; i < 8; ++i) jb_->GetFrameSize(4, &fir);  // the held frames are assembled
  const uint32_t held = jb_->statistics().frames;
  // More frames are held than the jitter alone covers, fewer than the jitter and a repair.
  ASSERT_GT(held * 1000, fr * (jitter_ms_ + 150) + 1000);
  ASSERT_LT(held * 1000, fr * (jitter_ms_ + 150 + 300) + 1000);
  // They leave at the paced spacing, no sooner than the spacing of a buffer catching up.
  const uint32_t catch_up_ms = 1000 / std::min(fr * 4 / 3, fr + 5);
  int out = 0;
  uint32_t since = 0, shortest = 1000;
  for (int t = 0; t < 1000 && out < 4; ++t) {
    ++since;
    if (!step(1)) continue;
    if (out++ > 0) shortest = std::min(shortest, since);
    since = 0;
  }
  EXPECT_EQ(out, 4);
  EXPECT_GT(shortest, catch_up_ms);
}

// With temporal layers a non-reference picture carries the number after the last reference picture's, as
// the standard has it, or, from senders of this system before, that picture's own number; the buffer keeps
// to the numbering the sender's first non-reference picture after the key frame shows. A complete
// non-reference picture comes out even when the reference picture behind it is lost; the one behind the
// loss continues nothing under either numbering.
TEST_F(Jb, NonReferencePicturesUnderBothNumberingsComeOutBeforeALostReference) {
  struct Picture {
    bool reference;
    uint32_t frame_num;
    bool lost;
  };
  const struct Case {
    const char* what;
    std::vector<Picture> pictures;  // behind the key frame, frame_num 0
    uint32_t references_first = 0;  // reference pictures 1, 2, ... in front of them
  } cases[] = {
      {"the standard's, two layers", {{false, 1}, {true, 1}, {false, 2}, {true, 2, true}, {false, 3}, {true, 3}}},
      {"earlier senders', two layers", {{false, 0}, {true, 1}, {false, 1}, {true, 2, true}, {false, 2}, {true, 3}}},
      {"the standard's, three layers",
       {{false, 1}, {true, 1}, {false, 2}, {true, 2}, {false, 3}, {true, 3, true}, {false, 4}}},
      {"earlier senders', three layers",
       {{false, 0}, {true, 1}, {false, 1}, {true, 2}, {false, 2}, {true, 3, true}, {false, 3}}},
      // Behind a lost first reference picture the earlier numbering looks like the standard's: nothing
      // is learnt from it.
      {"earlier senders', the first reference lost", {{true, 1, true}, {false, 1}, {true, 2}, {false, 2}}},
      {"the standard's across the wrap", {{false, 0}, {true, 0}, {false, 1}, {true, 1, true}, {false, 2}}, 15},
  };
  auto slice = [](const Picture& p) {
    std::vector<uint8_t> nal = P(p.frame_num);
    if (!p.reference) nal[0] = 0x01;
    return nal;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jb_->ReInit();
    jb_->SetParams(0, 12, codec_, 0, 0);
    uint16_t seq = 100;
    uint32_t ts = 3000;
    Put(seq++, ts, ParamSetStap());
    Put(seq++, ts, Idr(), true);
    std::vector<uint32_t> out;
    auto take_all = [&] {
      for (Out o = Take(); o.size > 0; o = Take()) {
        EXPECT_EQ(o.frame.uiOk, 1u) << o.frame.uiTimeStamp;
        out.push_back(o.frame.uiTimeStamp);
      }
    };
    std::vector<Picture> pictures;
    for (uint32_t n = 1; n <= c.references_first; ++n) pictures.push_back({true, n});
    pictures.insert(pictures.end(), c.pictures.begin(), c.pictures.end());
    size_t lost = pictures.size();
    for (size_t i = 0; i < pictures.size(); ++i) {
      const Picture& p = pictures[i];
      ts += 3000;
      clock_.AdvanceMs(33);
      if (p.lost) {
        lost = i;
        ++seq;
        continue;
      }
      Frame(seq++, ts, slice(p));
      take_all();
    }
    // Every picture up to the lost one is out, the last in front of it included, and none behind it.
    std::vector<uint32_t> expected;
    for (uint32_t t = 3000; t < 3000 * (lost + 2); t += 3000) expected.push_back(t);
    EXPECT_EQ(out, expected);
  }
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

// H.264 units with real headers: MaxFrameNum 16, pic_order_cnt_lsb of 8 bits, up to four reference
// frames.
struct LtSlice {
  uint8_t nal = 0x41;  // NRI 2, non-IDR slice
  uint32_t slice_type = 5;
  uint32_t frame_num = 0;
  uint32_t poc_lsb = 0;
  int32_t long_term_pic_num = -1;  // reference-list modification naming a long-term picture
  int32_t mmco6_index = -1;        // marking the picture long-term with this index
  bool idr_long_term = false;
  // Operations written before operation 6, each with its one operand: 1 with difference_of_pic_nums_minus1,
  // 4 with max_long_term_frame_idx_plus1.
  std::vector<std::pair<uint32_t, uint32_t>> operations_before;
};

std::vector<uint8_t> LtSpsNal() {
  H264Sps sps;
  sps.profile_idc = 66;
  sps.level_idc = 30;
  sps.log2_max_poc_lsb_minus4 = 4;
  sps.max_num_ref_frames = 4;
  sps.width_mbs = 40;
  sps.height_mbs = 23;
  std::vector<uint8_t> nal{0x67};
  ovx_bitstream::InsertEmulationPrevention(WriteH264SPS(sps), nal);
  return nal;
}

std::vector<uint8_t> LtPpsNal() {
  ovx_bitstream::BitWriter w;
  w.PutUe(0);
  w.PutUe(0);
  w.PutBits(0, 2);  // CAVLC, no bottom-field order count
  w.PutUe(0);       // one slice group
  w.PutUe(0);
  w.PutUe(0);
  w.PutBits(0, 3);  // no weighted prediction
  w.PutSe(0);
  w.PutSe(0);
  w.PutSe(0);
  w.PutBits(4, 3);  // deblocking control present
  w.PutTrailingBits();
  std::vector<uint8_t> pps{0x68};
  ovx_bitstream::InsertEmulationPrevention(w.Take(), pps);
  return pps;
}

std::vector<uint8_t> LtSliceNal(const LtSlice& s) {
  const bool idr = (s.nal & 0x1F) == 5;
  ovx_bitstream::BitWriter w;
  w.PutUe(0);  // first_mb_in_slice
  w.PutUe(s.slice_type);
  w.PutUe(0);
  w.PutBits(s.frame_num, 4);
  if (idr) w.PutUe(0);
  w.PutBits(s.poc_lsb, 8);
  if (s.slice_type % 5 == 0) {
    w.PutBit(false);  // no override
    w.PutBit(s.long_term_pic_num >= 0);
    if (s.long_term_pic_num >= 0) {
      w.PutUe(2);
      w.PutUe(static_cast<uint32_t>(s.long_term_pic_num));
      w.PutUe(3);
    }
  }
  if (idr) {
    w.PutBit(false);
    w.PutBit(s.idr_long_term);
  } else {
    w.PutBit(s.mmco6_index >= 0);
    if (s.mmco6_index >= 0) {
      for (const auto& [operation, operand] : s.operations_before) {
        w.PutUe(operation);
        w.PutUe(operand);
      }
      w.PutUe(6);
      w.PutUe(static_cast<uint32_t>(s.mmco6_index));
      w.PutUe(0);
    }
  }
  w.PutSe(0);  // slice_qp_delta
  w.PutTrailingBits();
  std::vector<uint8_t> nal{s.nal};
  ovx_bitstream::InsertEmulationPrevention(w.Take(), nal);
  return nal;
}

// After a loss, a picture that predicts from a long-term reference the decoder has is decoded without a
// key frame; one whose reference went out broken, or predicts from a picture known to be gone, is not.
TEST_F(Jb, LongTermReferenceBridgesALossOnlyWhenItWentOutGood) {
  auto next = [&] {
    clock_.AdvanceMs(40);
    return Take();
  };
  Put(100, 3000, LtSpsNal());
  Put(101, 3000, LtPpsNal());
  Put(102, 3000, LtSliceNal({.nal = 0x65, .slice_type = 7, .idr_long_term = true}), true);
  Frame(103, 6000, LtSliceNal({.frame_num = 1, .poc_lsb = 2}));
  ASSERT_EQ(next().frame.uiOk, 1u);
  // Frames 2 and 3 are lost; 4 predicts from the long-term key frame.
  Frame(106, 15000, LtSliceNal({.frame_num = 4, .poc_lsb = 8, .long_term_pic_num = 0}));
  EXPECT_EQ(next().frame.uiTimeStamp, 6000u);
  Frame(107, 18000, LtSliceNal({.frame_num = 5, .poc_lsb = 10, .mmco6_index = 1}));
  Out repaired = next();
  EXPECT_EQ(repaired.frame.uiTimeStamp, 15000u);
  EXPECT_EQ(repaired.frame.uiOk, 1u);
  EXPECT_EQ(repaired.frame.uiFirNeeded, 0u);
  Frame(108, 21000, LtSliceNal({.frame_num = 6, .poc_lsb = 12}));
  EXPECT_EQ(next().frame.uiOk, 1u);  // frame 5, marked long-term with index 1, goes out good

  // Frame 7, marked long-term with index 2, loses its last packet and goes out broken, and so does 8,
  // which only continues it. Frame 9 predicts from frame 5 and, across the loss, needs nothing else: it
  // is good, and so is what continues it. Frame 14 predicts from the broken frame 7: not good.
  std::map<uint32_t, uint32_t> ok_of;  // time stamp -> OK
  auto take = [&] {
    Out o = next();
    if (o.size) ok_of[o.frame.uiTimeStamp] = o.frame.uiOk;
  };
  Put(109, 24000, LtSliceNal({.frame_num = 7, .poc_lsb = 14, .mmco6_index = 2}));  // 110 is lost
  uint16_t seq = 111;
  for (uint32_t n = 8; n <= 24; ++n) {
    LtSlice slice{.frame_num = n % 16, .poc_lsb = 2 * n};
    if (n == 9) slice.long_term_pic_num = 1;
    if (n == 14) slice.long_term_pic_num = 2;
    Frame(seq++, 3000 * (n + 1), LtSliceNal(slice));
    take();
  }
  for (int i = 0; i < 40; ++i) take();
  EXPECT_EQ(ok_of[24000], 0u);
  EXPECT_EQ(ok_of[27000], 0u);
  EXPECT_EQ(ok_of[30000], 1u);
  EXPECT_EQ(ok_of[33000], 1u);
  EXPECT_EQ(ok_of[42000], 1u);
  ASSERT_EQ(ok_of.count(45000), 1u);
  EXPECT_EQ(ok_of[45000], 0u);
}

// A picture that predicts from a long-term reference whose marking picture is still being resent when it
// arrives is not taken for lost: once the resend is in, it continues the stream and goes out good.
TEST_F(Jb, APictureWhoseLongTermReferenceIsStillResentGoesOutGood) {
  auto next = [&] {
    clock_.AdvanceMs(40);
    return Take();
  };
  Put(100, 3000, LtSpsNal());
  Put(101, 3000, LtPpsNal());
  Put(102, 3000, LtSliceNal({.nal = 0x65, .slice_type = 7, .idr_long_term = true}), true);
  Frame(103, 6000, LtSliceNal({.frame_num = 1, .poc_lsb = 2, .mmco6_index = 1}));
  Frame(104, 9000, LtSliceNal({.frame_num = 2, .poc_lsb = 4, .mmco6_index = 2}));
  std::map<uint32_t, uint32_t> ok_of;  // time stamp -> OK
  auto take = [&] {
    const Out o = next();
    if (o.size) ok_of[o.frame.uiTimeStamp] = o.frame.uiOk;
  };
  for (int i = 0; i < 3; ++i) take();
  // Frame 3, marked with index 3, is lost at first; frame 4 predicts from it.
  Frame(106, 15000, LtSliceNal({.frame_num = 4, .poc_lsb = 8, .long_term_pic_num = 3}));
  take();
  Frame(105, 12000, LtSliceNal({.frame_num = 3, .poc_lsb = 6, .mmco6_index = 3}));  // the resend
  Frame(107, 18000, LtSliceNal({.frame_num = 5, .poc_lsb = 10}));
  for (int i = 0; i < 10; ++i) take();
  for (const uint32_t ts : {3000u, 6000u, 9000u, 12000u, 15000u}) {
    ASSERT_EQ(ok_of.count(ts), 1u) << ts;
    EXPECT_EQ(ok_of[ts], 1u) << ts;
  }
}

// With retransmission, a picture that predicts from an intact long-term reference waits for the resend of the
// picture lost in front of it (a picture to be shown), then follows it; its long_term_pic_num is no frame
// distance. Without retransmission it goes out at once, bridging the loss.
TEST_F(Jb, ALongTermBridgeWaitsForTheResendOfThePictureInFront) {
  for (uint32_t protect : {20u, 12u}) {
    jb_->ReInit();
    jb_->SetParams(0, protect, codec_, 0, 0);
    const uint16_t base = static_cast<uint16_t>(protect * 100);
    Put(base, 3000, LtSpsNal());
    Put(base + 1, 3000, LtPpsNal());
    Put(base + 2, 3000, LtSliceNal({.nal = 0x65, .slice_type = 7, .idr_long_term = true}), true);
    Frame(base + 3, 6000, LtSliceNal({.frame_num = 1, .poc_lsb = 2, .mmco6_index = 1}));
    Frame(base + 4, 9000, LtSliceNal({.frame_num = 2, .poc_lsb = 4}));
    for (const uint32_t ts : {3000u, 6000u, 9000u}) {
      clock_.AdvanceMs(40);
      EXPECT_EQ(Take().frame.uiTimeStamp, ts) << protect;
    }
    // Frame 3 is lost for now; frame 4 predicts from frame 1, long-term with index 1.
    Frame(base + 6, 15000, LtSliceNal({.frame_num = 4, .poc_lsb = 8, .long_term_pic_num = 1}));
    clock_.AdvanceMs(40);
    const Out early = Take();
    if (protect == 12) {
      EXPECT_EQ(early.frame.uiTimeStamp, 15000u);
      EXPECT_EQ(early.frame.uiOk, 1u);
      continue;
    }
    EXPECT_EQ(early.size, 0u);
    clock_.AdvanceMs(5);
    Frame(base + 5, 12000, LtSliceNal({.frame_num = 3, .poc_lsb = 6}));  // the resend
    std::vector<Out> outs;
    for (int i = 0; i < 50 && outs.size() < 2; ++i) {
      clock_.AdvanceMs(10);
      if (Out o = Take(); o.size != 0) outs.push_back(o);
    }
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0].frame.uiTimeStamp, 12000u);
    EXPECT_EQ(outs[0].frame.uiOk, 1u);
    EXPECT_EQ(outs[1].frame.uiTimeStamp, 15000u);
    EXPECT_EQ(outs[1].frame.uiOk, 1u);
  }
}

// The per-packet codec information on its own.
class LongTerm : public ::testing::Test {
 protected:
  using Slice = LtSlice;

  NetATEPack& Packet(uint32_t ts, std::vector<uint8_t> nal) {
    slots_.push_back(std::make_unique<NetATEPack>());
    NetATEPack& slot = *slots_.back();
    std::memset(&slot, 0, sizeof(slot));
    std::memcpy(slot.data + 12, nal.data(), nal.size());
    slot.headerLength = 12;
    slot.length = static_cast<uint32_t>(12 + nal.size());
    slot.timestamp = ts;
    slot.frameClass = FrameClassOfKind(GetH264PacketKind(slot.data, 12, slot.length));
    if (slots_.size() > 1) slot.prev = slots_[slots_.size() - 2].get();
    return slot;
  }
  NetATEPack& Put(uint32_t ts, std::vector<uint8_t> nal) {
    NetATEPack& slot = Packet(ts, std::move(nal));
    SetH264PacketInfo(slot, GetH264PacketKind(slot.data, 12, slot.length), tables_);
    return slot;
  }
  void ParameterSets(uint32_t ts) {
    Put(ts, LtSpsNal());
    Put(ts, LtPpsNal());
  }
  static std::vector<uint8_t> SliceNal(const Slice& s) { return LtSliceNal(s); }

  H264ParamTables tables_;
  std::vector<std::unique_ptr<NetATEPack>> slots_;
};

TEST_F(LongTerm, PicturesThatPredictFromALongTermReferenceNameIt) {
  ParameterSets(3000);
  NetATEPack& idr = Put(3000, SliceNal({.nal = 0x65, .slice_type = 7, .idr_long_term = true}));
  EXPECT_TRUE(tables_.ref_list_changed);
  EXPECT_EQ(idr.longTermFrame, 1);
  EXPECT_EQ(idr.pictureStart, 0);
  EXPECT_EQ(Put(6000, SliceNal({.frame_num = 1, .poc_lsb = 2})).frameNum, 1);
  EXPECT_EQ(Put(9000, SliceNal({.frame_num = 2, .poc_lsb = 4})).longTermRef, 0u);

  // Frames 3 and 4 were lost; frame 5 predicts from the long-term IDR picture, which is here.
  NetATEPack& repair = Put(18000, SliceNal({.frame_num = 5, .poc_lsb = 10, .long_term_pic_num = 0}));
  EXPECT_EQ(repair.frameNum, 5);
  EXPECT_EQ(repair.longTermRef, 1u);
  EXPECT_EQ(repair.refTimestamp, 3000u);
  // A long-term index never marked is not looked for beyond the key frame: nothing is known to be lost.
  EXPECT_EQ(Put(21000, SliceNal({.frame_num = 6, .poc_lsb = 12, .long_term_pic_num = 3})).longTermRef, 0u);

  // A picture marked long-term with index 1 joins the list; one that follows its reference directly is
  // no repair.
  NetATEPack& marked = Put(24000, SliceNal({.frame_num = 7, .poc_lsb = 14, .mmco6_index = 1}));
  EXPECT_EQ(marked.longTermFrame, 1);
  EXPECT_TRUE(tables_.ref_list_changed);
  EXPECT_EQ(tables_.ref_list.records[0].timestamp, 24000u);
  EXPECT_EQ(tables_.ref_list.records[1].timestamp, 3000u);
  EXPECT_EQ(Put(27000, SliceNal({.frame_num = 8, .poc_lsb = 16, .long_term_pic_num = 1})).longTermRef, 0u);
  NetATEPack& later = Put(36000, SliceNal({.frame_num = 11, .poc_lsb = 22, .long_term_pic_num = 1}));
  EXPECT_EQ(later.longTermRef, 1u);
  EXPECT_EQ(later.refTimestamp, 24000u);
}

// Operation 6 marks the picture long-term wherever it stands among the operations: behind operation 4 that
// raises MaxLongTermFrameIdx, or behind operation 1 that unmarks a short-term picture.
TEST_F(LongTerm, AMarkingBehindOtherOperationsIsTaken) {
  const std::vector<std::pair<uint32_t, uint32_t>> cases[] = {{{4, 15}}, {{1, 0}}, {{4, 15}, {1, 0}}};
  for (const auto& before : cases) {
    tables_ = H264ParamTables{};
    slots_.clear();
    ParameterSets(3000);
    Put(3000, SliceNal({.nal = 0x65, .slice_type = 7, .idr_long_term = true}));
    NetATEPack& marked =
        Put(6000, SliceNal({.frame_num = 1, .poc_lsb = 2, .mmco6_index = 1, .operations_before = before}));
    EXPECT_EQ(marked.longTermFrame, 1) << before.size();
    // Frames 2 to 4 were lost; frame 5 predicts from the marked picture, which is here.
    NetATEPack& repair = Put(18000, SliceNal({.frame_num = 5, .poc_lsb = 10, .long_term_pic_num = 1}));
    EXPECT_EQ(repair.longTermRef, 1u) << before.size();
    EXPECT_EQ(repair.refTimestamp, 6000u) << before.size();
  }
}

TEST_F(LongTerm, SliceHeadersOutsideTheSenderSubsetAreNotRead) {
  ParameterSets(3000);
  Put(3000, SliceNal({.nal = 0x65, .slice_type = 7}));
  EXPECT_EQ(Put(6000, SliceNal({.frame_num = 1})).frameNum, 1);
  NetATEPack& b = Put(9000, SliceNal({.slice_type = 6, .frame_num = 2}));  // a B slice
  EXPECT_EQ(b.pictureStart, 1);
  EXPECT_EQ(b.frameNum, -1);
  NetATEPack& idr = Put(12000, SliceNal({.nal = 0x65, .slice_type = 7, .frame_num = 3}));  // IDR with frame_num
  EXPECT_EQ(idr.longTermFrame, 0);
  // Parameter sets are never taken for slices.
  EXPECT_EQ(Put(15000, {0x18, 0x00, 0x04, 0x67, 0x42, 0x00, 0x1E}).frameNum, 0);
}

TEST_F(LongTerm, ListKeepsTwentyNewestFirstAndRefusesDuplicates) {
  H264RefList list;
  H264RefRecord r;
  r.long_term = true;
  r.poc = 0;
  for (uint32_t ts = 3000; ts <= 3000 * 25; ts += 3000) {
    r.timestamp = ts;
    EXPECT_TRUE(list.Insert(r));
  }
  EXPECT_FALSE(list.Insert(r));  // already listed
  r.timestamp = 0;
  EXPECT_FALSE(list.Insert(r));
  r.timestamp = 1000;  // older than every listed one
  EXPECT_FALSE(list.Insert(r));
  EXPECT_EQ(list.records[0].timestamp, 75000u);
  EXPECT_EQ(list.records[19].timestamp, 18000u);
  r.timestamp = 40500;  // between two listed ones
  EXPECT_TRUE(list.Insert(r));
  EXPECT_EQ(list.records[12].timestamp, 40500u);
  EXPECT_EQ(list.records[19].timestamp, 21000u);
}

// Slot blocks: a receiver's 500 slots are committed a block of 100 at a time as the pool runs dry, then the
// blocks of 1000; a failed allocation leaves the pool as it was and a later growth may still succeed.
struct CountingAlloc {
  std::vector<size_t> sizes;
  bool fail = false;
  static void* Alloc(void* context, size_t bytes) {
    auto* self = static_cast<CountingAlloc*>(context);
    if (self->fail) return nullptr;
    self->sizes.push_back(bytes);
    return ::operator new(bytes);
  }
  static void Free(void*, void* block) { ::operator delete(block); }
};

TEST(SlotBlocks, CommitDeclaredSlotsInStepsThenGrowthBlocks) {
  CountingAlloc counting;
  NetATEEnv env;
  env.alloc = {&CountingAlloc::Alloc, &CountingAlloc::Free, &counting};
  SlotBlocks blocks;
  ASSERT_TRUE(blocks.Allocate(&env, kRecvFirstSlots, kRecvDeclaredSlots));
  NetATEPacketPool control;
  NetATEPacketPool* pool = nullptr;
  ASSERT_EQ(OVX_NetATE_PacketPool_Create(&pool, kRecvFirstSlots, &control, blocks.first()), 0);
  std::vector<NetATEPack*> taken;
  auto take_all = [&] {
    NetATEPack* p = nullptr;
    while (OVX_NetATE_PacketPool_GetEmptyPack(pool, &p) == 0) {
      std::memset(p->data, 0xA5, sizeof(p->data));  // the whole slot is writable (ASan)
      taken.push_back(p);
    }
  };
  take_all();
  EXPECT_EQ(taken.size(), size_t{kRecvFirstSlots});

  counting.fail = true;
  EXPECT_FALSE(blocks.GrowPool(pool));
  EXPECT_EQ(blocks.slots(), kRecvFirstSlots);
  counting.fail = false;

  const std::vector<int> expected_slots = {200, 300, 400, 500, 1500, 2500, 3500, 4500};
  for (int slots : expected_slots) {
    ASSERT_TRUE(blocks.GrowPool(pool)) << slots;
    take_all();
    EXPECT_EQ(blocks.slots(), slots);
    EXPECT_EQ(taken.size(), size_t(slots));
  }
  EXPECT_FALSE(blocks.GrowPool(pool)) << "the limit is the declared slots and four growth blocks";
  const std::vector<size_t> step(4, kSlotBytes * kRecvFirstSlots), growth(4, kSlotBlockBytes);
  std::vector<size_t> expected_sizes = {kSlotBytes * kRecvFirstSlots};
  expected_sizes.insert(expected_sizes.end(), step.begin(), step.end());
  expected_sizes.insert(expected_sizes.end(), growth.begin(), growth.end());
  EXPECT_EQ(counting.sizes, expected_sizes);
  for (NetATEPack* p : taken) OVX_NetATE_PacketPool_ReleasePack(p);
  OVX_NetATE_PacketPool_Destroy(pool);
  blocks.Free();
}

// Frame records come from the owner's allocator; while it refuses, a packet that needs a new record is
// refused as when every record is taken, and dropped: it is neither held nor assembled with a frame of
// the stream, which goes on once the allocator gives again.
class JbOwnAllocator : public Jb {
 protected:
  void SetUp() override {
    env_.alloc = {&CountingAlloc::Alloc, &CountingAlloc::Free, &counting_};
    Jb::SetUp();
  }
  CountingAlloc counting_;
};

TEST_F(JbOwnAllocator, FrameRecordsComeFromItAndARefusedPacketIsDropped) {
  counting_.fail = true;
  const std::vector<uint8_t> refused = {0x65, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(Put(100, 3000, refused, true), 3);
  EXPECT_EQ(PacketsInList(), 0);
  EXPECT_EQ(jb_->statistics().dropped_bytes, 12u + refused.size());
  EXPECT_EQ(Take().size, 0u);
  EXPECT_EQ(jb_->frame_record_blocks(), 0u);

  counting_.fail = false;
  Put(101, 6000, ParamSetStap());
  Put(102, 6000, Idr(), true);
  Frame(103, 9000, P(1));
  Frame(104, 12000, P(2));
  const std::vector<uint8_t> stap = ParamSetStap();
  const std::vector<uint8_t> sps(stap.begin() + 3, stap.begin() + 12), pps(stap.begin() + 14, stap.end());
  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> expected = {
      {6000, Annex({sps, pps, Idr()})}, {9000, Annex({P(1)})}, {12000, Annex({P(2)})}};
  std::vector<Out> out;
  for (int i = 0; i < 20; ++i) {
    clock_.AdvanceMs(40);
    if (Out o = Take(); o.size != 0) out.push_back(std::move(o));
  }
  ASSERT_EQ(out.size(), expected.size());
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].frame.uiTimeStamp, expected[i].first);
    EXPECT_EQ(out[i].frame.uiOk, 1u);
    EXPECT_EQ(out[i].bytes, expected[i].second);
  }
  EXPECT_EQ(out[0].frame.uiFrameType, 3u);
  EXPECT_EQ(jb_->frame_record_blocks(), 1u);
  EXPECT_NE(
      std::find(counting_.sizes.begin(), counting_.sizes.end(), sizeof(NetATEJbFrame) * JbFrameRecords::kBlockRecords),
      counting_.sizes.end());
}

}  // namespace
}  // namespace ovx_test
