#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "bitstream/emulation_prevention.h"
#include "h264_common/sequence_parameter_set.h"
#include "krtp/fec/matrix_codec.h"
#include "krtp/frame/frame_build.h"
#include "krtp/frame/frame_divide.h"
#include "krtp/frame/frame_ref.h"
#include "krtp/frame/stream_parse.h"
#include "krtp/rtp/buffer_pool.h"
#include "krtp/rtp/rtp_receiver.h"
#include "krtp/rtp/rtp_sender.h"
#include "support/allocator_bytes.h"

// Makes the calling thread's allocations through operator new fail while set (global_new_count.cc).
void RefuseThreadNews(bool refuse);

namespace krtp {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Unit(std::initializer_list<uint8_t> header, size_t body, std::mt19937& rng) {
  Bytes unit(header);
  for (size_t i = 0; i < body; ++i) unit.push_back(static_cast<uint8_t>(1 + rng() % 255));  // no start codes
  return unit;
}

Bytes AnnexB(const std::vector<Bytes>& units, bool longCodes = true) {
  Bytes out;
  for (const Bytes& u : units) {
    if (longCodes) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

std::vector<Bytes> Units(const uint8_t* data, uint32_t length) {
  std::vector<NalInfo> nals;
  FindNal(data, length, nals);
  std::vector<Bytes> units;
  units.reserve(nals.size());
  for (const NalInfo& n : nals) units.emplace_back(n.data, n.data + n.length);
  return units;
}

// Packetises, writes and parses the packets, and rebuilds the frame on the other side.
class Loop : public PacketDeliverCallback {
  BufferPool pool_;  // first, so that it outlives every packet held below

 public:
  Loop(int32_t e2ee, int32_t codec) : sender_(LogContext{}), receiver_(LogContext{}) {
    divide_ = FrameDivide::Create(e2ee, codec);
    divide_->RegisterDeliverCallback(this);
    build_ = FrameBuild::Create(e2ee, codec);
    KrtpRtpParams params;
    params.enableBweExt = 1;
    params.bweExtId = 1;
    sender_.SetRtpParams(params);
    receiver_.SetRtpParams(params);
  }

  int32_t DeliverRawPacket(const RawPacket& raw) override {
    raws_.push_back(raw);
    // The pieces point into the packetiser's stack only while this call lasts.
    std::vector<Bytes> pieces;
    for (const PayloadPiece& piece : raw.pieces) pieces.emplace_back(piece.data, piece.data + piece.length);
    pieces_.push_back(std::move(pieces));
    PacketRef packet = pool_.Acquire(0);
    EXPECT_EQ(sender_.BuildMediaPacket(raw, *packet), 0);
    Bytes wire(packet->data, packet->data + packet->length);
    PacketRef parsed = pool_.Acquire(0);
    EXPECT_EQ(receiver_.InputPacket(wire.data(), static_cast<uint32_t>(wire.size()), *parsed), 0);
    PacketParseInfo info;
    info.layerId = parsed->layerId;
    EXPECT_EQ(build_->ParsePacket(parsed->payload, parsed->payloadLength, info), 0);
    parsed->nalType = info.nalType;
    parsed->firstPacket = info.firstPacket;
    parsed->firstMb = info.firstMb;
    parsed->isKey = info.isKey;
    packets_.push_back(std::move(parsed));
    return 0;
  }
  int32_t DeliverMediaPacket(BufferWrapper*) override { return 0; }
  int32_t DeliverArqPacket(BufferWrapper*) override { return 0; }

  // Sends the frame with every unit's payload limit at `maxPayload`.
  void Send(KrtpFrameInfo& frame, uint32_t maxPayload) {
    raws_.clear();
    pieces_.clear();
    packets_.clear();
    std::vector<NalInfo> nals;
    ASSERT_EQ(divide_->GetNalInfo(frame, nals), 0);
    FecInfo plan;
    std::fill(std::begin(plan.maxPayload), std::end(plan.maxPayload), maxPayload);
    ASSERT_EQ(divide_->Divide(frame, nals, plan), 0);
  }
  Bytes Build() {
    KrtpFrameInfo out;
    std::vector<uint8_t> storage;
    EXPECT_EQ(build_->BuildFrame(packets_, out, true, &storage), 0);
    return Bytes(out.data, out.data + out.length);
  }

  std::vector<RawPacket> raws_;  // the pieces of these are gone: read pieces_
  std::vector<std::vector<Bytes>> pieces_;
  PacketList packets_;
  std::unique_ptr<FrameDivide> divide_;
  std::unique_ptr<FrameBuild> build_;

 private:
  RtpSender sender_;
  RtpReceiver receiver_;
};

TEST(FindNalTest, StartCodes) {
  struct Case {
    const char* what;
    Bytes frame;
    int32_t result;
    std::vector<uint32_t> lengths;
  } cases[] = {
      {"too short", {0, 0, 1}, -1, {}},
      {"no start code", {1, 2, 3, 4, 5, 6}, -2, {}},
      {"three and four byte codes", {0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 4, 5}, 0, {3, 2, 3}},
      {"a one-byte unit is dropped", {0, 0, 1, 0x09, 0, 0, 1, 0x65, 1, 2}, 0, {3}},
      {"two extra zeros leave one", {0, 0, 1, 0x67, 1, 0, 0, 0, 0, 1, 0x65, 2}, 0, {3, 2}},
  };
  for (const Case& c : cases) {
    std::vector<NalInfo> nals;
    EXPECT_EQ(FindNal(c.frame.data(), static_cast<uint32_t>(c.frame.size()), nals), c.result) << c.what;
    std::vector<uint32_t> lengths;
    lengths.reserve(nals.size());
    for (const NalInfo& n : nals) lengths.push_back(n.length);
    EXPECT_EQ(lengths, c.lengths) << c.what;
  }
}

TEST(FrameTest, H264KeyFrameRoundTripsAtEveryCut) {
  std::mt19937 rng(1);
  const Bytes aud = Unit({0x09, 0xF0}, 0, rng);
  const Bytes sps = Unit({0x67}, 12, rng);
  const Bytes pps = Unit({0x68}, 4, rng);
  const Bytes sei = Unit({0x06}, 9, rng);
  Bytes idr = Unit({0x65, 0x88}, 3000, rng);  // first_mb_in_slice 0
  Bytes frameBytes = AnnexB({aud, sps, pps, sei, idr});
  for (uint32_t m : {255u, 1000u, 1349u, 1350u}) {
    Loop loop(0, kKrtpCodecH264);
    KrtpFrameInfo frame;
    frame.data = frameBytes.data();
    frame.length = static_cast<uint32_t>(frameBytes.size());
    frame.timestamp = 9000;
    loop.Send(frame, m);
    EXPECT_EQ(frame.frameType, kKrtpFrameKey);
    EXPECT_EQ(frame.nri, 3);
    const Bytes out = loop.Build();
    EXPECT_EQ(Units(out.data(), static_cast<uint32_t>(out.size())), (std::vector<Bytes>{sps, pps, idr})) << m;
    ASSERT_FALSE(loop.raws_.empty());
    EXPECT_EQ(loop.raws_.front().firstPacket, 1u);
    EXPECT_EQ(loop.raws_.back().marker, 1u);
    EXPECT_EQ(FrameBuild::CheckFrameStructure(loop.packets_, false), kFrameComplete) << m;
  }
}

// An SPS NAL unit of the given coded size in macroblocks, as the encoder writes it for a padded size.
Bytes SpsUnit(uint32_t widthMbs, uint32_t heightMbs, bool cropped = false) {
  ovx_h264::H264Sps s;
  s.profile_idc = 66;
  s.level_idc = 40;
  s.log2_max_frame_num_minus4 = 4;
  s.poc_type = 2;
  s.max_num_ref_frames = 1;
  s.width_mbs = widthMbs;
  s.height_mbs = heightMbs;
  s.direct_8x8_inference = true;
  s.cropping = cropped;
  s.crop_bottom = cropped ? 4 : 0;
  Bytes nal{0x67};
  ovx_bitstream::InsertEmulationPrevention(ovx_h264::WriteH264SPS(s), nal);
  return nal;
}

// The size a decoder shows for the SPS: the coded size less its cropping (two samples a unit in 4:2:0).
std::pair<uint32_t, uint32_t> DisplaySize(const Bytes& sps) {
  Bytes rbsp;
  ovx_bitstream::RemoveEmulationPrevention(std::span<const uint8_t>(sps).subspan(1), rbsp);
  const auto s = ovx_h264::ParseH264Sps(rbsp);
  if (!s) return {0, 0};
  return {s->width_mbs * 16 - 2 * (s->crop_left + s->crop_right),
          s->height_mbs * 16 - 2 * (s->crop_top + s->crop_bottom)};
}

// With the encoder's 16-row padding on, a padded size goes out cropped back to the size sent; with it off the
// encoder does not pad, so every SPS goes out as it is and a picture of 640x368 keeps all its rows.
TEST(FrameTest, H264PaddedSizesArriveAtTheSizeSent) {
  std::mt19937 rng(7);
  const Bytes pps = Unit({0x68}, 4, rng);
  const Bytes idr = Unit({0x65, 0x88}, 2500, rng);
  struct Case {
    uint32_t widthMbs, heightMbs;
    bool cropped;
    uint32_t width, height;  // what the receiver must show while cropping is on
    bool asItIs;             // the SPS travels unchanged while cropping is on
  } cases[] = {
      {40, 23, false, 640, 360, false},     // the SVC codec type's 640x368
      {120, 68, false, 1920, 1080, false},  // 1920x1088
      {68, 120, false, 1080, 1920, false},  // portrait
      {30, 23, false, 480, 360, false},     // 480x368
      {20, 12, false, 320, 180, false},     // 320x192
      {80, 45, false, 1280, 720, true},     // whole macroblocks
      {40, 23, true, 640, 360, true},       // cropped by the encoder already
      {42, 23, false, 672, 368, true},      // no size the engine pads to
  };
  for (const bool crop : {true, false}) {
    for (const Case& c : cases) {
      const Bytes sps = SpsUnit(c.widthMbs, c.heightMbs, c.cropped);
      Bytes frameBytes = AnnexB({sps, pps, idr});
      Loop loop(0, kKrtpCodecH264);
      if (!crop) loop.divide_->SetCropPaddedSize(false);
      KrtpFrameInfo frame;
      frame.data = frameBytes.data();
      frame.length = static_cast<uint32_t>(frameBytes.size());
      frame.timestamp = 3000;
      loop.Send(frame, 1000);
      const Bytes out = loop.Build();
      const std::vector<Bytes> units = Units(out.data(), static_cast<uint32_t>(out.size()));
      const auto where = testing::Message() << c.widthMbs << "x" << c.heightMbs << " crop " << crop;
      ASSERT_EQ(units.size(), 3u) << where;
      const auto shown = crop ? std::make_pair(c.width, c.height) : DisplaySize(sps);
      EXPECT_EQ(DisplaySize(units[0]), shown) << where;
      EXPECT_EQ(units[0] == sps, c.asItIs || !crop) << where;
      EXPECT_EQ(units[1], pps);
      EXPECT_EQ(units[2], idr);
      EXPECT_EQ(FrameBuild::CheckFrameStructure(loop.packets_, false), kFrameComplete);
    }
  }
}

TEST(FrameTest, H264FragmentHeaders) {
  std::mt19937 rng(2);
  const Bytes idr = Unit({0x65}, 100, rng);  // NRI 3 and type 5
  Bytes frameBytes = AnnexB({idr});
  Loop loop(0, kKrtpCodecH264);
  KrtpFrameInfo frame;
  frame.data = frameBytes.data();
  frame.length = static_cast<uint32_t>(frameBytes.size());
  loop.Send(frame, 50);
  ASSERT_EQ(loop.raws_.size(), 2u);
  EXPECT_EQ(loop.pieces_[0][0], (Bytes{0x7C, 0x85}));
  // M + 1 bytes: the body would fit one fragment with both start and end, which is no packet; the unit goes whole.
  Loop one(0, kKrtpCodecH264);
  one.Send(frame, 100);
  ASSERT_EQ(one.raws_.size(), 1u);
  ASSERT_EQ(one.pieces_[0].size(), 1u);
  EXPECT_EQ(one.pieces_[0][0], idr);
  Loop two(0, kKrtpCodecH264);
  two.Send(frame, 99);
  ASSERT_EQ(two.raws_.size(), 2u);
  EXPECT_EQ(two.pieces_[1][0], (Bytes{0x7C, 0x45}));
  EXPECT_EQ(two.pieces_[1][1].size(), 1u);
  // H.265 alike, behind its two header bytes.
  const Bytes slice = Unit({0x26, 0x01}, 100, rng);
  Bytes sliceBytes = AnnexB({slice});
  KrtpFrameInfo sliceFrame;
  sliceFrame.data = sliceBytes.data();
  sliceFrame.length = static_cast<uint32_t>(sliceBytes.size());
  Loop whole(0, kKrtpCodecH265);
  whole.Send(sliceFrame, 100);
  ASSERT_EQ(whole.raws_.size(), 1u);
  EXPECT_EQ(whole.pieces_[0].back(), slice);
  Loop cut(0, kKrtpCodecH265);
  cut.Send(sliceFrame, 99);
  ASSERT_EQ(cut.raws_.size(), 2u);
  EXPECT_EQ(cut.pieces_[0][0], (Bytes{0x62, 0x01, 0x93}));
  EXPECT_EQ(cut.pieces_[1][0], (Bytes{0x62, 0x01, 0x53}));
}

TEST(FrameTest, H265FramesRoundTrip) {
  std::mt19937 rng(3);
  const Bytes vps = Unit({0x40, 0x01}, 20, rng);
  const Bytes sps = Unit({0x42, 0x01}, 30, rng);
  const Bytes pps = Unit({0x44, 0x01}, 6, rng);
  const Bytes idr = Unit({0x26, 0x01, 0xAF}, 2500, rng);    // IDR_W_RADL, first slice
  const Bytes idrNlp = Unit({0x28, 0x01, 0xAF}, 900, rng);  // IDR_N_LP
  const Bytes trailN = Unit({0x00, 0x02, 0xAF}, 700, rng);  // TRAIL_N of temporal id 1
  struct Case {
    const char* what;
    std::vector<Bytes> units;
    int32_t frameType;
    uint8_t layer;
  } cases[] = {
      {"key frame", {vps, sps, pps, idr}, kKrtpFrameKey, 3},
      {"IDR without leading pictures", {vps, sps, pps, idrNlp}, kKrtpFrameKey, 3},
      {"non-reference slice of a temporal layer", {trailN}, kKrtpFrameRef, 1},
  };
  for (const Case& c : cases) {
    for (uint32_t m : {400u, 1350u}) {
      Bytes frameBytes = AnnexB(c.units);
      Loop loop(0, kKrtpCodecH265);
      KrtpFrameInfo frame;
      frame.data = frameBytes.data();
      frame.length = static_cast<uint32_t>(frameBytes.size());
      loop.Send(frame, m);
      EXPECT_EQ(frame.frameType, c.frameType) << c.what;
      EXPECT_EQ(frame.nri, c.layer) << c.what;
      const Bytes out = loop.Build();
      EXPECT_EQ(Units(out.data(), static_cast<uint32_t>(out.size())), c.units) << c.what << " " << m;
      EXPECT_EQ(FrameBuild::CheckFrameStructure(loop.packets_, false), kFrameComplete) << c.what << " " << m;
    }
  }
}

TEST(FrameTest, EncryptedFramesJoinWithoutStartCodes) {
  std::mt19937 rng(4);
  Bytes secret(3000);
  for (auto& b : secret) b = static_cast<uint8_t>(rng());
  for (int32_t type : {kKrtpFrameKey, kKrtpFrameRef}) {
    Loop loop(1, kKrtpCodecH264);
    KrtpFrameInfo frame;
    frame.data = secret.data();
    frame.length = static_cast<uint32_t>(secret.size());
    frame.frameType = type;
    frame.nri = type == kKrtpFrameKey ? 3 : 1;
    loop.Send(frame, 1000);
    ASSERT_EQ(loop.raws_.size(), 3u);
    EXPECT_EQ(loop.pieces_[0][0][0] & 0x3F, type == kKrtpFrameKey ? 16 : 17);
    EXPECT_EQ(loop.Build(), secret);
    EXPECT_EQ(loop.packets_[0]->isKey, type == kKrtpFrameKey ? 1 : 0);
  }
  // An FEC packet's type 18 is read as an SEI and rewritten as 6.
  FrameBuildE2EE build;
  uint8_t header[] = {0xD2, 1, 2};
  PacketParseInfo info;
  ASSERT_EQ(build.ParsePacket(header, 3, info), 0);
  EXPECT_EQ(info.nalType, kNalSei);
  EXPECT_EQ(header[0], 0xC6);
}

// Packets for the structure check: sequence number, first-packet, first-slice and marker flags.
PacketList Packets(BufferPool& pool, std::initializer_list<std::array<uint32_t, 4>> list) {
  PacketList packets;
  for (const auto& p : list) {
    PacketRef ref = pool.Acquire(0);
    ref->sequenceNumber = static_cast<uint16_t>(p[0]);
    ref->firstPacket = p[1];
    ref->firstMb = p[2];
    ref->marker = p[3];
    packets.push_back(std::move(ref));
  }
  return packets;
}

TEST(FrameTest, StructureChecks) {
  BufferPool pool;
  EXPECT_EQ(FrameBuild::CheckFrameStructure(Packets(pool, {{10, 1, 1, 0}, {11, 0, 0, 0}, {13, 0, 0, 1}}), false),
            kFrameGap);
  EXPECT_EQ(FrameBuild::CheckFrameStructure(Packets(pool, {{10, 1, 1, 0}, {11, 0, 0, 0}, {12, 0, 0, 0}}), false),
            kFrameNoMarker);
  EXPECT_EQ(FrameBuild::CheckFrameStructure(Packets(pool, {{10, 1, 1, 0}, {11, 0, 0, 0}, {12, 0, 0, 0}}), true),
            kFrameComplete);
  // A key frame whose parameter-set packet was lost has no first packet.
  EXPECT_EQ(FrameBuild::CheckFrameStructure(Packets(pool, {{11, 0, 1, 0}, {12, 0, 0, 1}}), false), kFrameNoStart);
  EXPECT_EQ(FrameBuild::CheckFrameStructure(Packets(pool, {{65535, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 1}}), false),
            kFrameComplete);
  EXPECT_EQ(FrameBuild::CheckFrameStructure(PacketList{}, false), kFrameNoStart);
}

TEST(FrameTest, AggregationAndRewrites) {
  BufferPool pool;
  auto packet = [&](const Bytes& payload, uint32_t nalType) {
    PacketRef p = pool.Acquire(0);
    std::copy(payload.begin(), payload.end(), p->data);
    p->payload = p->data;
    p->payloadLength = static_cast<uint32_t>(payload.size());
    p->length = p->payloadLength;
    p->nalType = nalType;
    return p;
  };
  FrameBuildH264 h264;
  {
    Bytes stap{24, 0, 10, 0x67, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 4, 0x68, 1, 2, 3};
    PacketList list;
    list.push_back(packet(stap, kNalSps));
    KrtpFrameInfo out;
    std::vector<uint8_t> storage;
    ASSERT_EQ(h264.BuildFrame(list, out, true, &storage), 0);
    EXPECT_EQ(Bytes(out.data, out.data + out.length),
              (Bytes{0, 0, 0, 1, 0x67, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 1, 0x68, 1, 2, 3}));
    // A unit that claims more than the payload holds breaks the frame instead of reading past it.
    Bytes bad{24, 0, 10, 0x67, 1, 2, 0, 4, 0x68, 1, 2, 3};
    PacketList badList;
    badList.push_back(packet(bad, kNalSps));
    KrtpFrameInfo out2;
    std::vector<uint8_t> storage2;
    EXPECT_NE(h264.BuildFrame(badList, out2, true, &storage2), 0);
    // Without memory for the frame's bytes the build fails with its own result, not an exception for the
    // receiving thread to catch; the next one builds.
    KrtpFrameInfo out3;
    std::vector<uint8_t> storage3;
    RefuseThreadNews(true);
    const int32_t refused = h264.BuildFrame(list, out3, true, &storage3);
    RefuseThreadNews(false);
    EXPECT_EQ(refused, kBuildNoMemory);
    EXPECT_EQ(out3.length, 0u);
    ASSERT_EQ(h264.BuildFrame(list, out3, true, &storage3), 0);
    EXPECT_EQ(Bytes(out3.data, out3.data + out3.length), Bytes(out.data, out.data + out.length));
  }
  {
    // A key frame in one STAP-A leaves only its parameter sets in the cache that goes in front of a later
    // IDR frame without them.
    FrameBuildH264 build;
    const Bytes sps{0x67, 0x42, 0xC0, 0x1E}, pps{0x68, 0xCE, 0x38}, idr{0x65, 0x88, 0x84, 0x21};
    const Bytes next{0x65, 0x88, 0x91, 0x07};
    Bytes stap{24};
    for (const Bytes* u : {&sps, &pps, &idr}) {
      stap.insert(stap.end(), {0, static_cast<uint8_t>(u->size())});
      stap.insert(stap.end(), u->begin(), u->end());
    }
    for (const Bytes& payload : {stap, next}) {
      PacketList list;
      list.push_back(packet(payload, payload == stap ? kNalSps : kNalIdr));
      list.back()->marker = 1;
      KrtpFrameInfo out;
      std::vector<uint8_t> storage;
      ASSERT_EQ(build.BuildFrame(list, out, true, &storage), 0);
      const std::vector<Bytes> units = Units(out.data, out.length);
      EXPECT_EQ(units, (std::vector<Bytes>{sps, pps, payload == stap ? idr : next}));
    }
  }
  {
    FrameBuildH265 h265;
    PacketList list;
    list.push_back(packet(Bytes{0x41, 0xF9, 7, 8}, kNalVps));
    KrtpFrameInfo out;
    std::vector<uint8_t> storage;
    ASSERT_EQ(h265.BuildFrame(list, out, true, &storage), 0);
    EXPECT_EQ(Bytes(out.data, out.data + out.length), (Bytes{0, 0, 0, 1, 0x40, 0x01, 7, 8}));
  }
  {
    // Only FEC packets: nothing is built.
    PacketList list;
    PacketRef fec = packet(Bytes{0x06, 172, 3, 1, 2, 3}, kNalSei);
    fec->isFec = 1;
    list.push_back(std::move(fec));
    KrtpFrameInfo out;
    std::vector<uint8_t> storage;
    EXPECT_EQ(h264.BuildFrame(list, out, true, &storage),
              kBuildNothing);  // the cached parameter sets alone are no frame
  }
  {
    // A slice packet of four bytes still says whether it starts the picture.
    EXPECT_TRUE(h264.IsFirstMb(Bytes{0x41, 0x9A}.data(), 2));
    EXPECT_FALSE(h264.IsFirstMb(Bytes{0x41, 0x42}.data(), 2));  // first_mb_in_slice 1
  }
}

TEST(FrameTest, H264IdrAfterParameterSetFrameGetsThemInFront) {
  std::mt19937 rng(5);
  const Bytes sps = Unit({0x67}, 12, rng);
  const Bytes pps = Unit({0x68}, 4, rng);
  const Bytes idr = Unit({0x65, 0x88}, 500, rng);
  Loop loop(0, kKrtpCodecH264);
  Bytes parameterSets = AnnexB({sps, pps});
  KrtpFrameInfo frame;
  frame.data = parameterSets.data();
  frame.length = static_cast<uint32_t>(parameterSets.size());
  loop.Send(frame, 1350);
  loop.Build();
  Bytes idrOnly = AnnexB({idr});
  frame.data = idrOnly.data();
  frame.length = static_cast<uint32_t>(idrOnly.size());
  loop.Send(frame, 1350);
  const Bytes out = loop.Build();
  EXPECT_EQ(Units(out.data(), static_cast<uint32_t>(out.size())), (std::vector<Bytes>{sps, pps, idr}));
}

// The first-slice test reads headers from the network: cut short, all zeros or escaped, a header gives its
// element or fails, and never has a byte read past its end (each case sits in a buffer of its own size).
TEST(FrameTest, FirstSliceParseStaysInsideTheHeader) {
  struct Case {
    int32_t codec;
    Bytes header;
    int32_t result;
    uint32_t value;
  };
  const Bytes zeros(40, 0);
  const std::vector<Case> cases = {
      {kKrtpCodecH264, {0x80}, 0, 0},
      {kKrtpCodecH264, {0x40}, 0, 1},
      {kKrtpCodecH264, {}, -1, 0},
      {kKrtpCodecH264, {0x00}, -1, 0},                    // a code cut short
      {kKrtpCodecH264, zeros, -1, 0},                     // no codeword at all, longer than the bytes read
      {kKrtpCodecH264, {0, 0, 3, 0x80, 0, 0}, 0, 65535},  // read after the escape is removed
      {kKrtpCodecH264, {0, 0, 3}, -1, 0},
      {kKrtpCodecH265, {0x80}, 0, 1},
      {kKrtpCodecH265, {0x7F, 0xFF}, 0, 0},
      {kKrtpCodecH265, {}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "codec " << c.codec << ", " << c.header.size() << " bytes");
    const std::unique_ptr<StreamParse> parse = StreamParse::Create(c.codec);
    ASSERT_NE(parse, nullptr);
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(c.header.size(), 1)]);
    std::copy(c.header.begin(), c.header.end(), exact.get());
    uint32_t value = 12345;
    EXPECT_EQ(
        parse->ParseFirstMb(c.header.empty() ? nullptr : exact.get(), static_cast<uint32_t>(c.header.size()), &value),
        c.result);
    if (c.result == 0) {
      EXPECT_EQ(value, c.value);
    }
  }
  EXPECT_EQ(StreamParse::Create(0), nullptr);

  // Whole payloads whose slice header is cut off or whose aggregated unit claims more than the packet holds
  // are not first slices.
  FrameBuildH264 h264;
  FrameBuildH265 h265;
  const std::vector<Bytes> h264Payloads = {{0x7C, 0x85}, {24, 0, 9, 0x65, 0x88}, {24, 0, 1}, {0x65}};
  for (const Bytes& payload : h264Payloads) {
    Bytes exact(payload);
    EXPECT_FALSE(h264.IsFirstMb(exact.data(), static_cast<uint32_t>(exact.size())));
  }
  const std::vector<Bytes> h265Payloads = {{0x62, 0x01, 0x93}, {0x60, 0x01, 0, 9, 0x26, 0x01, 0x80}, {0x26, 0x01}};
  for (const Bytes& payload : h265Payloads) {
    Bytes exact(payload);
    EXPECT_FALSE(h265.IsFirstMb(exact.data(), static_cast<uint32_t>(exact.size())));
  }
  EXPECT_TRUE(h265.IsFirstMb(Bytes{0x62, 0x01, 0x93, 0x80}.data(), 4));  // an IDR's FU start, first slice
}

// A stream's H.265 parser and its window code's groups are made and freed on whichever thread sets the stream up;
// they hold hundreds of kilobytes, which must not stay with that thread's arena.
TEST(StreamTables, ParsersAndWindowGroupsAreNotTheAllocators) {
  if (!ovx_test::AllocatorBytesInUse()) GTEST_SKIP() << "the allocator cannot tell what it holds here";
  const uint64_t before = *ovx_test::AllocatorBytesInUse();
  auto hevc = std::make_unique<HevcFrameRef>();
  auto window = std::make_unique<RersWindowCode>();
  EXPECT_LT(*ovx_test::AllocatorBytesInUse(), before + 64 * 1024);
  EXPECT_EQ(window->GroupsHeld(), 0u);
}

}  // namespace
}  // namespace krtp
