#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "netate/fec/error_correct.h"
#include "netate/packet/nal_units.h"
#include "netate/packet/packetizer.h"
#include "netate/pool/packet_pool.h"
#include "support/simulated_clock.h"

namespace ovx_v_netate {
namespace {

using Bytes = std::vector<uint8_t>;

// An Annex-B frame of the given units, each behind a four-byte start code.
Bytes Frame(const std::vector<Bytes>& units) {
  Bytes f;
  for (const Bytes& u : units) {
    f.insert(f.end(), {0, 0, 0, 1});
    f.insert(f.end(), u.begin(), u.end());
  }
  return f;
}

// A unit of `length` bytes behind the given header bytes, its payload free of zero bytes.
Bytes Unit(Bytes header, uint32_t length) {
  for (uint32_t i = static_cast<uint32_t>(header.size()); i < length; ++i)
    header.push_back(static_cast<uint8_t>(1 + i % 250));
  return header;
}

// One packetiser on its own pool, sending with plain 12-byte RTP headers and no FEC.
class Packetiser {
 public:
  Packetiser(bool h265, uint32_t max_packet_length, uint32_t mode, uint32_t protect_type = 0) : h265_(h265) {
    env_.clock = &clock_;
    block_.resize(kSlotBytes * 100);
    OVX_NetATE_PacketPool_Create(&pool_, 100, &control_, block_.data());
    EXPECT_TRUE(fec_.Init(&env_, false, false));
    divide_.Init(&env_, &fec_, nullptr, 0x1234, 100);
    const PacsiRecord pacsi{};
    EXPECT_EQ(h265 ? divide_.SetH265Params(pacsi, max_packet_length, mode, 0, protect_type, 0)
                   : divide_.SetH264Params(pacsi, max_packet_length, mode, 0, protect_type, 0),
              0);
  }
  ~Packetiser() { OVX_NetATE_PacketPool_Destroy(pool_); }

  struct Packet {
    Bytes payload;  // after the RTP header
    bool marker;
    bool fec = false;
  };
  // The packets of one frame; `plan` as the send object would give it (no redundancy by default).
  std::vector<Packet> Send(const Bytes& frame, bool key, int32_t* result, FrameProtection plan = {}) {
    plan.frame_type = key ? 3 : 4;
    const FrameDesc desc{plan.frame_type, 9000, 640, 360, 0, 0, 0};
    uint32_t nri = 0;
    *result =
        h265_ ? divide_.InputH265Frame(pool_, frame.data(), static_cast<uint32_t>(frame.size()), plan, desc, kExtNone)
              : divide_.InputH264Frame(pool_, frame.data(), static_cast<uint32_t>(frame.size()), plan, desc, kExtNone,
                                       &nri);
    std::vector<Packet> out;
    for (NetATEPack* p = pool_->filled.head; p != nullptr; p = p->next) {
      EXPECT_EQ(p->headerLength, 12);
      out.push_back({Bytes(p->data + 12, p->data + p->length), p->marker(), p->isFec != 0});
    }
    OVX_NetATE_PacketPool_ReleaseList(&pool_->filled);
    return out;
  }
  uint16_t next_seq() const { return divide_.next_seq(); }

 private:
  bool h265_;
  ovx_test::SimulatedClock clock_;
  NetATEEnv env_;
  OVXVideoNATEErrCorrect fec_;
  Bytes block_;
  NetATEPacketPool control_;
  NetATEPacketPool* pool_ = nullptr;
  OVXVideoNetATEDivide divide_;
};

TEST(FrameInformation, SplitsUnitsAndReadsTheirHeaders) {
  // The zero byte before the third start code belongs to that start code, not to the second unit.
  const Bytes frame = {0, 0,    0, 1, 0x67, 1, 2, 3, 4, 5,    6, 7, 8, 9, 0, 0,
                       1, 0x68, 1, 2, 3,    0, 0, 0, 1, 0x65, 9, 9, 9, 9, 9};
  H264Information h264;
  ASSERT_TRUE(h264.AnalyseFrame(frame));
  const NalTable& t = h264.table();
  ASSERT_EQ(t.count, 3);
  const uint32_t lengths[] = {10, 4, 6};
  const uint8_t types[] = {7, 8, 5};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.length[i], lengths[i]) << i;
    EXPECT_EQ(t.type[i], types[i]) << i;
    EXPECT_EQ(t.importance[i], 0x60) << i;
  }
  EXPECT_EQ(t.unit[2], frame.data() + 25);
  // A slice keeps its own NRI bits; an H.265 unit's type sits in bits 1 to 6 and only parameter sets matter.
  ASSERT_TRUE(h264.AnalyseFrame(Frame({{0x21, 1}, {0x01, 2}})));
  EXPECT_EQ(h264.table().importance[0], 0x20);
  EXPECT_EQ(h264.table().importance[1], 0x00);
  H265Information h265;
  ASSERT_TRUE(h265.AnalyseFrame(Frame({{0x42, 0x01, 7}, {0x26, 0x01, 7}})));
  EXPECT_EQ(h265.table().type[0], 33);
  EXPECT_EQ(h265.table().importance[0], 0x60);
  EXPECT_EQ(h265.table().type[1], 19);
  EXPECT_EQ(h265.table().importance[1], 0);
}

