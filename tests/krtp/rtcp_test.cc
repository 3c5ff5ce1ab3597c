/*
 * Checks RTCP parsing, building and receiving at the byte level. The parser tests feed
 * hand-written datagrams to RTCPParserV2 and compare the items it steps through, including
 * cut-short and inconsistent input. The pair tests let one RtcpSender play the peer, build a
 * compound from what was requested of it, and pass the bytes to an RtcpReceiver whose
 * RtcpPacketInfo is then examined. All ends share one simulated clock, so round trips and the
 * limits on repeated requests depend only on how far a test advances it. State carries over
 * between the steps of a test, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "krtp/rtcp/rtcp_parser.h"
#include "krtp/rtcp/rtcp_receiver.h"
#include "krtp/rtcp/rtcp_sender.h"
#include "support/simulated_clock.h"

namespace krtp {
namespace {

using Bytes = std::vector<uint8_t>;

// Lists the item types in the order the parser yields them. An invalid datagram gives an empty
// list, just as a valid one without items does, so callers that care check IsValid themselves. The
// limit of 100 ends the walk even if the parser never reports the end.
std::vector<RtcpItemType> Walk(const Bytes& datagram) {
  RTCPParserV2 parser(datagram.data(), static_cast<uint32_t>(datagram.size()), 1);
  std::vector<RtcpItemType> items;
  if (!parser.IsValid()) return items;
  for (RtcpItemType t = parser.Begin(); t != kRtcpNotValid && items.size() < 100; t = parser.Iterate()) {
    items.push_back(t);
  }
  return items;
}

void Append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

Bytes Rr(uint8_t count) {
  Bytes b{static_cast<uint8_t>(0x80 | count), 201, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < count; ++i) {
    // Report blocks are 24 bytes, extension blocks 8; give room for the larger.
    b.insert(b.end(), 24, 0);
  }
  // The RTCP length counts 32-bit words less one: Rr(1) is 32 bytes and gets 7, Rr(2) is 56 bytes
  // and gets 13.
  b[3] = static_cast<uint8_t>(b.size() / 4 - 1);
  return b;
}

// One chunk for SSRC 1 with a three-letter CNAME; the zeros end the item list and fill the last
// word, giving 16 bytes and length 3.
const Bytes kSdes{0x81, 202, 0, 3, 0, 0, 0, 1, 1, 3, 'O', 'V', 'X', 0, 0, 0};

TEST(RtcpParserTest, ItemSequences) {
  struct Case {
    const char* what;
    Bytes datagram;
    std::vector<RtcpItemType> items;
  };
  Bytes rrSdes = Rr(1);
  rrSdes.insert(rrSdes.end(), kSdes.begin(), kSdes.end());
  Bytes rr2 = Rr(2);
  Bytes sdesFirst = kSdes;
  Append(sdesFirst, {0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2});  // PLI
  // The PLI appended here and to the next two datagrams shows that the walk goes on at the
  // following packet after something it does not take.
  Bytes unknownFormat{0x82, 205, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
  Append(unknownFormat, {0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2});
  Bytes xrOtherBlock{0x80, 207, 0, 3, 0, 0, 0, 1, 4, 0, 0, 1, 0, 0, 0, 0};
  Append(xrOtherBlock, {0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2});
  Bytes badCname{0x81, 202, 0, 3, 0, 0, 0, 1, 1, 3, 'O', '%', 'X', 0, 0, 0};
  Append(badCname, {0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2});
  // Two entries, (100, mask 5) and (120, mask 0): the parser gives one item per entry and leaves
  // the mask unexpanded.
  Bytes nack{0x81, 205, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 100, 0, 5, 0, 120, 0, 0};
  Bytes fir{0x84, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 7, 0, 0, 0};
  // This block has no RTCP version in its first byte and is recognised by its opening bytes 1,
  // 'A', 'R', 'Q'.
  Bytes mcu(84, 0);
  mcu[0] = 0x01, mcu[1] = 'A', mcu[2] = 'R', mcu[3] = 'Q';
  const Case cases[] = {
      {"RR with one block, then SDES", rrSdes, {kRtcpRr, kRtcpReportBlock, kRtcpSdes, kRtcpSdesChunk}},
      {"report count 2 is a report and an extension block", rr2, {kRtcpRr, kRtcpReportBlock, kRtcpExtensionBlock}},
      {"SDES first is accepted", sdesFirst, {kRtcpSdes, kRtcpSdesChunk, kRtcpPli}},
      {"unknown feedback format is skipped", unknownFormat, {kRtcpPli}},
      {"XR block of another type is left", xrOtherBlock, {kRtcpXr, kRtcpPli}},
      {"a CNAME with % drops the SDES", badCname, {kRtcpSdes, kRtcpPli}},
      {"NACK entries", nack, {kRtcpNack, kRtcpNackItem, kRtcpNackItem}},
      {"FIR entry", fir, {kRtcpFir, kRtcpFirItem}},
      {"the peer's NACK block", mcu, {kRtcpMcuNack}},
  };
  for (const Case& c : cases) EXPECT_EQ(Walk(c.datagram), c.items) << c.what;
}

// A fault in the first header makes the parser invalid. One further in leaves it valid and only
// shortens the walk: the RR that claims 31 blocks in 8 bytes still yields its own header item,
// hence 1.
TEST(RtcpParserTest, MalformedInput) {
  struct Case {
    const char* what;
    Bytes datagram;
    bool valid;
    size_t items;
  } cases[] = {
      {"empty", {}, false, 0},
      {"three bytes", {0x80, 201, 0}, false, 0},
      {"version 1", {0x40, 201, 0, 1, 0, 0, 0, 1}, false, 0},
      {"length past the end", {0x80, 201, 0, 9, 0, 0, 0, 1}, false, 0},
      {"padding longer than the packet", {0xA0, 201, 0, 1, 0, 0, 0, 9}, false, 0},
      {"RR too short for its header", {0x80, 201, 0, 0}, true, 0},
      {"report count beyond the packet", {0x9F, 201, 0, 1, 0, 0, 0, 1}, true, 1},
      {"SR too short", {0x80, 200, 0, 1, 0, 0, 0, 1}, true, 0},
      {"the peer's NACK block cut short", {0x01, 'A', 'R', 'Q', 0, 0, 0, 0}, true, 0},
      {"XR block longer than its packet", {0x80, 207, 0, 3, 0, 0, 0, 1, 1, 0, 0xFF, 0xFF, 0, 0, 0, 0}, true, 1},
      {"XR block too short for its range", {0x80, 207, 0, 3, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}, true, 1},
      {"SDES item running off the end", {0x81, 202, 0, 2, 0, 0, 0, 1, 1, 200, 'a', 'b'}, true, 1},
  };
  for (const Case& c : cases) {
    RTCPParserV2 parser(c.datagram.empty() ? nullptr : c.datagram.data(), static_cast<uint32_t>(c.datagram.size()), 1);
    EXPECT_EQ(parser.IsValid(), c.valid) << c.what;
    if (c.valid) {
      EXPECT_EQ(Walk(c.datagram).size(), c.items) << c.what;
    }
  }
}

// The round-trip time the peer writes in its SDES as decimal digits; too many digits saturate.
TEST(RtcpParserTest, SdesRoundTripTimeDigits) {
  struct Case {
    const char* digits;
    uint32_t rtt;
  } cases[] = {{"120", 120}, {"4294967295", 4294967295u}, {"4294967296", 4294967295u}, {"99999999999", 4294967295u}};
  for (const Case& c : cases) {
    const size_t n = std::strlen(c.digits);
    // Item type 8 is a private extension: its length covers the prefix length byte, the three
    // letters RTT and the digits, so "120" gives 4 + 3 = 7.
    Bytes sdes{0x81, 202, 0, 0, 0, 0, 0, 1, 1, 3, 'O', 'V', 'X', 8, static_cast<uint8_t>(4 + n), 3, 'R', 'T', 'T'};
    sdes.insert(sdes.end(), c.digits, c.digits + n);
    // At least one zero must follow the digits to end the item list, even where they already end
    // on a word boundary, so the push comes before the test.
    do sdes.push_back(0);
    while (sdes.size() % 4 != 0);
    sdes[3] = static_cast<uint8_t>(sdes.size() / 4 - 1);
    RTCPParserV2 parser(sdes.data(), static_cast<uint32_t>(sdes.size()), 1);
    ASSERT_TRUE(parser.IsValid()) << c.digits;
    ASSERT_EQ(parser.Begin(), kRtcpSdes) << c.digits;
    ASSERT_EQ(parser.Iterate(), kRtcpSdesChunk) << c.digits;
    EXPECT_EQ(parser.Item().rtt, c.rtt) << c.digits;
  }
}

TEST(RtcpParserTest, TmmbrRateIsBoundedForAnyExponent) {
  // The last word is 0xFFFFFE00: exponent 63, a 17-bit mantissa of all ones and overhead 0.
  // Shifting that mantissa by 63 does not fit in 64 bits, so the rate has to saturate.
  Bytes tmmbr{0x83, 205, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0xFF, 0xFF, 0xFE, 0};
  RTCPParserV2 parser(tmmbr.data(), static_cast<uint32_t>(tmmbr.size()), 1);
  ASSERT_EQ(parser.Begin(), kRtcpTmmbr);
  ASSERT_EQ(parser.Iterate(), kRtcpTmmbrItem);
  EXPECT_EQ(parser.Item().tmmbrKbps, UINT32_MAX);
}

// Our end is SSRC 0x1111 and the peer 0x2222; each sender has the other's SSRC as its remote. Only
// the peer's packets are fed to receiver_, which is also given our sender_.
class RtcpPairTest : public ::testing::Test {
 protected:
  RtcpPairTest() : sender_(clock_, LogContext{}), peerSender_(clock_, LogContext{}), receiver_(clock_, {}, &sender_) {
    sender_.SetLocalSsrc(0x1111);
    sender_.SetRemoteSsrc(0x2222);
    receiver_.SetSSRC(0x1111);
    receiver_.SetRemoteSSRC(0x2222);
    peerSender_.SetLocalSsrc(0x2222);
    peerSender_.SetRemoteSsrc(0x1111);
  }
  // Returns an empty vector when the sender has nothing to send, and otherwise copies the bytes
  // out, because the packet is local.
  Bytes Build(RtcpSender& sender) {
    RtpPacket packet;
    if (sender.BuildRtcp(10, 2000, packet) != 0) return {};
    return Bytes(packet.data, packet.data + packet.length);
  }
  RtcpPacketInfo Receive(const Bytes& datagram) {
    RtcpPacketInfo info;
    EXPECT_EQ(receiver_.IncomingRtcp(datagram.data(), static_cast<uint32_t>(datagram.size()), info), 0);
    return info;
  }

  // Declaration order matters: the clock is built before the objects that are given it, and
  // sender_ before the receiver that takes its address.
  ovx_test::SimulatedClock clock_;
  RtcpSender sender_;
  RtcpSender peerSender_;
  RtcpReceiver receiver_;
};

TEST_F(RtcpPairTest, RoundTripTimeFromTheReportBlock) {
  sender_.RequestSenderReport();
  const Bytes sr = Build(sender_);
  ASSERT_FALSE(sr.empty());
  // The peer answers 600 ms later, having held the report 500 ms.
  RTCPParserV2 parser(sr.data(), static_cast<uint32_t>(sr.size()), 1);
  ASSERT_EQ(parser.Begin(), kRtcpSr);
  // A report block refers to an SR by the middle 32 bits of its NTP time: the low half of the
  // seconds and the high half of the fraction.
  const uint32_t lsr = parser.Item().ntpSeconds << 16 | parser.Item().ntpFraction >> 16;
  clock_.AdvanceMs(600);
  ReportBlockInfo block;
  block.lastSr = lsr;
  // The delay is in units of 1/65536 s, so 0x8000 is 500 ms, and 600 - 500 leaves a round trip of
  // 100 ms. Rounding in these units is why the check allows 1 ms.
  block.delaySinceLastSr = 0x8000;
  block.fractionLost = 25;
  block.jitterMs = 3;
  peerSender_.SendRrBlockInfo(block);
  const RtcpPacketInfo info = Receive(Build(peerSender_));
  EXPECT_TRUE(info.flags & kRtcpInfoRr);
  EXPECT_EQ(info.reportBlockReceived, 1u);
  EXPECT_NEAR(info.rtt, 100, 1);
  EXPECT_EQ(info.fractionLost, 25);
  // 3 ms of jitter come back as 270, that is, in 90 kHz ticks.
  EXPECT_EQ(info.jitter, 270u);
  // An answer that comes back sooner than it was held gives the least round trip, 1 ms.
  sender_.RequestSenderReport();
  const Bytes sr2 = Build(sender_);
  RTCPParserV2 parser2(sr2.data(), static_cast<uint32_t>(sr2.size()), 1);
  parser2.Begin();
  block.lastSr = parser2.Item().ntpSeconds << 16 | parser2.Item().ntpFraction >> 16;
  clock_.AdvanceMs(100);
  peerSender_.SendRrBlockInfo(block);
  EXPECT_EQ(Receive(Build(peerSender_)).rtt, 1);
}

TEST_F(RtcpPairTest, RequestsRoundTrip) {
  peerSender_.SetNackList({10, 11, 12, 27, 40});
  peerSender_.RequestFir();
  peerSender_.SetRpsi(77);
  peerSender_.SendRpsiAck(55);
  uint8_t bits[kXrBitListBytes] = {0x12, 0x34, 0x56, 0x78};
  // 100 to 129 are 30 sequence numbers, which fill two chunks of 15 bits each: the 4 bytes checked
  // below.
  peerSender_.SetPktBitList(100, 129, bits);
  const Bytes compound = Build(peerSender_);
  const RtcpPacketInfo info = Receive(compound);
  EXPECT_TRUE(info.flags & kRtcpInfoFir);
  EXPECT_TRUE(info.flags & kRtcpInfoRpsi);
  EXPECT_EQ(info.rpsiPictureId, 77u);
  EXPECT_TRUE(info.flags & kRtcpInfoRpsiAck);
  EXPECT_EQ(info.rpsiAckPictureId, 55u);
  EXPECT_TRUE(info.flags & kRtcpInfoXrLossRle);
  EXPECT_EQ(info.xrBeginSeq, 100);
  EXPECT_EQ(info.xrEndSeq, 129);
  ASSERT_EQ(info.xrChunkLength, 4u);
  EXPECT_EQ(info.xrChunks[0], 0x92);  // the chunk's top bit marks a bit vector
  ASSERT_TRUE(info.flags & kRtcpInfoNack);
  EXPECT_EQ(std::vector<uint16_t>(info.nackList, info.nackList + info.nackCount),
            (std::vector<uint16_t>{10, 11, 12, 27, 40}));
  // The NACK: two runs, (10, 0x0003) and (27, 0x1000).
  const size_t nack = compound.size() - 20;
  EXPECT_EQ(compound[nack + 1], 205);
  EXPECT_EQ(compound[nack + 3], 4);
  EXPECT_EQ(Bytes(compound.begin() + nack + 12, compound.end()), (Bytes{0, 10, 0, 3, 0, 27, 0x10, 0}));
  // The RPSI repeats until acknowledged, and a FIR asked for again within 100 ms is not.
  clock_.AdvanceMs(50);
  peerSender_.RequestFir();
  EXPECT_TRUE(Build(peerSender_).empty());  // nothing new to say
  // A pending RPSI does not cause a packet by itself. Asking for a sender report gives the
  // compound a reason to exist, so what rides along, or is left out, can be seen.
  peerSender_.RequestSenderReport();
  peerSender_.RequestFir();
  EXPECT_FALSE(Receive(Build(peerSender_)).flags & kRtcpInfoFir);
  peerSender_.RequestSenderReport();
  EXPECT_TRUE(Receive(Build(peerSender_)).flags & kRtcpInfoRpsi);
  peerSender_.OnRpsiAcked();
  peerSender_.RequestSenderReport();
  EXPECT_FALSE(Receive(Build(peerSender_)).flags & kRtcpInfoRpsi);
  // Only the first request counts; the two that came too soon leave no trace here.
  EXPECT_EQ(peerSender_.GetFirCount(), 1u);
}

// A generic NACK about another stream than ours asks nothing of us.
TEST_F(RtcpPairTest, ANackAboutAnotherStreamIsNotTaken) {
  peerSender_.SetNackList({10, 11, 12});
  Bytes compound = Build(peerSender_);
  Bytes other = compound;
  // One entry, (10, mask 3), makes this NACK 16 bytes; its media SSRC is at bytes 8 to 11.
  const size_t nack = compound.size() - 16;
  ASSERT_EQ(compound[nack + 1], 205);
  other[nack + 11] ^= 0x01;  // the media SSRC, 0x1111, becomes 0x1110
  EXPECT_FALSE(Receive(other).flags & kRtcpInfoNack);
  const RtcpPacketInfo info = Receive(compound);
  ASSERT_TRUE(info.flags & kRtcpInfoNack);
  EXPECT_EQ(std::vector<uint16_t>(info.nackList, info.nackList + info.nackCount), (std::vector<uint16_t>{10, 11, 12}));
  // Nor does it take away what a NACK about ours before it in the compound asked.
  Bytes both = compound;
  // Only the NACK is appended, without a second receiver report or SDES. The receiver must add up
  // the packets of a compound rather than let the last NACK replace the list.
  both.insert(both.end(), other.begin() + static_cast<std::ptrdiff_t>(nack), other.end());
  const RtcpPacketInfo after = Receive(both);
  ASSERT_TRUE(after.flags & kRtcpInfoNack);
  EXPECT_EQ(std::vector<uint16_t>(after.nackList, after.nackList + after.nackCount),
            (std::vector<uint16_t>{10, 11, 12}));
}

TEST_F(RtcpPairTest, OnlyAnXrGivesReceiverReportSdesAndXr) {
  uint8_t bits[kXrBitListBytes] = {};
  peerSender_.SetPktBitList(100, 129, bits);
  const Bytes compound = Build(peerSender_);
  // Receiver report, SDES and XR; the XR is 8 bytes of header, 12 of block header and range, and 4
  // of chunks.
  ASSERT_EQ(compound.size(), 8u + 16u + 24u);
  EXPECT_EQ(compound[0], 0x80);  // no report block
  EXPECT_EQ(compound[1], 201);
  EXPECT_EQ(compound[24 + 1], 207);
  // With nothing requested BuildRtcp returns -1, which Build turns into an empty vector.
  RtcpSender idle(clock_, LogContext{});
  RtpPacket packet;
  EXPECT_EQ(idle.BuildRtcp(0, 0, packet), -1);
}

TEST_F(RtcpPairTest, TmmbnAndFirSequence) {
  peerSender_.SetTmmbn(512);
  const Bytes tmmbn = Build(peerSender_);
  // 0x0BE80000 holds exponent 2 and mantissa 128000: 128000 << 2 is 512000 bit/s.
  EXPECT_EQ(Bytes(tmmbn.end() - 4, tmmbn.end()), (Bytes{0x0B, 0xE8, 0x00, 0x00}));
  EXPECT_EQ(Receive(tmmbn).tmmbnKbps, 512u);
  // The answer echoes the peer's request, which may be up to 2^32 - 1 kbit/s: its bit rate is past 32
  // bits, and the 17-bit mantissa keeps it to one part in 65536.
  for (const uint32_t asked : {4294968u, UINT32_MAX}) {
    peerSender_.SetTmmbn(asked);
    EXPECT_NEAR(Receive(Build(peerSender_)).tmmbnKbps, asked, asked / 65536.0) << asked;
  }
  // Two FIRs built 10 ms apart carry one sequence number.
  peerSender_.RequestFir();
  const Bytes first = Build(peerSender_);
  // 101 ms is just past the 100 ms in which a repeated request is dropped, so a second FIR goes
  // out. Its sequence number, the first of the last four bytes, is one higher.
  clock_.AdvanceMs(101);
  peerSender_.RequestFir();
  const Bytes again = Build(peerSender_);
  EXPECT_EQ(first[first.size() - 4] + 1, again[again.size() - 4]);
}

TEST_F(RtcpPairTest, NackFormsAndKeyRequestHistory) {
  // Entry (100, mask 5): bit n stands for 100 + 1 + n, so bits 0 and 2 add 101 and 103.
  const Bytes nack{0x81, 205, 0, 3, 0, 0, 0x22, 0x22, 0, 0, 0x11, 0x11, 0, 100, 0, 5};
  RtcpPacketInfo info = Receive(nack);
  EXPECT_EQ(std::vector<uint16_t>(info.nackList, info.nackList + info.nackCount),
            (std::vector<uint16_t>{100, 101, 103}));
  Bytes mcu(84, 0);
  mcu[0] = 0x01, mcu[1] = 'A', mcu[2] = 'R', mcu[3] = 'Q';
  // The start is 65534 and the mask 7. Here bit 0 is the start itself, unlike in the generic NACK,
  // and the numbers wrap past 65535 to 0.
  mcu[34] = 0xFF, mcu[35] = 0xFE, mcu[39] = 7;
  info = Receive(mcu);
  EXPECT_TRUE(info.flags & kRtcpInfoMcuNack);
  EXPECT_EQ(std::vector<uint16_t>(info.nackList, info.nackList + info.nackCount),
            (std::vector<uint16_t>{65534, 65535, 0}));
  Bytes mcuZero(84, 0);
  // A start of 0 yields no numbers even with bit 0 set, although 0 is listed when reached by
  // wrapping, as above.
  mcuZero[0] = 0x01, mcuZero[1] = 'A', mcuZero[2] = 'R', mcuZero[3] = 'Q', mcuZero[39] = 1;
  EXPECT_EQ(Receive(mcuZero).nackCount, 0);
  // Two FIR entries with one sequence number count once; a new number within 17 ms is not taken.
  const Bytes fir{0x84, 206, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x11, 0x11, 3, 0, 0, 0, 0, 0, 0x11, 0x11, 3, 0, 0, 0};
  EXPECT_TRUE(Receive(fir).flags & kRtcpInfoFir);
  Bytes next = fir;
  // Bytes 16 and 24 are the sequence numbers of the two entries. Number 4 is refused after 10 ms
  // but taken after 20, so a refused number must not be remembered as already seen.
  next[16] = next[24] = 4;
  clock_.AdvanceMs(10);
  EXPECT_FALSE(Receive(next).flags & kRtcpInfoFir);
  clock_.AdvanceMs(10);
  EXPECT_TRUE(Receive(next).flags & kRtcpInfoFir);
}

// The delay variation is how much later than at its earliest the peer's SRs arrive against the peer's own
// clock. The peer's clock can step back by any amount: beyond 16 bits the variation stays at the largest.
TEST_F(RtcpPairTest, DelayVariationSaturatesAt16Bits) {
  // Builds a 52-byte SR (length 12) from the peer with one report block. The NTP fraction stays
  // zero, so two such reports differ by whole seconds on the peer's clock.
  const auto sr = [](uint32_t ntpSeconds) {
    Bytes b{0x81, 200, 0, 12, 0, 0, 0x22, 0x22};
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(ntpSeconds >> shift));
    b.insert(b.end(), 16, 0);       // NTP fraction, RTP time stamp, packet and octet counts
    Append(b, {0, 0, 0x11, 0x11});  // a report block about our stream
    b.insert(b.end(), 20, 0);
    return b;
  };
  uint32_t seconds = 0, fraction = 0;
  GetNtpTime(clock_, &seconds, &fraction);
  // The first report sets the earliest arrival, so its own variation is 0.
  EXPECT_EQ(Receive(sr(seconds)).delayVariation, 0);
  // 10 ms after the first report, a clock 30 s back gives 30000 + 10. The second step, 20 ms after
  // it and 70 s back, would be 70020 and is held at 65535.
  for (const auto& [back, expected] : {std::pair{30u, 30010}, std::pair{70u, 65535}}) {
    clock_.AdvanceMs(10);
    const RtcpPacketInfo info = Receive(sr(seconds - back));
    EXPECT_EQ(info.reportBlockReceived, 1u);
    EXPECT_EQ(info.delayVariation, expected) << back << " s back";
  }
}

TEST_F(RtcpPairTest, SenderReportBeforeTheRemoteIsKnownIsAReceiverReport) {
  // This receiver has been told no SSRC, so the sender information in the SR is not credited to
  // any peer and only the receiver report part counts.
  RtcpReceiver fresh(clock_, LogContext{}, nullptr);
  peerSender_.RequestSenderReport();
  const Bytes sr = Build(peerSender_);
  RtcpPacketInfo info;
  ASSERT_EQ(fresh.IncomingRtcp(sr.data(), static_cast<uint32_t>(sr.size()), info), 0);
  EXPECT_TRUE(info.flags & kRtcpInfoRr);
  EXPECT_FALSE(info.flags & kRtcpInfoSr);
  // Starting from 1 shows that GetLastSrInfo really writes the 0: no SR has been recorded to echo
  // back.
  uint32_t lastSr = 1, arrival = 1;
  fresh.GetLastSrInfo(&lastSr, &arrival);
  EXPECT_EQ(lastSr, 0u);
}

}  // namespace
}  // namespace krtp