TEST(FrameInformation, RefusesFramesItCannotSplit) {
  struct Case {
    const char* what;
    Bytes frame;
    bool h264, h265;
  } cases[] = {
      {"shorter than 4 bytes", {0, 0, 1}, false, false},
      {"no start code", {1, 2, 3, 4, 5, 6}, false, false},
      {"unit type 0: no H.264 unit, an H.265 one", Frame({{0x00, 0x01, 5}}), false, true},
      {"an H.265 unit of one byte", Frame({{0x26}}), true, false},
  };
  for (const Case& c : cases) {
    H264Information h264;
    H265Information h265;
    EXPECT_EQ(h264.AnalyseFrame(c.frame), c.h264) << c.what;
    EXPECT_EQ(h265.AnalyseFrame(c.frame), c.h265) << c.what;
    if (!c.h264) {
      EXPECT_EQ(h264.table().count, 0) << c.what;
    }
  }
  std::vector<Bytes> units(kMaxFrameNalUnits + 1, Bytes{0x41, 7});
  H264Information many;
  EXPECT_FALSE(many.AnalyseFrame(Frame(units)));
  units.pop_back();
  EXPECT_TRUE(many.AnalyseFrame(Frame(units)));
  EXPECT_EQ(many.table().count, kMaxFrameNalUnits);
}

TEST(H264Packetiser, FragmentsUnitsLargerThanThePacket) {
  // 3000 bytes at 1200 a packet: three fragments of 1001, 1001 and the 997 left of the payload.
  Packetiser p(false, 1200, 1);
  int32_t result = 0;
  const auto packets = p.Send(Frame({Unit({0x65}, 3000)}), true, &result);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(packets.size(), 3u);
  const uint8_t fu_headers[] = {0x85, 0x05, 0x45};
  const size_t sizes[] = {1001, 1001, 997};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[i].payload[0], 0x7C) << i;  // the IDR's NRI and type 28
    EXPECT_EQ(packets[i].payload[1], fu_headers[i]) << i;
    EXPECT_EQ(packets[i].payload.size(), 2 + sizes[i]) << i;
    EXPECT_EQ(packets[i].marker, i == 2) << i;
  }
  EXPECT_EQ(packets[1].payload[2], Unit({0x65}, 3000)[1002]);
}

TEST(H264Packetiser, ParameterSetsTravelAloneAndSeiNever) {
  const Bytes sps = {0x67, 0x42, 0x00, 0x1E, 0xAB}, pps = {0x68, 0xCE, 0x38, 0x80};
  const Bytes key = Frame({{0x09, 0xF0}, sps, pps, {0x06, 5, 1, 0x80}, Unit({0x65}, 300)});
  const Bytes delta = Frame({pps, Unit({0x41}, 300)});
  struct Case {
    uint32_t mode;
    bool key;
    std::vector<uint8_t> first_bytes;  // of each packet's payload
  } cases[] = {
      {0, true, {0x67, 0x68, 0x65}},
      {1, true, {0x67, 0x68, 0x65}},
      {2, true, {0x67, 0x68, 0x78}},  // the slice goes as an aggregate of one unit, with the IDR's NRI
      {1, false, {0x41}},             // a delta frame's PPS is dropped
      {2, false, {0x58}},
  };
  for (const Case& c : cases) {
    Packetiser p(false, 1200, c.mode);
    int32_t result = 0;
    const auto packets = p.Send(c.key ? key : delta, c.key, &result);
    ASSERT_EQ(result, 0) << c.mode;
    ASSERT_EQ(packets.size(), c.first_bytes.size()) << c.mode << " " << c.key;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].payload[0], c.first_bytes[i]) << c.mode << " " << c.key << " " << i;
      EXPECT_EQ(packets[i].marker, i + 1 == packets.size());
    }
    if (c.key) {
      EXPECT_EQ(packets[0].payload, sps);
    }
    if (c.mode == 2) {
      EXPECT_EQ(packets.back().payload.size(), 1 + 2 + 300u);  // STAP-A header, size, unit
    }
  }
}

TEST(H264Packetiser, SingleNalUnitModeRefusesUnitsThatFitNoPacket) {
  Packetiser p(false, 1500, 0);
  int32_t result = 0;
  EXPECT_EQ(p.Send(Frame({Unit({0x65}, 1372)}), true, &result).size(), 1u);
  EXPECT_EQ(result, 0);
  const uint16_t seq = p.next_seq();
  EXPECT_TRUE(p.Send(Frame({Unit({0x41}, 100), Unit({0x41}, 1373)}), false, &result).empty());
  EXPECT_EQ(result, -3);
  EXPECT_EQ(p.next_seq(), seq);  // the refused frame took back what it had queued
  // The H.265 path has no such limit: a unit goes whole while it fits the packet buffer.
  Packetiser h265(true, 1500, 0);
  const auto packets = h265.Send(Frame({Unit({0x02, 0x01}, 1400)}), false, &result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].payload, Unit({0x02, 0x01}, 1400));
}

TEST(H265Packetiser, FragmentsKeepTheLayerAndTemporalBits) {
  // A key frame: three parameter sets, then a 2000-byte IDR at 1250 payload bytes a packet, in two fragments.
  Packetiser p(true, 1400, 1);
  int32_t result = 0;
  const Bytes vps = {0x40, 0x01, 0x0C}, sps = {0x42, 0x01, 0x01}, pps = {0x44, 0x01, 0xC1};
  const auto packets = p.Send(Frame({vps, sps, pps, Unit({0x26, 0x01}, 2000)}), true, &result);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(packets[0].payload, vps);
  EXPECT_EQ(packets[2].payload, pps);
  EXPECT_EQ(packets[3].payload.size(), 3 + 1001u);
  EXPECT_EQ(packets[4].payload.size(), 3 + 997u);
  EXPECT_EQ(Bytes(packets[3].payload.begin(), packets[3].payload.begin() + 3), (Bytes{0x62, 0x01, 0x93}));
  EXPECT_EQ(Bytes(packets[4].payload.begin(), packets[4].payload.begin() + 3), (Bytes{0x62, 0x01, 0x53}));
  EXPECT_FALSE(packets[3].marker);
  EXPECT_TRUE(packets[4].marker);
}

TEST(H265Packetiser, AggregatesOnlyTwoUnitsOrMore) {
  // With SEC5's plan of one packet, a 30-byte slice leaves room for the 2-byte end of sequence behind it.
  FrameProtection plan;
  plan.red_rate = 10;
  plan.source_hint = 1;
  const Bytes slice = Unit({0x02, 0x01}, 30), end_of_sequence = {0x48, 0x01};
  struct Case {
    uint32_t mode;
    std::vector<Bytes> units;
    std::vector<size_t> sizes;  // of each packet's payload
  } cases[] = {
      {2, {slice, end_of_sequence}, {2 + 2 + 30 + 2 + 2}},
      {2, {slice}, {30}},
      {1, {slice, end_of_sequence}, {30, 2}},
  };
  for (const Case& c : cases) {
    Packetiser p(true, 1400, c.mode, static_cast<uint32_t>(Protection::kSec5));
    int32_t result = 0;
    const auto packets = p.Send(Frame(c.units), false, &result, plan);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(packets.size(), c.sizes.size()) << c.mode << " " << c.units.size();
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].payload.size(), c.sizes[i]);
    EXPECT_TRUE(packets.back().marker);
    if (c.sizes.size() == 1 && c.units.size() == 2) {
      Bytes expected = {0x60, 0x01, 0x00, 30};
      expected.insert(expected.end(), slice.begin(), slice.end());
      expected.insert(expected.end(), {0x00, 0x02, 0x48, 0x01});
      EXPECT_EQ(packets[0].payload, expected);
    }
  }
}

// A unit the protection plan splits further than its length allows still leaves as packets a peer takes: a
// fragmentation unit never carries both the start and the end bit (a payload that fits one fragment is
// followed by an empty last one), and the unit arrives whole.
TEST(Packetiser, ATinyUnitSplitForProtectionIsNeverOneStartAndEndFragment) {
  FrameProtection plan;
  plan.red_rate = 10;  // at least six packets a frame
  for (const bool h265 : {false, true}) {
    for (const uint32_t mode : {1u, 2u}) {
      for (uint32_t length = 2; length <= 12; ++length) {
        SCOPED_TRACE(testing::Message() << (h265 ? "H.265" : "H.264") << " mode " << mode << " length " << length);
        const Bytes slice = h265 ? Unit({0x02, 0x01}, length) : Unit({0x41}, length);
        Packetiser p(h265, 1200, mode);
        int32_t result = 0;
        const auto packets = p.Send(Frame({slice}), false, &result, plan);
        ASSERT_EQ(result, 0);
        ASSERT_FALSE(packets.empty());
        const size_t header = h265 ? 2 : 1;
        Bytes rebuilt;
        for (const auto& packet : packets) {
          if (packet.fec) continue;
          const bool fragment = h265 ? ((packet.payload[0] >> 1) & 0x3F) == 49 : (packet.payload[0] & 0x1F) == 28;
          if (!fragment) {
            rebuilt.insert(rebuilt.end(), packet.payload.begin(), packet.payload.end());
            continue;
          }
          const uint8_t fu = packet.payload[header];
          EXPECT_NE(fu & 0xC0, 0xC0) << "a fragmentation unit with both the start and the end bit";
          if (fu & 0x80) {
            rebuilt.insert(rebuilt.end(), slice.begin(), slice.begin() + static_cast<std::ptrdiff_t>(header));
          }
          rebuilt.insert(rebuilt.end(), packet.payload.begin() + static_cast<std::ptrdiff_t>(header) + 1,
                         packet.payload.end());
        }
        EXPECT_EQ(rebuilt, slice);
      }
    }
  }
}

}  // namespace
}  // namespace ovx_v_netate
